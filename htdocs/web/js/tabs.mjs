// The gateway knows a logged-in client by its address and user name only, so every page of
// one browser that is logged in as the same user shares one registration: a logout from any
// of them ends it for all. Pages note themselves in the browser's storage (user name and a
// heartbeat; never a password), so that a page that is closed sends its logout only when no
// other live page of the same user remains, and an explicit logout returns the other pages of
// that user to the login form.

const KEY = 'pellmar.pages';
const BEAT_MS = 20000;
const ALIVE_MS = 90000; // hidden pages may run their timers only once a minute

export class PageRegistry {
    constructor({ storage = globalThis.localStorage, now = () => Date.now(), id = Math.random().toString(36).slice(2) } = {}) {
        this.storage = storage;
        this.now = now;
        this.id = id;
        this.user = null;
        this.timer = null;
    }

    read() {
        try {
            const pages = JSON.parse(this.storage.getItem(KEY) ?? '{}');
            return pages && typeof pages === 'object' ? pages : {};
        } catch {
            return {};
        }
    }

    write(pages) {
        try {
            this.storage.setItem(KEY, JSON.stringify(pages));
        } catch {
            // Storage may be off; then every page logs out for itself, as without this.
        }
    }

    /** This page is logged in as `user`. */
    enter(user) {
        this.user = user;
        this.beat();
    }

    beat() {
        if (this.user === null) return;
        const pages = this.read();
        const now = this.now();
        for (const [id, page] of Object.entries(pages)) if (now - page.seen > ALIVE_MS) delete pages[id];
        pages[this.id] = { user: this.user, seen: now };
        this.write(pages);
    }

    /** Keeps the note fresh while the page lives (timers are the page's own). */
    startBeating() {
        clearInterval(this.timer);
        this.timer = setInterval(() => this.beat(), BEAT_MS);
    }

    /** This page leaves; returns whether another live page is logged in as the same user. */
    leave() {
        clearInterval(this.timer);
        const user = this.user;
        this.user = null;
        const pages = this.read();
        delete pages[this.id];
        this.write(pages);
        const now = this.now();
        return Object.values(pages).some((page) => page.user === user && now - page.seen <= ALIVE_MS);
    }
}

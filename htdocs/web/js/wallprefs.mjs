// What the browser keeps of an operator's wall between visits, per user name: the layout, the
// order of the cameras, the page and the rate chosen for each layout. Only these choices are
// kept (local storage of this browser), never anything of the login. What is missing or does
// not fit (an edited or older entry) falls back to the defaults item by item.
import { DEFAULT_LAYOUT, LAYOUTS, layoutOf } from './layouts.mjs';
import { WALL_MAX_RATE, WALL_MIN_RATE } from './wall.mjs';

const PREFIX = 'pellmar.wall:';
const MAX_ORDER = 4096;

export function defaultPrefs() {
    return {
        layout: DEFAULT_LAYOUT,
        order: [],
        page: 0,
        rates: Object.fromEntries(LAYOUTS.map((l) => [l.size, l.rate])),
    };
}

const isCamera = (n) => Number.isSafeInteger(n) && n >= 1;
const isRate = (n) => Number.isInteger(n) && n >= WALL_MIN_RATE && n <= WALL_MAX_RATE;

/** Kept choices made sound: each item that does not fit is the default one. */
export function soundPrefs(value) {
    const prefs = defaultPrefs();
    if (!value || typeof value !== 'object') return prefs;
    if (layoutOf(value.layout)) prefs.layout = value.layout;
    if (Array.isArray(value.order)) prefs.order = [...new Set(value.order.filter(isCamera))].slice(0, MAX_ORDER);
    if (Number.isInteger(value.page) && value.page >= 0) prefs.page = value.page;
    if (value.rates && typeof value.rates === 'object')
        for (const l of LAYOUTS) if (isRate(value.rates[l.size])) prefs.rates[l.size] = value.rates[l.size];
    return prefs;
}

export class WallPrefs {
    constructor(user, storage = globalThis.localStorage) {
        this.key = PREFIX + user;
        this.storage = storage;
    }

    load() {
        try {
            return soundPrefs(JSON.parse(this.storage.getItem(this.key) ?? 'null'));
        } catch {
            return defaultPrefs();
        }
    }

    save(prefs) {
        try {
            this.storage.setItem(this.key, JSON.stringify(soundPrefs(prefs)));
        } catch {
            // Storage may be off or full: the wall works on, it is only not kept.
        }
    }
}

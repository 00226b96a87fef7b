// The web client's shell: the login form, the header with the screens, the banner for a lost
// link to the Veltor server and the stream budget, and the lists of cameras and microphones
// that several screens share. Each screen lives in a module of its own under screens/ and is
// built after login; only the administrator gets the administration screen.
import { GatewayClient, NoAnswerError, SessionLostError, StreamBudget, streamLimit } from './gateway.mjs';
import { h, fill, messageLine } from './dom.mjs';
import { cameraList, microphoneList } from './readings.mjs';
import { createCameras } from './screens/cameras.mjs';
import { createArchive } from './screens/archive.mjs';
import { createSound } from './screens/sound.mjs';
import { createJournal } from './screens/journal.mjs';
import { createCommands } from './screens/commands.mjs';
import { createAdmin } from './screens/admin.mjs';
import { PageRegistry } from './tabs.mjs';

// Over HTTP/2 (a reverse proxy with http2 in front of the gateway) the six-connection limit of
// HTTP/1.1 is gone, and with it the reason for a small budget.
const STREAM_LIMIT = streamLimit(performance.getEntriesByType?.('navigation')[0]?.nextHopProtocol);
const LINK_POLL_MS = 5000;
const ALIVE_GRACE_MS = 4000; // data this recent makes a poll unnecessary...
const SESSION_CHECK_MS = 30000; // ...but not for longer than this: is the session still known?

const client = new GatewayClient();
const budget = new StreamBudget(STREAM_LIMIT);
const app = document.getElementById('app');
const pages = new PageRegistry();
// Another page of this browser logged this user out: the registration is gone for this page too.
const logoutChannel = 'BroadcastChannel' in globalThis ? new BroadcastChannel('pellmar-logout') : null;
if (logoutChannel)
    logoutChannel.onmessage = (e) => {
        if (client.user && e.data === client.user.name) {
            endSession(false);
            loginScreen('Сеанс завершён на другой странице этого браузера.');
        }
    };
window.pellmar = { client, budget }; // for the end-to-end tests and curious operators

function loginScreen(notice) {
    const message = messageLine();
    if (notice) message.info(notice);
    const name = h('input', { id: 'login-name', name: 'username', autocomplete: 'username', required: true });
    const password = h('input', { id: 'login-password', type: 'password', autocomplete: 'current-password' });
    const submit = h('button', { class: 'primary', id: 'login-submit', type: 'submit' }, 'Войти');
    const form = h(
        'form',
        {
            async onsubmit(e) {
                e.preventDefault();
                submit.disabled = true;
                message.clear();
                const typed = password.value;
                password.value = ''; // the password is kept nowhere
                try {
                    const result = await client.login(name.value.trim(), typed);
                    if (result.ok) startSession(result.admin);
                    else if (result.blocked) message.error('Слишком много неверных попыток входа с этого адреса. Повторите через минуту.');
                    else message.error('Неверное имя пользователя или пароль.');
                } catch (err) {
                    message.error(`Шлюз недоступен: ${err.message}`);
                } finally {
                    submit.disabled = false;
                }
            },
        },
        h('h1', {}, 'Вход в систему «Вельтор»'),
        h('label', { for: 'login-name' }, 'Имя пользователя'),
        name,
        h('label', { for: 'login-password' }, 'Пароль'),
        password,
        submit,
        message.el,
    );
    fill(app, h('div', { class: 'login panel', id: 'login' }, form));
    name.focus();
}

// Whether the Veltor server answers, from the data that arrives and from a status query
// (command 11) every few seconds while nothing else came in, and at least every 30 s whether
// the gateway still knows this client (after a restart of the gateway it does not).
class LinkWatch {
    constructor(onChange, onSessionLost) {
        this.onChange = onChange;
        this.onSessionLost = onSessionLost;
        this.up = true;
        this.lastAlive = 0;
        this.timer = null;
        client.onAlive = () => {
            this.lastAlive = performance.now();
            this.set(true);
        };
    }
    set(up) {
        if (up !== this.up) {
            this.up = up;
            this.onChange(up);
        }
    }
    start() {
        let lastPoll = 0;
        const tick = async () => {
            const now = performance.now();
            if (now - this.lastAlive > ALIVE_GRACE_MS || now - lastPoll > SESSION_CHECK_MS) {
                lastPoll = now;
                try {
                    await client.forward(11);
                } catch (e) {
                    if (e instanceof SessionLostError) {
                        this.stop();
                        this.onSessionLost();
                        return;
                    }
                    if (e instanceof NoAnswerError) this.set(false);
                }
            }
            if (this.timer !== null) this.timer = setTimeout(tick, LINK_POLL_MS);
        };
        this.timer = setTimeout(tick, 0);
    }
    stop() {
        clearTimeout(this.timer);
        this.timer = null;
    }
}

// Lists that several screens need; asked again when a screen wants them fresh.
export class SharedLists {
    constructor() {
        this.cameras = null;
        this.microphones = null;
    }
    async loadCameras() {
        const { record } = await client.forward(1);
        this.cameras = cameraList(record);
        return this.cameras;
    }
    async loadMicrophones() {
        const { record } = await client.forward(2);
        this.microphones = microphoneList(record);
        return this.microphones;
    }
}

let session = null;

/** "1 потока", "4 потоков", "21 потока": after "не более". */
function streams(n) {
    return `${n} ${n % 10 === 1 && n % 100 !== 11 ? 'потока' : 'потоков'}`;
}

function startSession(admin) {
    const lists = new SharedLists();
    const linkBanner = h(
        'div',
        { class: 'banner link-down', id: 'link-banner', hidden: true, role: 'alert' },
        'Нет связи с сервером «Вельтор». Изображение и звук вернутся сами, когда связь восстановится.',
    );
    const budgetBanner = h('div', { class: 'banner budget', id: 'budget-banner', hidden: true, role: 'alert' });
    const streamsNote = h('span', { class: 'streams', id: 'streams-used' });
    const ctx = {
        client,
        budget,
        lists,
        admin,
        /** Says on screen that a view would open more streams than the budget allows. */
        budgetExceeded(what) {
            budgetBanner.hidden = false;
            budgetBanner.textContent =
                `Нельзя открыть ${what}: одновременно допускается не более ${streams(budget.limit)} ` +
                `(сейчас открыты: ${budget.labels().join(', ')}). Закройте один из них.`;
        },
        budgetOk() {
            budgetBanner.hidden = true;
        },
    };
    const updateStreams = () => {
        streamsNote.textContent = `Потоков: ${budget.used} из ${budget.limit}`;
        if (budget.used < budget.limit) budgetBanner.hidden = true;
    };
    budget.listeners.add(updateStreams);

    const screens = [
        ['cameras', 'Камеры', createCameras],
        ['archive', 'Архив', createArchive],
        ['sound', 'Звук', createSound],
        ['journal', 'Журнал', createJournal],
        ['commands', 'Команды', createCommands],
    ];
    if (admin) screens.push(['admin', 'Администрирование', createAdmin]);

    const main = h('main');
    const nav = h('nav');
    const built = new Map();
    let current = null;
    const show = (id) => {
        if (current === id) return;
        if (current) built.get(current).hide();
        current = id;
        for (const b of nav.children) b.classList.toggle('active', b.dataset.screen === id);
        if (!built.has(id)) {
            const [, , create] = screens.find(([s]) => s === id);
            const screen = create(ctx);
            built.set(id, screen);
            main.append(screen.el);
        }
        for (const [sid, screen] of built) screen.el.hidden = sid !== id;
        built.get(id).show();
    };
    for (const [id, title] of screens)
        nav.append(h('button', { id: `nav-${id}`, dataset: { screen: id }, onclick: () => show(id) }, title));

    const logout = h('button', { id: 'logout', onclick: () => endSession(true) }, 'Выйти');
    const header = h(
        'header',
        { class: 'top' },
        h('span', { class: 'brand' }, 'Вельтор'),
        nav,
        streamsNote,
        h('span', { class: 'user', id: 'user-name' }, `${client.user.name}${admin ? ' (администратор)' : ''}`),
        logout,
    );
    fill(app, header, linkBanner, budgetBanner, main);
    updateStreams();

    const watch = new LinkWatch(
        (up) => {
            linkBanner.hidden = up;
            document.body.classList.toggle('link-down', !up);
        },
        () => {
            endSession(false);
            loginScreen('Шлюз не знает этот сеанс (он был перезапущен или сеанс завершён). Войдите снова.');
        },
    );
    watch.start();
    pages.enter(client.user.name);
    pages.startBeating();
    session = { built, watch, show };
    show('cameras');
}

// Ends this page's session; `logout` tells the gateway (and the user's other pages).
function endSession(logout) {
    if (session) {
        for (const screen of session.built.values()) screen.hide(true);
        session.watch.stop();
        session = null;
    }
    budget.listeners.clear();
    document.body.classList.remove('full-window', 'link-down');
    pages.leave();
    if (logout && client.user) {
        logoutChannel?.postMessage(client.user.name);
        client.logout();
    }
    client.user = null;
    if (logout) loginScreen();
}

// Leaving the page logs out (a GET that outlives the page; a beacon would be a POST), unless
// another page of this browser is still logged in as the same user.
window.addEventListener('pagehide', () => {
    if (!client.user) return;
    for (const screen of session?.built.values() ?? []) screen.hide(true);
    if (!pages.leave()) client.logout(true);
});

loginScreen();

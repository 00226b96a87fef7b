// Administration, for the administrator only (the login answered isAdmin:true; the gateway
// itself refuses these commands with 403 to anyone else): the users and their rights, the
// address of the Veltor server, the gateway's event log read in clear, its log settings,
// uploads with progress, and the restart of the gateway.
import { GatewayClient } from '../gateway.mjs';
import { canEncode } from '../cp1251.mjs';
import { confirmDialog, h, messageLine } from '../dom.mjs';
import { ADMINISTRATOR, listProblem, parseUsers, writtenForm } from '../accounts.mjs';
import { DEFAULT_LOG_KEY, logFileDate, parseKey, readLogFile } from '../eventlog.mjs';

const header = GatewayClient.header;

function panel(id, title, ...children) {
    return h('div', { class: 'panel', id }, h('h3', {}, title), ...children);
}

function rightInput(value) {
    return h('input', { type: 'number', min: 0, max: 255, value, class: 'right' });
}

function usersPanel(client) {
    const message = messageLine();
    const rows = h('tbody', { id: 'users-rows' });
    let users = [];

    function row(user) {
        const password = h('input', {
            type: 'password',
            class: 'password',
            autocomplete: 'new-password',
            placeholder: user.isNew ? 'пароль' : user.readable ? 'не менять' : 'не прочитан — задайте',
        });
        const rights = user.rights.map(rightInput);
        const name = user.isNew ? h('input', { class: 'name', placeholder: 'имя' }) : h('span', { class: 'name' }, user.name);
        const remove =
            user.name === ADMINISTRATOR
                ? h('span', { class: 'hint' }, 'администратор')
                : h('button', { class: 'remove', onclick: () => { users = users.filter((u) => u !== user); render(); } }, 'Удалить');
        user.read = () => ({
            ...user,
            name: user.isNew ? name.value.trim() : user.name,
            password: password.value !== '' ? password.value : user.password,
            passwordChanged: password.value !== '',
            rights: rights.map((r) => (r.value === '' ? NaN : Number(r.value))),
        });
        return h('tr', { dataset: { user: user.name ?? '' } }, h('td', {}, name), h('td', {}, password), rights.map((r) => h('td', {}, r)), h('td', {}, remove));
    }

    function render() {
        rows.replaceChildren(...users.map(row));
    }

    async function load() {
        message.clear();
        try {
            const response = await client.admin('admin', { Users: 'Enum' });
            // The gateway lists accounts in directory order; the administrator stays first.
            users = parseUsers((name) => header(response, name)).sort((a, b) =>
                a.name === ADMINISTRATOR ? -1 : b.name === ADMINISTRATOR ? 1 : a.name.localeCompare(b.name, 'ru'),
            );
            render();
        } catch (e) {
            message.error(`Список пользователей не получен: ${e.message}`);
        }
    }

    async function save() {
        const list = users.map((u) => u.read());
        const problem = listProblem(list, canEncode);
        if (problem) {
            message.error(problem);
            return;
        }
        const params = { Users: 'Update', Number: list.length };
        list.forEach((u, i) => (params[String(i + 1)] = writtenForm(u)));
        try {
            await client.admin('admin', params).then((r) => r.arrayBuffer());
            await load();
            message.info(`Список пользователей сохранён (${list.length}).`);
        } catch (e) {
            message.error(`Список не сохранён: ${e.message}`);
        }
    }

    const el = panel(
        'admin-users',
        'Пользователи',
        h('p', { class: 'hint' }, 'Права 1–3 передаются серверу «Вельтор» с командами управления 5, 6 и 8 (0–255).'),
        h('div', { class: 'wide-table' }, h('table', {}, h('thead', {}, h('tr', {}, ['Имя', 'Пароль', 'Право 1', 'Право 2', 'Право 3', ''].map((t) => h('th', {}, t)))), rows)),
        h(
            'div',
            { class: 'toolbar' },
            h('button', { id: 'user-add', onclick: () => { users.push({ isNew: true, name: null, password: '', rights: [0, 0, 0], readable: true }); render(); rows.lastChild.querySelector('input.name').focus(); } }, 'Добавить пользователя'),
            h('button', { class: 'primary', id: 'users-save', onclick: save }, 'Сохранить список'),
            h('button', { onclick: load }, 'Перечитать'),
        ),
        message.el,
    );
    return { el, load };
}

function veltorPanel(client) {
    const message = messageLine();
    const current = h('strong', { id: 'veltor-ip' }, '—');
    const input = h('input', { id: 'veltor-ip-new', maxlength: 15, size: 17, placeholder: '127.0.0.1' });
    async function load() {
        try {
            const response = await client.admin('admin', { VeltorIP: 'Show' });
            current.textContent = header(response, 'VeltorIP') ?? '—';
        } catch (e) {
            message.error(`Адрес не получен: ${e.message}`);
        }
    }
    async function set() {
        const ip = input.value.trim();
        const parts = ip.split('.');
        if (parts.length !== 4 || !parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255)) {
            message.error('Адрес — четыре числа от 0 до 255 через точку');
            return;
        }
        try {
            await client.admin('admin', { VeltorIP: 'Set', IP: ip }).then((r) => r.arrayBuffer());
            message.info(`Шлюз подключается к ${ip}; адрес сохранится, когда связь установится.`);
            await load();
        } catch (e) {
            message.error(`Адрес не изменён: ${e.message}`);
        }
    }
    const el = panel(
        'admin-veltor',
        'Сервер «Вельтор»',
        h('p', {}, 'Текущий адрес: ', current),
        h('div', { class: 'toolbar' }, input, h('button', { class: 'primary', id: 'veltor-ip-set', onclick: set }, 'Изменить адрес'), h('button', { onclick: load }, 'Обновить')),
        message.el,
    );
    return { el, load };
}

function logPanel(client) {
    const message = messageLine();
    const files = h('select', { id: 'log-files' });
    const key = h('input', { id: 'log-key', value: `0x${DEFAULT_LOG_KEY.toString(16).toUpperCase()}`, size: 6, title: 'Ключ журнала (LogKey)' });
    const filter = h('input', { id: 'log-filter', placeholder: 'поиск по тексту', oninput: () => render() });
    const kind = h('select', { id: 'log-kind', onchange: () => render() }, h('option', { value: 'all' }, 'все записи'), h('option', { value: '0' }, 'события'), h('option', { value: '1' }, 'тревоги'));
    const rows = h('tbody', { id: 'log-rows' });
    const count = h('span', { class: 'hint', id: 'log-count' });
    let lines = [];
    let shownFile = '';

    async function list() {
        message.clear();
        try {
            const response = await client.admin('protocol', { Protocol: 'List' });
            await response.arrayBuffer();
            const names = (header(response, 'ProtocolNames') ?? '').split(';').filter(Boolean).sort().reverse();
            files.replaceChildren(...names.map((n) => h('option', { value: n }, `${logFileDate(n)} (${n})`)));
            if (!names.length) message.info('Файлов журнала нет');
        } catch (e) {
            message.error(`Список файлов не получен: ${e.message}`);
        }
    }

    async function read() {
        message.clear();
        const k = parseKey(key.value);
        if (k === null) {
            message.error('Ключ — число от 0 до 255 (десятичное, 0x.. или $..)');
            return;
        }
        if (!files.value) {
            message.error('Выберите файл журнала');
            return;
        }
        try {
            const response = await client.admin('protocol', { Protocol: 'Read', ProtocolName: files.value });
            const bytes = new Uint8Array(await response.arrayBuffer());
            const read = readLogFile(bytes, k);
            // With a wrong key no line has a time: show nothing rather than noise.
            const readable = !read.length || read.some((l) => l.time);
            lines = readable ? read : [];
            shownFile = files.value;
            render();
            if (!readable) message.error('Строки не расшифровываются этим ключом: проверьте ключ журнала (LogKey)');
        } catch (e) {
            message.error(`Журнал не прочитан: ${e.message}`);
        }
    }

    function render() {
        const text = filter.value.trim().toLowerCase();
        const shown = lines.filter(
            (l) => (kind.value === 'all' || String(l.kind) === kind.value) && (!text || l.text.toLowerCase().includes(text)),
        );
        const date = logFileDate(shownFile);
        rows.replaceChildren(
            ...shown.map((l) =>
                h(
                    'tr',
                    { class: l.kind === 1 ? 'alarm' : '' },
                    h('td', {}, date),
                    h('td', {}, l.time),
                    h('td', {}, h('span', { class: `kind${l.kind === 1 ? ' alarm' : ''}` }, l.kind === 0 ? 'событие' : l.kind === 1 ? 'тревога' : `вид ${l.kind ?? '?'}`)),
                    h('td', {}, l.text),
                ),
            ),
        );
        count.textContent = lines.length ? `Показано ${shown.length} из ${lines.length}` : '';
    }

    const el = panel(
        'admin-log',
        'Журнал работы шлюза',
        h(
            'div',
            { class: 'toolbar' },
            h('button', { id: 'log-list', onclick: list }, 'Обновить список'),
            files,
            h('label', { for: 'log-key' }, 'Ключ'),
            key,
            h('button', { class: 'primary', id: 'log-read', onclick: read }, 'Прочитать'),
            kind,
            filter,
            count,
        ),
        message.el,
        h('div', { class: 'scroll' }, h('table', { id: 'log-table' }, h('thead', {}, h('tr', {}, ['Дата', 'Время', 'Вид', 'Событие'].map((t) => h('th', {}, t)))), rows)),
    );
    return { el, load: list };
}

function logSettingsPanel(client) {
    const message = messageLine();
    const enabled = h('input', { type: 'checkbox', id: 'log-enabled' });
    const days = h('input', { type: 'number', id: 'log-days', min: 1, value: 7 });
    async function load() {
        try {
            const response = await client.admin('protocol', { Protocol: 'Config', Action: 'Get' });
            enabled.checked = (header(response, 'ProtocolEnabled') ?? '').toLowerCase() === 'true';
            days.value = header(response, 'RepHistoryTime') ?? '';
        } catch (e) {
            message.error(`Настройки не получены: ${e.message}`);
        }
    }
    async function save() {
        const n = Number(days.value);
        if (!Number.isInteger(n) || n < 1 || n > 3650) {
            message.error('Срок хранения — целое число дней от 1 до 3650');
            return;
        }
        try {
            await client
                .admin('protocol', { Protocol: 'Config', Action: 'Set', ProtocolEnabled: enabled.checked ? 'True' : 'False', RepHistoryTime: n })
                .then((r) => r.arrayBuffer());
            message.info('Настройки журнала сохранены');
            await load();
        } catch (e) {
            message.error(`Настройки не сохранены: ${e.message}`);
        }
    }
    const el = panel(
        'admin-log-settings',
        'Настройки журнала',
        h('div', { class: 'toolbar' }, h('label', {}, enabled, ' Вести журнал'), h('label', { for: 'log-days' }, 'Хранить, дней'), days, h('button', { class: 'primary', id: 'log-settings-save', onclick: save }, 'Сохранить')),
        message.el,
    );
    return { el, load };
}

function uploadRow(client, { id, title, accept, multiple, send, after }) {
    const message = messageLine();
    const input = h('input', { type: 'file', id: `${id}-file`, accept, multiple });
    const bar = h('progress', { id: `${id}-progress`, max: 100, value: 0 });
    const percent = h('span', { class: 'hint', id: `${id}-percent` }, '');
    const button = h('button', {
        class: 'primary',
        id: `${id}-send`,
        async onclick() {
            const chosen = [...input.files];
            if (!chosen.length) {
                message.error('Выберите файл');
                return;
            }
            button.disabled = true;
            message.clear();
            const total = chosen.reduce((s, f) => s + f.size, 0);
            let done = 0;
            try {
                for (const file of chosen) {
                    await send(file, (sent) => {
                        const value = total ? Math.round(((done + sent) / total) * 100) : 100;
                        bar.value = value;
                        percent.textContent = `${value} %`;
                    });
                    done += file.size;
                }
                bar.value = 100;
                percent.textContent = '100 %';
                message.info(after(chosen));
            } catch (e) {
                message.error(`Загрузка не удалась: ${e.message}`);
            } finally {
                button.disabled = false;
            }
        },
    }, 'Загрузить');
    return h('div', { class: 'upload', id }, h('p', {}, h('strong', {}, title)), h('div', { class: 'toolbar' }, input, button, bar, percent), message.el);
}

function uploadsPanel(client) {
    const message = messageLine();
    const post = (path, params) => (file, progress) => client.upload(path, params(file), file, progress);
    async function complete(path, text) {
        if (!(await confirmDialog(text, 'Завершить'))) return;
        try {
            await client.upload(path, { Update: 'Complete' }, new Blob([]), null);
            message.info('Уведомление о завершении отправлено.');
        } catch (e) {
            message.error(`Не отправлено: ${e.message}`);
        }
    }
    const el = panel(
        'admin-uploads',
        'Обновление',
        uploadRow(client, {
            id: 'upload-server',
            title: 'Новая версия шлюза (Pellmar.exe)',
            send: post('update', () => ({ Update: 'Server' })),
            after: () => 'Файл передан. Шлюз сохранит его, если его версия новее; затем нажмите «Завершить обновление шлюза».',
        }),
        uploadRow(client, {
            id: 'upload-client',
            title: 'Клиентские файлы: архив апплета (VeltorWeb.jar)',
            accept: '.jar',
            send: post('update', () => ({ Update: 'Client' })),
            after: () => 'Архив апплета заменён.',
        }),
        uploadRow(client, {
            id: 'upload-file',
            title: 'Отдельный файл в каталог шлюза (заменит файл с тем же именем при обновлении)',
            send: post('sendFile', (file) => ({ FileName: file.name })),
            after: (files) => `Файл ${files.map((f) => f.name).join(', ')} передан.`,
        }),
        uploadRow(client, {
            id: 'upload-veltor',
            title: 'Файлы для сервера «Вельтор»',
            multiple: true,
            send: post('updateVeltor', (file) => ({ FileName: file.name })),
            after: (files) => `Передано файлов: ${files.length}. Нажмите «Отправить серверу «Вельтор»», когда все файлы загружены.`,
        }),
        h(
            'div',
            { class: 'toolbar' },
            h('button', { id: 'update-complete', onclick: () => complete('update', 'Завершить обновление шлюза? Шлюз закроется и запустится снова; все подключения прервутся.') }, 'Завершить обновление шлюза'),
            h('button', { id: 'veltor-complete', onclick: () => complete('updateVeltor', 'Отправить загруженные файлы серверу «Вельтор»?') }, 'Отправить серверу «Вельтор»'),
        ),
        message.el,
    );
    return { el };
}

function restartPanel(client) {
    const message = messageLine();
    const el = panel(
        'admin-restart',
        'Перезапуск шлюза',
        h('p', { class: 'hint' }, 'Шлюз завершит работу и запустится снова; все подключения будут прерваны.'),
        h('button', {
            class: 'danger',
            id: 'restart',
            async onclick() {
                if (!(await confirmDialog('Перезапустить шлюз? Все пользователи будут отключены.', 'Перезапустить'))) {
                    message.info('Перезапуск отменён.');
                    return;
                }
                try {
                    await client.admin('Restart').then((r) => r.arrayBuffer());
                    message.info('Команда перезапуска отправлена. Войдите снова через несколько секунд.');
                } catch (e) {
                    message.error(`Команда не выполнена: ${e.message}`);
                }
            },
        }, 'Перезапустить шлюз'),
        message.el,
    );
    return { el };
}

export function createAdmin(ctx) {
    const { client } = ctx;
    const users = usersPanel(client);
    const veltor = veltorPanel(client);
    const log = logPanel(client);
    const settings = logSettingsPanel(client);
    const el = h(
        'section',
        { class: 'screen', id: 'screen-admin' },
        h(
            'div',
            { class: 'admin-grid' },
            users.el,
            h('div', { class: 'stack' }, veltor.el, settings.el),
            restartPanel(client).el,
            h('div', { class: 'wide' }, log.el),
            h('div', { class: 'wide' }, uploadsPanel(client).el),
        ),
    );
    let loaded = false;
    return {
        el,
        show() {
            if (loaded) return;
            loaded = true;
            users.load().then(veltor.load).then(settings.load).then(log.load);
        },
        hide() {},
    };
}

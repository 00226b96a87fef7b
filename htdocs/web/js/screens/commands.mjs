// Commands to the Veltor server: the forwarded queries (each answer, checked against its
// CRC-32, shown as a table of its records' text blocks), the control commands 5, 6 and 8 with
// a number and an action (the gateway adds the user's right), the state notices of command 18
// and the answers of command 12 as live lists.
import { KeptStream, NoAnswerError } from '../gateway.mjs';
import { fill, h, messageLine } from '../dom.mjs';
import { RecordError } from '../records.mjs';
import { answerPart, recordTable, serverStatus, stateNotice } from '../readings.mjs';

// What the simulator's answers hold; the number is what the gateway knows.
export const QUERIES = [
    [1, 'Камеры'],
    [2, 'Микрофоны'],
    [4, 'Зоны'],
    [7, 'Устройства'],
    [10, 'События'],
    [11, 'Состояние сервера'],
    [17, 'Сценарии'],
    [19, 'Операторы'],
    [21, 'Архивы'],
];
const MAX_EVENTS = 200;

function liveList(ctx, { id, path, label, params, toText }) {
    const list = h('ol', { class: 'events', id: `${id}-list`, reversed: true });
    const count = h('span', { class: 'hint', id: `${id}-count`, dataset: { count: '0' } });
    const message = messageLine();
    const owner = { name: id };
    let stream = null;
    let received = 0;
    const button = h('button', { id: `${id}-toggle`, onclick: () => (stream ? stop() : start()) }, 'Подписаться');
    function start() {
        message.clear();
        if (!ctx.budget.acquire(owner, label)) {
            ctx.budgetExceeded(label);
            message.error('Превышен предел одновременных потоков');
            return;
        }
        stream = new KeptStream(ctx.client, path, params, {
            onPart: (record) => {
                const text = toText(record);
                if (text === null) return;
                received++;
                count.dataset.count = String(received);
                count.textContent = `получено: ${received}`;
                list.prepend(h('li', {}, `${new Date().toLocaleTimeString('ru-RU')} — ${text}`));
                while (list.children.length > MAX_EVENTS) list.lastChild.remove();
            },
        });
        stream.start();
        button.textContent = 'Отписаться';
    }
    function stop() {
        stream?.stop();
        stream = null;
        ctx.budget.release(owner);
        button.textContent = 'Подписаться';
    }
    return { button, list, count, message, stop };
}

export function createCommands(ctx) {
    const { client } = ctx;
    const queryMessage = messageLine();
    const result = h('div', { class: 'scroll', id: 'query-result' });
    const title = h('h3', { id: 'query-title' }, 'Запросы');

    async function ask(command, name) {
        queryMessage.clear();
        title.textContent = `${command} — ${name}`;
        result.replaceChildren(h('p', { class: 'hint' }, 'Ожидание ответа…'));
        result.dataset.command = String(command);
        result.dataset.state = 'waiting';
        try {
            const { record, bytes } = await client.forward(command);
            const table = recordTable(record);
            const head = ['№'];
            if (table.rows.some((r) => r.kind !== null)) head.push('Вид');
            for (let i = 1; i <= table.columns; i++) head.push(`Блок ${i}`);
            const body = table.rows.map((r) =>
                h('tr', {}, h('td', {}, r.index), r.kind !== null ? h('td', {}, r.kind) : null, r.cells.map((c) => h('td', {}, c))),
            );
            const extra = command === 11 ? serverStatus(record) : null;
            fill(
                result,
                extra ? h('p', {}, `Версия сервера ${extra.version}, работает ${extra.uptime}`) : null,
                h('table', { id: 'query-table' }, h('thead', {}, h('tr', {}, head.map((t) => h('th', {}, t)))), h('tbody', {}, body)),
                h('p', { class: 'hint' }, `Ответ: ${bytes.length} байт, контрольная сумма CRC-32 совпадает.`),
            );
            result.dataset.state = 'shown';
        } catch (e) {
            result.replaceChildren();
            result.dataset.state = 'error';
            if (e instanceof RecordError) queryMessage.error(`Ответ на команду ${command} повреждён: ${e.message}. Данные не показаны.`);
            else if (e instanceof NoAnswerError) queryMessage.error(`Нет ответа на команду ${command}: ${e.message}.`);
            else queryMessage.error(`Команда ${command} не выполнена: ${e.message}`);
        }
    }

    const controlMessage = messageLine();
    const controlCommand = h('select', { id: 'control-command' }, [5, 6, 8].map((n, i) => h('option', { value: String(n) }, `${n} (право ${i + 1})`)));
    const controlNumber = h('input', { type: 'number', id: 'control-number', min: 0, value: 1 });
    const controlAction = h('input', { type: 'number', id: 'control-action', min: 0, value: 1 });
    async function sendControl() {
        const number = Number(controlNumber.value);
        const action = Number(controlAction.value);
        if (!Number.isInteger(number) || number < 0 || !Number.isInteger(action) || action < 0) {
            controlMessage.error('Номер и действие — целые неотрицательные числа');
            return;
        }
        try {
            await client.control(Number(controlCommand.value), number, action);
            controlMessage.info(`Команда ${controlCommand.value} отправлена: номер ${number}, действие ${action}.`);
        } catch (e) {
            controlMessage.error(`Команда не отправлена: ${e.message}`);
        }
    }

    const states = liveList(ctx, {
        id: 'states',
        path: '18',
        label: 'уведомления о состоянии',
        params: () => ({}),
        toText: (record) => (record.command === 18 ? stateNotice(record).text : null),
    });
    const answerNumber = h('input', { type: 'number', id: 'answers-number', min: 0, value: 1 });
    const answers = liveList(ctx, {
        id: 'answers',
        path: '12',
        label: 'поток ответов',
        params: () => ({ Number: Number(answerNumber.value) || 0 }),
        toText: (record) => {
            if (record.command !== 12) return null;
            const a = answerPart(record);
            return `${a.text} (№ ${a.count}, ${a.time})`;
        },
    });

    const el = h(
        'section',
        { class: 'screen', id: 'screen-commands' },
        h(
            'div',
            { class: 'panel' },
            h('h3', {}, 'Запросы к серверу «Вельтор»'),
            h('div', { class: 'toolbar', id: 'queries' }, QUERIES.map(([n, name]) => h('button', { dataset: { command: String(n) }, onclick: () => ask(n, name) }, `${n} — ${name}`))),
        ),
        h('div', { class: 'panel' }, title, queryMessage.el, result),
        h(
            'div',
            { class: 'admin-grid' },
            h(
                'div',
                { class: 'panel' },
                h('h3', {}, 'Команды управления'),
                h('div', { class: 'toolbar' }, h('label', {}, 'Команда'), controlCommand, h('label', {}, 'Номер'), controlNumber, h('label', {}, 'Действие'), controlAction, h('button', { class: 'primary', id: 'control-send', onclick: sendControl }, 'Отправить')),
                controlMessage.el,
            ),
            h(
                'div',
                { class: 'panel', id: 'states-panel' },
                h('h3', {}, 'Уведомления о состоянии (команда 18)'),
                h('div', { class: 'toolbar' }, states.button, states.count),
                states.message.el,
                h('div', { class: 'scroll' }, states.list),
            ),
            h(
                'div',
                { class: 'panel', id: 'answers-panel' },
                h('h3', {}, 'Поток ответов (команда 12)'),
                h('div', { class: 'toolbar' }, h('label', {}, 'Номер'), answerNumber, answers.button, answers.count),
                answers.message.el,
                h('div', { class: 'scroll' }, answers.list),
            ),
        ),
    );
    return {
        el,
        show() {},
        hide() {
            states.stop();
            answers.stop();
        },
    };
}

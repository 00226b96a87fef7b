// The Veltor server's event journal (command 22): a day, a system number and a command code;
// the journal parts arrive on an endless stream and are listed as they come, oldest first.
import { KeptStream } from '../gateway.mjs';
import { h, messageLine, two } from '../dom.mjs';
import { journalPart } from '../readings.mjs';

export function createJournal(ctx) {
    const { client, budget } = ctx;
    const message = messageLine();
    const owner = { name: 'journal' };
    const now = new Date();
    const date = h('input', { type: 'date', id: 'journal-date', value: `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}` });
    const system = h('input', { type: 'number', id: 'journal-system', min: 0, value: 0 });
    const code = h('input', { type: 'number', id: 'journal-code', min: 0, value: 0 });
    const rows = h('tbody');
    const count = h('span', { id: 'journal-count', dataset: { count: '0' } });
    const state = { stream: null, parts: 0 };

    function show() {
        stop();
        message.clear();
        const [y, mo, d] = date.value.split('-');
        if (!y) {
            message.error('Укажите дату');
            return;
        }
        if (!budget.acquire(owner, 'журнал')) {
            ctx.budgetExceeded('журнал событий');
            message.error('Превышен предел одновременных потоков');
            return;
        }
        rows.replaceChildren();
        state.parts = 0;
        updateCount();
        const params = { Time: `${y}.${mo}.${d}`, System: Number(system.value) || 0, CommandCode: Number(code.value) || 0 };
        state.stream = new KeptStream(client, '22', () => params, {
            onOpen: (response) => {
                state.id = Number(response.headers.get('ID'));
            },
            onPart: (record) => {
                if (record.command !== 22) return;
                const part = journalPart(record);
                state.parts++;
                rows.append(
                    h(
                        'tr',
                        {},
                        h('td', {}, part.index ?? '—'),
                        h('td', {}, part.when ?? part.raw),
                        h('td', {}, part.text),
                    ),
                );
                updateCount();
            },
            onState: (s) => {
                // A journal asked again would list its parts twice.
                if (s === 'connecting' && state.parts) {
                    rows.replaceChildren();
                    state.parts = 0;
                    updateCount();
                }
            },
        });
        state.stream.start();
        stopButton.disabled = false;
    }

    function updateCount() {
        count.dataset.count = String(state.parts);
        count.textContent = state.stream ? `Получено записей: ${state.parts}` : '';
    }

    function stop() {
        state.stream?.stop();
        state.stream = null;
        budget.release(owner);
        stopButton.disabled = true;
    }

    const stopButton = h('button', { id: 'journal-stop', disabled: true, onclick: () => stop() }, 'Остановить');
    const el = h(
        'section',
        { class: 'screen', id: 'screen-journal' },
        h(
            'div',
            { class: 'toolbar' },
            h('label', { for: 'journal-date' }, 'Дата'),
            date,
            h('label', { for: 'journal-system' }, 'Система'),
            system,
            h('label', { for: 'journal-code' }, 'Код команды'),
            code,
            h('button', { class: 'primary', id: 'journal-show', onclick: show }, 'Показать'),
            stopButton,
            count,
        ),
        message.el,
        h(
            'div',
            { class: 'scroll panel' },
            h('table', { id: 'journal-table' }, h('thead', {}, h('tr', {}, h('th', {}, '№'), h('th', {}, 'Время'), h('th', {}, 'Событие'))), rows),
        ),
    );
    return { el, show() {}, hide: stop };
}

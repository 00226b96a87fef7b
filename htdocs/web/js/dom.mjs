// Small helpers for building the screens without a framework.

/** An element: h('button', { class: 'x', onclick() {} }, 'text', child, ...). */
export function h(tag, attrs = {}, ...children) {
    const el = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs ?? {})) {
        if (value === undefined || value === null || value === false) continue;
        if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
        else if (key === 'dataset') Object.assign(el.dataset, value);
        else if (key in el && typeof value !== 'string') el[key] = value;
        else el.setAttribute(key, value === true ? '' : value);
    }
    for (const child of children.flat()) if (child !== null && child !== undefined && child !== false)
        el.append(child instanceof Node ? child : String(child));
    return el;
}

/** Replaces the children of `el`. */
export function fill(el, ...children) {
    el.replaceChildren();
    for (const child of children.flat()) if (child !== null && child !== undefined && child !== false)
        el.append(child instanceof Node ? child : String(child));
    return el;
}

/** A message line that can show an error, a notice or nothing. */
export function messageLine(className = 'message') {
    const el = h('p', { class: className, role: 'status', hidden: true });
    return {
        el,
        error(text) {
            el.hidden = false;
            el.className = `${className} error`;
            el.textContent = text;
        },
        info(text) {
            el.hidden = false;
            el.className = `${className} info`;
            el.textContent = text;
        },
        clear() {
            el.hidden = true;
            el.textContent = '';
        },
    };
}

/** A table with a header row; rows are arrays of cells (text or nodes). */
export function table(headings, rows, attrs = {}) {
    return h(
        'table',
        attrs,
        h('thead', {}, h('tr', {}, headings.map((t) => h('th', {}, t)))),
        h('tbody', {}, rows.map((cells) => h('tr', {}, cells.map((c) => h('td', {}, c))))),
    );
}

export function two(n) {
    return String(n).padStart(2, '0');
}

/** An in-page confirmation: resolves true or false. */
export function confirmDialog(text, okText = 'Да', cancelText = 'Отмена') {
    return new Promise((resolve) => {
        const close = (answer) => {
            overlay.remove();
            resolve(answer);
        };
        const overlay = h(
            'div',
            { class: 'overlay', id: 'confirm' },
            h(
                'div',
                { class: 'dialog', role: 'dialog', 'aria-modal': 'true' },
                h('p', {}, text),
                h(
                    'div',
                    { class: 'buttons' },
                    h('button', { class: 'danger', id: 'confirm-ok', onclick: () => close(true) }, okText),
                    h('button', { id: 'confirm-cancel', onclick: () => close(false) }, cancelText),
                ),
            ),
        );
        document.body.append(overlay);
        overlay.querySelector('#confirm-cancel').focus();
    });
}

// Live video: the camera wall in layouts of 1, 2 × 2, 3 × 3 or 4 × 4 tiles, with pages when
// there are more cameras than a view holds, and one camera in the whole window. The layout, the
// rate of each layout, the page and the order of the cameras are the operator's, kept in this
// browser per user. Keyboard: 1-4 pick the layout, arrows move between tiles, Enter (or a
// click) shows the tile's camera in the whole window, Esc returns, PageUp/PageDown turn pages.
import { h, messageLine } from '../dom.mjs';
import {
    LAYOUTS, RATES, arrange, layoutByKey, layoutOf, moveFocus, pageAfterLayoutChange, pageCameras, pageCount, placeCamera,
} from '../layouts.mjs';
import { WallPrefs } from '../wallprefs.mjs';
import { FullView } from './fullview.mjs';
import { WallView } from './wallview.mjs';

// Without the camera list (the Veltor server did not answer) the wall shows camera numbers, as
// many as the largest view holds.
const FALLBACK_CAMERAS = 16;
const RESIZE_PAUSE_MS = 400;

export function createCameras(ctx) {
    const message = messageLine();
    const state = {
        cameras: [], // { number, name } in the list's order
        byNumber: new Map(),
        order: [], // camera numbers in the operator's order
        prefs: null,
        store: null,
        fullFrom: 0, // the tile the full view was opened from
        shown: false,
    };
    const layout = () => layoutOf(state.prefs.layout);

    const view = new WallView(ctx, {
        onChoose: (slot, number) => {
            state.order = placeCamera(state.order, state.prefs.page * layout().size + slot, number);
            save();
            openWall();
            view.focus(slot);
        },
        onOpen: (slot) => openFull(slot),
    });
    const full = new FullView(ctx, { onClose: () => closeFull() });

    const layoutSelect = h(
        'select',
        { id: 'layout', title: 'Раскладка (клавиши 1–4)', onchange: () => chooseLayout(Number(layoutSelect.value)) },
        LAYOUTS.map((l) => h('option', { value: String(l.size) }, l.title)),
    );
    const rateSelect = h(
        'select',
        { id: 'wall-rate', title: 'Кадров в секунду в каждом окне', onchange: () => chooseRate(Number(rateSelect.value)) },
        RATES.map((r) => h('option', { value: String(r) }, `${r} к/с`)),
    );
    const pageLabel = h('span', { id: 'page-label', class: 'page-label' });
    const prev = h('button', { id: 'page-prev', title: 'Предыдущая страница (PageUp)', onclick: () => turnPage(-1) }, '◀');
    const next = h('button', { id: 'page-next', title: 'Следующая страница (PageDown)', onclick: () => turnPage(1) }, '▶');
    const mobile = h('input', {
        type: 'checkbox',
        id: 'mobile',
        checked: matchMedia('(max-width: 700px)').matches,
        onchange: () => {
            if (full.isOpen) full.open(full.camera, mobile.checked);
        },
    });
    const reload = h('button', { onclick: () => loadCameras().then(() => openWall()) }, 'Обновить список камер');
    const toolbar = h(
        'div',
        { class: 'toolbar cameras' },
        h('label', { for: 'layout' }, 'Раскладка'),
        layoutSelect,
        h('label', { for: 'wall-rate' }, 'Частота'),
        rateSelect,
        h('span', { class: 'pager' }, prev, pageLabel, next),
        h('label', { title: 'Камера во весь экран получает кадры по ширине окна' }, mobile, ' Мобильный режим'),
        reload,
        message.el,
    );
    const el = h('section', { class: 'screen', id: 'screen-cameras' }, toolbar, view.el, full.el);

    function save() {
        // Cameras the list does not name now (the server did not answer) keep their places.
        const shown = new Set(state.order);
        state.store.save({ ...state.prefs, order: [...state.order, ...state.prefs.order.filter((n) => !shown.has(n))] });
        state.prefs = state.store.load();
    }

    function pages() {
        return pageCount(state.order.length, layout().size);
    }

    // The toolbar shows the kept layout and its rate.
    function showChoices() {
        const l = layout();
        layoutSelect.value = String(l.size);
        const rate = String(state.prefs.rates[l.size]);
        // A rate kept from elsewhere that the list does not offer is offered as well.
        if (![...rateSelect.options].some((o) => o.value === rate)) rateSelect.append(h('option', { value: rate }, `${rate} к/с`));
        rateSelect.value = rate;
    }

    function openWall(chosenAt = performance.now()) {
        state.prefs.page = Math.min(state.prefs.page, pages() - 1);
        showChoices();
        pageLabel.textContent = `Страница ${state.prefs.page + 1} из ${pages()}`;
        prev.disabled = state.prefs.page === 0;
        next.disabled = state.prefs.page >= pages() - 1;
        if (full.isOpen) return;
        const l = layout();
        const cameras = pageCameras(state.order, l.size, state.prefs.page).map((n) => state.byNumber.get(n));
        view.open({ layout: l, cameras, rate: state.prefs.rates[l.size], chosenAt });
    }

    function chooseLayout(size) {
        const chosenAt = performance.now();
        const before = layout();
        if (!layoutOf(size) || size === before.size) return;
        state.prefs.page = pageAfterLayoutChange(state.prefs.page, before.size, size);
        state.prefs.layout = size;
        save();
        openWall(chosenAt);
    }

    function chooseRate(rate) {
        state.prefs.rates[layout().size] = rate;
        save();
        openWall();
    }

    function turnPage(step) {
        const page = Math.max(0, Math.min(pages() - 1, state.prefs.page + step));
        if (page === state.prefs.page) return;
        state.prefs.page = page;
        save();
        openWall();
    }

    function openFull(slot) {
        const camera = view.tiles[slot]?.camera;
        if (!camera) return;
        view.stop(); // its place in the budget goes to the full view
        full.open(camera, mobile.checked);
        state.fullFrom = slot;
    }

    function closeFull() {
        if (!full.isOpen) return;
        full.close();
        openWall();
        view.focus(state.fullFrom);
    }

    async function loadCameras() {
        let cameras;
        try {
            cameras = await ctx.lists.loadCameras();
            message.clear();
        } catch (e) {
            message.error(`Список камер не получен (${e.message}); показаны номера камер.`);
            cameras = Array.from({ length: FALLBACK_CAMERAS }, (_, i) => ({ number: i + 1, name: `Камера № ${i + 1}` }));
        }
        state.cameras = cameras;
        state.byNumber = new Map(cameras.map((c) => [c.number, c]));
        state.order = arrange(state.prefs.order, cameras.map((c) => c.number));
        view.setCameras(cameras);
    }

    const onKey = (e) => {
        if (e.altKey || e.ctrlKey || e.metaKey) return;
        if (full.isOpen) {
            if (e.key === 'Escape') closeFull();
            return;
        }
        // Keys typed into a field or a list are theirs.
        if (e.target.closest?.('input, select, textarea')) return;
        const l = layout();
        const picked = layoutByKey(e.key);
        if (picked) {
            chooseLayout(picked.size);
            return;
        }
        if (e.key === 'PageDown' || e.key === 'PageUp') {
            e.preventDefault();
            turnPage(e.key === 'PageDown' ? 1 : -1);
            return;
        }
        const slot = view.focusedSlot();
        if (e.key === 'Enter' && slot >= 0) {
            e.preventDefault();
            openFull(slot);
            return;
        }
        const shown = pageCameras(state.order, l.size, state.prefs.page).length;
        const to = moveFocus(Math.max(slot, 0), e.key, l.columns, shown);
        if (to === null) return;
        e.preventDefault();
        view.focus(slot < 0 ? 0 : to);
    };

    // The tiles change size with the window, and also when a banner or a message above the
    // wall comes or goes: both are watched, and the wall is asked again once it settles.
    let ticker = null;
    let resizeTimer = null;
    const onResize = () => {
        clearTimeout(resizeTimer);
        resizeTimer = setTimeout(() => (full.isOpen ? full.resized() : view.resized()), RESIZE_PAUSE_MS);
    };
    const gridWatch = new ResizeObserver(onResize);
    let first = true;

    return {
        el,
        async show() {
            state.shown = true;
            ticker = setInterval(() => {
                const now = performance.now();
                view.tick(now);
                full.tick(now);
            }, 500);
            addEventListener('resize', onResize);
            addEventListener('keydown', onKey);
            gridWatch.observe(view.grid);
            if (first) {
                first = false;
                state.store = new WallPrefs(ctx.client.user?.name ?? '');
                state.prefs = state.store.load();
                showChoices();
                prev.disabled = next.disabled = true; // no pages before the list
                view.showNotice('Запрашивается список камер…');
                await loadCameras();
                if (!state.shown) return; // left while the list came
            }
            openWall();
        },
        hide() {
            state.shown = false;
            clearInterval(ticker);
            clearTimeout(resizeTimer);
            removeEventListener('resize', onResize);
            removeEventListener('keydown', onKey);
            gridWatch.disconnect();
            full.close();
            view.stop();
        },
    };
}

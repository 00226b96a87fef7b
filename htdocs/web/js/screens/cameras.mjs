// Live video: a grid of one or four tiles, each showing the camera chosen in it (command 3,
// an endless multipart stream of the camera's frames), its name and pictures per second, and
// "Нет изображения" when no picture came for 3 s. A tile can take the whole window. In mobile
// mode (the default on small screens) each tile asks for pictures of its own width (Mobile,
// Width, Height), so the gateway scales them down before they travel.
import { KeptStream } from '../gateway.mjs';
import { h, messageLine } from '../dom.mjs';
import { liveFrame } from '../readings.mjs';
import { PictureCanvas } from './picture.mjs';

const NO_PICTURE_MS = 3000;
const FALLBACK_CAMERAS = 4;
const MIN_MOBILE_WIDTH = 64;

class Tile {
    constructor(screen, index) {
        this.screen = screen;
        this.index = index;
        this.camNumber = 0;
        this.stream = null;
        this.active = false;
        this.openedAt = 0;
        this.requestWidth = 0;
        this.select = h('select', { class: 'camera-select', title: 'Камера', onchange: () => this.choose(Number(this.select.value)) });
        this.name = h('span', { class: 'name' });
        this.fps = h('span', { class: 'fps' });
        this.notice = h('div', { class: 'notice', hidden: true });
        this.canvas = h('canvas', { width: 640, height: 480 });
        this.picture = new PictureCanvas(this.canvas);
        this.picture.onDrawn = () => this.drawn();
        this.fullButton = h('button', { class: 'full-button', title: 'Во весь экран', onclick: () => screen.toggleFull(this) }, '⤢');
        this.el = h(
            'div',
            { class: 'tile', dataset: { tile: String(index + 1), frames: '0', fps: '0' } },
            this.canvas,
            h('div', { class: 'caption' }, this.select, this.name, this.fps, this.fullButton),
            this.notice,
        );
        this.el.addEventListener('dblclick', () => screen.toggleFull(this));
    }

    setCameras(cameras) {
        const chosen = this.camNumber;
        this.select.replaceChildren(
            h('option', { value: '0' }, '— камера —'),
            ...cameras.map((c) => h('option', { value: String(c.number) }, c.name)),
        );
        this.select.value = String(chosen);
    }

    choose(camNumber) {
        this.camNumber = camNumber;
        this.select.value = String(camNumber);
        this.chosenAt = performance.now();
        this.el.dataset.firstPictureMs = '';
        this.restart();
    }

    label() {
        return `камера ${this.camNumber} (окно ${this.index + 1})`;
    }

    setActive(active) {
        this.active = active;
        this.restart();
    }

    restart() {
        this.stop();
        this.picture.clear();
        this.name.textContent = '';
        this.el.dataset.frames = '0';
        if (!this.active || !this.camNumber) {
            this.showNotice(this.active ? 'Выберите камеру' : null);
            return;
        }
        const { budget } = this.screen.ctx;
        if (!budget.acquire(this, this.label())) {
            this.showNotice('Превышен предел одновременных потоков');
            this.screen.ctx.budgetExceeded(`изображение камеры ${this.camNumber}`);
            return;
        }
        this.showNotice(null);
        this.openedAt = performance.now();
        this.stream = new KeptStream(this.screen.ctx.client, '3', () => this.params(), {
            onPart: (record) => {
                if (record.command !== 3 || record.camNumber !== this.camNumber) return;
                this.el.dataset.received = String(Number(this.el.dataset.received ?? 0) + 1);
                const frame = liveFrame(record);
                // The frame's own name, where it says more than the list did.
                const listed = this.select.selectedOptions[0]?.textContent;
                this.name.textContent = frame.name === listed ? '' : frame.name;
                this.el.dataset.name = frame.name;
                this.picture.show(frame.picture);
            },
            onState: (state) => {
                this.el.dataset.stream = state;
            },
        });
        this.stream.start();
    }

    params() {
        const p = { Number: this.camNumber };
        if (this.screen.mobile) {
            const width = Math.max(MIN_MOBILE_WIDTH, Math.floor((this.el.clientWidth * devicePixelRatio) / 4) * 4);
            this.requestWidth = width;
            this.el.dataset.requestWidth = String(width);
            Object.assign(p, { Mobile: 'True', Width: width, Height: Math.floor(width / 4) * 3 });
        } else {
            this.requestWidth = 0;
            this.el.dataset.requestWidth = '';
        }
        return p;
    }

    stop() {
        this.stream?.stop();
        this.stream = null;
        this.screen.ctx.budget.release(this);
    }

    drawn() {
        const d = this.el.dataset;
        d.frames = String(this.picture.drawn);
        d.pictureWidth = String(this.picture.width);
        d.pictureHeight = String(this.picture.height);
        if (!d.firstPictureMs && this.chosenAt) d.firstPictureMs = String(Math.round(performance.now() - this.chosenAt));
        if (!this.notice.hidden && this.notice.dataset.kind === 'no-picture') this.showNotice(null);
    }

    // Once every half second: the rate and the "no picture" notice.
    tick(now) {
        if (!this.stream) {
            this.fps.textContent = '';
            return;
        }
        const rate = this.picture.rate();
        this.el.dataset.fps = rate.toFixed(1);
        this.fps.textContent = `${rate.toFixed(rate < 10 ? 1 : 0)} к/с`;
        const since = Math.max(this.picture.lastDrawn, this.openedAt);
        if (now - since > NO_PICTURE_MS) this.showNotice('Нет изображения', 'no-picture');
    }

    showNotice(text, kind = '') {
        this.el.classList.toggle('stale', kind === 'no-picture');
        this.notice.hidden = !text;
        this.notice.textContent = text ?? '';
        this.notice.dataset.kind = kind;
    }
}

export function createCameras(ctx) {
    const message = messageLine();
    const screen = {
        ctx,
        mobile: matchMedia('(max-width: 700px)').matches,
        layout: 4,
        full: null,
        tiles: [],
        toggleFull(tile) {
            this.full = this.full === tile ? null : tile;
            applyLayout();
        },
    };
    const grid = h('div', { class: 'grid layout-4', id: 'camera-grid' });
    for (let i = 0; i < 4; i++) {
        const tile = new Tile(screen, i);
        screen.tiles.push(tile);
        grid.append(tile.el);
    }
    const layoutSelect = h(
        'select',
        { id: 'layout', onchange: () => { screen.layout = Number(layoutSelect.value); screen.full = null; applyLayout(); } },
        h('option', { value: '1' }, '1 окно'),
        h('option', { value: '4', selected: true }, '2 × 2'),
    );
    const mobile = h('input', {
        type: 'checkbox',
        id: 'mobile',
        checked: screen.mobile,
        onchange: () => {
            screen.mobile = mobile.checked;
            for (const t of screen.tiles) if (t.active) t.restart();
        },
    });
    const reload = h('button', { onclick: () => loadCameras() }, 'Обновить список камер');
    const toolbar = h(
        'div',
        { class: 'toolbar cameras' },
        h('label', { for: 'layout' }, 'Раскладка'),
        layoutSelect,
        h('label', {}, mobile, ' Мобильный режим (кадры по размеру окна)'),
        reload,
        message.el,
    );
    const el = h('section', { class: 'screen', id: 'screen-cameras' }, toolbar, grid);

    function applyLayout() {
        const count = screen.full ? 1 : screen.layout;
        grid.className = `grid layout-${screen.layout}${screen.full ? ' single' : ''}`;
        document.body.classList.toggle('full-window', !!screen.full);
        screen.tiles.forEach((t, i) => {
            t.el.classList.toggle('full', t === screen.full);
            t.fullButton.textContent = t === screen.full ? '✕' : '⤢';
            t.el.hidden = !screen.full && i >= count;
            // Tiles not shown give their streams back first, so the shown ones find room.
            if (screen.full ? t !== screen.full : i >= count) t.setActive(false);
        });
        for (const [i, t] of screen.tiles.entries()) {
            const shown = screen.full ? t === screen.full : i < count;
            if (shown && (!t.active || screen.mobile)) t.setActive(true);
        }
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
        for (const t of screen.tiles) t.setCameras(cameras);
        return cameras;
    }

    let ticker = null;
    let resizeTimer = null;
    const onResize = () => {
        clearTimeout(resizeTimer);
        resizeTimer = setTimeout(() => {
            if (!screen.mobile) return;
            for (const t of screen.tiles)
                if (t.active && t.stream && Math.abs(t.el.clientWidth * devicePixelRatio - t.requestWidth) >= 8) t.restart();
        }, 500);
    };
    const onKey = (e) => {
        if (e.key === 'Escape' && screen.full) screen.toggleFull(screen.full);
    };
    let first = true;

    return {
        el,
        async show() {
            ticker = setInterval(() => {
                const now = performance.now();
                for (const t of screen.tiles) t.tick(now);
            }, 500);
            addEventListener('resize', onResize);
            addEventListener('keydown', onKey);
            if (first) {
                first = false;
                const cameras = await loadCameras();
                screen.tiles.forEach((t, i) => {
                    if (cameras[i]) {
                        t.camNumber = cameras[i].number;
                        t.select.value = String(t.camNumber);
                        t.chosenAt = performance.now();
                    }
                });
            }
            applyLayout();
        },
        hide() {
            clearInterval(ticker);
            removeEventListener('resize', onResize);
            removeEventListener('keydown', onKey);
            document.body.classList.remove('full-window');
            for (const t of screen.tiles) t.setActive(false);
        },
    };
}

// The camera wall: up to 16 tiles fed by one wall stream (GET /wall), so a whole view costs one
// connection and one place in the stream budget. Each tile asks its pictures at its own size in
// device pixels and shows its camera's name, the pictures per second it shows and
// "Нет изображения" when none came for 3 s. A picture is decoded and drawn by the tile's
// PictureCanvas, newest first; the tile counts what it received and what it showed.
import { KeptStream } from '../gateway.mjs';
import { h } from '../dom.mjs';
import { WALL_MAX_CAMERAS, wallParams, wallPart } from '../wall.mjs';
import { sizeChanged, tileRequestSize } from '../layouts.mjs';
import { NO_PICTURE_MS } from './fullview.mjs';
import { PictureCanvas } from './picture.mjs';

class WallTile {
    constructor(slot, { onChoose, onOpen }) {
        this.slot = slot;
        this.camera = null;
        this.select = h('select', { class: 'camera-select', title: 'Камера этого окна', onchange: () => onChoose(slot, Number(this.select.value)) });
        this.fps = h('span', { class: 'fps' });
        this.notice = h('div', { class: 'notice', hidden: true });
        this.canvas = h('canvas', { width: 320, height: 180 });
        this.picture = new PictureCanvas(this.canvas);
        this.picture.onDrawn = () => this.drawn();
        this.caption = h('div', { class: 'caption' }, this.select, this.fps);
        this.el = h('div', { class: 'tile', tabindex: '0', dataset: { slot: String(slot + 1) } }, this.canvas, this.caption, this.notice);
        this.el.addEventListener('click', (e) => {
            if (this.camera && !e.target.closest('select, button')) onOpen(slot);
        });
        this.reset();
    }

    setCameras(cameras) {
        this.select.replaceChildren(...cameras.map((c) => h('option', { value: String(c.number) }, c.name)));
        if (this.camera) this.select.value = String(this.camera.number);
    }

    /** Shows `camera` ({ number, name }) or nothing; a new camera starts from a blank tile. */
    assign(camera) {
        const changed = camera?.number !== this.camera?.number;
        this.camera = camera;
        this.caption.hidden = !camera;
        this.el.classList.toggle('empty', !camera);
        this.el.dataset.camera = camera ? String(camera.number) : '';
        this.el.dataset.name = camera?.name ?? '';
        this.el.title = camera ? `${camera.name}: во весь экран — щелчок или Enter` : '';
        if (camera) this.select.value = String(camera.number);
        if (changed) this.reset();
    }

    reset() {
        this.picture.clear(true);
        this.received = 0;
        this.shownSinceOpen = false;
        Object.assign(this.el.dataset, { frames: '0', received: '0', fps: '0', pictureWidth: '', pictureHeight: '' });
        this.fps.textContent = '';
        this.showNotice(null);
    }

    take(picture) {
        this.received++;
        this.el.dataset.received = String(this.received);
        this.picture.show(picture);
    }

    drawn() {
        const d = this.el.dataset;
        d.frames = String(this.picture.drawn);
        d.pictureWidth = String(this.picture.width);
        d.pictureHeight = String(this.picture.height);
        this.shownSinceOpen = true;
        if (this.notice.dataset.kind === 'no-picture') this.showNotice(null);
        this.onDrawn?.();
    }

    tick(now, openedAt) {
        if (!this.camera || !openedAt) {
            this.fps.textContent = '';
            return;
        }
        // No rate before there are two pictures to measure it between.
        const rate = this.picture.rate();
        this.el.dataset.fps = rate.toFixed(1);
        this.fps.textContent = this.picture.drawn < 2 ? '' : `${rate.toFixed(rate < 10 ? 1 : 0)} к/с`;
        if (now - Math.max(this.picture.lastDrawn, openedAt) > NO_PICTURE_MS) this.showNotice('Нет изображения', 'no-picture');
    }

    showNotice(text, kind = '') {
        this.el.classList.toggle('stale', kind === 'no-picture');
        this.notice.hidden = !text;
        this.notice.textContent = text ?? '';
        this.notice.dataset.kind = kind;
    }
}

export class WallView {
    /** onChoose(slot, cameraNumber): a camera chosen for a tile; onOpen(slot): a tile to be
     *  shown in the whole window. */
    constructor(ctx, handlers) {
        this.ctx = ctx;
        this.stream = null;
        this.layout = null;
        this.rate = 0;
        this.openedAt = 0;
        this.chosenAt = 0;
        this.asked = null;
        this.badParts = 0;
        this.tiles = Array.from({ length: WALL_MAX_CAMERAS }, (_, i) => new WallTile(i, handlers));
        this.byCamera = new Map();
        this.notice = h('div', { class: 'wall-notice notice', id: 'wall-notice', hidden: true, role: 'status' });
        this.grid = h('div', { class: 'grid wall', id: 'camera-grid' }, this.tiles.map((t) => t.el));
        this.el = h('div', { class: 'wall-area' }, this.grid, this.notice);
        for (const t of this.tiles) {
            t.onDrawn = () => this.noteShown();
            t.el.hidden = true; // until a view is opened
        }
    }

    setCameras(cameras) {
        for (const t of this.tiles) t.setCameras(cameras);
    }

    /**
     * Shows `cameras` ({ number, name }, at most the layout's size) in `layout` at `rate`
     * pictures per second each, asked of the gateway as one wall. `chosenAt` is when the
     * operator chose this view: the time until every tile shows a picture is measured from it.
     */
    open({ layout, cameras, rate, chosenAt = performance.now() }) {
        this.stop();
        this.layout = layout;
        this.rate = rate;
        this.chosenAt = chosenAt;
        this.grid.className = `grid wall layout-${layout.size}`;
        Object.assign(this.grid.dataset, { layout: String(layout.size), rate: String(rate), allShownMs: '' });
        this.byCamera.clear();
        this.tiles.forEach((t, i) => {
            t.el.hidden = i >= layout.size;
            t.assign(i < layout.size ? cameras[i] ?? null : null);
            t.shownSinceOpen = false;
            if (t.camera) this.byCamera.set(t.camera.number, t);
        });
        if (!this.byCamera.size) {
            this.showNotice('Нет камер для показа');
            return;
        }
        if (!this.ctx.budget.acquire(this, `стена камер ${layout.title}`)) {
            for (const t of this.tiles) t.reset(); // no picture stays that is not coming
            this.showNotice('Превышен предел одновременных потоков');
            this.ctx.budgetExceeded('стену камер');
            return;
        }
        this.showNotice(null);
        this.openedAt = performance.now();
        this.stream = new KeptStream(this.ctx.client, 'wall', () => this.params(), {
            readPart: wallPart,
            onPart: ({ camera, picture }) => this.byCamera.get(camera)?.take(picture),
            onBadPart: () => {
                this.badParts++;
                this.grid.dataset.badParts = String(this.badParts);
            },
            onOpen: () => this.showNotice(null),
            onRefused: (status, text) => this.showNotice(`Шлюз не показал стену (ответ ${status})${text ? `: ${text}` : ''}`),
            onState: (state) => {
                this.grid.dataset.stream = state;
            },
        });
        this.stream.start();
    }

    get isOpen() {
        return this.stream !== null;
    }

    // Asked again on every (re)connection: the tile's size now.
    params() {
        const box = this.tiles[0].el.getBoundingClientRect();
        this.asked = tileRequestSize(box.width, box.height, globalThis.devicePixelRatio);
        Object.assign(this.grid.dataset, { requestWidth: String(this.asked.width), requestHeight: String(this.asked.height) });
        return wallParams({ cameras: [...this.byCamera.keys()], ...this.asked, rate: this.rate });
    }

    /** The window changed size: a wall whose tiles grew or shrank is asked again. */
    resized() {
        if (!this.stream) return;
        const box = this.tiles[0].el.getBoundingClientRect();
        if (sizeChanged(this.asked, tileRequestSize(box.width, box.height, globalThis.devicePixelRatio))) this.restart();
    }

    restart() {
        if (!this.stream) return;
        this.stream.stop();
        this.stream.start();
    }

    stop() {
        this.stream?.stop();
        this.stream = null;
        this.openedAt = 0;
        this.ctx.budget.release(this);
    }

    noteShown() {
        if (this.grid.dataset.allShownMs || !this.openedAt) return;
        for (const t of this.byCamera.values()) if (!t.shownSinceOpen) return;
        this.grid.dataset.allShownMs = String(Math.round(performance.now() - this.chosenAt));
    }

    tick(now) {
        for (const t of this.tiles) t.tick(now, this.openedAt);
    }

    /** The tile of `slot` takes the keyboard focus. */
    focus(slot) {
        this.tiles[slot]?.el.focus();
    }

    /** The slot of the tile that has the focus, or -1. */
    focusedSlot() {
        return this.tiles.findIndex((t) => t.el === document.activeElement);
    }

    showNotice(text) {
        this.notice.hidden = !text;
        this.notice.textContent = text ?? '';
    }
}

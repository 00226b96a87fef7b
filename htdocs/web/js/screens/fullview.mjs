// One camera in the whole window: command 3, the camera's own pictures as they come (an endless
// multipart stream of its frames), its name and pictures per second, and "Нет изображения" when
// no picture came for 3 s. In mobile mode (the default on small screens) it asks for pictures
// of the window's width (Mobile, Width, Height), so the gateway scales them down before they
// travel. Esc or ✕ returns to the wall.
import { KeptStream } from '../gateway.mjs';
import { h } from '../dom.mjs';
import { liveFrame } from '../readings.mjs';
import { PictureCanvas } from './picture.mjs';

export const NO_PICTURE_MS = 3000;
const MIN_MOBILE_WIDTH = 64;

export class FullView {
    /** onClose(): the operator asked to return to the wall. */
    constructor(ctx, { onClose }) {
        this.ctx = ctx;
        this.camera = null;
        this.stream = null;
        this.mobile = false;
        this.openedAt = 0;
        this.chosenAt = 0;
        this.requestWidth = 0;
        this.name = h('span', { class: 'name' });
        this.fps = h('span', { class: 'fps' });
        this.notice = h('div', { class: 'notice', hidden: true });
        this.canvas = h('canvas', { width: 640, height: 480 });
        this.picture = new PictureCanvas(this.canvas);
        this.picture.onDrawn = () => this.drawn();
        this.tile = h(
            'div',
            { class: 'tile full', dataset: { frames: '0', fps: '0' } },
            this.canvas,
            h(
                'div',
                { class: 'caption' },
                this.name,
                this.fps,
                h('button', { class: 'close-full', title: 'Вернуться к стене камер (Esc)', onclick: () => onClose() }, '✕'),
            ),
            this.notice,
        );
        this.el = h('div', { class: 'full-view', id: 'full-view', hidden: true }, this.tile);
    }

    get isOpen() {
        return this.camera !== null;
    }

    /** Shows `camera` ({ number, name }) in the whole window. */
    open(camera, mobile) {
        this.close();
        this.camera = camera;
        this.mobile = mobile;
        this.chosenAt = performance.now();
        this.el.hidden = false;
        document.body.classList.add('full-window');
        this.name.textContent = camera.name;
        const d = this.tile.dataset;
        Object.assign(d, { camera: String(camera.number), name: camera.name, frames: '0', received: '0', firstPictureMs: '' });
        this.start();
    }

    close() {
        this.stop();
        this.camera = null;
        this.el.hidden = true;
        document.body.classList.remove('full-window');
    }

    /** Asked again with the new mobile setting or window size. */
    restart() {
        if (!this.camera) return;
        this.stop();
        this.start();
    }

    start() {
        this.picture.clear(true);
        const number = this.camera.number;
        if (!this.ctx.budget.acquire(this, `камера ${number} во весь экран`)) {
            this.showNotice('Превышен предел одновременных потоков');
            this.ctx.budgetExceeded(`изображение камеры ${number}`);
            return;
        }
        this.showNotice(null);
        this.openedAt = performance.now();
        this.stream = new KeptStream(this.ctx.client, '3', () => this.params(), {
            onPart: (record) => {
                if (record.command !== 3 || record.camNumber !== number) return;
                const d = this.tile.dataset;
                d.received = String(Number(d.received) + 1);
                const frame = liveFrame(record);
                // The frame's own name, where it says more than the list did.
                this.name.textContent = frame.name || this.camera.name;
                this.picture.show(frame.picture);
            },
            onState: (state) => {
                this.tile.dataset.stream = state;
            },
        });
        this.stream.start();
    }

    params() {
        const p = { Number: this.camera.number };
        if (this.mobile) {
            const width = Math.max(MIN_MOBILE_WIDTH, Math.floor((this.tile.clientWidth * devicePixelRatio) / 4) * 4);
            this.requestWidth = width;
            Object.assign(p, { Mobile: 'True', Width: width, Height: Math.floor(width / 4) * 3 });
        } else {
            this.requestWidth = 0;
        }
        this.tile.dataset.requestWidth = this.requestWidth ? String(this.requestWidth) : '';
        return p;
    }

    /** The window changed size: mobile pictures are asked again at the new width. */
    resized() {
        if (this.stream && this.mobile && Math.abs(this.tile.clientWidth * devicePixelRatio - this.requestWidth) >= 8) this.restart();
    }

    stop() {
        this.stream?.stop();
        this.stream = null;
        this.ctx.budget.release(this);
    }

    drawn() {
        const d = this.tile.dataset;
        d.frames = String(this.picture.drawn);
        d.pictureWidth = String(this.picture.width);
        d.pictureHeight = String(this.picture.height);
        if (!d.firstPictureMs) d.firstPictureMs = String(Math.round(performance.now() - this.chosenAt));
        if (this.notice.dataset.kind === 'no-picture') this.showNotice(null);
    }

    tick(now) {
        if (!this.stream) {
            this.fps.textContent = '';
            return;
        }
        // No rate before there are two pictures to measure it between.
        const rate = this.picture.rate();
        this.tile.dataset.fps = rate.toFixed(1);
        this.fps.textContent = this.picture.drawn < 2 ? '' : `${rate.toFixed(rate < 10 ? 1 : 0)} к/с`;
        if (now - Math.max(this.picture.lastDrawn, this.openedAt) > NO_PICTURE_MS) this.showNotice('Нет изображения', 'no-picture');
    }

    showNotice(text, kind = '') {
        this.tile.classList.toggle('stale', kind === 'no-picture');
        this.notice.hidden = !text;
        this.notice.textContent = text ?? '';
        this.notice.dataset.kind = kind;
    }
}

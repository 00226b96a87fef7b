// Showing JPEG pictures on a canvas as fast as they come, without piling up work or memory:
// a picture is decoded off the main thread (createImageBitmap), drawn, and its bitmap closed at
// once; while one decodes, only the newest waiting picture is kept. A picture larger than the
// canvas is shown is decoded straight to that size, so a 1080p camera in a small tile costs
// the browser a small bitmap. Counts what it drew, so the screens can show pictures per second.
import { jpegSize } from '../jpeg.mjs';

const RATE_WINDOW_MS = 2000;

export class PictureCanvas {
    constructor(canvas) {
        this.canvas = canvas;
        this.context = canvas.getContext('2d', { alpha: false });
        this.waiting = null;
        this.busy = false;
        this.drawn = 0;
        this.failed = 0;
        this.times = [];
        this.lastDrawn = 0;
        this.width = 0;
        this.height = 0;
        this.onDrawn = null;
        this.frozen = false;
        this.generation = 0; // a picture decoded before the last clear() is not drawn
    }

    /** Queues a picture (Uint8Array of a JPEG); older waiting pictures are dropped. */
    show(picture) {
        if (this.frozen) return;
        this.waiting = picture;
        if (!this.busy) this.run();
    }

    async run() {
        this.busy = true;
        while (this.waiting) {
            const picture = this.waiting;
            const generation = this.generation;
            this.waiting = null;
            const size = jpegSize(picture);
            let bitmap = null;
            try {
                bitmap = await createImageBitmap(new Blob([picture], { type: 'image/jpeg' }), this.decodeOptions(size));
            } catch {
                this.failed++;
                continue;
            }
            if (!this.frozen && generation === this.generation) this.draw(bitmap, size);
            bitmap.close();
        }
        this.busy = false;
    }

    // Decoded to the shown size where that is smaller than the picture.
    decodeOptions(size) {
        const box = this.canvas.getBoundingClientRect();
        const ratio = globalThis.devicePixelRatio || 1;
        if (!size || !box.width || !box.height) return {};
        const scale = Math.min((box.width * ratio) / size.width, (box.height * ratio) / size.height);
        if (scale >= 1) return {};
        return {
            resizeWidth: Math.max(1, Math.round(size.width * scale)),
            resizeHeight: Math.max(1, Math.round(size.height * scale)),
            resizeQuality: 'medium',
        };
    }

    draw(bitmap, size) {
        if (this.canvas.width !== bitmap.width || this.canvas.height !== bitmap.height) {
            this.canvas.width = bitmap.width;
            this.canvas.height = bitmap.height;
        }
        this.context.drawImage(bitmap, 0, 0);
        // The size that came, not the size shown.
        this.width = size?.width ?? bitmap.width;
        this.height = size?.height ?? bitmap.height;
        const now = performance.now();
        this.drawn++;
        this.lastDrawn = now;
        this.times.push(now);
        while (this.times.length && now - this.times[0] > RATE_WINDOW_MS) this.times.shift();
        this.onDrawn?.(this);
    }

    /** Pictures per second over the last two seconds. */
    rate() {
        const now = performance.now();
        while (this.times.length && now - this.times[0] > RATE_WINDOW_MS) this.times.shift();
        if (this.times.length < 2) return 0;
        const span = Math.max(now - this.times[0], 1);
        return ((this.times.length - 1) * 1000) / span;
    }

    /** Blanks the canvas; with `counts` the counts start again (another camera is shown). */
    clear(counts = false) {
        this.generation++;
        this.waiting = null;
        this.times = [];
        if (counts) {
            this.drawn = 0;
            this.failed = 0;
            this.lastDrawn = 0;
        }
        this.context.fillStyle = '#0c1117';
        this.context.fillRect(0, 0, this.canvas.width, this.canvas.height);
    }
}

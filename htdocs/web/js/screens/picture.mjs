// Showing JPEG pictures on a canvas as fast as they come, without piling up work or memory:
// a picture is decoded off the main thread (createImageBitmap), drawn, and its bitmap closed at
// once; while one decodes, only the newest waiting picture is kept. Counts what it drew, so
// the screens can show pictures per second.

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
            this.waiting = null;
            let bitmap = null;
            try {
                bitmap = await createImageBitmap(new Blob([picture], { type: 'image/jpeg' }));
            } catch {
                this.failed++;
                continue;
            }
            if (!this.frozen) this.draw(bitmap);
            bitmap.close();
        }
        this.busy = false;
    }

    draw(bitmap) {
        if (this.canvas.width !== bitmap.width || this.canvas.height !== bitmap.height) {
            this.canvas.width = bitmap.width;
            this.canvas.height = bitmap.height;
        }
        this.context.drawImage(bitmap, 0, 0);
        this.width = bitmap.width;
        this.height = bitmap.height;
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

    clear() {
        this.waiting = null;
        this.times = [];
        this.context.fillStyle = '#0c1117';
        this.context.fillRect(0, 0, this.canvas.width, this.canvas.height);
    }
}

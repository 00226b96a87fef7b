// Reader of the gateway's endless streams (live pictures, recorded video, sound, journal,
// answers, state notices and the camera wall). The body is a sequence of parts, each
//   "--myboundary\r\nContent-Type: text/html\r\nContent-Length: N\r\n\r\n" + N bytes
// (the wall's parts carry more header lines), with single "1" characters in between whenever
// the gateway had nothing to send for a while.
// The bytes arrive in pieces cut anywhere, also inside a part head or a "1" run, so the
// reader keeps its state between pushes. Anything that is neither a mark nor a part head is
// skipped until the next "--myboundary" (counted as a resync); a part larger than the limit
// is skipped whole without being kept.

const BOUNDARY = '--myboundary';
const MARK = 0x31; // "1"
const DASH = 0x2d;
const CR = 0x0d;
const LF = 0x0a;

export const DEFAULT_LIMITS = Object.freeze({ maxHead: 1024, maxPart: 64 * 1024 * 1024 });

export class MultipartReader {
    /**
     * @param onPart  called with each part's bytes (a Uint8Array of its own) and its head
     *                (the header lines as text, see partHeader)
     * @param limits  maxHead: bytes of a part head; maxPart: bytes of a part kept
     */
    constructor(onPart, limits = DEFAULT_LIMITS) {
        this.onPart = onPart;
        this.limits = { ...DEFAULT_LIMITS, ...limits };
        this.marks = 0; // "1" characters seen
        this.parts = 0; // parts delivered
        this.resyncs = 0; // times the stream did not look like parts and marks
        this.skipped = 0; // parts too large to keep
        this.state = 'between';
        this.head = [];
        this.body = null;
        this.bodyFill = 0;
        this.remaining = 0;
        this.headText = '';
    }

    /** Feeds the next piece of the body. */
    push(chunk) {
        let i = 0;
        const n = chunk.length;
        while (i < n) {
            if (this.state === 'between') {
                const b = chunk[i];
                if (b === MARK) this.marks++;
                else if (b === DASH) {
                    this.state = 'head';
                    this.head = [b];
                } else if (b !== CR && b !== LF) this.resyncs++;
                i++;
            } else if (this.state === 'head') {
                i = this.readHead(chunk, i);
            } else {
                const take = Math.min(this.remaining, n - i);
                if (this.body) this.body.set(chunk.subarray(i, i + take), this.bodyFill);
                this.bodyFill += take;
                this.remaining -= take;
                i += take;
                if (this.remaining === 0) this.finishPart();
            }
        }
    }

    readHead(chunk, i) {
        const head = this.head;
        while (i < chunk.length) {
            const b = chunk[i++];
            head.push(b);
            const k = head.length;
            if (k <= BOUNDARY.length && b !== BOUNDARY.charCodeAt(k - 1)) {
                this.resync();
                if (b === DASH) {
                    // The dash may begin the head that the broken one hid.
                    this.state = 'head';
                    this.head = [b];
                } else if (b === MARK) this.marks++;
                return i;
            }
            const ended =
                (k >= 4 && head[k - 4] === CR && head[k - 3] === LF && head[k - 2] === CR && b === LF) ||
                (k >= 2 && head[k - 2] === LF && b === LF);
            if (ended) {
                this.startBody(String.fromCharCode(...head));
                return i;
            }
            if (k > this.limits.maxHead) {
                this.resync();
                return i;
            }
        }
        return i;
    }

    startBody(headText) {
        const match = /\r?\ncontent-length:[ \t]*(\d{1,15})[ \t]*\r?\n/i.exec(headText);
        if (!match) {
            this.resync();
            return;
        }
        const length = Number(match[1]);
        this.headText = headText;
        this.remaining = length;
        this.bodyFill = 0;
        if (length > this.limits.maxPart) {
            this.body = null;
            this.skipped++;
        } else {
            this.body = new Uint8Array(length);
        }
        this.state = 'body';
        if (length === 0) this.finishPart();
    }

    finishPart() {
        const body = this.body;
        const headText = this.headText;
        this.state = 'between';
        this.headText = '';
        this.body = null;
        this.head = [];
        if (body) {
            this.parts++;
            this.onPart(body, headText);
        }
    }

    resync() {
        this.resyncs++;
        this.state = 'between';
        this.head = [];
    }
}

/** The value of a header line of a part's head (case-insensitive name, trimmed), or null. */
export function partHeader(headText, name) {
    const wanted = name.toLowerCase();
    for (const line of headText.split(/\r?\n/)) {
        const colon = line.indexOf(':');
        if (colon > 0 && line.slice(0, colon).trim().toLowerCase() === wanted) return line.slice(colon + 1).trim();
    }
    return null;
}

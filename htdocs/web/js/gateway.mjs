// The command layer: every request the client makes to the gateway. A command is a GET whose
// path names it; its parameters travel as request header lines, its answer comes back as
// extra answer header lines, a body, or an endless multipart stream. Texts in header values
// are cp1251 (see cp1251.mjs). Forwarded queries go one at a time: the gateway keeps a single
// answer slot per logged-in client.
import { crc32 } from './crc32.mjs';
import { decode, fromHeader, encode, toHeader } from './cp1251.mjs';
import { MultipartReader } from './multipart.mjs';
import { readRecord, unframe, RecordError } from './records.mjs';

/** The forwarded query got no answer (the gateway answers empty after 3 s). */
export class NoAnswerError extends Error {}
/** The gateway refused a command with 403: it has no login of this client (it was restarted,
 *  the web service was stopped, or the user was logged out elsewhere). */
export class SessionLostError extends NoAnswerError {}
/** The gateway refused an administrative command (403). */
export class ForbiddenError extends Error {}

const FORWARDED = new Set([1, 2, 4, 7, 10, 11, 17, 19, 21]);
const STALE_RETRIES = 2;
const SESSION_LOST = 'шлюз не знает этот сеанс: войдите снова';

function headerList(params) {
    const headers = new Headers();
    for (const [name, value] of Object.entries(params ?? {}))
        if (value !== undefined && value !== null) headers.append(name, toHeader(String(value)));
    return headers;
}

/** CRC-32 of a password's cp1251 bytes: what a login sends in place of the password. */
export function passwordChecksum(password) {
    return crc32(encode(password));
}

export class GatewayClient {
    constructor({ base = '' } = {}) {
        this.base = base;
        this.user = null;
        this.queue = Promise.resolve();
        this.onAlive = () => {}; // any sign that the Veltor server answers
    }

    url(path) {
        return `${this.base}/${path}`;
    }

    async get(path, params, init = {}) {
        return fetch(this.url(path), { cache: 'no-store', credentials: 'omit', headers: headerList(params), ...init });
    }

    /** Header text of an answer, decoded from cp1251; null when missing. */
    static header(response, name) {
        const value = response.headers.get(name);
        return value === null ? null : fromHeader(value);
    }

    /**
     * Logs in: { ok, admin, reason, blocked }. Only the checksum of the password leaves the page.
     * `blocked`: the gateway refuses logins from this address for a while (too many wrong ones).
     */
    async login(name, password) {
        const response = await this.get('AuthorizationRequest', {
            Login: name,
            Pass: passwordChecksum(password),
        });
        const authorized = (GatewayClient.header(response, 'Authorized') ?? '').toLowerCase() === 'true';
        const admin = (GatewayClient.header(response, 'isAdmin') ?? '').toLowerCase() === 'true';
        await response.arrayBuffer().catch(() => null);
        if (authorized) this.user = { name, admin };
        return {
            ok: authorized,
            admin: authorized && admin,
            reason: GatewayClient.header(response, 'Reason'),
            blocked: response.status === 429,
        };
    }

    /** Logs out; with `leaving` the request outlives the page (fetch keepalive; a GET). */
    logout(leaving = false) {
        if (!this.user) return Promise.resolve();
        const name = this.user.name;
        this.user = null;
        return this.get('disconnect', { Login: name }, leaving ? { keepalive: true } : {}).then(
            () => undefined,
            () => undefined,
        );
    }

    /**
     * A forwarded query (1, 2, 4, 7, 10, 11, 17, 19, 21): the record of its answer, read and
     * checked. Throws NoAnswerError, RecordError (a damaged reply) or a network error. An answer
     * to another command (one that came too late for an earlier query) is asked again.
     */
    forward(command) {
        if (!FORWARDED.has(command)) throw new Error(`команда ${command} не пересылается`);
        const run = this.queue.then(() => this.forwardNow(command));
        this.queue = run.catch(() => undefined);
        return run;
    }

    async forwardNow(command) {
        for (let attempt = 0; ; attempt++) {
            const response = await this.get(String(command));
            const bytes = new Uint8Array(await response.arrayBuffer());
            if (response.status === 403) throw new SessionLostError(SESSION_LOST);
            if (!response.ok) throw new Error(`шлюз ответил ${response.status}`);
            if (bytes.length === 0) throw new NoAnswerError('сервер «Вельтор» не ответил');
            const record = readRecord(unframe(bytes));
            this.onAlive();
            if (record.command === command) return { record, bytes };
            if (attempt >= STALE_RETRIES)
                throw new RecordError(`на запрос ${command} пришёл ответ на команду ${record.command}`);
        }
    }

    /** A control command (5, 6, 8): the gateway adds the user's right and expects no answer. */
    async control(command, number, action) {
        const response = await this.get(String(command), { Number: number, Action: action });
        await response.arrayBuffer();
        if (response.status === 403) throw new SessionLostError(SESSION_LOST);
        if (!response.ok) throw new Error(`шлюз ответил ${response.status}`);
    }

    /** An administrative GET ("admin", "protocol", "Restart"): the answer, or ForbiddenError. */
    async admin(path, params) {
        const response = await this.get(path, params);
        if (response.status === 403) {
            await response.arrayBuffer().catch(() => null);
            throw new ForbiddenError('шлюз не признал вас администратором (ответ 403)');
        }
        if (!response.ok) {
            const text = await response.text().catch(() => '');
            throw new Error(`шлюз ответил ${response.status}${text ? ': ' + text : ''}`);
        }
        return response;
    }

    /**
     * An upload (POST "update", "updateVeltor", "sendFile") with progress. XMLHttpRequest, since
     * fetch reports no upload progress. Resolves with the status; onProgress(sent, total).
     */
    upload(path, params, body, onProgress) {
        return new Promise((resolve, reject) => {
            const xhr = new XMLHttpRequest();
            xhr.open('POST', this.url(path));
            for (const [name, value] of Object.entries(params)) xhr.setRequestHeader(name, toHeader(String(value)));
            xhr.upload.onprogress = (e) => onProgress?.(e.loaded, e.lengthComputable ? e.total : body.size ?? 0);
            xhr.onload = () => {
                if (xhr.status === 403) reject(new ForbiddenError('шлюз не признал вас администратором (ответ 403)'));
                else if (xhr.status !== 200) reject(new Error(`шлюз ответил ${xhr.status}`));
                else {
                    onProgress?.(body.size ?? body.byteLength, body.size ?? body.byteLength);
                    resolve(xhr.status);
                }
            };
            xhr.onerror = () => reject(new Error('соединение со шлюзом прервано'));
            xhr.send(body);
        });
    }
}

/**
 * One endless multipart stream, kept open: when the response ends or fails, it is asked again
 * after a pause that doubles from 1 s up to 30 s, and starts at 1 s again once a part came.
 * A connection on which not even a "1" mark arrives for `stallMs` is taken as dead.
 *
 *   const s = new KeptStream(client, '3', () => ({ Number: 2 }), {
 *       onPart(record, response) {}, onOpen(response) {}, onState(text) {},
 *       onRefused(status, text) {}, readPart(body, head) {} });
 *   s.start(); ... s.stop();
 *
 * A part is read as a record (readRecord) unless `readPart` reads it otherwise; what it
 * throws goes to onBadPart. An answer other than 200 goes to onRefused with its text (the
 * gateway's reason) before the stream is asked again.
 */
export class KeptStream {
    constructor(client, path, params, handlers, { minDelay = 1000, maxDelay = 30000, stallMs = 10000 } = {}) {
        this.client = client;
        this.path = path;
        this.params = params;
        this.handlers = handlers;
        this.minDelay = minDelay;
        this.maxDelay = maxDelay;
        this.stallMs = stallMs;
        this.delay = minDelay;
        this.running = false;
        this.controller = null;
        this.timer = null;
        this.reconnects = 0;
        this.opened = false;
        this.stopOnOpen = false;
    }

    start() {
        if (this.running) return;
        this.running = true;
        this.delay = this.minDelay;
        this.connect();
    }

    /** Stops once the answer's header has come (at once when it has): a caller that needs
     *  the header (a recorded-video session's number) still gets it. */
    stopAfterOpen() {
        if (this.opened || !this.running) this.stop();
        else this.stopOnOpen = true;
    }

    stop() {
        this.running = false;
        clearTimeout(this.timer);
        this.timer = null;
        this.controller?.abort();
        this.controller = null;
    }

    async connect() {
        const controller = new AbortController();
        this.controller = controller;
        let stallTimer = null;
        const armStall = () => {
            clearTimeout(stallTimer);
            stallTimer = setTimeout(() => controller.abort(), this.stallMs);
        };
        try {
            this.handlers.onState?.('connecting');
            armStall();
            const response = await this.client.get(this.path, this.params(), { signal: controller.signal });
            if (!response.ok || !response.body) {
                // The gateway's reasons are cp1251 text, as all its texts.
                const bytes = new Uint8Array(await response.arrayBuffer().catch(() => new ArrayBuffer(0)));
                this.handlers.onRefused?.(response.status, decode(bytes.subarray(0, 300)).trim());
                throw new Error(`шлюз ответил ${response.status}`);
            }
            this.opened = true;
            this.handlers.onOpen?.(response);
            if (this.stopOnOpen) {
                this.stop();
                return;
            }
            this.handlers.onState?.('open');
            const read = this.handlers.readPart ?? ((part) => readRecord(part));
            const reader = new MultipartReader((part, head) => {
                this.delay = this.minDelay;
                let record;
                try {
                    record = read(part, head);
                } catch (e) {
                    this.handlers.onBadPart?.(e, part);
                    return;
                }
                this.client.onAlive();
                this.handlers.onPart(record, response);
            });
            const body = response.body.getReader();
            for (;;) {
                const { done, value } = await body.read();
                if (done) break;
                armStall();
                reader.push(value);
            }
        } catch (e) {
            if (controller.signal.aborted && !this.running) return;
        } finally {
            clearTimeout(stallTimer);
        }
        if (!this.running || this.controller !== controller) return;
        this.reconnects++;
        this.handlers.onState?.('reconnecting', this.delay);
        this.timer = setTimeout(() => {
            if (this.running) this.connect();
        }, this.delay);
        this.delay = Math.min(this.delay * 2, this.maxDelay);
    }
}

/** Streams at a time over HTTP/1.1: the browser's 6 connections to one host, less two for
 *  queries, commands and the administrator. */
export const STREAMS_HTTP1 = 4;
/** Over HTTP/2 (or 3) every request is a stream of one connection: no six-connection limit. */
export const STREAMS_MULTIPLEXED = 16;

/** The stream budget for the protocol the page itself came over (the navigation entry's
 *  nextHopProtocol: "http/1.1", "h2", "h3"; empty where the browser does not say). */
export function streamLimit(nextHopProtocol) {
    return /^h[23]/.test(nextHopProtocol ?? '') ? STREAMS_MULTIPLEXED : STREAMS_HTTP1;
}

/**
 * Browsers open at most 6 connections to one host over HTTP/1.1, and every stream holds one
 * for as long as it runs; the client keeps at most `limit` streams open so that commands
 * still get through.
 */
export class StreamBudget {
    constructor(limit = 4) {
        this.limit = limit;
        this.owners = new Map(); // owner -> label
        this.listeners = new Set();
    }
    /** Takes a place for `owner` (idempotent); false when the budget is spent. */
    acquire(owner, label) {
        if (this.owners.has(owner)) return true;
        if (this.owners.size >= this.limit) return false;
        this.owners.set(owner, label);
        this.changed();
        return true;
    }
    release(owner) {
        if (this.owners.delete(owner)) this.changed();
    }
    get used() {
        return this.owners.size;
    }
    labels() {
        return [...this.owners.values()];
    }
    changed() {
        for (const f of this.listeners) f(this);
    }
}

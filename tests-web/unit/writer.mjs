// Builds answer records and framed replies byte by byte, as the gateway passes them on.
import { encode } from '../../htdocs/web/js/cp1251.mjs';
import { crc32 } from '../../htdocs/web/js/crc32.mjs';

export class Writer {
    constructor() {
        this.bytes = [];
    }
    u16(v) {
        this.bytes.push(v & 0xff, (v >>> 8) & 0xff);
        return this;
    }
    u32(v) {
        for (let i = 0; i < 4; i++) this.bytes.push((v >>> (8 * i)) & 0xff);
        return this;
    }
    raw(list) {
        this.bytes.push(...list);
        return this;
    }
    zeros(n) {
        return this.raw(new Array(n).fill(0));
    }
    words(...values) {
        for (const v of values) this.u32(v);
        return this;
    }
    block(text) {
        const b = typeof text === 'string' ? encode(text) : text;
        this.u32(b.length);
        return this.raw([...b]);
    }
    done() {
        return Uint8Array.from(this.bytes);
    }
}

export function head(command, requester = 7) {
    return new Writer().u16(command).u32(requester);
}

export function framed(record) {
    const out = new Writer().u32(record.length + 8).u32(crc32(record)).raw([...record]);
    return out.done();
}

// Answer records of the Veltor server as the gateway passes them on: a 2-byte command, a
// 4-byte requester and a payload whose layout depends on the command (all integers
// little-endian, packed). Live and recorded frames, sound and journal parts arrive one record
// per multipart part; every forwarded query's answer is a framed reply: the record length + 8,
// the CRC-32 of the record, the record. Readers here only split records into fields, opaque
// groups and counted blocks (a 4-byte byte count and that many bytes); what the fields mean is
// in readings.mjs. A record that does not fit its layout throws RecordError.
import { crc32 } from './crc32.mjs';

export class RecordError extends Error {}

const MAX_ITEMS = 0x7fffffff; // item and pair counts lie in 0 .. 2^31 - 1

class Reader {
    constructor(bytes) {
        this.bytes = bytes;
        this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        this.pos = 0;
    }
    get left() {
        return this.bytes.length - this.pos;
    }
    need(n, what) {
        if (n > this.left)
            throw new RecordError(`запись обрывается: ${what} требует ${n} байт, осталось ${this.left}`);
    }
    u16() {
        this.need(2, 'поле');
        const v = this.view.getUint16(this.pos, true);
        this.pos += 2;
        return v;
    }
    u32(what = 'поле') {
        this.need(4, what);
        const v = this.view.getUint32(this.pos, true);
        this.pos += 4;
        return v;
    }
    i32() {
        this.need(4, 'поле');
        const v = this.view.getInt32(this.pos, true);
        this.pos += 4;
        return v;
    }
    take(n, what) {
        this.need(n, what);
        const part = this.bytes.subarray(this.pos, this.pos + n);
        this.pos += n;
        return part;
    }
    block() {
        const n = this.u32('длина блока');
        return this.take(n, 'блок');
    }
    blocks(count) {
        const out = [];
        for (let i = 0; i < count; i++) out.push(this.block());
        return out;
    }
    count() {
        const n = this.u32('число элементов');
        if (n > MAX_ITEMS) throw new RecordError(`число элементов ${n} слишком велико`);
        return n;
    }
}

// Items of the list answers: { opaque, blocks, kind?, extra? }.
function items(r, readItem) {
    const n = r.count();
    const list = [];
    for (let i = 0; i < n; i++) list.push(readItem(r));
    return list;
}

function plainItem(opaqueSize, blockCount, tailOpaque = 0) {
    return (r) => {
        const item = { opaque: r.take(opaqueSize, 'служебные байты'), blocks: r.blocks(blockCount) };
        if (tailOpaque) item.tail = r.take(tailOpaque, 'служебные байты');
        return item;
    };
}

// Command 7 (and 26 with 28 more bytes): a kind decides how many blocks follow.
function deviceItem(tailOpaque) {
    return (r) => {
        const opaque = r.take(16, 'служебные байты');
        const kind = r.u32();
        const blocks = r.blocks(2);
        let states = null;
        if (kind === 2) {
            states = r.take(4, 'служебные байты');
            blocks.push(...r.blocks(3));
        } else if (kind === 4) {
            blocks.push(r.block());
        }
        const item = { opaque, kind, blocks, states };
        if (tailOpaque) item.tail = r.take(tailOpaque, 'служебные байты');
        return item;
    };
}

// Command 23: a name block and a kind; kind 0 one block, otherwise a block and pairs.
function pairItem(r) {
    const blocks = [r.block()];
    const kind = r.u32();
    blocks.push(r.block());
    let pairs = [];
    if (kind !== 0) {
        const m = r.count();
        for (let i = 0; i < m; i++) pairs.push(r.blocks(2));
    }
    return { kind, blocks, pairs };
}

const LAYOUTS = {
    0: (r) => ({ data: r.take(r.left, 'данные') }),
    1: (r) => ({ items: items(r, plainItem(0, 2)) }),
    2: (r) => ({ items: items(r, plainItem(24, 2)) }),
    3: (r) => {
        const camNumber = r.u32();
        const opaque = r.take(16, 'служебные байты');
        const name = r.block();
        const size = r.u32('размер кадра');
        const picture = r.take(size, 'кадр');
        const time = r.block();
        return { camNumber, opaque, blocks: [name, time], picture };
    },
    4: (r) => ({ items: items(r, plainItem(24, 2)) }),
    7: (r) => ({ items: items(r, deviceItem(0)) }),
    9: (r) => {
        const id = r.u32();
        const opaque = r.take(36, 'служебные байты');
        const frameKind = r.u32();
        const opaque2 = r.take(8, 'служебные байты');
        const size = r.u32('размер кадра');
        const picture = r.take(size, 'кадр');
        return { id, opaque, frameKind, opaque2, picture, blocks: [] };
    },
    10: (r) => ({ items: items(r, plainItem(20, 2)) }),
    11: (r) => ({ opaque: r.take(8, 'служебные байты'), blocks: [] }),
    12: (r) => ({ opaque: r.take(8, 'служебные байты'), blocks: r.blocks(2) }),
    17: (r) => ({ items: items(r, plainItem(20, 11)) }),
    18: (r) => ({ opaque: r.take(16, 'служебные байты'), blocks: [] }),
    19: (r) => ({ items: items(r, plainItem(20, 2)) }),
    20: (r) => ({ micNumber: r.u32(), blocks: [r.block()] }),
    21: (r) => ({ items: items(r, plainItem(20, 2)) }),
    22: (r) => ({ id: r.u32(), opaque: r.take(28, 'служебные байты'), blocks: [r.block()] }),
    23: (r) => ({ items: items(r, pairItem) }),
    24: (r) => ({ items: items(r, plainItem(24, 2, 28)) }),
    25: (r) => ({ items: items(r, plainItem(24, 2, 28)) }),
    26: (r) => ({ items: items(r, deviceItem(28)) }),
    27: (r) => ({ items: items(r, plainItem(20, 2, 28)) }),
    28: (r) => ({ items: items(r, plainItem(20, 11, 28)) }),
    29: (r) => ({ items: items(r, plainItem(20, 2, 28)) }),
    30: (r) => ({ items: items(r, plainItem(20, 2, 28)) }),
};

/** Whether answers of this command can be read. */
export function isKnownCommand(command) {
    return Object.hasOwn(LAYOUTS, command);
}

/**
 * One whole record (nothing before or after it): { command, requester, ...fields }.
 * Throws RecordError when the bytes do not fit the command's layout.
 */
export function readRecord(bytes) {
    const r = new Reader(bytes);
    const command = r.u16();
    const requester = r.i32();
    const layout = LAYOUTS[command];
    if (!layout) throw new RecordError(`неизвестная команда ${command} в ответе`);
    const record = { command, requester, ...layout(r) };
    if (r.left !== 0) throw new RecordError(`после записи команды ${command} остались лишние ${r.left} байт`);
    return record;
}

/**
 * The record inside a framed reply, checked: the length field must match and the CRC-32 of the
 * record must equal the one sent with it. Returns the record's bytes; throws RecordError.
 */
export function unframe(bytes) {
    if (bytes.length < 8) throw new RecordError(`ответ короче заголовка: ${bytes.length} байт`);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const length = view.getUint32(0, true);
    if (length !== bytes.length)
        throw new RecordError(`длина ответа ${bytes.length} байт, а в заголовке указано ${length}`);
    const sent = view.getUint32(4, true);
    const record = bytes.subarray(8);
    const actual = crc32(record);
    if (sent !== actual)
        throw new RecordError(
            `контрольная сумма CRC-32 не совпадает: передана ${hex32(sent)}, вычислена ${hex32(actual)}`,
        );
    return record;
}

export function hex32(v) {
    return '0x' + (v >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

/** Bytes as hexadecimal pairs, for showing what cannot be read. */
export function hexBytes(bytes, limit = 64) {
    const shown = Array.from(bytes.subarray(0, limit), (b) => b.toString(16).padStart(2, '0'));
    return shown.join(' ') + (bytes.length > limit ? ` … (${bytes.length} байт)` : '');
}

/** The 4-byte little-endian values of an opaque group. */
export function words(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const out = [];
    for (let i = 0; i + 4 <= bytes.length; i += 4) out.push(view.getUint32(i, true));
    return out;
}

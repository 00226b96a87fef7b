// What the client reads out of the Veltor server's answers beyond their layout: which counted
// block is a camera's name, the sound format, what a state notice or a journal part holds.
// These readings are the ones the simulator veltor-sim writes; docs/WEB-CLIENT.md lists them so
// that they can be checked against a real server. Where values do not fit a reading (a month
// of 13, a sound format no one plays), the reading says so and the screens show the raw
// blocks and bytes instead of guessing.
import { decode } from './cp1251.mjs';
import { hexBytes, words } from './records.mjs';

export const DEFAULT_SOUND = Object.freeze({ rate: 8000, bits: 16, channels: 1 });

/** Command 1: per item the camera's name (block 1) and its video input (block 2); the camera
 *  number is the item's position, from 1. */
export function cameraList(record) {
    return record.items.map((item, i) => ({
        number: i + 1,
        name: decode(item.blocks[0]),
        detail: decode(item.blocks[1]),
    }));
}

function soundFormat(rate, bits, channels) {
    const fits = rate >= 4000 && rate <= 96000 && (bits === 8 || bits === 16) && (channels === 1 || channels === 2);
    return fits ? { rate, bits, channels } : null;
}

/** Command 2: per item 24 bytes (number, sample rate, bits, channels, then zeros), the
 *  microphone's name and its sound input. `format` is null when the bytes are no format. */
export function microphoneList(record) {
    return record.items.map((item, i) => {
        const [number, rate, bits, channels] = words(item.opaque);
        return {
            number: number >= 1 && number <= 100000 ? number : i + 1,
            name: decode(item.blocks[0]),
            detail: decode(item.blocks[1]),
            format: soundFormat(rate, bits, channels),
            raw: hexBytes(item.opaque),
        };
    });
}

/** Command 3: block 1 the camera's name, block 2 the date and time of the frame. */
export function liveFrame(record) {
    return {
        camNumber: record.camNumber,
        name: decode(record.blocks[0]),
        time: decode(record.blocks[1]),
        picture: record.picture,
    };
}

function two(n) {
    return String(n).padStart(2, '0');
}

function fitsMoment(y, mo, d, h, mi, s) {
    return y >= 1899 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && s < 60;
}

/** Command 9: the 36 bytes hold camera, year, month, day, hour, minute, second, millisecond and
 *  speed of the moment shown; frame kinds 2 to 9 carry a JPEG picture. */
export function archiveFrame(record) {
    const [camNumber, y, mo, d, h, mi, s, ms, speed] = words(record.opaque);
    const fits = fitsMoment(y, mo, d, h, mi, s) && ms < 1000;
    return {
        id: record.id,
        isPicture: record.frameKind >= 2 && record.frameKind <= 9,
        frameKind: record.frameKind,
        picture: record.picture,
        camNumber,
        speed,
        moment: fits ? { year: y, month: mo, day: d, hour: h, minute: mi, second: s } : null,
        momentText: fits ? `${two(d)}.${two(mo)}.${y} ${two(h)}:${two(mi)}:${two(s)}` : hexBytes(record.opaque),
    };
}

/** Command 20: one block of samples; the format comes from the microphone list. */
export function soundBlock(record) {
    return { micNumber: record.micNumber, samples: record.blocks[0] };
}

/** Command 22: 28 bytes of year, month, day, hour, minute, second and the part's index, then
 *  the event's text. */
export function journalPart(record) {
    const [y, mo, d, h, mi, s, index] = words(record.opaque);
    const fits = fitsMoment(y, mo, d, h, mi, s);
    return {
        id: record.id,
        index: fits ? index : null,
        when: fits ? `${two(d)}.${two(mo)}.${y} ${two(h)}:${two(mi)}:${two(s)}` : null,
        raw: fits ? null : hexBytes(record.opaque),
        text: decode(record.blocks[0]),
    };
}

export function duration(seconds) {
    const h = Math.floor(seconds / 3600);
    return `${h}:${two(Math.floor(seconds / 60) % 60)}:${two(seconds % 60)}`;
}

/** Command 18: 16 bytes: notice count, cameras, microphones, seconds the server has run. */
export function stateNotice(record) {
    const [count, cameras, microphones, uptime] = words(record.opaque);
    const fits = cameras <= 4096 && microphones <= 4096;
    return {
        count,
        text: fits
            ? `Уведомление № ${count}: камер ${cameras}, микрофонов ${microphones}, сервер работает ${duration(uptime)}`
            : `Уведомление (не распознано): ${hexBytes(record.opaque)}`,
        fits,
    };
}

/** Command 11: 8 bytes: the server's version (major in the upper half) and its uptime. */
export function serverStatus(record) {
    const [version, uptime] = words(record.opaque);
    return { version: `${version >>> 16}.${version & 0xffff}`, uptime: duration(uptime) };
}

/** Command 12: 8 bytes (the number asked, the answer's count), a text and a time. */
export function answerPart(record) {
    const [number, count] = words(record.opaque);
    return { number, count, text: decode(record.blocks[0]), time: decode(record.blocks[1]) };
}

/**
 * Any list or status answer as a table: one row per item, one column per counted block
 * (cp1251 text), with the item's kind where the layout has one. Records without items give
 * one row of their blocks and their opaque bytes.
 */
export function recordTable(record) {
    if (record.items) {
        const rows = record.items.map((item, i) => {
            const cells = item.blocks.map(decode);
            for (const pair of item.pairs ?? []) cells.push(pair.map(decode).join(' = '));
            return { index: i + 1, kind: item.kind ?? null, cells };
        });
        return { columns: Math.max(0, ...rows.map((r) => r.cells.length)), rows };
    }
    const cells = (record.blocks ?? []).map(decode);
    if (record.opaque) cells.push(hexBytes(record.opaque));
    if (record.data) cells.push(hexBytes(record.data));
    return { columns: cells.length, rows: [{ index: 1, kind: null, cells }] };
}

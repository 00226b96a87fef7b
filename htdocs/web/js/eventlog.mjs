// The gateway's own event log as the administrator reads it: a day's file (yyyymmdd.rpt) of
// lines "kk " + scrambled body + CR LF, where kk is the kind in two digits (00 event, 01 alarm)
// and the body "hh:mm:ss text" in cp1251 has every byte combined by exclusive-or with the log
// key (0xA3 unless the gateway's LogKey setting says otherwise). A scrambled byte may itself be
// CR or LF, so a line ends only at a CR LF that is followed by the head of the next line or by
// the end of the file.
import { decode } from './cp1251.mjs';

export const DEFAULT_LOG_KEY = 0xa3;
const HEAD_SIZE = 3; // "kk "
const PATTERN = 'dd dd:dd:dd '; // d: a digit; from the fourth character on, scrambled

function isDigit(c) {
    return c >= 0x30 && c <= 0x39;
}

function isLineHead(bytes, at, key) {
    if (at >= bytes.length) return false;
    for (let i = 0; i < PATTERN.length && at + i < bytes.length; i++) {
        const stored = bytes[at + i];
        const c = i < HEAD_SIZE ? stored : stored ^ key;
        if (PATTERN[i] === 'd' ? !isDigit(c) : c !== PATTERN.charCodeAt(i)) return false;
    }
    return true;
}

/** The stored lines of a log file, without their CR LF (Uint8Array views). */
export function splitLogLines(bytes, key) {
    const lines = [];
    let start = 0;
    let search = 0;
    while (start < bytes.length) {
        let end = -1;
        for (let i = search; i + 1 < bytes.length; i++)
            if (bytes[i] === 0x0d && bytes[i + 1] === 0x0a) {
                end = i;
                break;
            }
        if (end < 0) {
            lines.push(bytes.subarray(start));
            break;
        }
        const next = end + 2;
        if (next === bytes.length || isLineHead(bytes, next, key)) {
            lines.push(bytes.subarray(start, end));
            start = search = next;
        } else {
            search = end + 1; // scrambled bytes that look like a line end
        }
    }
    return lines;
}

/** One stored line in clear: { kind, time, text }; kind is null when the head is no kind. */
export function readLogLine(line, key) {
    const kindText = String.fromCharCode(...line.subarray(0, 2));
    const kind = /^\d\d$/.test(kindText) ? Number(kindText) : null;
    const body = new Uint8Array(Math.max(0, line.length - HEAD_SIZE));
    for (let i = 0; i < body.length; i++) body[i] = line[HEAD_SIZE + i] ^ key;
    const plain = decode(body);
    const m = /^(\d\d:\d\d:\d\d) ?/.exec(plain);
    return m ? { kind, time: m[1], text: plain.slice(m[0].length) } : { kind, time: '', text: plain };
}

/** All lines of a file in clear. */
export function readLogFile(bytes, key) {
    return splitLogLines(bytes, key).map((line) => readLogLine(line, key));
}

/** The date of a log file's name (yyyymmdd.rpt) as dd.mm.yyyy, or the name itself. */
export function logFileDate(name) {
    const m = /^(\d{4})(\d\d)(\d\d)\.rpt$/i.exec(name);
    return m ? `${m[3]}.${m[2]}.${m[1]}` : name;
}

/** A key typed by the administrator: decimal, 0x or $ hexadecimal, 0..255; null otherwise. */
export function parseKey(text) {
    const t = text.trim();
    let value = NaN;
    if (/^\d{1,3}$/.test(t)) value = Number(t);
    else if (/^(0x|\$)[0-9a-f]{1,2}$/i.test(t)) value = parseInt(t.replace(/^(0x|\$)/i, ''), 16);
    return value >= 0 && value <= 255 ? value : null;
}

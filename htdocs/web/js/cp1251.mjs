// Code page 1251, the single-byte Cyrillic code page in which the gateway writes every text:
// counted blocks of the Veltor server's answers, account records, log lines and the values of
// request and answer header lines. Header values travel through fetch as "byte strings" (one
// character per byte, codes 0..255), so the helpers below turn a text into the byte string of
// its cp1251 bytes and back.

// Unicode code points of the bytes 0x80 to 0xFF.
const HIGH_HALF = [
    0x0402, 0x0403, 0x201a, 0x0453, 0x201e, 0x2026, 0x2020, 0x2021,
    0x20ac, 0x2030, 0x0409, 0x2039, 0x040a, 0x040c, 0x040b, 0x040f,
    0x0452, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203a, 0x045a, 0x045c, 0x045b, 0x045f,
    0x00a0, 0x040e, 0x045e, 0x0408, 0x00a4, 0x0490, 0x00a6, 0x00a7,
    0x0401, 0x00a9, 0x0404, 0x00ab, 0x00ac, 0x00ad, 0x00ae, 0x0407,
    0x00b0, 0x00b1, 0x0406, 0x0456, 0x0491, 0x00b5, 0x00b6, 0x00b7,
    0x0451, 0x2116, 0x0454, 0x00bb, 0x0458, 0x0405, 0x0455, 0x0457,
];

const DECODE = new Array(256);
const ENCODE = new Map();
for (let b = 0; b < 256; b++) {
    const cp = b < 0x80 ? b : b < 0xc0 ? HIGH_HALF[b - 0x80] : 0x0410 + (b - 0xc0);
    DECODE[b] = String.fromCharCode(cp);
    ENCODE.set(cp, b);
}

const QUESTION_MARK = 0x3f;

/** The text of cp1251 bytes (a Uint8Array or an array of byte values). */
export function decode(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i++) text += DECODE[bytes[i]];
    return text;
}

/** Whether every character of the text has a cp1251 byte. */
export function canEncode(text) {
    for (const ch of text) if (!ENCODE.has(ch.codePointAt(0))) return false;
    return true;
}

/** The cp1251 bytes of a text; characters outside the code page become "?". */
export function encode(text) {
    const out = [];
    for (const ch of text) {
        const b = ENCODE.get(ch.codePointAt(0));
        out.push(b === undefined ? QUESTION_MARK : b);
    }
    return Uint8Array.from(out);
}

/** A header value for fetch: the cp1251 bytes of the text as a byte string. */
export function toHeader(text) {
    let out = '';
    for (const b of encode(text)) out += String.fromCharCode(b);
    return out;
}

/** The text of a header value read from fetch (a byte string of cp1251 bytes). */
export function fromHeader(byteString) {
    let text = '';
    for (let i = 0; i < byteString.length; i++) {
        const code = byteString.charCodeAt(i);
        text += code < 256 ? DECODE[code] : byteString[i];
    }
    return text;
}

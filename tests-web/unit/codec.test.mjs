// cp1251 and the gateway's CRC-32, the two encodings every other module stands on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { canEncode, decode, encode, fromHeader, toHeader } from '../../htdocs/web/js/cp1251.mjs';
import { crc32 } from '../../htdocs/web/js/crc32.mjs';
import { passwordChecksum } from '../../htdocs/web/js/gateway.mjs';

const bytes = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));

test('cp1251: every byte decodes like the platform decoder and encodes back', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    const text = decode(all);
    assert.equal([...text].length, 256);
    assert.deepEqual(encode(text), all);
    // The 0x98 hole maps to U+0098 (as in the gateway's table and the WHATWG one).
    assert.equal(text.codePointAt(0x98), 0x98);
    let platform;
    try {
        platform = new TextDecoder('windows-1251').decode(all);
    } catch {
        return; // a node without the legacy encodings
    }
    assert.equal(text, platform);
});

test('cp1251: known texts', () => {
    for (const [text, hex] of [
        ['Камера 1', 'ca e0 ec e5 f0 e0 20 31'],
        ['Ёё№', 'a8 b8 b9'],
        ['«Вельтор»', 'ab c2 e5 eb fc f2 ee f0 bb'],
        ['€…—', '88 85 97'],
        ['', ''],
    ]) {
        const expected = hex ? hex.split(' ').map((h) => parseInt(h, 16)) : [];
        assert.deepEqual([...encode(text)], expected, text);
        assert.equal(decode(Uint8Array.from(expected)), text);
    }
});

test('cp1251: characters outside the code page', () => {
    assert.equal(canEncode('Пароль 123'), true);
    assert.equal(canEncode('日本'), false);
    assert.equal(canEncode('😀'), false);
    assert.deepEqual([...encode('a日😀b')], [0x61, 0x3f, 0x3f, 0x62]);
});

test('cp1251: header values travel as byte strings', () => {
    const value = toHeader('Иван');
    assert.deepEqual([...value].map((c) => c.charCodeAt(0)), [0xc8, 0xe2, 0xe0, 0xed]);
    assert.equal(fromHeader(value), 'Иван');
    assert.equal(fromHeader('plain'), 'plain');
});

test('crc32: the gateway variant (register 0, no final inversion)', () => {
    for (const [input, expected] of [
        ['', 0],
        ['\0', 0],
        ['123456789', 0x2dfd2d88],
        ['abc', 0xca6598d0],
    ])
        assert.equal(crc32(bytes(input)), expected, JSON.stringify(input));
    // In pieces the result is the same.
    const whole = bytes('123456789');
    for (const cut of [1, 3, 8]) assert.equal(crc32(whole.subarray(cut), crc32(whole.subarray(0, cut))), 0x2dfd2d88);
});

test('login checksum: CRC-32 of the cp1251 bytes of the password', () => {
    assert.equal(passwordChecksum(''), 0);
    assert.equal(passwordChecksum('123456789'), 0x2dfd2d88);
    // A Cyrillic password is checksummed over its single-byte form, not UTF-8.
    assert.equal(passwordChecksum('пароль'), crc32(Uint8Array.from([0xef, 0xe0, 0xf0, 0xee, 0xeb, 0xfc])));
    assert.notEqual(passwordChecksum('пароль'), crc32(new TextEncoder().encode('пароль')));
});

test('JPEG size from the frame header', async () => {
    const { jpegSize } = await import('../../htdocs/web/js/jpeg.mjs');
    const segment = (marker, payload) => [0xff, marker, (payload.length + 2) >> 8, (payload.length + 2) & 0xff, ...payload];
    const sof = (marker, w, h) => segment(marker, [8, h >> 8, h & 0xff, w >> 8, w & 0xff, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1]);
    const jpeg = (...segments) => Uint8Array.from([0xff, 0xd8, ...segments.flat(), 0xff, 0xda, 0, 2, 0xff, 0xd9]);
    const app0 = segment(0xe0, [...'JFIF'].map((c) => c.charCodeAt(0)).concat([0, 1, 1, 0, 0, 1, 0, 1, 0, 0]));
    const cases = [
        ['baseline 1080p', jpeg(app0, sof(0xc0, 1920, 1080)), { width: 1920, height: 1080 }],
        ['progressive', jpeg(app0, sof(0xc2, 640, 480)), { width: 640, height: 480 }],
        ['fill bytes before a marker', jpeg([0xff], sof(0xc0, 320, 240)), { width: 320, height: 240 }],
        ['no frame header before the scan', jpeg(app0), null],
        ['not a JPEG', Uint8Array.from([0x89, 0x50, 0x4e, 0x47]), null],
        ['cut inside the header', jpeg(app0, sof(0xc0, 1920, 1080)).subarray(0, 28), null],
        ['zero width', jpeg(sof(0xc0, 0, 10)), null],
        ['empty', new Uint8Array(0), null],
    ];
    for (const [what, bytes, size] of cases) assert.deepEqual(jpegSize(bytes), size, what);
});

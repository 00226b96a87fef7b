// The stream reader: parts with their Content-Length, "1" marks between them, pieces cut at
// every byte, and what it does with bytes that are no stream.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MultipartReader } from '../../htdocs/web/js/multipart.mjs';

const enc = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
function part(body) {
    const b = typeof body === 'string' ? enc(body) : body;
    const head = enc(`--myboundary\r\nContent-Type: text/html\r\nContent-Length: ${b.length}\r\n\r\n`);
    const out = new Uint8Array(head.length + b.length);
    out.set(head);
    out.set(b, head.length);
    return out;
}
function concat(...pieces) {
    const list = pieces.map((p) => (typeof p === 'string' ? enc(p) : p));
    const out = new Uint8Array(list.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of list) {
        out.set(p, at);
        at += p.length;
    }
    return out;
}
function read(stream, cuts, limits) {
    const parts = [];
    const reader = new MultipartReader((p) => parts.push(String.fromCharCode(...p)), limits);
    let at = 0;
    for (const cut of [...cuts, stream.length]) {
        reader.push(stream.subarray(at, cut));
        at = cut;
    }
    return { parts, reader };
}

// A body that holds everything a part head is made of, "1" characters and CR LF included.
const tricky = '1--myboundary\r\n\r\nContent-Length: 99\r\n1';
const stream = concat('111', part('first'), '1', part(tricky), part(''), '11', part('last'), '1');

test('parts and marks, whatever the pieces', () => {
    const expected = ['first', tricky, '', 'last'];
    // One piece, every single cut, and pieces of one byte each.
    const whole = read(stream, []);
    assert.deepEqual(whole.parts, expected);
    assert.equal(whole.reader.marks, 7);
    assert.equal(whole.reader.resyncs, 0);
    for (let cut = 1; cut < stream.length; cut++) assert.deepEqual(read(stream, [cut]).parts, expected, `cut at ${cut}`);
    const bytewise = read(stream, Array.from({ length: stream.length - 1 }, (_, i) => i + 1));
    assert.deepEqual(bytewise.parts, expected);
    assert.equal(bytewise.reader.marks, 7);
});

test('binary bodies arrive unchanged', () => {
    const body = Uint8Array.from({ length: 3000 }, (_, i) => (i * 7) & 0xff);
    const got = [];
    const reader = new MultipartReader((p) => got.push(p));
    const s = concat(part(body), '1', part(body));
    for (let i = 0; i < s.length; i += 777) reader.push(s.subarray(i, i + 777));
    assert.equal(got.length, 2);
    for (const p of got) assert.deepEqual(p, body);
    // Each part is a copy of its own: later pushes do not change it.
    assert.notEqual(got[0].buffer, got[1].buffer);
});

test('what is no stream is skipped up to the next part', () => {
    const cases = [
        // [stream, parts, at least this many resyncs]
        [concat('xyz', part('a')), ['a'], 3],
        [concat('--other\r\n\r\n', part('a')), ['a'], 1],
        [concat('--myb', part('a')), ['a'], 1],
        [concat('--myboundary\r\nContent-Type: text/html\r\n\r\n', part('a')), ['a'], 1], // no length
        [concat('--myboundary\r\nContent-Length: x\r\n\r\n', part('b')), ['b'], 1],
        [concat('\r\n', part('a'), '\r\n', part('b')), ['a', 'b'], 0], // line ends between parts
    ];
    for (const [s, parts, resyncs] of cases) {
        for (const cuts of [[], [1], [s.length - 1]]) {
            const { parts: got, reader } = read(s, cuts);
            assert.deepEqual(got, parts);
            assert.ok(reader.resyncs >= resyncs, `${reader.resyncs} resyncs`);
        }
    }
});

test('limits: a head that never ends and a part larger than allowed', () => {
    const endless = concat('--myboundary' + 'x'.repeat(2000), part('after'));
    assert.deepEqual(read(endless, [100, 1500]).parts, ['after']);

    const big = concat(part('x'.repeat(100)), part('small'));
    const { parts, reader } = read(big, [50, 120], { maxPart: 10 });
    assert.deepEqual(parts, ['small']);
    assert.equal(reader.skipped, 1);
});

test('a header written with LF only and a lower-case field name', () => {
    const s = concat('--myboundary\ncontent-length: 3\n\nabc', '1');
    assert.deepEqual(read(s, [5]).parts, ['abc']);
});

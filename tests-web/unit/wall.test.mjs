// The camera wall apart from the page: its stream read part by part (which camera, which
// picture; parts that say neither; a stream recorded from the gateway), its request lines, a kept wall stream against a fake
// gateway (parts to their cameras, a refusal with its reason), the layouts with their pages,
// camera order and arrow keys, the size a tile asks for, the choices kept per user, and the
// stream budget over HTTP/1.1 and HTTP/2.
import fs from 'node:fs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { encode } from '../../htdocs/web/js/cp1251.mjs';
import { KeptStream, streamLimit } from '../../htdocs/web/js/gateway.mjs';
import { jpegSize } from '../../htdocs/web/js/jpeg.mjs';
import { MultipartReader } from '../../htdocs/web/js/multipart.mjs';
import { WallPartError, wallParams, wallPart } from '../../htdocs/web/js/wall.mjs';
import {
    LAYOUTS, arrange, layoutByKey, moveFocus, pageAfterLayoutChange, pageCameras, pageCount, placeCamera, sizeChanged, tileRequestSize,
} from '../../htdocs/web/js/layouts.mjs';
import { WallPrefs, defaultPrefs } from '../../htdocs/web/js/wallprefs.mjs';

const enc = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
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
// A wall part as the gateway frames it; `lines` replaces the head's lines between the
// boundary and Content-Length.
function wallPartBytes(camera, body, lines = ['Content-Type: image/jpeg', `Camera: ${camera}`]) {
    return concat(`--myboundary\r\n${lines.join('\r\n')}\r\nContent-Length: ${body.length}\r\n\r\n`, body);
}
// Bytes that begin like a JPEG and hold a camera's mark, so that pictures can be told apart.
const jpeg = (camera, n) => Uint8Array.from([0xff, 0xd8, 0xff, 0xe0, camera, n, 0x31, 0x2d, 0x0d, 0x0a, 0xff, 0xd9]);

function readWall(stream, cuts = []) {
    const got = [];
    const bad = [];
    const reader = new MultipartReader((body, head) => {
        try {
            got.push(wallPart(body, head));
        } catch (e) {
            bad.push(e);
        }
    });
    let at = 0;
    for (const cut of [...cuts, stream.length]) {
        reader.push(stream.subarray(at, cut));
        at = cut;
    }
    return { got, bad, reader };
}

test('a wall stream: each part to its camera, whatever the pieces it comes in', () => {
    const stream = concat(
        '1',
        wallPartBytes(3, jpeg(3, 1)),
        wallPartBytes(12, jpeg(12, 1)),
        '1',
        '1',
        wallPartBytes(3, jpeg(3, 2)),
        wallPartBytes(1, jpeg(1, 1), ['camera:007 ', 'content-type: IMAGE/JPEG']), // any order and case
        wallPartBytes(0, jpeg(0, 1)),
        wallPartBytes(4294967295, jpeg(0, 2)),
    );
    const expected = [
        [3, jpeg(3, 1)],
        [12, jpeg(12, 1)],
        [3, jpeg(3, 2)],
        [7, jpeg(1, 1)],
        [0, jpeg(0, 1)],
        [4294967295, jpeg(0, 2)],
    ];
    for (let cut = 0; cut < stream.length; cut++) {
        const { got, bad, reader } = readWall(stream, cut ? [cut] : []);
        assert.deepEqual(got.map((p) => [p.camera, p.picture]), expected, `cut at ${cut}`);
        assert.equal(bad.length, 0);
        assert.equal(reader.marks, 3);
    }
    const bytewise = readWall(stream, Array.from({ length: stream.length - 1 }, (_, i) => i + 1));
    assert.equal(bytewise.got.length, 6);
});

test('wall parts that say no camera or hold no picture are refused, the next part is read', () => {
    const cases = [
        ['no Camera line', ['Content-Type: image/jpeg'], jpeg(1, 1), /нет строки Camera/],
        ['beyond the numbers', ['Camera: 4294967296'], jpeg(1, 1), /без номера камеры/],
        ['not a number', ['Camera: 2x'], jpeg(1, 1), /без номера камеры/],
        ['negative', ['Camera: -4'], jpeg(1, 1), /без номера камеры/],
        ['empty', ['Camera:'], jpeg(1, 1), /без номера камеры/],
        ['absurd', ['Camera: 99999999999'], jpeg(1, 1), /без номера камеры/],
        ['a record, not a picture', ['Content-Type: text/html', 'Camera: 2'], jpeg(1, 1), /не JPEG/],
        ['no body', ['Camera: 2'], new Uint8Array(0), /пустая часть/],
    ];
    for (const [what, lines, body, reason] of cases) {
        const { got, bad } = readWall(concat(wallPartBytes(0, body, lines), '1', wallPartBytes(5, jpeg(5, 1))));
        assert.equal(bad.length, 1, what);
        assert.ok(bad[0] instanceof WallPartError, what);
        assert.match(bad[0].message, reason, what);
        assert.deepEqual(got.map((p) => p.camera), [5], `${what}: the next part`);
    }
});

test('the lines of a wall request', () => {
    assert.deepEqual(wallParams({ cameras: [4, 1, 16], width: 309.6, height: 167.2, rate: 5 }), {
        Cameras: '4,1,16',
        Width: 310,
        Height: 167,
        Rate: 5,
    });
    // Sizes and rates are brought into what the gateway takes.
    const fit = (width, height, rate) => {
        const p = wallParams({ cameras: [1], width, height, rate });
        return [p.Width, p.Height, p.Rate];
    };
    assert.deepEqual(fit(0, -5, 0), [1, 1, 1]);
    assert.deepEqual(fit(9000, 5000, 60), [4096, 4096, 25]);
    assert.deepEqual(fit(NaN, undefined, 'x'), [1, 1, 1]);
    // The cameras are the caller's to get right.
    for (const cameras of [[], Array.from({ length: 17 }, (_, i) => i + 1), [1, 0], [2.5], [NaN]])
        assert.throws(() => wallParams({ cameras, width: 100, height: 100, rate: 5 }), RangeError, String(cameras));
});

// A response whose body gives the pieces and stays open until aborted.
function openResponse(pieces, signal) {
    const body = new ReadableStream({
        start(controller) {
            for (const p of pieces) controller.enqueue(p);
            signal?.addEventListener('abort', () => controller.error(new Error('aborted')));
        },
    });
    return new Response(body, { status: 200 });
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('a kept wall stream: pictures to their cameras, a bad part reported, a refusal with its reason', async () => {
    const asked = [];
    const answers = [
        () => new Response(encode('Cameras: больше 16 камер (17)'), { status: 400, headers: { 'Content-Type': 'text/plain; charset=windows-1251' } }),
        (signal) =>
            openResponse([concat(wallPartBytes(2, jpeg(2, 1)), wallPartBytes(0, jpeg(0, 0), ['Camera: none'])), concat('1', wallPartBytes(9, jpeg(9, 1)))], signal),
    ];
    const client = {
        alive: 0,
        onAlive() {
            this.alive++;
        },
        async get(path, params, init) {
            asked.push({ path, params });
            return answers[Math.min(asked.length - 1, answers.length - 1)](init.signal);
        },
    };
    const pictures = [];
    const bad = [];
    const refused = [];
    const stream = new KeptStream(
        client,
        'wall',
        () => wallParams({ cameras: [2, 9], width: 320, height: 180, rate: 5 }),
        {
            readPart: wallPart,
            onPart: (part) => pictures.push([part.camera, part.picture[4]]),
            onBadPart: (e) => bad.push(e.message),
            onRefused: (status, text) => refused.push([status, text]),
        },
        { minDelay: 10 },
    );
    stream.start();
    for (let i = 0; i < 200 && pictures.length < 2; i++) await sleep(5);
    stream.stop();
    assert.deepEqual(refused, [[400, 'Cameras: больше 16 камер (17)']], 'the reason read as cp1251');
    assert.deepEqual(pictures, [
        [2, 2],
        [9, 9],
    ]);
    assert.equal(bad.length, 1);
    assert.equal(client.alive, 2, 'pictures are signs of life, a bad part is not');
    assert.deepEqual(asked[1], { path: 'wall', params: { Cameras: '2,9', Width: 320, Height: 180, Rate: 5 } });
});

test('pages of cameras', () => {
    const order = Array.from({ length: 21 }, (_, i) => i + 1);
    const cases = [
        // size, page, cameras shown, pages
        [16, 0, order.slice(0, 16), 2],
        [16, 1, [17, 18, 19, 20, 21], 2],
        [9, 2, [19, 20, 21], 3],
        [4, 5, [21], 6],
        [1, 20, [21], 21],
    ];
    for (const [size, page, shown, pages] of cases) {
        assert.deepEqual(pageCameras(order, size, page), shown, `${size}/${page}`);
        assert.equal(pageCount(order.length, size), pages);
    }
    assert.equal(pageCount(0, 4), 1, 'no cameras: one empty page');
    // A new layout keeps the first camera of the view in view.
    assert.equal(pageAfterLayoutChange(3, 4, 16), 0); // camera 13 is on page 0 of 4x4
    assert.equal(pageAfterLayoutChange(1, 16, 4), 4); // camera 17 is on page 4 of 2x2
    assert.equal(pageAfterLayoutChange(2, 9, 1), 18);
    assert.deepEqual(LAYOUTS.map((l) => [l.size, l.rate]), [
        [1, 25],
        [4, 25],
        [9, 10],
        [16, 5],
    ]);
    assert.equal(layoutByKey('3').size, 9);
    assert.equal(layoutByKey('5'), null);
});

test('the camera order: kept as far as the cameras exist, new ones after, a choice swaps two', () => {
    assert.deepEqual(arrange([], [1, 2, 3]), [1, 2, 3]);
    assert.deepEqual(arrange([3, 1], [1, 2, 3, 4]), [3, 1, 2, 4]);
    assert.deepEqual(arrange([9, 3, 3, 1], [1, 2, 3]), [3, 1, 2], 'gone and doubled numbers dropped');
    assert.deepEqual(arrange(undefined, [5]), [5]);
    const order = [1, 2, 3, 4, 5];
    assert.deepEqual(placeCamera(order, 0, 4), [4, 2, 3, 1, 5]);
    assert.deepEqual(placeCamera(order, 2, 3), order);
    assert.deepEqual(placeCamera(order, 1, 9), order, 'a camera that is not on the wall');
    assert.deepEqual(placeCamera(order, 7, 1), order, 'a place beyond the cameras');
    assert.deepEqual(order, [1, 2, 3, 4, 5], 'the order given is left as it was');
});

test('arrow keys move between tiles and stop at the edges', () => {
    const cases = [
        // index, key, columns, count, next
        [0, 'ArrowRight', 4, 16, 1],
        [3, 'ArrowRight', 4, 16, 4], // on to the next row
        [15, 'ArrowRight', 4, 16, 15],
        [0, 'ArrowLeft', 4, 16, 0],
        [4, 'ArrowLeft', 4, 16, 3],
        [5, 'ArrowDown', 4, 16, 9],
        [13, 'ArrowDown', 4, 16, 13],
        [2, 'ArrowUp', 3, 9, 2],
        [7, 'ArrowUp', 3, 9, 4],
        [1, 'ArrowDown', 2, 3, 1], // no tile below on a page of three cameras
        [0, 'ArrowRight', 1, 1, 0],
        [0, 'Enter', 2, 4, null],
    ];
    for (const [index, key, columns, count, next] of cases) assert.equal(moveFocus(index, key, columns, count), next, `${index} ${key} in ${count}`);
});

test('the size a tile asks for, and when to ask again', () => {
    assert.deepEqual(tileRequestSize(309.5, 167.9, 1), { width: 309, height: 167 });
    assert.deepEqual(tileRequestSize(309.5, 167.9, 2), { width: 619, height: 335 });
    assert.deepEqual(tileRequestSize(3000, 2000, 2), { width: 4096, height: 4000 });
    assert.deepEqual(tileRequestSize(0, 5, 1), { width: 16, height: 16 });
    assert.deepEqual(tileRequestSize(100, 100, undefined), { width: 100, height: 100 });
    assert.equal(sizeChanged(null, { width: 1, height: 1 }), true);
    assert.equal(sizeChanged({ width: 300, height: 170 }, { width: 305, height: 163 }), false);
    assert.equal(sizeChanged({ width: 300, height: 170 }, { width: 292, height: 170 }), true);
    assert.equal(sizeChanged({ width: 300, height: 170 }, { width: 300, height: 178 }), true);
});

function memoryStorage() {
    const items = new Map();
    return { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => items.set(k, String(v)), items };
}

test('the wall choices are kept per user; what does not fit falls back item by item', () => {
    const storage = memoryStorage();
    const bob = new WallPrefs('bob', storage);
    const eve = new WallPrefs('eve', storage);
    assert.deepEqual(bob.load(), defaultPrefs());
    assert.equal(defaultPrefs().layout, 4);
    const chosen = { layout: 16, order: [5, 2, 9], page: 1, rates: { 1: 25, 4: 20, 9: 10, 16: 2 } };
    bob.save(chosen);
    assert.deepEqual(bob.load(), chosen);
    assert.deepEqual(eve.load(), defaultPrefs(), 'another user');
    assert.deepEqual(new WallPrefs('bob', storage).load(), chosen, 'a new page of the same browser');

    const rubbish = [
        ['not json', '{layout:', defaultPrefs()],
        ['a number', '7', defaultPrefs()],
        ['a layout of 6', '{"layout":6}', defaultPrefs()],
        ['a layout as text', '{"layout":"16"}', defaultPrefs()],
        ['order with rubbish', '{"order":[3,"4",0,-1,2.5,3,7,null]}', { ...defaultPrefs(), order: [3, 7] }],
        ['order not a list', '{"order":{"0":1}}', defaultPrefs()],
        ['a negative page', '{"page":-1,"layout":9}', { ...defaultPrefs(), layout: 9 }],
        ['rates out of range', '{"rates":{"1":0,"4":26,"9":"5","16":3}}', { ...defaultPrefs(), rates: { 1: 25, 4: 25, 9: 10, 16: 3 } }],
    ];
    for (const [what, text, expected] of rubbish) {
        storage.setItem('pellmar.wall:eve', text);
        assert.deepEqual(eve.load(), expected, what);
    }
    const broken = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    const off = new WallPrefs('bob', broken);
    off.save(chosen);
    assert.deepEqual(off.load(), defaultPrefs(), 'storage that is off');
});

test('the stream budget: 4 over HTTP/1.1, 16 where the page came over HTTP/2 or 3', () => {
    const cases = [
        ['http/1.1', 4],
        ['http/1.0', 4],
        ['h2', 16],
        ['h3', 16],
        ['h3-29', 16],
        ['', 4], // the browser does not say
        [undefined, 4],
        ['hq', 4],
    ];
    for (const [protocol, limit] of cases) assert.equal(streamLimit(protocol), limit, String(protocol));
});

test('a wall stream as the gateway sent it: cameras 2, 3 and a silent 9, tiles of 48 x 27, rate 1', () => {
    // Recorded from the gateway with veltor-sim (4 cameras of 320x240): GET /wall with
    // "Cameras: 2, 3,9", "Width: 48", "Height: 27", "Rate: 1", read for 3.5 s.
    const stream = new Uint8Array(fs.readFileSync(new URL('fixtures/wall-cameras-2-3-9.bin', import.meta.url)));
    const check = ({ got, bad, reader }) => {
        assert.equal(bad.length, 0);
        assert.equal(reader.resyncs, 0);
        assert.deepEqual(got.map((p) => p.camera), [2, 3, 2, 3, 2, 3, 2, 3, 2, 3]);
        for (const { picture } of got) {
            assert.deepEqual([picture[0], picture[1], picture.at(-2), picture.at(-1)], [0xff, 0xd8, 0xff, 0xd9], 'a whole JPEG');
            assert.deepEqual(jpegSize(picture), { width: 36, height: 27 }, '4:3 in the tile, its height');
        }
    };
    check(readWall(stream));
    for (let cut = 1; cut < stream.length; cut += 37) check(readWall(stream, [cut]));
    check(readWall(stream, Array.from({ length: stream.length - 1 }, (_, i) => i + 1)));
});

// The camera wall end to end: headless Chromium against a gateway program and veltor-sim with
// 16 cameras, the page under the gateway's content security policy. A 4 x 4 wall of sixteen changing
// tiles on one request, pictures at the tile's size; the layouts by key and list, pages, the
// arrow keys, Enter into one camera in the whole window and Esc back; a resized window asks
// again; the layout, camera order and rates kept per user after a reload.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { login, missing, screenshot, sleep, stand, waitFor } from './harness.mjs';

const skip = missing() ?? false;
const CAMERAS = 16;
let s;
let page;
let url;
const asked = []; // the page's requests: { path, headers }

before(async () => {
    if (skip) return;
    s = await stand({
        accounts: [
            ['bob', 'pw', [2, 3, 4]],
            ['eve', 'pw2', [2, 3, 4]],
        ],
        simArgs: ['--cameras', String(CAMERAS), '--microphones', '0', '--fps', '10', '--size', '640x480'],
    });
    url = s.gateway.url;
    page = await s.browser.newPage();
    page.on('request', (r) => asked.push({ path: new URL(r.url()).pathname, headers: r.headers() }));
    await login(page, url, 'bob', 'pw');
});

after(async () => {
    if (!s) return;
    const code = await s.end();
    assert.equal(code, 0, 'the gateway ends cleanly');
});

const grid = () => page.$eval('#camera-grid', (e) => ({ ...e.dataset }));
const tiles = (on = page) =>
    on.$$eval('#camera-grid .tile:not([hidden])', (els) =>
        els.map((el) => {
            const box = el.getBoundingClientRect();
            return {
                slot: Number(el.dataset.slot),
                camera: Number(el.dataset.camera || 0),
                frames: Number(el.dataset.frames),
                received: Number(el.dataset.received),
                width: Number(el.dataset.pictureWidth || 0),
                height: Number(el.dataset.pictureHeight || 0),
                box: [Math.floor(box.width), Math.floor(box.height)],
                notice: el.querySelector('.notice').hidden ? '' : el.querySelector('.notice').textContent,
            };
        }),
    );
const cameras = async (on = page) => (await tiles(on)).map((t) => t.camera);
// A small fingerprint of what each shown tile's canvas holds.
const pixels = () =>
    page.$$eval('#camera-grid .tile:not([hidden]) canvas', (canvases) =>
        canvases.map((c) => {
            const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let sum = 0;
            for (let i = 0; i < data.length; i += 97) sum = (sum * 31 + data[i]) >>> 0;
            return sum;
        }),
    );
const walls = (from = 0) => asked.slice(from).filter((r) => r.path === '/wall');
const range = (a, b) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const pageLabel = () => page.$eval('#page-label', (e) => e.textContent);

test('4 × 4: sixteen changing tiles on one request, pictures at the tile size', { skip }, async () => {
    await waitFor(async () => (await tiles()).every((t) => t.frames > 0), 'the first wall (2 × 2)');
    assert.deepEqual(await cameras(), [1, 2, 3, 4]);
    const from = asked.length;
    await page.keyboard.press('4');
    await waitFor(async () => (await grid()).allShownMs, 'every tile of the 4 × 4 wall showing');
    await waitFor(async () => (await tiles()).every((t) => t.frames > 2), 'pictures in every tile');
    const shown = await tiles();
    assert.equal(shown.length, CAMERAS);
    assert.deepEqual(await cameras(), range(1, CAMERAS));

    // The page asked for all of it with one request, and for nothing else that streams.
    const live = asked.slice(from).filter((r) => r.path === '/wall' || r.path === '/3');
    assert.equal(live.length, 1, JSON.stringify(live.map((r) => r.path)));
    const wall = live[0];
    assert.equal(wall.path, '/wall');
    assert.equal(wall.headers.cameras, range(1, CAMERAS).join(','));
    assert.equal(wall.headers.rate, '5');
    assert.deepEqual([Number(wall.headers.width), Number(wall.headers.height)], shown[0].box, 'the tile in device pixels');
    assert.equal(await page.evaluate(() => window.pellmar.budget.used), 1);
    // The gateway asked the Veltor server for every camera.
    await waitFor(() => range(1, CAMERAS).every((n) => s.sim.requests().some((r) => r.command === 3 && r.camNumber === n)), 'a live request per camera');

    // Sixteen different pictures, each changing.
    const first = await pixels();
    assert.equal(new Set(first).size, CAMERAS, 'sixteen different pictures');
    await waitFor(async () => {
        const now = await pixels();
        return now.every((p, i) => p !== first[i]);
    }, 'every tile changing', 20000, 250);

    // 640x480 pictures made to fit a tile of about 309x167: the tile's height, 4:3 kept.
    const [width, height] = shown[0].box;
    for (const t of await tiles()) {
        assert.equal(t.height, height, `slot ${t.slot}`);
        assert.ok(Math.abs(t.width - (height * 4) / 3) <= 2 && t.width <= width, `slot ${t.slot}: ${t.width}x${t.height} in ${width}x${height}`);
    }
    await screenshot(page, 'wall-4x4');
});

test('layouts, pages and keys: 3 × 3 in two pages, 1, 2 × 2; arrows, Enter and Esc', { skip }, async () => {
    let from = asked.length;
    await page.select('#layout', '9');
    await waitFor(async () => (await tiles()).length === 9 && (await grid()).allShownMs, 'the 3 × 3 wall');
    assert.equal(await pageLabel(), 'Страница 1 из 2');
    assert.deepEqual(walls(from).map((r) => [r.headers.cameras, r.headers.rate]), [[range(1, 9).join(','), '10']]);

    from = asked.length;
    await page.click('#page-next');
    await waitFor(async () => (await grid()).allShownMs && (await tiles()).filter((t) => t.camera).every((t) => t.frames > 0), 'the second page');
    assert.equal(await pageLabel(), 'Страница 2 из 2');
    assert.deepEqual(await cameras(), [...range(10, 16), 0, 0], 'seven cameras and two empty tiles');
    assert.deepEqual(walls(from).map((r) => r.headers.cameras), [range(10, 16).join(',')]);
    assert.equal(await page.$eval('#page-next', (b) => b.disabled), true);
    await screenshot(page, 'wall-3x3-page2');

    // One tile: the page that shows camera 10, then the next one with PageDown.
    await page.keyboard.press('1');
    await waitFor(async () => (await tiles()).length === 1 && (await tiles())[0].frames > 0, 'one tile');
    assert.deepEqual(await cameras(), [10]);
    assert.equal(await pageLabel(), 'Страница 10 из 16');
    await page.keyboard.press('PageDown');
    await waitFor(async () => (await cameras())[0] === 11 && (await tiles())[0].frames > 0, 'camera 11');
    assert.equal(walls().at(-1).headers.rate, '25');
    await screenshot(page, 'wall-1');

    await page.keyboard.press('2');
    await waitFor(async () => (await tiles()).length === 4 && (await tiles()).every((t) => t.frames > 0), 'the 2 × 2 wall');
    assert.deepEqual(await cameras(), [9, 10, 11, 12], 'the page that holds camera 11');
    await screenshot(page, 'wall-2x2');

    // Arrows move the focus between the tiles, Enter shows the camera in the whole window.
    const focused = () => page.evaluate(() => document.activeElement?.dataset?.slot ?? '');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), '1', 'the first arrow takes the focus to the first tile');
    for (const [key, slot] of [['ArrowRight', '2'], ['ArrowRight', '3'], ['ArrowUp', '1'], ['ArrowDown', '3'], ['ArrowDown', '3'], ['ArrowRight', '4']]) {
        await page.keyboard.press(key);
        assert.equal(await focused(), slot, key);
    }
    from = asked.length;
    await page.keyboard.press('Enter');
    await page.waitForSelector('#full-view:not([hidden])');
    await waitFor(() => page.$eval('#full-view .tile', (e) => Number(e.dataset.frames) > 0), 'the camera in the whole window');
    assert.deepEqual(asked.slice(from).filter((r) => r.path === '/3' || r.path === '/wall').map((r) => [r.path, r.headers.number]), [['/3', '12']]);
    assert.equal(await page.$eval('#full-view .tile', (e) => e.dataset.pictureWidth), '640', 'the camera’s own picture');
    await screenshot(page, 'wall-full-window');
    await page.keyboard.press('Escape');
    await waitFor(async () => (await tiles()).length === 4 && (await page.$eval('#full-view', (e) => e.hidden)), 'the wall back');
    assert.equal(await focused(), '4');
});

test('a resized window asks its wall again at the new tile size', { skip }, async () => {
    const from = asked.length;
    await page.setViewport({ width: 1000, height: 700 });
    await waitFor(() => walls(from).length === 1, 'a new wall request', 10000);
    const [tile] = await tiles();
    const wall = walls(from)[0];
    assert.deepEqual([Number(wall.headers.width), Number(wall.headers.height)], tile.box);
    assert.equal(wall.headers.cameras, '9,10,11,12');
    await waitFor(async () => (await tiles()).every((t) => t.height === tile.box[1] || t.width === tile.box[0]), 'pictures of the new size');
    // A change of a few pixels is not worth a new request.
    await page.setViewport({ width: 1004, height: 702 });
    await sleep(1500);
    assert.equal(walls(from).length, 1);
    await page.setViewport({ width: 1280, height: 800 });
    await waitFor(() => walls(from).length === 2, 'the wall asked again at the first size', 10000);
});

test('the camera order, layout and rates are kept per user after a reload', { skip }, async () => {
    // Camera 7 into the first tile of the 2 × 2 page of cameras 9-12: 7 and 9 change places.
    await page.select('#camera-grid .tile[data-slot="1"] .camera-select', '7');
    await waitFor(async () => (await cameras()).join() === '7,10,11,12' && (await tiles())[0].frames > 0, 'camera 7 in the first tile');
    await page.select('#wall-rate', '10');
    await waitFor(() => walls().at(-1).headers.rate === '10', 'rate 10 asked');
    await page.click('#page-prev');
    await waitFor(async () => (await cameras()).join() === '5,6,9,8', 'camera 9 where 7 was');

    await page.reload({ waitUntil: 'domcontentloaded' });
    await page.waitForSelector('#login-name');
    await login(page, url, 'bob', 'pw');
    await waitFor(async () => (await tiles()).length === 4 && (await tiles()).every((t) => t.frames > 0), 'the wall after the reload');
    assert.deepEqual(await cameras(), [5, 6, 9, 8]);
    assert.equal(await page.$eval('#layout', (e) => e.value), '4');
    assert.equal(await page.$eval('#wall-rate', (e) => e.value), '10');
    assert.equal(walls().at(-1).headers.rate, '10');
    assert.equal(await pageLabel(), 'Страница 2 из 4');

    // Another user of the same browser has choices of their own.
    const other = await s.browser.newPage();
    try {
        await login(other, url, 'eve', 'pw2');
        await waitFor(async () => (await tiles(other)).length === 4 && (await tiles(other)).every((t) => t.frames > 0), 'eve’s wall');
        assert.deepEqual(await cameras(other), [1, 2, 3, 4]);
        assert.equal(await other.$eval('#wall-rate', (e) => e.value), '25');
    } finally {
        await other.close({ runBeforeUnload: true });
    }
});

test('nothing the page does is refused by the content security policy', { skip }, async () => {
    assert.deepEqual(s.browser.cspReports, []);
    // The gateway's policy is in force: an inline script is not run.
    const ran = await page.evaluate(() => {
        const script = document.createElement('script');
        script.textContent = 'window.inlineRan = true';
        document.head.append(script);
        return window.inlineRan === true;
    });
    assert.equal(ran, false);
    // Reported twice: Chromium's own console message and the page's violation event.
    await waitFor(
        () => s.browser.cspReports.some((r) => r.includes('Executing inline script')) && s.browser.cspReports.some((r) => r.includes('script-src-elem inline')),
        'the refusal reported',
    );
    // That refusal was the test's own doing; the end of the stand fails on any other.
    s.browser.cspReports.length = 0;
});

// The web client as an operator uses it, end to end: headless Chromium against a gateway
// program and veltor-sim. Login with a Cyrillic password (its CRC-32 over cp1251), the 2 x 2
// camera wall on one stream, a camera in the whole window (full size or mobile pictures), the
// stream budget, recorded video, sound, the journal, the queries (a damaged reply shown as an
// error), control commands, state notices, the link to the server lost and found again, and
// logout. The wall's layouts, pages and keys: wall.test.mjs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { login, missing, screenshot, sleep, stand, waitFor } from './harness.mjs';

const skip = missing() ?? false;
let s;
let page;
let url;

before(async () => {
    if (skip) return;
    s = await stand({
        accounts: [
            ['administrator', 'pw'],
            ['bob', 'пароль', [2, 3, 4]],
        ],
        simArgs: ['--cameras', '4', '--microphones', '2', '--fps', '25', '--size', '320x240'],
    });
    page = await s.browser.newPage();
    page.on('request', (r) => streamRequests.push({ path: new URL(r.url()).pathname, headers: r.headers() }));
    url = s.gateway.url;
});
// Every live-video request of the page (a wall or one camera), in order.
const streamRequests = [];
const liveRequests = () => streamRequests.filter((r) => r.path === '/wall' || r.path === '/3');

after(async () => {
    if (!s) return;
    const code = await s.end();
    assert.equal(code, 0, 'the gateway ends cleanly');
});

// The tiles of the wall that are shown.
const tiles = () =>
    page.$$eval('#camera-grid .tile:not([hidden])', (els) =>
        els.map((el) => ({
            camera: Number(el.dataset.camera),
            frames: Number(el.dataset.frames),
            received: Number(el.dataset.received),
            fps: Number(el.dataset.fps),
            width: Number(el.dataset.pictureWidth || 0),
            height: Number(el.dataset.pictureHeight || 0),
            box: [Math.floor(el.getBoundingClientRect().width), Math.floor(el.getBoundingClientRect().height)],
            name: el.dataset.name,
            notice: el.querySelector('.notice').hidden ? '' : el.querySelector('.notice').textContent,
        })),
    );
const fullView = () =>
    page.$eval('#full-view', (el) => {
        const tile = el.querySelector('.tile');
        const d = tile.dataset;
        return {
            hidden: el.hidden,
            camera: Number(d.camera),
            frames: Number(d.frames),
            width: Number(d.pictureWidth || 0),
            height: Number(d.pictureHeight || 0),
            requestWidth: Number(d.requestWidth || 0),
            box: [tile.clientWidth, tile.clientHeight],
        };
    });

// A small fingerprint of what a tile's canvas shows.
const pixels = () =>
    page.$$eval('#camera-grid .tile:not([hidden]) canvas', (canvases) =>
        canvases.map((c) => {
            const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let sum = 0;
            for (let i = 0; i < data.length; i += 97) sum = (sum * 31 + data[i]) >>> 0;
            return sum;
        }),
    );

const simRequests = (command) => s.sim.requests().filter((r) => r.command === command);

test('login: a wrong password is refused on screen; a user gets no administration', { skip }, async () => {
    await page.goto(url, { waitUntil: 'domcontentloaded' });
    await page.waitForSelector('#login-name');
    await screenshot(page, 'login');
    await page.type('#login-name', 'bob');
    await page.type('#login-password', 'wrong');
    await page.click('#login-submit');
    await page.waitForSelector('#login .message.error');
    assert.equal(await page.$eval('#login .message', (e) => e.textContent), 'Неверное имя пользователя или пароль.');
    assert.equal(await page.$eval('#login-password', (e) => e.value), '', 'the password is not kept');
    await screenshot(page, 'login-refused');

    await page.type('#login-password', 'пароль');
    await page.click('#login-submit');
    await page.waitForSelector('#user-name');
    assert.equal(await page.$eval('#user-name', (e) => e.textContent), 'bob');
    assert.equal(await page.$('#nav-admin'), null, 'no administration screen for a user');
    const lines = s.gateway.logLines();
    assert.ok(lines.some((l) => l.includes('в систему вошел пользователь под именем bob.')), lines.join('\n'));
});

test('cameras: the 2x2 wall shows four changing pictures at the camera rate, on one stream', { skip }, async () => {
    await waitFor(async () => (await tiles()).every((t) => t.frames > 5), 'pictures in every tile');
    const shown = await tiles();
    assert.equal(shown.length, 4);
    assert.deepEqual(shown.map((t) => t.name), ['Камера 1', 'Камера 2', 'Камера 3', 'Камера 4']);
    const first = await pixels();
    await sleep(500);
    const second = await pixels();
    for (let i = 0; i < 4; i++) assert.notEqual(first[i], second[i], `tile ${i + 1} changes`);
    assert.equal(new Set(second).size, 4, 'four different pictures');
    // One wall for the four cameras at 25 per second, at the size of a tile in device pixels.
    const asked = liveRequests();
    assert.deepEqual(asked.map((r) => r.path), ['/wall']);
    const { requestWidth, requestHeight } = await page.$eval('#camera-grid', (e) => ({ ...e.dataset }));
    assert.equal(asked[0].headers.cameras, '1,2,3,4');
    assert.equal(asked[0].headers.rate, '25');
    assert.deepEqual([asked[0].headers.width, asked[0].headers.height], [requestWidth, requestHeight]);
    assert.deepEqual([Number(requestWidth), Number(requestHeight)], shown[0].box);
    assert.equal(await page.evaluate(() => window.pellmar.budget.used), 1, 'one stream for the whole view');
    assert.match(await page.$eval('#streams-used', (e) => e.textContent), /^Потоков: 1 из 4$/);
    // The 320x240 pictures fit the tiles: they come as the camera sent them.
    for (const t of shown) assert.deepEqual([t.width, t.height], [320, 240]);
    // The rate shown reaches the camera's 25 per second in every tile (read until it does:
    // a loaded machine may need a moment).
    const reached = new Set();
    await waitFor(async () => {
        (await tiles()).forEach((t, i) => t.fps >= 20 && reached.add(i));
        return reached.size === 4;
    }, 'at least 20 pictures per second shown in every tile', 40000, 250);
    assert.match(await page.$eval('#camera-grid .tile .fps', (e) => e.textContent), /к\/с$/);
    await screenshot(page, 'cameras-grid');
});

test('cameras: one camera in the whole window, full size or of the window width in mobile mode; Esc back', { skip }, async () => {
    const before = liveRequests().length;
    await page.click('#camera-grid .tile[data-slot="2"]');
    await waitFor(async () => (await fullView()).width === 320, 'a full-size picture');
    const full = await fullView();
    assert.equal(full.camera, 2);
    assert.deepEqual(full.box, [1280, 800], 'the camera fills the window');
    assert.equal(await page.evaluate(() => window.pellmar.budget.used), 1, 'the wall gave its stream to it');
    const asked = liveRequests().slice(before);
    assert.deepEqual(asked.map((r) => [r.path, r.headers.number, r.headers.mobile]), [['/3', '2', undefined]]);
    await screenshot(page, 'cameras-full-window');
    await page.keyboard.press('Escape');
    await waitFor(async () => (await tiles()).length === 4 && (await fullView()).hidden, 'the wall back');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.slot), '2', 'the tile it came from has the focus');
    await waitFor(async () => (await page.evaluate(() => window.pellmar.budget.used)) === 1, 'one stream');

    // Mobile mode: pictures of the window's width, scaled by the gateway.
    await page.click('#mobile');
    await page.click('#camera-grid .tile[data-slot="2"]');
    await waitFor(async () => {
        const f = await fullView();
        return f.requestWidth > 0 && f.width === f.requestWidth;
    }, 'pictures of the requested width');
    const mobile = await fullView();
    assert.equal(mobile.requestWidth, 1280, 'the width asked is the window width');
    assert.equal(mobile.height, (1280 / 4) * 3);
    assert.equal(liveRequests().at(-1).headers.mobile, 'True');
    await screenshot(page, 'cameras-mobile');
    const shownBefore = (await tiles()).map((t) => t.frames);
    await page.click('#full-view .close-full');
    await waitFor(async () => (await fullView()).hidden && (await tiles()).every((t, i) => t.frames > shownBefore[i]), 'the wall back');
    await page.click('#mobile');
});

test('a small screen: one column, mobile mode from the start, a wall of the tile size', { skip }, async () => {
    // The browser's six connections to the gateway are shared by its pages: the first page
    // gives its stream back while the phone-sized one runs.
    await page.click('#nav-journal');
    const phone = await s.browser.newPage();
    try {
        await phone.setViewport({ width: 390, height: 844, deviceScaleFactor: 2 });
        const walls = [];
        phone.on('request', (r) => r.url().endsWith('/wall') && walls.push(r.headers()));
        await login(phone, url, 'bob', 'пароль');
        assert.equal(await phone.$eval('#mobile', (e) => e.checked), true);
        await waitFor(
            () => phone.$$eval('#camera-grid .tile:not([hidden])', (els) => els.every((e) => Number(e.dataset.frames) > 0)),
            'pictures in every tile of the phone',
        );
        const boxes = await phone.$$eval('#camera-grid .tile:not([hidden])', (els) => els.map((e) => e.getBoundingClientRect()).map((r) => [r.left, r.width, r.height]));
        assert.equal(new Set(boxes.map((b) => b[0])).size, 1, 'one column');
        // Device pixels: twice the tile's CSS size.
        assert.equal(walls.length, 1);
        assert.deepEqual([Number(walls[0].width), Number(walls[0].height)], [Math.floor(boxes[0][1] * 2), Math.floor(boxes[0][2] * 2)]);
        await screenshot(phone, 'cameras-phone');
    } finally {
        // Closed without "Выйти": the other page of bob stays logged in at the gateway.
        await phone.close({ runBeforeUnload: true });
    }
    await page.click('#nav-commands');
    await page.click('#queries button[data-command="2"]');
    await page.waitForFunction(() => document.querySelector('#query-result').dataset.command === '2' && document.querySelector('#query-result').dataset.state === 'shown');
    assert.ok(!s.gateway.logLines().some((l) => l.includes('поступила команда завершения сеанса')));
});

test('sound: the microphone plays through Web Audio; a view beyond the stream budget is refused', { skip }, async () => {
    await page.click('#nav-sound');
    await page.waitForSelector('#microphones .mic-row[data-mic="1"] button.listen');
    assert.equal(await page.evaluate(() => window.pellmar.budget.used), 0, 'leaving the cameras closed their streams');
    await page.click('#microphones .mic-row[data-mic="1"] button.listen');
    const status = () => page.$eval('#sound-status', (e) => ({ samples: Number(e.dataset.samples), level: Number(e.dataset.level), text: e.textContent }));
    await waitFor(async () => (await status()).samples >= 8000, 'a second of samples in the audio graph');
    await waitFor(async () => (await status()).level > 0.01, 'a level at the meter');
    assert.match((await status()).text, /8000 Гц, 16 бит, моно/);
    await screenshot(page, 'sound');

    // Sound plays on beside the cameras: the wall takes the second stream of four.
    await page.click('#nav-cameras');
    await waitFor(async () => (await tiles()).every((t) => t.frames > 0), 'the wall beside the sound');
    assert.match(await page.$eval('#streams-used', (e) => e.textContent), /^Потоков: 2 из 4$/);
    // A page needs at most two streams now (sound and one view); with a budget of one the
    // wall finds no room and says so.
    await page.click('#nav-journal');
    await page.evaluate(() => (window.pellmar.budget.limit = 1));
    await page.click('#nav-cameras');
    await page.waitForSelector('#budget-banner:not([hidden])');
    assert.match(await page.$eval('#budget-banner', (e) => e.textContent), /^Нельзя открыть стену камер: одновременно допускается не более 1 потока \(сейчас открыты: звук: /);
    assert.equal(await page.$eval('#wall-notice', (e) => (e.hidden ? '' : e.textContent)), 'Превышен предел одновременных потоков');
    await screenshot(page, 'stream-budget');
    await page.click('#nav-sound');
    await page.click('#microphones .mic-row[data-mic="1"] button.danger');
    await page.evaluate(() => (window.pellmar.budget.limit = 4));
    assert.equal(await page.evaluate(() => window.pellmar.budget.used), 0);
});

test('recorded video: plays, skips frames without pictures, and stop sends Action 1000', { skip }, async () => {
    const sent = [];
    const onRequest = (r) => r.url().endsWith('/9') && sent.push(r.headers());
    page.on('request', onRequest);
    await page.click('#nav-archive');
    await page.waitForSelector('#archive-camera option[value="2"]');
    await page.select('#archive-camera', '2');
    await page.$eval('#archive-date', (e) => (e.value = '2026-12-16'));
    await page.$eval('#archive-time', (e) => (e.value = '10:00:00'));
    await page.click('#archive-play');
    const player = () => page.$eval('#archive-player', (e) => ({ frames: Number(e.dataset.frames), skipped: Number(e.dataset.skipped), session: e.dataset.session }));
    await waitFor(async () => (await player()).skipped >= 1, 'a frame without a picture');
    const atSkip = (await player()).frames;
    await waitFor(async () => (await player()).frames >= atSkip + 10, 'playback going on past it');
    const id = Number((await player()).session);
    const start = simRequests(9).find((r) => r.id === id && r.action === 0);
    assert.ok(start, 'the session started at the server');
    assert.deepEqual([start.camNumber, start.year, start.month, start.day, start.hour, start.minute, start.speed], [2, 2026, 12, 16, 10, 0, 20]);
    assert.match(await page.$eval('#archive-status', (e) => e.textContent), /16\.12\.2026 10:0\d:\d\d/);
    await screenshot(page, 'archive');

    await page.click('#archive-faster');
    await waitFor(() => simRequests(9).some((r) => r.id === id && r.speed === 40), 'speed 40 asked');
    await page.click('#archive-pause');
    await waitFor(() => simRequests(9).some((r) => r.id === id && r.speed === 0 && r.action === 0), 'pause asked');
    const paused = (await player()).frames;
    await sleep(800);
    assert.ok((await player()).frames <= paused + 1, 'the picture holds while paused');
    await page.click('#archive-play');
    await waitFor(async () => (await player()).frames > paused + 5, 'playing again');

    await page.click('#archive-stop');
    await waitFor(() => sent.some((h) => h.action === '1000' && h.id === String(id)), 'Action 1000 sent');
    // The gateway ends the session: its keep-alives to the server stop.
    const keepAlives = () => simRequests(9).filter((r) => r.id === id && (r.action === 100 || r.action === 200)).length;
    await sleep(2500);
    const settled = keepAlives();
    await sleep(4500);
    assert.equal(keepAlives(), settled, 'no keep-alive after the stop');
    assert.ok(settled >= 1, 'the session had been kept alive');
    page.off('request', onRequest);
});

test('journal: the server parts of a day as a list', { skip }, async () => {
    await page.click('#nav-journal');
    await page.$eval('#journal-date', (e) => (e.value = '2026-12-16'));
    await page.click('#journal-show');
    await waitFor(async () => Number(await page.$eval('#journal-count', (e) => e.dataset.count)) === 5, 'five parts');
    const rows = await page.$$eval('#journal-table tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(rows[0], ['1', '16.12.2026 08:00:00', 'Камера 1: обнаружено движение']);
    assert.deepEqual(rows.map((r) => r[2]), [
        'Камера 1: обнаружено движение',
        'Камера 2: потеря видеосигнала',
        'Вход оператора в систему',
        'Микрофон 1: превышен уровень звука',
        'Архив: начата запись',
    ]);
    const asked = simRequests(22).at(-1);
    assert.deepEqual([asked.year, asked.month, asked.day], [2026, 12, 16]);
    await screenshot(page, 'journal');
});

test('commands: answers as tables, a damaged reply as an error, control and state streams', { skip }, async () => {
    await page.click('#nav-commands');
    await page.click('#queries button[data-command="7"]');
    await page.waitForSelector('#query-result[data-state="shown"]');
    const devices = await page.$$eval('#query-table tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(devices[1], ['2', '2', 'Реле 2', 'Сирена', 'Включено', 'Выключено', 'Авария']);
    await page.click('#queries button[data-command="1"]');
    await page.waitForFunction(() => document.querySelector('#query-result').dataset.command === '1' && document.querySelector('#query-result').dataset.state === 'shown');
    assert.equal(await page.$$eval('#query-table tbody tr', (t) => t.length), 4);
    assert.doesNotMatch(await page.$eval('#query-result', (e) => e.textContent), /null|undefined/);
    await screenshot(page, 'commands');
    await page.click('#queries button[data-command="11"]');
    await page.waitForFunction(() => document.querySelector('#query-result').dataset.command === '11' && document.querySelector('#query-result').dataset.state === 'shown');
    assert.match(await page.$eval('#query-result', (e) => e.textContent), /^Версия сервера 1\.0, работает \d+:\d\d:\d\d/);

    // The real answer to command 4, one byte of it changed on the way.
    await page.setRequestInterception(true);
    const damage = async (request) => {
        if (!request.url().endsWith('/4')) return request.continue();
        const real = await fetch(request.url());
        const body = Buffer.from(await real.arrayBuffer());
        body[body.length - 1] ^= 0x20;
        await request.respond({ status: 200, contentType: 'text/html', body });
    };
    page.on('request', damage);
    await page.click('#queries button[data-command="4"]');
    await page.waitForFunction(() => document.querySelector('#query-result').dataset.command === '4' && document.querySelector('#query-result').dataset.state === 'error');
    assert.match(await page.$eval('#screen-commands .message.error', (e) => e.textContent), /Ответ на команду 4 повреждён: контрольная сумма CRC-32 не совпадает.*Данные не показаны/);
    assert.equal(await page.$('#query-table'), null, 'nothing of it shown as data');
    await screenshot(page, 'commands-damaged-reply');
    page.off('request', damage);
    await page.setRequestInterception(false);

    await page.$eval('#control-number', (e) => (e.value = '3'));
    await page.$eval('#control-action', (e) => (e.value = '7'));
    await page.click('#control-send');
    await waitFor(() => simRequests(5).some((r) => r.number === 3 && r.action === 7 && r.rights === 2), 'command 5 with bob’s first right');

    await page.click('#states-toggle');
    await waitFor(async () => Number(await page.$eval('#states-count', (e) => e.dataset.count)) >= 2, 'two state notices');
    assert.match(await page.$eval('#states-list li', (e) => e.textContent), /Уведомление № \d+: камер 4, микрофонов 2, сервер работает/);
    await screenshot(page, 'commands-state-notices');
    await page.click('#states-toggle');
});

test('link down: a banner, and the pictures come back after it', { skip }, async () => {
    await page.click('#nav-cameras');
    await waitFor(async () => (await tiles()).every((t) => t.frames > 0), 'pictures');
    await s.sim.stop();
    await page.waitForSelector('#link-banner:not([hidden])', { timeout: 30000 });
    await waitFor(async () => (await tiles()).every((t) => t.notice === 'Нет изображения'), 'no picture notices');
    await screenshot(page, 'link-down');
    const before = (await tiles()).map((t) => t.frames);
    await s.restartSim();
    await waitFor(async () => (await tiles()).every((t, i) => t.frames > before[i] + 5), 'pictures again in every tile', 40000);
    await page.waitForSelector('#link-banner[hidden]', { timeout: 20000 });
    assert.ok((await tiles()).every((t) => t.notice === ''));
});

test('logout: the gateway hears of it', { skip }, async () => {
    await page.click('#logout');
    await page.waitForSelector('#login-name');
    await waitFor(
        () => s.gateway.logLines().some((l) => l.includes('вошедший под именем bob, завершил сеанс')),
        'the registry entry removed',
    );
    assert.equal(await page.evaluate(() => window.pellmar.budget.used), 0);

    // Leaving the page logs out as well (a GET with fetch's keepalive).
    const logouts = () => s.gateway.logLines().filter((l) => l.includes('поступила команда завершения сеанса')).length;
    const before = logouts();
    const leaving = await s.browser.newPage();
    await login(leaving, url, 'bob', 'пароль');
    await leaving.close({ runBeforeUnload: true });
    await waitFor(() => logouts() === before + 1, 'the logout of a page that was closed');
});

test('the gateway restarts: the client asks to log in again, and the pictures come back', { skip }, async () => {
    await login(page, url, 'bob', 'пароль');
    await waitFor(async () => (await tiles()).every((t) => t.frames > 0), 'pictures');
    await s.restartGateway();
    url = s.gateway.url;
    await page.waitForSelector('#login .message.info', { timeout: 90000 });
    assert.match(await page.$eval('#login .message', (e) => e.textContent), /Шлюз не знает этот сеанс/);
    await screenshot(page, 'session-lost');
    await page.type('#login-name', 'bob');
    await page.type('#login-password', 'пароль');
    await page.click('#login-submit');
    await page.waitForSelector('#user-name');
    await waitFor(async () => (await tiles()).every((t) => t.frames > 0), 'pictures again');
});

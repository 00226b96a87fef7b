// The web client behind the shipped nginx example (TLS and HTTP/2 outside, the gateway's plain
// HTTP/1.1 inside): the page learns from its own navigation that it came over h2 and allows
// itself 16 streams, and more live streams run at once than the six connections HTTP/1.1
// would give the browser.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { NGINX, login, missing, screenshot, stand, startNginx, waitFor } from './harness.mjs';

const skip =
    missing() ??
    (!fs.existsSync(NGINX) ? `${NGINX} is missing` : spawnSync('openssl', ['version']).status !== 0 ? 'openssl is missing' : false);
const PAGES = 8;
let s;
let nginx;

before(async () => {
    if (skip) return;
    s = await stand({
        accounts: [['bob', 'pw', [2, 3, 4]]],
        simArgs: ['--cameras', '4', '--microphones', '0', '--fps', '10', '--size', '160x120'],
        settings: 'TrustedProxy=127.0.0.1\r\n',
        browserArgs: ['--ignore-certificate-errors'],
    });
    nginx = await startNginx(s.gateway.port);
});

after(async () => {
    if (!s) return;
    await nginx?.stop();
    const code = await s.end();
    assert.equal(code, 0, 'the gateway ends cleanly');
});

const frames = (page) => page.$$eval('#camera-grid .tile:not([hidden])', (els) => els.map((e) => Number(e.dataset.frames)));

test('over HTTP/2 the budget is 16, and eight pages stream at once', { skip }, async () => {
    const first = await s.browser.newPage();
    await login(first, nginx.url, 'bob', 'pw');
    assert.equal(await first.evaluate(() => performance.getEntriesByType('navigation')[0].nextHopProtocol), 'h2');
    assert.equal(await first.evaluate(() => window.pellmar.budget.limit), 16);
    await waitFor(async () => (await frames(first)).every((n) => n > 0), 'the wall through the proxy');
    assert.match(await first.$eval('#streams-used', (e) => e.textContent), /^Потоков: 1 из 16$/);
    await screenshot(first, 'proxy-h2-wall');
    // One camera per page from now on (the layout is kept for the user).
    await first.keyboard.press('1');
    await waitFor(async () => (await frames(first)).length === 1, 'one tile');

    // Eight pages of one browser, each with a live stream that never ends: over HTTP/1.1 the
    // seventh would wait for one of the six connections; over HTTP/2 they share one.
    const pages = [first];
    try {
        for (let i = 1; i < PAGES; i++) {
            const page = await s.browser.newPage();
            pages.push(page);
            await login(page, nginx.url, 'bob', 'pw');
        }
        const counts = await Promise.all(pages.map(frames));
        await waitFor(async () => {
            const now = await Promise.all(pages.map(frames));
            return now.every((n, i) => n.length === 1 && n[0] > counts[i][0] + 5);
        }, 'pictures in every page at once', 60000, 250);
    } finally {
        for (const page of pages.slice(1)) await page.close({ runBeforeUnload: true });
    }
});

#!/usr/bin/env node
// Figures of the web client's camera wall in Chromium, run by hand (never part of the tests):
//   1. each layout (1, 2 x 2, 3 x 3, 4 x 4) at its default rate for a while: pictures per second
//      shown per tile, pictures shown against pictures received (the browser must show what it
//      is sent), CPU of the browser and of the gateway, and the time from choosing the layout
//      to every tile showing a picture (median of several choices);
//   2. the 4 x 4 wall with tiles of 320 x 180 device pixels at 5 pictures per second for
//      `minutes`: the same, sampled every 10 s, with the browser's memory (JS heap after a
//      forced collection and the resident memory of all Chromium processes), which should
//      stay flat;
//   3. one camera in the whole window (command 3): the time from choosing it to its first
//      picture, over several choices.
//
// Usage: node bench/web-client-figures.mjs [minutes=10] [size=1920x1080] [cameras=16]
// Environment: PELLMAR_BIN_DIR  the programs (default build/bin; build-bench/bin is a release
//              build without sanitizers, which is what an installation runs)
//              PELLMAR_FEEDER   "FEEDER JPEG": instead of veltor-sim, a feeder that plays the
//              video server with one ready picture (the performance reference's feeder.c and
//              f1080.jpg, see docs/PERFORMANCE.md), so that rendering test pictures costs
//              nothing; it answers only live video, so the client shows camera numbers (16).
//              PELLMAR_LAYOUT_SECONDS  how long each layout of step 1 runs (default 60)
// Needs tests-web/node_modules (scripts/setup). Prints a table and writes JSON next to the
// screenshots in <bin>/../artifacts/web/figures-wall-*.json.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import os from 'node:os';
import {
    ARTIFACTS, freePort, launchBrowser, login, programDir, screenshot, sleep, stand, startGateway, waitFor,
} from '../tests-web/e2e/harness.mjs';

const minutes = Number(process.argv[2] ?? 10);
const size = process.argv[3] ?? '1920x1080';
const cameraCount = Number(process.argv[4] ?? 16);
const layoutSeconds = Number(process.env.PELLMAR_LAYOUT_SECONDS ?? 60);
const SAMPLE_MS = 10000;
const TILE = { width: 320, height: 180 }; // the 4 x 4 wall of the long run, in device pixels
const LAYOUT_KEYS = { 1: '1', 4: '2', 9: '3', 16: '4' };

// Resident memory (MiB) and CPU time used so far (s) of a process and every process below it.
function processTree(rootPid) {
    const children = new Map();
    const stats = new Map();
    for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
        try {
            const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
            const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
            const ppid = Number(fields[1]);
            stats.set(Number(pid), (Number(fields[11]) + Number(fields[12])) / 100); // utime + stime
            if (!children.has(ppid)) children.set(ppid, []);
            children.get(ppid).push(Number(pid));
        } catch {}
    }
    let rss = 0;
    let cpu = 0;
    const walk = (pid) => {
        try {
            const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
            rss += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
        } catch {}
        cpu += stats.get(pid) ?? 0;
        for (const c of children.get(pid) ?? []) walk(c);
    };
    walk(rootPid);
    return { rssMiB: rss / 1024, cpuSeconds: cpu };
}

async function withFeeder(feeder, jpeg) {
    const feederPort = await freePort();
    const child = spawn(feeder, [String(feederPort), '25', jpeg, String(minutes * 60 + 1800)], { stdio: 'inherit' });
    await sleep(300);
    const webPort = await freePort();
    const dir = programDir({ webPort, veltorPort: feederPort, accounts: [['administrator', 'pw']] });
    const gateway = await startGateway(dir, webPort);
    const browser = await launchBrowser();
    return {
        gateway,
        browser,
        async end() {
            await browser.close();
            await gateway.stop();
            child.kill('SIGTERM');
            fs.rmSync(dir, { recursive: true, force: true });
        },
    };
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const round = (v, digits = 1) => +v.toFixed(digits);

const feederSetting = process.env.PELLMAR_FEEDER?.split(' ');
const source = feederSetting ? `feeder ${path.basename(feederSetting[1])}` : `veltor-sim ${size}`;
const s = feederSetting
    ? await withFeeder(...feederSetting)
    : await stand({
          accounts: [['administrator', 'pw']],
          simArgs: ['--cameras', String(cameraCount), '--microphones', '0', '--fps', '25', '--size', size],
      });
console.log(`source: ${source}; ${os.cpus().length} cores, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
const browserPid = s.browser.process().pid;
const gatewayPid = s.gateway.child.pid;

try {
    const page = await s.browser.newPage();
    await page.setViewport({ width: 1280, height: 800 });
    await login(page, s.gateway.url, 'administrator', 'pw');
    await waitFor(() => page.$('#camera-grid .tile:not([hidden])'), 'the wall');
    const cdp = await page.createCDPSession();

    const grid = () => page.$eval('#camera-grid', (e) => ({ ...e.dataset }));
    const tiles = () =>
        page.$$eval('#camera-grid .tile:not([hidden])', (els) =>
            els.filter((e) => e.dataset.camera).map((e) => ({
                shown: Number(e.dataset.frames),
                received: Number(e.dataset.received),
                fps: Number(e.dataset.fps),
            })),
        );
    const totals = async () => {
        const t = await tiles();
        return {
            at: Date.now(),
            shown: t.reduce((n, x) => n + x.shown, 0),
            received: t.reduce((n, x) => n + x.received, 0),
            perTile: t.map((x) => x.shown),
            browser: processTree(browserPid).cpuSeconds,
            gateway: processTree(gatewayPid).cpuSeconds,
        };
    };
    // What happened between two totals of the same wall.
    const between = (a, b) => {
        const seconds = (b.at - a.at) / 1000;
        const shown = b.shown - a.shown;
        const received = b.received - a.received;
        const perTile = b.perTile.map((n, i) => round((n - a.perTile[i]) / seconds));
        return {
            seconds: round(seconds, 0),
            shownPerTile: { mean: round(perTile.reduce((x, y) => x + y, 0) / perTile.length), min: Math.min(...perTile), all: perTile },
            shown,
            received,
            shownOfReceived: received ? round((100 * shown) / received) : null,
            browserCores: round((b.browser - a.browser) / seconds, 2),
            gatewayCores: round((b.gateway - a.gateway) / seconds, 2),
            browserMsPerPicture: shown ? round(((b.browser - a.browser) * 1000) / shown) : null,
        };
    };
    const chooseLayout = async (layout) => {
        await page.evaluate(() => document.activeElement?.blur());
        await page.keyboard.press(LAYOUT_KEYS[layout]);
        const ms = await waitFor(async () => {
            const g = await grid();
            return g.layout === String(layout) && Number(g.allShownMs);
        }, `every tile of layout ${layout} showing`, 60000, 20);
        return ms;
    };

    // 1. Every layout: the time to all tiles showing (three choices each), then a steady run.
    const layouts = {};
    for (const layout of [1, 4, 9, 16]) {
        const ready = [];
        for (let i = 0; i < 3; i++) {
            await chooseLayout(layout === 1 ? 4 : 1); // from another layout
            await sleep(1000);
            ready.push(await chooseLayout(layout));
            await sleep(1000);
        }
        await sleep(3000);
        const start = await totals();
        await sleep(layoutSeconds * 1000);
        const end = await totals();
        const g = await grid();
        layouts[layout] = {
            rate: Number(g.rate),
            tile: `${g.requestWidth}x${g.requestHeight}`,
            allShownMs: { median: median(ready), all: ready },
            ...between(start, end),
        };
        const l = layouts[layout];
        console.log(
            `layout ${layout} at ${l.rate}/s, tiles ${l.tile}: shown per tile ${l.shownPerTile.mean} (min ${l.shownPerTile.min}), ` +
                `shown ${l.shown} of ${l.received} received (${l.shownOfReceived} %), browser ${l.browserCores} cores, ` +
                `gateway ${l.gatewayCores} cores, all tiles showing after ${l.allShownMs.median} ms (${ready.join(', ')})`,
        );
        await screenshot(page, `figures-wall-${layout}`);
    }

    // 2. The 4 x 4 wall with tiles of 320 x 180 device pixels at 5 per second, for `minutes`.
    await chooseLayout(16);
    for (let i = 0; i < 4; i++) {
        const g = await grid();
        const dw = TILE.width - Number(g.requestWidth);
        const dh = TILE.height - Number(g.requestHeight);
        if (!dw && !dh) break;
        const viewport = page.viewport();
        await page.setViewport({ width: viewport.width + dw * 4, height: viewport.height + dh * 4 });
        await waitFor(async () => (await grid()).requestWidth !== g.requestWidth || (await grid()).requestHeight !== g.requestHeight, 'the wall asked again', 10000).catch(() => undefined);
        await sleep(1000);
    }
    const wall = await grid();
    console.log(`4 x 4 wall: tiles ${wall.requestWidth}x${wall.requestHeight}, rate ${wall.rate}, viewport ${page.viewport().width}x${page.viewport().height}`);
    await sleep(5000);
    const samples = [];
    const first = await totals();
    let last = first;
    while (Date.now() - first.at < minutes * 60000) {
        await sleep(SAMPLE_MS);
        await cdp.send('HeapProfiler.collectGarbage').catch(() => undefined);
        const heap = await cdp.send('Runtime.getHeapUsage');
        const now = await totals();
        const part = between(last, now);
        last = now;
        const sample = {
            seconds: Math.round((now.at - first.at) / 1000),
            load: round(os.loadavg()[0]),
            shownPerTile: part.shownPerTile,
            shownOfReceived: part.shownOfReceived,
            browserCores: part.browserCores,
            gatewayCores: part.gatewayCores,
            heapMiB: round(heap.usedSize / 1048576),
            rssMiB: Math.round(processTree(browserPid).rssMiB),
            gatewayRssMiB: Math.round(processTree(gatewayPid).rssMiB),
        };
        samples.push(sample);
        console.log(
            `${String(sample.seconds).padStart(5)} s  shown per tile ${sample.shownPerTile.mean} (min ${sample.shownPerTile.min})  ` +
                `shown/received ${sample.shownOfReceived} %  browser ${sample.browserCores} cores  gateway ${sample.gatewayCores} cores  ` +
                `JS heap ${sample.heapMiB} MiB  Chromium RSS ${sample.rssMiB} MiB  load ${sample.load}`,
        );
    }
    const long = between(first, last);
    console.log(
        `ten-minute wall: shown per tile ${long.shownPerTile.mean} (min ${long.shownPerTile.min}), shown ${long.shown} of ${long.received} ` +
            `(${long.shownOfReceived} %), browser ${long.browserCores} cores (${long.browserMsPerPicture} ms per picture), gateway ${long.gatewayCores} cores`,
    );
    await screenshot(page, feederSetting ? 'figures-wall-long-feeder' : 'figures-wall-long-sim');

    // 3. One camera in the whole window: the time from choosing it to its first picture.
    const firstPicture = [];
    for (let i = 0; i < 10; i++) {
        await page.click(`#camera-grid .tile[data-slot="${1 + (i % 4)}"]`);
        const ms = await waitFor(
            async () => Number(await page.$eval('#full-view .tile', (e) => e.dataset.firstPictureMs || 0)),
            'the first picture',
            30000,
            20,
        );
        firstPicture.push(ms);
        await page.keyboard.press('Escape');
        await sleep(1500);
    }
    console.log(`one camera in the whole window: first picture after ${median(firstPicture)} ms (${firstPicture.join(', ')})`);

    const pick = (key) => ({ first: samples[0]?.[key], last: samples.at(-1)?.[key], max: Math.max(...samples.map((x) => x[key])) });
    const summary = {
        source,
        minutes,
        bin: process.env.PELLMAR_BIN_DIR ?? 'build/bin',
        layouts,
        wall: {
            tile: `${wall.requestWidth}x${wall.requestHeight}`,
            rate: Number(wall.rate),
            ...long,
            heapMiB: pick('heapMiB'),
            rssMiB: pick('rssMiB'),
            gatewayRssMiB: pick('gatewayRssMiB'),
            samples,
        },
        fullViewFirstPictureMs: { median: median(firstPicture), min: Math.min(...firstPicture), max: Math.max(...firstPicture), all: firstPicture },
    };
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS, feederSetting ? 'figures-wall-feeder.json' : 'figures-wall-sim.json'), JSON.stringify(summary, null, 2));
    console.log(JSON.stringify({ ...summary, wall: { ...summary.wall, samples: undefined } }, null, 2));
} finally {
    await s.end();
}

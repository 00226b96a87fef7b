#!/usr/bin/env node
// Figures of the web client in Chromium, run by hand (never part of the tests):
//   - a 2 x 2 grid of 1080p cameras at 25 pictures per second: the pictures per second each
//     tile shows, and the browser's memory (JS heap and the resident memory of all Chromium
//     processes) sampled over the run, which should stay flat;
//   - the time from choosing a camera in a tile to its first picture, over several choices.
//
// Usage: node bench/web-client-figures.mjs [minutes=10] [size=1920x1080]
// Environment: PELLMAR_BIN_DIR  the programs (default build/bin; build-bench/bin is a release
//              build without sanitizers, which is what an installation runs)
//              PELLMAR_FEEDER   "FEEDER JPEG": instead of veltor-sim, a feeder that plays the
//              video server with one ready picture (the performance reference's feeder.c and
//              f1080.jpg, see docs/PERFORMANCE.md), so that rendering test pictures costs
//              nothing; it answers only live video, so the tiles show camera numbers.
// Needs tests-web/node_modules (scripts/setup). Prints a table and writes JSON next to the
// screenshots in <bin>/../artifacts/web/figures.json.
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import os from 'node:os';
import {
    ARTIFACTS, freePort, launchBrowser, login, programDir, screenshot, sleep, stand, startGateway, waitFor,
} from '../tests-web/e2e/harness.mjs';

const minutes = Number(process.argv[2] ?? 10);
const size = process.argv[3] ?? '1920x1080';
const SAMPLE_MS = 10000;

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
    const child = spawn(feeder, [String(feederPort), '25', jpeg, String(minutes * 60 + 300)], { stdio: 'inherit' });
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

const feederSetting = process.env.PELLMAR_FEEDER?.split(' ');
const source = feederSetting ? `feeder ${path.basename(feederSetting[1])}` : `veltor-sim ${size}`;
const s = feederSetting
    ? await withFeeder(...feederSetting)
    : await stand({
          accounts: [['administrator', 'pw']],
          simArgs: ['--cameras', '4', '--microphones', '0', '--fps', '25', '--size', size],
      });
console.log(`source: ${source}; ${os.cpus().length} cores, load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
try {
    const page = await s.browser.newPage();
    await login(page, s.gateway.url, 'administrator', 'pw');
    await waitFor(async () => (await page.$$eval('#camera-grid .tile', (t) => t.every((e) => Number(e.dataset.frames) > 0))), 'pictures');
    const cdp = await page.createCDPSession();
    const samples = [];
    const started = Date.now();
    const browserPid = s.browser.process().pid;
    const gatewayPid = s.gateway.child.pid;
    const drawn = () => page.$$eval('#camera-grid .tile', (els) => els.reduce((n, e) => n + Number(e.dataset.frames), 0));
    const received = () => page.$$eval('#camera-grid .tile', (els) => els.reduce((n, e) => n + Number(e.dataset.received ?? 0), 0));
    const startCpu = { browser: processTree(browserPid).cpuSeconds, gateway: processTree(gatewayPid).cpuSeconds, pictures: await drawn(), parts: await received() };
    while (Date.now() - started < minutes * 60000) {
        await sleep(SAMPLE_MS);
        await cdp.send('HeapProfiler.collectGarbage').catch(() => undefined);
        const heap = await cdp.send('Runtime.getHeapUsage');
        const tiles = await page.$$eval('#camera-grid .tile', (els) => els.map((e) => Number(e.dataset.fps)));
        const sample = {
            seconds: Math.round((Date.now() - started) / 1000),
            load: +os.loadavg()[0].toFixed(1),
            fps: tiles,
            heapMiB: +(heap.usedSize / 1048576).toFixed(1),
            rssMiB: +processTree(browserPid).rssMiB.toFixed(0),
        };
        samples.push(sample);
        console.log(`${String(sample.seconds).padStart(5)} s  fps ${tiles.map((f) => f.toFixed(1)).join(' / ')}  JS heap ${sample.heapMiB} MiB  Chromium RSS ${sample.rssMiB} MiB  load ${sample.load}`);
    }
    const endCpu = { browser: processTree(browserPid).cpuSeconds, gateway: processTree(gatewayPid).cpuSeconds, pictures: await drawn(), parts: await received() };
    const pictures = Math.max(1, endCpu.pictures - startCpu.pictures);
    const parts = Math.max(1, endCpu.parts - startCpu.parts);
    const cost = {
        pictures,
        partsReceived: parts,
        browserMsPerPart: +(((endCpu.browser - startCpu.browser) * 1000) / parts).toFixed(1),
        browserMsPerPicture: +(((endCpu.browser - startCpu.browser) * 1000) / pictures).toFixed(1),
        gatewayMsPerPicture: +(((endCpu.gateway - startCpu.gateway) * 1000) / pictures).toFixed(1),
    };
    console.log(`CPU per picture shown: browser ${cost.browserMsPerPicture} ms, gateway ${cost.gatewayMsPerPicture} ms (${pictures} pictures shown, ${parts} received; browser ${cost.browserMsPerPart} ms per picture received)`);
    await screenshot(page, feederSetting ? 'figures-grid-feeder' : 'figures-grid-sim');

    // Time to the first picture: one tile switched between cameras.
    const firstPicture = [];
    for (let i = 0; i < 10; i++) {
        const cam = 2 + (i % 3);
        await page.select('#camera-grid .tile[data-tile="1"] .camera-select', '0');
        await sleep(500);
        await page.select('#camera-grid .tile[data-tile="1"] .camera-select', String(cam));
        const ms = await waitFor(
            async () => Number(await page.$eval('#camera-grid .tile[data-tile="1"]', (e) => e.dataset.firstPictureMs || 0)),
            'the first picture',
            30000,
            20,
        );
        firstPicture.push(ms);
        await sleep(1000);
    }
    const sorted = [...firstPicture].sort((a, b) => a - b);
    const summary = {
        source,
        minutes,
        bin: process.env.PELLMAR_BIN_DIR ?? 'build/bin',
        fpsPerTileLast: samples.at(-1)?.fps,
        fpsPerTileMean: [0, 1, 2, 3].map((i) => +(samples.reduce((a, x) => a + x.fps[i], 0) / samples.length).toFixed(1)),
        heapMiB: { first: samples[0]?.heapMiB, last: samples.at(-1)?.heapMiB, max: Math.max(...samples.map((x) => x.heapMiB)) },
        rssMiB: { first: samples[0]?.rssMiB, last: samples.at(-1)?.rssMiB, max: Math.max(...samples.map((x) => x.rssMiB)) },
        cpuPerPicture: cost,
        firstPictureMs: { median: sorted[Math.floor(sorted.length / 2)], min: sorted[0], max: sorted.at(-1), all: firstPicture },
        samples,
    };
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS, feederSetting ? 'figures-feeder.json' : 'figures-sim.json'), JSON.stringify(summary, null, 2));
    console.log(JSON.stringify({ ...summary, samples: undefined }, null, 2));
} finally {
    await s.end();
}

// What the end-to-end tests of the web client stand on: veltor-sim and a gateway program on
// free ports, a program directory of its own with accounts made by pdtool, and headless
// Chromium (Debian's /usr/bin/chromium) driven by puppeteer-core.
//
// The gateway runs as a copy of Pellmar.exe under another file name, so the single-instance
// guard neither counts it nor ends it: the tests may run beside any other gateway of the
// machine. Its htdocs is the repository's htdocs (what the build ships beside the programs).
// Screenshots go to <build>/artifacts/web/.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE = path.resolve(here, '..', '..');
export const BIN = process.env.PELLMAR_BIN_DIR ?? path.join(SOURCE, 'build', 'bin');
export const ARTIFACTS = process.env.PELLMAR_WEB_ARTIFACTS ?? path.join(BIN, '..', 'artifacts', 'web');
export const CHROMIUM = process.env.PELLMAR_CHROMIUM ?? '/usr/bin/chromium';
const GATEWAY_NAME = 'WebClientGateway';

const started = new Set();
process.on('exit', () => {
    for (const child of started) child.kill('SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM'])
    process.on(signal, () => {
        for (const child of started) child.kill('SIGKILL');
        process.exit(130);
    });

/** Why the tests cannot run here, or null. */
export function missing() {
    for (const file of [path.join(BIN, 'Pellmar.exe'), path.join(BIN, 'veltor-sim'), path.join(BIN, 'pdtool'), CHROMIUM])
        if (!fs.existsSync(file)) return `${file} is missing`;
    return null;
}

export function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

export function sleep(ms) {
    return new Promise((r) => setTimeout(r, ms));
}

/** Polls `check` (sync or async) until it returns a truthy value; throws after `ms`. */
export async function waitFor(check, what, ms = 30000, every = 200) {
    const deadline = Date.now() + ms;
    let last;
    for (;;) {
        try {
            last = await check();
            if (last) return last;
        } catch (e) {
            last = e;
        }
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
        await sleep(every);
    }
}

function track(child, name) {
    started.add(child);
    child.output = '';
    const keep = (data) => {
        child.output += data;
        if (child.output.length > 200000) child.output = child.output.slice(-100000);
    };
    child.stdout?.on('data', keep);
    child.stderr?.on('data', keep);
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
        started.delete(child);
        resolve({ code, signal });
    }));
    child.name = name;
    return child;
}

/** veltor-sim on `port` (0: a free one) with its request log in `dir`. */
export async function startSim(dir, { port = 0, args = [] } = {}) {
    const requests = path.join(dir, `sim-requests-${Date.now()}.jsonl`);
    const child = track(spawn(path.join(BIN, 'veltor-sim'), ['--port', String(port), '--requests', requests, ...args], { stdio: ['ignore', 'pipe', 'pipe'] }), 'veltor-sim');
    const line = await waitFor(() => /listening on [\d.]+:(\d+)/.exec(child.output) ?? (child.exitCode !== null ? Promise.reject(new Error(child.output)) : null), 'veltor-sim to listen', 30000, 50);
    return {
        port: Number(line[1]),
        child,
        requestsFile: requests,
        requests() {
            if (!fs.existsSync(requests)) return [];
            return fs.readFileSync(requests, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
        },
        async stop() {
            if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
            await child.exited;
        },
    };
}

/** A program directory: the gateway, htdocs, config.ini and the given accounts. */
export function programDir({ webPort, veltorPort, accounts, settings = '' }) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellmar-web-'));
    fs.copyFileSync(path.join(BIN, 'Pellmar.exe'), path.join(dir, GATEWAY_NAME));
    fs.chmodSync(path.join(dir, GATEWAY_NAME), 0o755);
    fs.cpSync(path.join(SOURCE, 'htdocs'), path.join(dir, 'htdocs'), { recursive: true });
    fs.writeFileSync(path.join(dir, 'htdocs', 'probe.txt'), 'served\n');
    fs.writeFileSync(
        path.join(dir, 'config.ini'),
        `[Common]\r\nWepPort=${webPort}\r\nVeltorIP=127.0.0.1\r\nVeltorPort=${veltorPort}\r\nReportTime=7\r\nObjectName=Test\r\n${settings}`,
    );
    for (const [user, password, rights = []] of accounts) {
        const made = spawnSync(path.join(BIN, 'pdtool'), ['account', dir, user, ...rights.map(String)], { input: `${password}\n` });
        if (made.status !== 0) throw new Error(`pdtool account ${user}: ${made.stderr}`);
    }
    return dir;
}

async function answers(port, file) {
    try {
        // X-Real-IP: a gateway behind a TrustedProxy of 127.0.0.1 answers 400 without it.
        const response = await fetch(`http://127.0.0.1:${port}/${file}`, { headers: { 'X-Real-IP': '127.0.0.1' } });
        return response.status === 200;
    } catch {
        return false;
    }
}

/** Starts the gateway of `dir` and waits until it serves files. */
export async function startGateway(dir, webPort) {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.QT_QPA_PLATFORM; // the program picks the offscreen platform by itself
    env.LSAN_OPTIONS = `suppressions=${path.join(SOURCE, 'tests', 'support', 'lsan.supp')}`;
    const child = track(spawn(path.join(dir, GATEWAY_NAME), [], { cwd: '/', env, stdio: ['ignore', 'pipe', 'pipe'] }), 'gateway');
    await waitFor(async () => {
        if (child.exitCode !== null) throw new Error(`the gateway ended: ${child.output}`);
        return answers(webPort, 'probe.txt');
    }, 'the gateway to serve', 60000, 100);
    return {
        child,
        dir,
        port: webPort,
        url: `http://127.0.0.1:${webPort}/web/`,
        /** Ends it like "Выход" and checks that it ended cleanly (sanitizers included). */
        async stop() {
            if (child.exitCode !== null) return child.exitCode;
            child.kill('SIGINT');
            const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
            const { code } = await child.exited;
            clearTimeout(timer);
            return code;
        },
        /** The event log in clear, through pdtool. */
        logLines() {
            const lines = [];
            for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.rpt'))) {
                const out = spawnSync(path.join(BIN, 'pdtool'), ['log', path.join(dir, name), dir], { encoding: 'utf8' });
                lines.push(...out.stdout.split('\n').filter(Boolean));
            }
            return lines;
        },
    };
}

const CSP_MESSAGE = /Content[- ]Security[- ]Policy/i;

// Every page of the browser reports what the Content-Security-Policy refused: Chromium's own
// console messages, and a listener for the violation events of each document.
async function watchPolicy(page, reports) {
    page.on('console', (message) => {
        if (CSP_MESSAGE.test(message.text())) reports.push(`${page.url()}: ${message.text()}`);
    });
    await page.evaluateOnNewDocument(() => {
        document.addEventListener('securitypolicyviolation', (e) => {
            console.error(`Content Security Policy report: ${e.violatedDirective} ${e.blockedURI}`);
        });
    });
}

/**
 * Headless Chromium with a fresh profile. `browser.cspReports` collects every report of the
 * Content-Security-Policy from every page it opens (stand().end() fails when there is one).
 */
export async function launchBrowser({ args = [] } = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pellmar-chromium-'));
    const browser = await puppeteer.launch({
        executablePath: CHROMIUM,
        headless: true,
        userDataDir: profile,
        args: [
            '--no-sandbox',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
            '--disable-dev-shm-usage',
            '--lang=ru',
            '--autoplay-policy=no-user-gesture-required',
            ...args,
        ],
        defaultViewport: { width: 1280, height: 800 },
        protocolTimeout: 120000,
    });
    browser.profile = profile;
    browser.cspReports = [];
    const newPage = browser.newPage.bind(browser);
    browser.newPage = async (...rest) => {
        const page = await newPage(...rest);
        await watchPolicy(page, browser.cspReports);
        return page;
    };
    const close = browser.close.bind(browser);
    browser.close = async () => {
        await close().catch(() => undefined);
        fs.rmSync(profile, { recursive: true, force: true });
    };
    return browser;
}

export async function screenshot(page, name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const file = path.join(ARTIFACTS, `${name}.png`);
    await page.screenshot({ path: file });
    return file;
}

/** Opens the client and logs in; returns once the header shows the user. */
export async function login(page, url, user, password) {
    await page.goto(url, { waitUntil: 'domcontentloaded' });
    await page.waitForSelector('#login-name');
    await page.type('#login-name', user);
    await page.type('#login-password', password);
    await page.click('#login-submit');
    await page.waitForSelector('#user-name', { timeout: 30000 });
}

/**
 * The whole set-up most tests need: sim, gateway and browser; `end()` tears it down and then
 * fails if the Content-Security-Policy refused anything on any page.
 */
export async function stand({ accounts, simArgs = [], settings = '', browserArgs = [] } = {}) {
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'pellmar-web-sim-'));
    let sim, dir, gateway, browser;
    const webPort = await freePort();
    try {
        sim = await startSim(scratch, { args: simArgs });
        dir = programDir({ webPort, veltorPort: sim.port, accounts, settings });
        gateway = await startGateway(dir, webPort);
        await waitFor(() => gateway.logLines().some((l) => l.includes('Связь с ПО "Вельтор" установлена')), 'the link to come up', 30000);
        browser = await launchBrowser({ args: browserArgs });
    } catch (error) {
        // Whatever did start would keep this process alive for ever.
        await browser?.close().catch(() => undefined);
        for (const child of started) child.kill('SIGKILL');
        throw error;
    }
    let ended = false;
    return {
        sim,
        gateway,
        browser,
        scratch,
        async restartGateway() {
            await this.gateway.stop();
            this.gateway = await startGateway(dir, webPort);
            return this.gateway;
        },
        async restartSim() {
            const port = this.sim.port;
            await this.sim.stop();
            this.sim = await startSim(scratch, { port, args: simArgs });
            return this.sim;
        },
        async end() {
            if (ended) return;
            ended = true;
            await browser.close();
            const code = await this.gateway.stop();
            await this.sim.stop();
            fs.rmSync(dir, { recursive: true, force: true });
            fs.rmSync(scratch, { recursive: true, force: true });
            if (browser.cspReports.length)
                throw new Error(`the Content-Security-Policy refused:\n${browser.cspReports.join('\n')}`);
            return code;
        },
    };
}

export const NGINX = process.env.PELLMAR_NGINX ?? '/usr/sbin/nginx';

/**
 * nginx in front of the gateway on `gatewayPort` with the shipped example server block
 * (docs/examples/nginx-pellmar.conf): TLS with a certificate made for the test, HTTP/2, on a
 * free port of 127.0.0.1. Returns { url, stop() }.
 */
export async function startNginx(gatewayPort) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pellmar-nginx-'));
    const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=localhost',
        '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')], { stdio: 'ignore' });
    if (made.status !== 0) throw new Error('openssl could not make a certificate');
    const port = await freePort();
    const swap = (text, from, to) => {
        if (!text.includes(from)) throw new Error(`the example has no "${from}"`);
        return text.replace(from, to);
    };
    let site = fs.readFileSync(path.join(SOURCE, 'docs', 'examples', 'nginx-pellmar.conf'), 'utf8');
    site = swap(site, 'listen 443 ssl http2;', `listen 127.0.0.1:${port} ssl http2;`);
    site = swap(site, 'listen [::]:443 ssl http2;', `listen [::1]:${port} ssl http2;`);
    site = swap(site, '/etc/ssl/pellmar/cert.pem', path.join(dir, 'cert.pem'));
    site = swap(site, '/etc/ssl/pellmar/key.pem', path.join(dir, 'key.pem'));
    site = swap(site, 'proxy_pass http://127.0.0.1:80;', `proxy_pass http://127.0.0.1:${gatewayPort};`);
    fs.writeFileSync(path.join(dir, 'site.conf'), site);
    const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((t) => ` ${t}_temp_path ${dir};`).join('\n');
    fs.writeFileSync(
        path.join(dir, 'nginx.conf'),
        `daemon off;\nworker_processes 1;\npid ${dir}/nginx.pid;\nerror_log ${dir}/error.log;\nevents {}\nhttp {\n access_log off;\n${temp}\n include ${dir}/site.conf;\n}\n`,
    );
    const child = track(spawn(NGINX, ['-p', dir, '-c', path.join(dir, 'nginx.conf')], { stdio: ['ignore', 'pipe', 'pipe'] }), 'nginx');
    await waitFor(
        () =>
            child.exitCode !== null
                ? Promise.reject(new Error(`nginx ended: ${child.output}${fs.existsSync(path.join(dir, 'error.log')) ? fs.readFileSync(path.join(dir, 'error.log'), 'utf8') : ''}`))
                : new Promise((resolve) => {
                      const socket = net.connect(port, '127.0.0.1', () => {
                          socket.destroy();
                          resolve(true);
                      });
                      socket.on('error', () => resolve(false));
                  }),
        'nginx to listen',
        20000,
        100,
    );
    return {
        url: `https://127.0.0.1:${port}/web/`,
        async stop() {
            if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
            await child.exited;
            fs.rmSync(dir, { recursive: true, force: true });
        },
    };
}

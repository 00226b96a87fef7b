// The installed package, end to end: unpacked into a temporary root, configured by its own
// postinst (the commands it calls are the recording fakes of fakes/), its gateway run from
// there as an unprivileged user with the unit's environment (in a pid namespace of its own, as
// the only Pellmar.exe it can see), and the administrator logs in in Chromium with the first
// password that postinst showed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BIN, CHROMIUM, freePort, launchBrowser, login, screenshot, startSim, waitFor } from '../../tests-web/e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PACKAGE = process.env.PELLMAR_PACKAGE ?? '';

function why() {
    if (!PACKAGE || !fs.existsSync(PACKAGE)) return `package-missing: no package at '${PACKAGE}'; build it with scripts/package`;
    for (const file of [path.join(BIN, 'veltor-sim'), CHROMIUM]) if (!fs.existsSync(file)) return `${file} is missing`;
    return null;
}
const skip = why() ?? false;
if (skip) console.log(skip);

function run(command, args, options = {}) {
    const result = spawnSync(command, args, { encoding: 'utf8', ...options });
    if (result.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${result.stderr}${result.stdout}`);
    return result.stdout;
}

// Environment= lines of the unit, each word NAME=VALUE. Absolute paths among the values
// (the cache directory systemd makes for the service) are taken below the root and made.
function unitEnvironment(root) {
    const unit = fs.readFileSync(path.join(root, 'lib/systemd/system/pellmar.service'), 'utf8');
    const env = {};
    for (const line of unit.split('\n')) {
        const m = /^Environment=(.*)$/.exec(line);
        if (!m) continue;
        for (const word of m[1].split(/\s+/).filter(Boolean)) {
            const at = word.indexOf('=');
            let value = word.slice(at + 1);
            if (value.startsWith('/')) {
                value = path.join(root, value);
                fs.mkdirSync(value, { recursive: true });
            }
            env[word.slice(0, at)] = value;
        }
    }
    const start = /^ExecStart=(.*)$/m.exec(unit)[1];
    const workdir = /^WorkingDirectory=(.*)$/m.exec(unit)[1];
    return { env, start: path.join(root, start), workdir: path.join(root, workdir) };
}

let root, sim, gateway, browser, password, webPort;
const asRoot = process.getuid() === 0;

before(async () => {
    if (skip) return;
    root = fs.mkdtempSync(path.join(os.tmpdir(), 'pellmar-installed-'));
    fs.chmodSync(root, 0o755);
    run('dpkg-deb', ['-x', PACKAGE, root]);
    const control = path.join(root, 'DEBIAN');
    run('dpkg-deb', ['-e', PACKAGE, control]);

    // postinst as dpkg runs it on a first install, with the fakes recording what it calls.
    const calls = path.join(os.tmpdir(), `pellmar-calls-${process.pid}`);
    const out = run('sh', [path.join(control, 'postinst'), 'configure'], {
        env: {
            ...process.env,
            DPKG_ROOT: root,
            PATH: `${path.join(here, 'fakes')}:${process.env.PATH}`,
            PELLMAR_FAKE_LOG: calls,
            PELLMAR_FAKE_STATE: os.tmpdir(),
        },
    });
    fs.rmSync(calls, { force: true });
    fs.rmSync(path.join(os.tmpdir(), 'statoverride'), { force: true });
    password = /^ +([A-Za-z0-9]{16})$/m.exec(out)?.[1];
    assert.ok(password, `postinst shows the first password:\n${out}`);

    // The site: a free port and the simulator instead of port 80 and a Veltor server.
    sim = await startSim(os.tmpdir());
    webPort = await freePort();
    const dir = path.join(root, 'opt/pellmar');
    const settings = path.join(dir, 'config.ini');
    fs.writeFileSync(settings, fs.readFileSync(settings, 'latin1').replace(/WepPort=80/, `WepPort=${webPort}`) + `VeltorIP=127.0.0.1\r\nVeltorPort=${sim.port}\r\n`, 'latin1');

    // The service's user owns the program directory (postinst's dpkg-statoverride).
    const { env, start, workdir } = unitEnvironment(root);
    const prefix = ['--pid', '--fork', '--mount-proc', '--kill-child'];
    let user = [];
    if (asRoot) {
        run('chown', ['-R', 'nobody:nogroup', dir, path.join(root, 'var/cache')]);
        user = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups', '--inh-caps=-all', '--'];
    } else {
        prefix.push('--map-root-user');
    }
    const args = [...prefix, ...user, 'env', '-i', `PATH=/usr/bin:/bin`, ...Object.entries(env).map(([k, v]) => `${k}=${v}`), start];
    const started = Date.now();
    gateway = spawn('unshare', args, { cwd: workdir, stdio: ['ignore', 'pipe', 'pipe'] });
    gateway.output = '';
    gateway.stdout.on('data', (d) => (gateway.output += d));
    gateway.stderr.on('data', (d) => (gateway.output += d));
    gateway.exited = new Promise((resolve) => gateway.on('exit', (code, signal) => resolve({ code, signal })));
    await waitFor(async () => {
        if (gateway.exitCode !== null) throw new Error(`the gateway ended: ${gateway.output}`);
        try {
            return (await fetch(`http://127.0.0.1:${webPort}/web/`)).status === 200;
        } catch {
            return false;
        }
    }, 'the installed gateway to answer /web/', 60000, 50);
    console.log(`start to 200 on /web/: ${Date.now() - started} ms`);
    browser = await launchBrowser();
});

after(async () => {
    await browser?.close();
    const pid = gatewayPid();
    if (pid) process.kill(pid, 'SIGKILL');
    if (gateway && gateway.exitCode === null) gateway.kill('SIGKILL');
    await sim?.stop();
    if (root) fs.rmSync(root, { recursive: true, force: true });
});

// The installed gateway's process, found by its executable.
function gatewayPid() {
    if (!root) return null;
    const exe = path.join(root, 'opt/pellmar/Pellmar.exe');
    for (const name of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
        try {
            if (fs.readlinkSync(`/proc/${name}/exe`) === exe) return Number(name);
        } catch {
            // gone, or not ours to read
        }
    }
    return null;
}

test('the installed gateway runs as an unprivileged user and the first password logs in', { skip }, async () => {
    const pid = gatewayPid();
    assert.ok(pid, 'the installed Pellmar.exe runs');
    const uid = Number(/^Uid:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    assert.notEqual(uid, 0, 'not as root');
    const page = await browser.newPage();
    await login(page, `http://127.0.0.1:${webPort}/web/`, 'administrator', password);
    assert.match(await page.$eval('#user-name', (e) => e.textContent), /^administrator/);
    await page.waitForFunction(() => document.querySelector('#nav-admin') !== null);
    await screenshot(page, 'package-first-login');

    // systemctl stop: SIGTERM, the orderly end, exit status 0.
    process.kill(pid, 'SIGTERM');
    const { code } = await gateway.exited;
    assert.equal(code, 0, gateway.output);
    const dir = path.join(root, 'opt/pellmar');
    const texts = fs
        .readdirSync(dir)
        .filter((n) => n.endsWith('.rpt'))
        .sort()
        .map((n) => run(path.join(root, 'usr/lib/pellmar/pdtool'), ['log', path.join(dir, n)]))
        .join('');
    assert.match(texts, /в систему вошел пользователь под именем administrator/);
    assert.match(texts, /Завершение работы программы\.$/m);
});

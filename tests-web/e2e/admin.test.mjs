// The administration screen end to end: only the administrator sees it; users added,
// changed and deleted (and what that means for logging in), the gateway's event log read in
// clear with kinds and a filter, log settings, the Veltor server's address, uploads with
// progress (a single file and files for the Veltor server, which reach the simulator as a
// bundle) and the restart behind a confirmation.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { login, missing, screenshot, stand, waitFor } from './harness.mjs';

const skip = missing() ?? false;
let s;
let page;

before(async () => {
    if (skip) return;
    s = await stand({
        accounts: [
            ['administrator', 'pw'],
            ['bob', 'bobpw', [1, 1, 1]],
        ],
        simArgs: ['--cameras', '1', '--microphones', '1', '--fps', '5', '--size', '160x120'],
    });
    page = await s.browser.newPage();
});

after(async () => {
    if (!s) return;
    const code = await s.end();
    assert.equal(code, 0, 'the gateway ends cleanly');
});

// Logs in on a page of its own; whether it worked and whether administration is offered.
async function tryLogin(user, password) {
    const other = await s.browser.newPage();
    try {
        await other.goto(s.gateway.url, { waitUntil: 'domcontentloaded' });
        await other.waitForSelector('#login-name');
        await other.type('#login-name', user);
        await other.type('#login-password', password);
        await other.click('#login-submit');
        await other.waitForSelector('#user-name, #login .message.error', { timeout: 30000 });
        const ok = (await other.$('#user-name')) !== null;
        const admin = (await other.$('#nav-admin')) !== null;
        if (ok) await other.click('#logout');
        return { ok, admin };
    } finally {
        await other.close();
    }
}

const userRows = () =>
    page.$$eval('#users-rows tr', (trs) =>
        trs.map((tr) => [tr.querySelector('.name').textContent || tr.querySelector('.name').value, ...[...tr.querySelectorAll('input.right')].map((i) => i.value)]),
    );

test('the administrator gets the administration screen, with the users listed', { skip }, async () => {
    assert.deepEqual(await tryLogin('bob', 'bobpw'), { ok: true, admin: false });
    await login(page, s.gateway.url, 'administrator', 'pw');
    await page.click('#nav-admin');
    await waitFor(async () => (await userRows()).length === 2, 'two users');
    assert.deepEqual(await userRows(), [
        ['administrator', '1', '1', '1'],
        ['bob', '1', '1', '1'],
    ]);
    await page.waitForFunction(() => document.querySelector('#veltor-ip').textContent === '127.0.0.1');
    await page.waitForFunction(() => document.querySelector('#log-enabled').checked && document.querySelector('#log-days').value === '7');
    await screenshot(page, 'admin');
});

test('users: added, changed and deleted, and logins follow', { skip }, async () => {
    await page.click('#user-add');
    const row = (await page.$$('#users-rows tr')).at(-1);
    await (await row.$('input.name')).type('оператор');
    await (await row.$('input.password')).type('пароль2');
    const rights = await row.$$('input.right');
    for (const [i, v] of ['5', '0', '9'].entries()) {
        await rights[i].click({ clickCount: 3 });
        await rights[i].type(v);
    }
    // A bad record is refused before anything is sent.
    const bobRow = (await page.$$('#users-rows tr'))[1];
    await (await bobRow.$('input.password')).type('a,b');
    await page.click('#users-save');
    await page.waitForSelector('#admin-users .message.error');
    assert.match(await page.$eval('#admin-users .message', (e) => e.textContent), /не может содержать запятую/);
    await (await bobRow.$('input.password')).click({ clickCount: 3 });
    await (await bobRow.$('input.password')).type('новый');
    await page.click('#users-save');
    await page.waitForSelector('#admin-users .message.info');
    // The administrator first, the others in Russian order (Cyrillic before Latin).
    assert.deepEqual(await userRows(), [
        ['administrator', '1', '1', '1'],
        ['оператор', '5', '0', '9'],
        ['bob', '1', '1', '1'],
    ]);
    await screenshot(page, 'admin-users');
    assert.deepEqual(await tryLogin('оператор', 'пароль2'), { ok: true, admin: false });
    assert.deepEqual(await tryLogin('bob', 'bobpw'), { ok: false, admin: false });
    assert.deepEqual(await tryLogin('bob', 'новый'), { ok: true, admin: false });

    // Deleting bob removes his account; the administrator cannot be deleted from here.
    await page.click('#users-rows tr[data-user="bob"] button.remove');
    assert.equal(await page.$('#users-rows tr[data-user="bob"]'), null, 'bob taken off the list');
    assert.equal(await page.$('#users-rows tr[data-user="administrator"] button.remove'), null);
    await page.click('#users-save');
    await waitFor(async () => (await userRows()).map((r) => r[0]).join() === 'administrator,оператор', 'bob gone');
    assert.deepEqual(await tryLogin('bob', 'новый'), { ok: false, admin: false });
    assert.ok(fs.existsSync(path.join(s.gateway.dir, 'mnt.pdt')));
});

test('the event log is read in clear, with kinds, dates and a filter', { skip }, async () => {
    assert.deepEqual(await tryLogin('administrator', 'wrong'), { ok: false, admin: false });
    await page.click('#log-list');
    await waitFor(async () => (await page.$$('#log-files option')).length >= 1, 'a log file listed');
    await page.click('#log-read');
    await waitFor(async () => (await page.$$('#log-rows tr')).length > 5, 'log lines');
    const rows = await page.$$eval('#log-rows tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    const today = new Date();
    const date = `${String(today.getDate()).padStart(2, '0')}.${String(today.getMonth() + 1).padStart(2, '0')}.${today.getFullYear()}`;
    assert.ok(rows.every((r) => r[0] === date && /^\d\d:\d\d:\d\d$/.test(r[1])), JSON.stringify(rows.slice(0, 3)));
    assert.ok(rows.some((r) => r[2] === 'событие' && r[3] === 'С адреса 127.0.0.1 в систему вошел пользователь под именем administrator.'));
    assert.ok(rows.some((r) => r[2] === 'тревога' && r[3] === 'С адреса 127.0.0.1 поступили неверные данные авторизации!!!'));
    await page.select('#log-kind', '1');
    const alarms = await page.$$eval('#log-rows tr', (trs) => trs.map((tr) => tr.cells[2].textContent));
    assert.ok(alarms.length >= 1 && alarms.every((k) => k === 'тревога'));
    await page.select('#log-kind', 'all');
    await page.type('#log-filter', 'просмотра списка');
    await waitFor(async () => (await page.$$('#log-rows tr')).length >= 1, 'filtered');
    assert.ok((await page.$$eval('#log-rows tr', (t) => t.map((r) => r.cells[3].textContent))).every((t) => t.includes('просмотра списка')));
    await page.$eval('#log-filter', (e) => {
        e.value = '';
        e.dispatchEvent(new Event('input'));
    });
    await screenshot(page, 'admin-event-log');
    // Another key reads nothing in clear, and says so.
    await page.$eval('#log-key', (e) => (e.value = '0x5C'));
    await page.click('#log-read');
    await page.waitForSelector('#admin-log .message.error');
    assert.equal((await page.$$('#log-rows tr')).length, 0, 'no noise shown as lines');
    await page.$eval('#log-key', (e) => (e.value = '163'));
    await page.click('#log-read');
    await waitFor(async () => (await page.$$('#log-rows tr')).length > 5, 'log lines again');
});

test('log settings and the Veltor address are written through', { skip }, async () => {
    await page.$eval('#log-days', (e) => (e.value = '10'));
    await page.click('#log-settings-save');
    await page.waitForSelector('#admin-log-settings .message.info');
    assert.match(fs.readFileSync(path.join(s.gateway.dir, 'config.ini'), 'latin1'), /ReportTime=10/);
    await page.type('#veltor-ip-new', '127.0.0.300');
    await page.click('#veltor-ip-set');
    await page.waitForSelector('#admin-veltor .message.error');
});

test('uploads report progress and arrive: a single file, and files for the Veltor server', { skip }, async () => {
    const upload = path.join(s.scratch, 'отчёт.bin');
    const content = Buffer.alloc(3 * 1024 * 1024, 7);
    fs.writeFileSync(upload, content);
    await (await page.$('#upload-file-file')).uploadFile(upload);
    await page.click('#upload-file-send');
    await page.waitForSelector('#upload-file .message:not([hidden])', { timeout: 60000 });
    assert.match(await page.$eval('#upload-file .message', (e) => e.className + ': ' + e.textContent), /info: Файл отчёт\.bin передан/);
    assert.equal(await page.$eval('#upload-file-progress', (e) => e.value), 100);
    assert.equal(await page.$eval('#upload-file-percent', (e) => e.textContent), '100 %');
    const stored = fs.readdirSync(s.gateway.dir).find((n) => n.endsWith('.bin~'));
    assert.ok(stored, 'stored beside the gateway with "~"');
    assert.equal(fs.statSync(path.join(s.gateway.dir, stored)).size, content.length);

    const a = path.join(s.scratch, 'veltor-a.dat');
    const b = path.join(s.scratch, 'veltor-b.dat');
    fs.writeFileSync(a, Buffer.alloc(150000, 1));
    fs.writeFileSync(b, Buffer.alloc(60000, 2));
    await (await page.$('#upload-veltor-file')).uploadFile(a, b);
    await page.click('#upload-veltor-send');
    await page.waitForSelector('#upload-veltor .message:not([hidden])', { timeout: 60000 });
    assert.match(await page.$eval('#upload-veltor .message', (e) => e.className + ': ' + e.textContent), /info: Передано файлов: 2/);
    await screenshot(page, 'admin-uploads');
    await page.click('#veltor-complete');
    await page.waitForSelector('#confirm');
    await page.click('#confirm-ok');
    await waitFor(() => fs.readFileSync(s.sim.requestsFile, 'utf8').includes('veltor-b.dat'), 'the bundle at the server');
    const bundle = fs.readFileSync(s.sim.requestsFile, 'utf8').split('\n').find((l) => l.includes('veltor-a.dat'));
    assert.match(bundle, /"veltor-a\.dat".*150000/);
    assert.match(bundle, /"veltor-b\.dat".*60000/);
});

test('restart asks first; confirmed, the gateway is told', { skip }, async () => {
    const restartLine = 'С адреса 127.0.0.1 поступила команда перезагрузки программы.';
    await page.click('#restart');
    await page.waitForSelector('#confirm');
    await screenshot(page, 'admin-restart-confirmation');
    await page.click('#confirm-cancel');
    await page.waitForSelector('#admin-restart .message.info');
    assert.ok(!s.gateway.logLines().some((l) => l.includes(restartLine)));
    // Confirmed: the command goes out (the program directory has no restart helper, so the
    // gateway goes on running).
    await page.click('#restart');
    await page.click('#confirm-ok');
    await waitFor(() => s.gateway.logLines().some((l) => l.includes(restartLine)), 'the restart command');
});

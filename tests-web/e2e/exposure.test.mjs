// What a page of another site can do to a gateway the operator is logged in to, in a real
// browser: frame the web client (refused by its policy), send it commands by <img> while the
// administrator is logged in from the same address (refused, nothing happens), reach it under
// a name of its own pointed at the gateway's address (refused, 421); and a browser that
// guesses passwords is told to wait. The web client itself runs under its policy with no
// report (the harness checks every page of every test).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { freePort, login, missing, screenshot, stand, waitFor } from './harness.mjs';

const skip = missing() ?? false;
let s;
let foreign; // a web server of another site
let foreignPort;
let page = '';

// "evil.example" is a name of someone else's that resolves to the gateway's address.
const REBOUND = 'evil.example';

before(async () => {
    if (skip) return;
    s = await stand({
        accounts: [['administrator', 'pw']],
        browserArgs: [`--host-resolver-rules=MAP ${REBOUND} 127.0.0.1`],
    });
    foreignPort = await freePort();
    foreign = http.createServer((request, response) => {
        response.setHeader('Content-Type', 'text/html; charset=utf-8');
        response.end(page);
    });
    await new Promise((resolve) => foreign.listen(foreignPort, '127.0.0.1', resolve));
});

after(async () => {
    if (!s) return;
    foreign?.close();
    const code = await s.end();
    assert.equal(code, 0, 'the gateway ends cleanly');
});

// The foreign site's page, served under the name localhost: another site than 127.0.0.1.
async function openForeign(tab, html) {
    page = html;
    await tab.goto(`http://localhost:${foreignPort}/`, { waitUntil: 'load' });
}

test('a page of another site cannot frame the web client', { skip }, async () => {
    const tab = await s.browser.newPage();
    await openForeign(tab, `<h1>Another site</h1><iframe id="f" src="${s.gateway.url}" width="600" height="300"></iframe>`);
    await waitFor(() => s.browser.cspReports.some((r) => r.includes('frame-ancestors')), 'the refusal of the frame', 10000);
    const frame = tab.frames().find((f) => f !== tab.mainFrame());
    const inside = frame ? await frame.$('#login-name').catch(() => null) : null;
    assert.equal(inside, null, 'the login form is not shown inside the frame');
    await screenshot(tab, 'exposure-framed');
    // The refusal was the test's purpose; nothing else may have been refused.
    const reports = s.browser.cspReports.splice(0);
    assert.ok(reports.every((r) => r.includes('frame-ancestors')), reports.join('\n'));
    await tab.close();
});

test("another site's <img> commands do nothing while the administrator is logged in", { skip }, async () => {
    const client = await s.browser.newPage();
    await login(client, s.gateway.url, 'administrator', 'pw');
    await client.waitForSelector('#nav-admin');
    const tab = await s.browser.newPage();
    const gw = `http://127.0.0.1:${s.gateway.port}`;
    await openForeign(tab, `<img src="${gw}/Restart"><img src="${gw}/index.htm?ip=10.0.0.7"><img src="${gw}/admin">`);
    await waitFor(() => s.gateway.logLines().some((l) => l.includes('со страницы другого сайта')), 'the refusal in the log', 10000);
    const lines = s.gateway.logLines();
    assert.ok(!lines.some((l) => l.includes('команда перезагрузки')), lines.join('\n'));
    assert.ok(!lines.some((l) => l.includes('смены IP-адреса')), lines.join('\n'));
    // The client of the gateway's own page goes on working.
    await client.bringToFront();
    await client.click('#nav-admin');
    await client.waitForSelector('#users-rows tr', { timeout: 30000 });
    await tab.close();
    await client.close();
});

test('a name pointed at the gateway that is not its own gets 421 naming the setting', { skip }, async () => {
    const tab = await s.browser.newPage();
    const response = await tab.goto(`http://${REBOUND}:${s.gateway.port}/web/`, { waitUntil: 'load' });
    assert.equal(response.status(), 421);
    const text = await tab.$eval('body', (b) => b.textContent);
    assert.match(text, /HostNames/);
    await screenshot(tab, 'exposure-foreign-host');
    await tab.close();
});

// Last: it blocks logins from 127.0.0.1 for a minute.
test('ten wrong passwords: the login screen says to wait, the right one included', { skip }, async () => {
    const tab = await s.browser.newPage();
    await tab.goto(s.gateway.url, { waitUntil: 'domcontentloaded' });
    await tab.waitForSelector('#login-name');
    const attempt = async (password) => {
        await tab.$eval('#login-name', (e) => {
            e.value = '';
        });
        await tab.type('#login-name', 'administrator');
        await tab.type('#login-password', password);
        // The form clears its message and disables the button as soon as it is submitted.
        await tab.click('#login-submit');
        await tab.waitForFunction(() => !document.querySelector('#login-submit').disabled && document.querySelector('#login .message.error')?.textContent);
        return tab.$eval('#login .message', (e) => e.textContent);
    };
    for (let i = 0; i < 10; i++) assert.equal(await attempt(`wrong${i}`), 'Неверное имя пользователя или пароль.');
    assert.equal(await attempt('pw'), 'Слишком много неверных попыток входа с этого адреса. Повторите через минуту.');
    await screenshot(tab, 'exposure-login-blocked');
    await tab.close();
});

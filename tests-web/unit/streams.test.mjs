// Endless streams kept open: a stream that ends, fails, answers with an error or stalls is
// asked again after a pause that doubles, and a part that arrives resets the pause; the
// stream budget; forwarded queries one at a time. Against a fake gateway in memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { GatewayClient, KeptStream, NoAnswerError, SessionLostError, StreamBudget } from '../../htdocs/web/js/gateway.mjs';
import { framed, head } from './writer.mjs';

const enc = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));
const stateRecord = (n) => head(18).words(n, 4, 2, 10).done();
function part(record) {
    const h = enc(`--myboundary\r\nContent-Type: text/html\r\nContent-Length: ${record.length}\r\n\r\n`);
    const out = new Uint8Array(h.length + record.length);
    out.set(h);
    out.set(record, h.length);
    return out;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A response whose body gives the pieces and then ends (or stays open when `open`).
function streamResponse(pieces, { open = false, signal } = {}) {
    const body = new ReadableStream({
        start(controller) {
            for (const p of pieces) controller.enqueue(p);
            if (!open) controller.close();
            signal?.addEventListener('abort', () => controller.error(new Error('aborted')));
        },
    });
    return new Response(body, { status: 200 });
}

test('a kept stream comes back after ends, failures and stalls, with a pause that doubles', async () => {
    const attempts = [];
    const plan = [
        (signal) => streamResponse([part(stateRecord(1)), enc('111')], { signal }), // a part, then the end
        () => Promise.reject(new TypeError('connection refused')),
        () => new Response('', { status: 500 }),
        (signal) => streamResponse([enc('1')], { open: true, signal }), // a mark, then silence
        (signal) => streamResponse([part(stateRecord(2))], { open: true, signal }),
    ];
    const client = {
        onAlive() {},
        async get(path, params, init) {
            attempts.push({ at: performance.now(), path, params });
            return plan[Math.min(attempts.length - 1, plan.length - 1)](init.signal);
        },
    };
    const parts = [];
    const stream = new KeptStream(client, '18', () => ({ AutoStateRequest: 1 }), { onPart: (r) => parts.push(r.opaque[0]) }, { minDelay: 20, maxDelay: 1000, stallMs: 150 });
    stream.start();
    for (let i = 0; i < 500 && parts.length < 2; i++) await sleep(10);
    stream.stop();
    assert.deepEqual(parts, [1, 2]);
    assert.equal(attempts.length, 5);
    assert.deepEqual(attempts[0], { ...attempts[0], path: '18', params: { AutoStateRequest: 1 } });
    // Pauses before attempts 2..5: 20 (after a part), 40, 80, 160 ms at least (stall included).
    const gaps = attempts.slice(1).map((a, i) => a.at - attempts[i].at);
    [20, 40, 80, 160 + 150].forEach((least, i) => assert.ok(gaps[i] >= least - 2, `pause ${i + 1}: ${gaps[i]} ms, at least ${least}`));
    assert.equal(stream.delay, 20, 'the part of the last attempt reset the pause');
    await sleep(100);
    assert.equal(attempts.length, 5, 'stopped means stopped');
});

test('a record that cannot be read is reported, not delivered', async () => {
    const bad = [];
    const good = [];
    const client = {
        onAlive() {},
        get: async (path, params, init) => streamResponse([part(new Uint8Array([6, 0, 0, 0, 0, 0])), part(stateRecord(3))], { open: true, signal: init.signal }),
    };
    const stream = new KeptStream(client, '18', () => ({}), { onPart: (r) => good.push(r.command), onBadPart: (e) => bad.push(e.message) });
    stream.start();
    for (let i = 0; i < 100 && !good.length; i++) await sleep(5);
    stream.stop();
    assert.deepEqual(good, [18]);
    assert.match(bad[0], /неизвестная команда 6/);
});

test('the stream budget holds at most its limit and tells who holds it', () => {
    const budget = new StreamBudget(2);
    const seen = [];
    budget.listeners.add((b) => seen.push(b.used));
    const a = {};
    const b = {};
    assert.equal(budget.acquire(a, 'камера 1'), true);
    assert.equal(budget.acquire(a, 'камера 1'), true, 'again for the same owner');
    assert.equal(budget.acquire(b, 'звук'), true);
    assert.equal(budget.acquire({}, 'журнал'), false);
    assert.deepEqual(budget.labels(), ['камера 1', 'звук']);
    budget.release(a);
    budget.release(a);
    assert.equal(budget.acquire({}, 'журнал'), true);
    assert.deepEqual(seen, [1, 2, 1, 2]);
});

test('forwarded queries go one at a time and their answers are checked', async (t) => {
    // Item count 0 for the lists; the status answer holds 8 bytes.
    const answer = (command) => framed(command === 11 ? head(11).words(0, 0).done() : head(command).u32(0).done());
    let inFlight = 0;
    let most = 0;
    const replies = {
        1: () => answer(1),
        2: () => answer(11), // a late answer to an earlier query: asked again
        4: () => new Uint8Array(0),
        7: () => {
            const bytes = answer(7);
            bytes[bytes.length - 1] ^= 1;
            return bytes;
        },
    };
    const asked = [];
    let twice = 0;
    t.mock.method(globalThis, 'fetch', async (url) => {
        const command = Number(url.split('/').pop());
        asked.push(command);
        inFlight++;
        most = Math.max(most, inFlight);
        await sleep(5);
        inFlight--;
        let body = replies[command]?.() ?? new Uint8Array(0);
        if (command === 2 && ++twice === 2) body = answer(2);
        if (command === 10) return new Response(new Uint8Array(0), { status: 403 }); // no login
        return new Response(body, { status: 200 });
    });
    const client = new GatewayClient();
    const results = await Promise.allSettled([1, 2, 4, 7, 10].map((c) => client.forward(c)));
    assert.equal(most, 1, 'never two at once');
    assert.deepEqual(asked, [1, 2, 2, 4, 7, 10]);
    assert.equal(results[0].value.record.command, 1);
    assert.equal(results[1].value.record.command, 2);
    assert.ok(results[2].reason instanceof NoAnswerError && !(results[2].reason instanceof SessionLostError));
    assert.match(results[3].reason.message, /CRC-32 не совпадает/);
    assert.ok(results[4].reason instanceof SessionLostError);
});

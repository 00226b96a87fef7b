// Pages of one browser logged in as the same user share one registration at the gateway: a
// closed page logs out only when no other live page of that user remains.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PageRegistry } from '../../htdocs/web/js/tabs.mjs';

function memoryStorage() {
    const items = new Map();
    return { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => items.set(k, String(v)), items };
}

test('a page leaving learns whether another live page of its user remains', () => {
    const storage = memoryStorage();
    let now = 1000;
    const page = (id) => new PageRegistry({ storage, now: () => now, id });
    const a = page('a');
    const b = page('b');
    const c = page('c');
    a.enter('bob');
    b.enter('bob');
    c.enter('eve');
    assert.equal(a.leave(), true, 'b is still bob');
    assert.equal(c.leave(), false, 'no other eve');
    assert.equal(b.leave(), false, 'the last bob');
    assert.deepEqual(JSON.parse(storage.items.get('pellmar.pages')), {});

    // A page that stopped beating long ago (crashed, killed) does not count.
    a.enter('bob');
    b.enter('bob');
    now += 60000;
    a.beat();
    assert.equal(a.leave(), true, 'b beat a minute ago');
    a.enter('bob');
    now += 120000;
    a.beat();
    assert.equal(a.leave(), false, 'b is gone');
});

test('storage that is off or holds rubbish', () => {
    const broken = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    const page = new PageRegistry({ storage: broken, id: 'x' });
    page.enter('bob');
    assert.equal(page.leave(), false);
    const rubbish = memoryStorage();
    rubbish.setItem('pellmar.pages', '{not json');
    const other = new PageRegistry({ storage: rubbish, id: 'y' });
    other.enter('bob');
    assert.equal(other.leave(), false);
});

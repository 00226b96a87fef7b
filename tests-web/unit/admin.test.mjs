// What the administration screen reads and writes: log lines unscrambled with the log key,
// and users in the forms of "Users: Enum" and "Users: Update".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { encode, canEncode } from '../../htdocs/web/js/cp1251.mjs';
import { DEFAULT_LOG_KEY, logFileDate, parseKey, readLogFile, splitLogLines } from '../../htdocs/web/js/eventlog.mjs';
import { listProblem, parseReadForm, parseUsers, userProblem, writtenForm } from '../../htdocs/web/js/accounts.mjs';

const KEY = DEFAULT_LOG_KEY;
function line(kind, time, text, key = KEY) {
    const body = [...encode(`${time} ${text}`)].map((b) => b ^ key);
    return [...encode(`${String(kind).padStart(2, '0')} `), ...body, 0x0d, 0x0a];
}
const file = (...lines) => Uint8Array.from(lines.flat());

test('log lines: kinds, times and cp1251 texts in clear', () => {
    const bytes = file(
        line(0, '09:05:03', 'abc'),
        line(1, '23:59:59', 'С адреса 127.0.0.1 поступили неверные данные авторизации!!!'),
        line(0, '10:00:00', ''),
    );
    assert.deepEqual(readLogFile(bytes, KEY), [
        { kind: 0, time: '09:05:03', text: 'abc' },
        { kind: 1, time: '23:59:59', text: 'С адреса 127.0.0.1 поступили неверные данные авторизации!!!' },
        { kind: 0, time: '10:00:00', text: '' },
    ]);
    // The first line's bytes exactly as the gateway writes them.
    assert.deepEqual([...line(0, '09:05:03', 'abc')].slice(0, 4), [0x30, 0x30, 0x20, 0x30 ^ KEY]);
});

test('log lines: a scrambled CR LF inside a line does not end it', () => {
    // "®©" scrambles to CR LF with the default key; so does a text that ends with them.
    assert.deepEqual([...encode('®©')].map((b) => b ^ KEY), [0x0d, 0x0a]);
    const cases = [
        ['middle', file(line(0, '01:02:03', 'до®©после'), line(1, '01:02:04', 'next')), ['до®©после', 'next']],
        ['end of text', file(line(0, '01:02:03', 'конец®©'), line(0, '01:02:04', 'next')), ['конец®©', 'next']],
        ['looks like a head', file(line(0, '01:02:03', '®©00 x'), line(0, '01:02:04', 'n')), ['®©00 x', 'n']],
        ['last line without its end', file(line(0, '01:02:03', 'a'), line(0, '01:02:04', 'cut').slice(0, -2)), ['a', 'cut']],
        ['file cut inside a head', file(line(0, '01:02:03', 'a'), [0x30, 0x30]), ['a', '']],
        ['empty file', file(), []],
    ];
    for (const [what, bytes, texts] of cases)
        assert.deepEqual(readLogFile(bytes, KEY).map((l) => l.text), texts, what);
});

test('log lines: another key', () => {
    const bytes = file(line(0, '12:00:00', 'ключ 0x5A', 0x5a), line(1, '12:00:01', 'второй', 0x5a));
    assert.deepEqual(readLogFile(bytes, 0x5a).map((l) => [l.kind, l.time, l.text]), [[0, '12:00:00', 'ключ 0x5A'], [1, '12:00:01', 'второй']]);
    // Read with the wrong key nothing is a time, and the lines are not split in clear either.
    assert.ok(readLogFile(bytes, KEY).every((l) => l.time === ''));
    assert.equal(splitLogLines(bytes, 0x5a).length, 2);
});

test('log keys and file dates as the administrator types and sees them', () => {
    for (const [text, key] of [['163', 163], ['0xA3', 163], ['0xa3', 163], ['$A3', 163], [' 92 ', 92], ['0', 0], ['255', 255], ['256', null], ['-1', null], ['0x100', null], ['abc', null], ['', null]])
        assert.equal(parseKey(text), key, text);
    assert.equal(logFileDate('20261216.rpt'), '16.12.2026');
    assert.equal(logFileDate('foreign.rpt'), 'foreign.rpt');
});

test('users: the Enum answer in, the written form out', () => {
    const lines = { Users: '3', 1: 'administrator,pw,1,1,1', 2: 'боб,секрет,1,0,15', 3: 'eve,Пароль не установлен' };
    const users = parseUsers((name) => lines[name] ?? null);
    assert.deepEqual(users.map((u) => [u.name, u.password, u.rights, u.readable]), [
        ['administrator', 'pw', [1, 1, 1], true],
        ['боб', 'секрет', [1, 0, 15], true],
        ['eve', '', [0, 0, 0], false],
    ]);
    assert.equal(writtenForm(users[1]), 'боб,секрет,1,0,15');
    assert.equal(writtenForm({ name: 'x', password: '', rights: [0, 0, 0] }), 'x,,0,0,0');
    assert.deepEqual(parseReadForm('bob,,0,0,0'), { name: 'bob', password: '', rights: [0, 0, 0], readable: true });
    assert.equal(parseReadForm('bob,pw,1,2').readable, false); // a short rights list is unreadable
    assert.throws(() => parseUsers(() => null), /списка пользователей/);
    assert.throws(() => parseUsers((n) => (n === 'Users' ? '2' : n === '1' ? 'administrator,a,0,0,0' : null)), /№ 2/);
});

test('users: what cannot be written is said before anything is sent', () => {
    const ok = { name: 'bob', password: 'pw', rights: [1, 0, 1], readable: true };
    assert.equal(userProblem(ok, canEncode), null);
    const cases = [
        [{ name: '' }, /Не указано имя/],
        [{ name: 'a,b' }, /недопустимо/],
        [{ name: '../x' }, /недопустимо/],
        [{ name: 'a\\b' }, /недопустимо/],
        [{ name: '..' }, /недопустимо/],
        [{ name: 'tab\there' }, /недопустимо/],
        [{ name: '日本' }, /Windows-1251/],
        [{ name: 'x'.repeat(248) }, /слишком длинное/],
        [{ password: 'a,b' }, /запятую/],
        [{ password: '😀' }, /Windows-1251/],
        [{ password: 'x'.repeat(256) }, /длиннее 255/],
        [{ rights: [1, 0, 256] }, /от 0 до 255/],
        [{ rights: [1, -1, 0] }, /от 0 до 255/],
        [{ rights: [1, NaN, 0] }, /от 0 до 255/],
        [{ rights: [1, 0] }, /от 0 до 255/],
        [{ readable: false }, /не прочитан пароль/],
    ];
    for (const [change, error] of cases) assert.match(userProblem({ ...ok, ...change }, canEncode), error, JSON.stringify(change));
    assert.equal(userProblem({ ...ok, readable: false, passwordChanged: true }, canEncode), null);
    assert.match(listProblem([ok, { ...ok }], canEncode), /указан дважды/);
    assert.equal(listProblem([ok, { ...ok, name: 'eve' }], canEncode), null);
    const many = (n) => Array.from({ length: n }, (_, i) => ({ ...ok, name: `u${i}` }));
    assert.equal(listProblem(many(80), canEncode), null);
    assert.match(listProblem(many(81), canEncode), /не более 80/);
});

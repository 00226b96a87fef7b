// Record layouts of every answer the client reads, the framed reply's checks, and the
// readings the screens take from the fields.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isKnownCommand, readRecord, RecordError, unframe } from '../../htdocs/web/js/records.mjs';
import {
    archiveFrame, cameraList, journalPart, liveFrame, microphoneList, recordTable, stateNotice, serverStatus, answerPart,
} from '../../htdocs/web/js/readings.mjs';
import { Writer, framed, head } from './writer.mjs';

const jpeg = [0xff, 0xd8, 0xff, 0xd9];

// One well-formed record per layout, with what a reader must find in it.
const RECORDS = {
    0: head(0).raw([1, 2, 3]).done(),
    1: head(1).u32(2).block('Камера 1').block('Видеовход 1').block('Камера 2').block('Видеовход 2').done(),
    2: head(2).u32(1).words(1, 8000, 16, 1).zeros(8).block('Микрофон 1').block('Звуковой вход 1').done(),
    3: head(3).u32(5).zeros(16).block('Камера 5').u32(4).raw(jpeg).block('16.12.2026 10:00:00').done(),
    4: head(4).u32(1).zeros(24).block('Зона 1').block('Охраняемая зона 1').done(),
    7: head(7)
        .u32(3)
        .zeros(16).u32(1).block('Датчик 1').block('Датчик двери')
        .zeros(16).u32(2).block('Реле 2').block('Сирена').zeros(4).block('Вкл').block('Выкл').block('Авария')
        .zeros(16).u32(4).block('Модуль 3').block('Контроллер').block('Версия 2.1')
        .done(),
    9: head(9).u32(77).words(2, 2026, 12, 16, 10, 20, 30, 40, 20).u32(2).zeros(8).u32(4).raw(jpeg).done(),
    10: head(10).u32(1).zeros(20).block('Событие 1').block('Движение').done(),
    11: head(11).words(0x00010000, 3725).done(),
    12: head(12).words(3, 9).block('Ответ на запрос 3').block('16.12.2026 10:00:00').done(),
    17: head(17).u32(1).zeros(20).block('Сценарий 1').block('Охрана').raw([...Array(9)].flatMap((_, i) => [...new Writer().block(`Шаг ${i + 1}`).done()])).done(),
    18: head(18).words(4, 4, 2, 61).done(),
    19: head(19).u32(0).done(),
    20: head(20).u32(2).block(Uint8Array.from([0, 1, 0, 2])).done(),
    21: head(21).u32(1).zeros(20).block('Архив 1').block('Диск').done(),
    22: head(22).u32(77).words(2026, 12, 16, 8, 7, 11, 1).block('Камера 1: обнаружено движение').done(),
    23: head(23).u32(2).block('Группа').u32(0).block('Пусто').block('Карта').u32(1).block('Пары').u32(1).block('ключ').block('значение').done(),
    24: head(24).u32(1).zeros(24).block('a').block('b').zeros(28).done(),
    25: head(25).u32(0).done(),
    26: head(26).u32(1).zeros(16).u32(4).block('М').block('К').block('В').zeros(28).done(),
    27: head(27).u32(1).zeros(20).block('a').block('b').zeros(28).done(),
    28: head(28).u32(1).zeros(20).raw([...Array(11)].flatMap(() => [...new Writer().block('x').done()])).zeros(28).done(),
    29: head(29).u32(0).done(),
    30: head(30).u32(1).zeros(20).block('a').block('b').zeros(28).done(),
};

test('every layout reads, and every shortened record is an error of its own kind', () => {
    for (const [command, bytes] of Object.entries(RECORDS)) {
        const record = readRecord(bytes);
        assert.equal(record.command, Number(command));
        assert.equal(record.requester, 7);
        assert.ok(isKnownCommand(Number(command)));
        if (command === '0') continue; // command 0 takes whatever is there
        for (let n = 0; n < bytes.length; n++)
            assert.throws(() => readRecord(bytes.subarray(0, n)), RecordError, `command ${command} cut to ${n} bytes`);
        const longer = new Uint8Array(bytes.length + 1);
        longer.set(bytes);
        assert.throws(() => readRecord(longer), /лишние 1 байт/, `command ${command} with a byte more`);
    }
});

test('malformed counts and commands', () => {
    const cases = [
        ['unknown command 6', head(6).zeros(8).done(), /неизвестная команда 6/],
        ['unknown command 31', head(31).done(), /неизвестная команда 31/],
        ['item count of 2^31', head(1).u32(0x80000000).done(), /слишком велико/],
        ['item count larger than the bytes', head(1).u32(1000).block('a').block('b').done(), RecordError],
        ['block count beyond the end', head(22).u32(1).zeros(28).u32(0xffffffff).done(), /длина|блок/],
        ['picture size beyond the end', head(3).u32(1).zeros(16).block('x').u32(100).raw(jpeg).done(), /кадр/],
        ['pair count of 2^31', head(23).u32(1).block('x').u32(1).block('y').u32(0x80000000).done(), /слишком велико/],
        ['empty', new Uint8Array(0), RecordError],
    ];
    for (const [what, bytes, error] of cases) assert.throws(() => readRecord(bytes), error, what);
});

test('framed replies: length and CRC-32 are checked before anything is read', () => {
    const good = framed(RECORDS[1]);
    assert.deepEqual(unframe(good), RECORDS[1]);
    const cases = [
        ['short', good.subarray(0, 7), /короче заголовка/],
        ['cut', good.subarray(0, good.length - 1), /указано/],
    ];
    // A byte changed anywhere in the record or in the checksum.
    for (const at of [4, 8, 9, good.length - 1]) {
        const bad = good.slice();
        bad[at] ^= 0x01;
        cases.push([`byte ${at} changed`, bad, /CRC-32 не совпадает/]);
    }
    for (const [what, bytes, error] of cases) assert.throws(() => unframe(bytes), error, what);
});

test('readings: names, sound format, frames, journal parts, notices', () => {
    assert.deepEqual(cameraList(readRecord(RECORDS[1])), [
        { number: 1, name: 'Камера 1', detail: 'Видеовход 1' },
        { number: 2, name: 'Камера 2', detail: 'Видеовход 2' },
    ]);
    const [mic] = microphoneList(readRecord(RECORDS[2]));
    assert.deepEqual({ number: mic.number, name: mic.name, format: mic.format }, { number: 1, name: 'Микрофон 1', format: { rate: 8000, bits: 16, channels: 1 } });
    // A format no one plays is no format; the raw bytes are kept to be shown.
    const odd = microphoneList(readRecord(head(2).u32(1).words(9, 123, 12, 7).zeros(8).block('М').block('В').done()))[0];
    assert.equal(odd.format, null);
    assert.equal(odd.number, 9);
    assert.match(odd.raw, /^09 00 00 00 7b/);

    const live = liveFrame(readRecord(RECORDS[3]));
    assert.deepEqual([live.camNumber, live.name, live.time, [...live.picture]], [5, 'Камера 5', '16.12.2026 10:00:00', jpeg]);

    const frame = archiveFrame(readRecord(RECORDS[9]));
    assert.deepEqual([frame.isPicture, frame.momentText, frame.speed], [true, '16.12.2026 10:20:30', 20]);
    for (const [kind, picture] of [[1, false], [2, true], [9, true], [10, false], [0, false]]) {
        const bytes = head(9).u32(1).words(1, 2026, 1, 1, 0, 0, 0, 0, 20).u32(kind).zeros(8).u32(0).done();
        assert.equal(archiveFrame(readRecord(bytes)).isPicture, picture, `kind ${kind}`);
    }
    const badMoment = archiveFrame(readRecord(head(9).u32(1).words(1, 2026, 13, 1, 0, 0, 0, 0, 20).u32(2).zeros(8).u32(0).done()));
    assert.equal(badMoment.moment, null);
    assert.match(badMoment.momentText, /^01 00 00 00 ea 07/);

    const part = journalPart(readRecord(RECORDS[22]));
    assert.deepEqual([part.index, part.when, part.text], [1, '16.12.2026 08:07:11', 'Камера 1: обнаружено движение']);
    const rawPart = journalPart(readRecord(head(22).u32(1).words(2026, 0, 99, 0, 0, 0, 1).block('x').done()));
    assert.equal(rawPart.when, null);
    assert.match(rawPart.raw, /^ea 07 00 00/);

    assert.equal(stateNotice(readRecord(RECORDS[18])).text, 'Уведомление № 4: камер 4, микрофонов 2, сервер работает 0:01:01');
    assert.match(stateNotice(readRecord(head(18).words(1, 0xffffffff, 2, 3).done())).text, /не распознано/);
    assert.deepEqual(serverStatus(readRecord(RECORDS[11])), { version: '1.0', uptime: '1:02:05' });
    assert.equal(answerPart(readRecord(RECORDS[12])).text, 'Ответ на запрос 3');
});

test('answers as tables of their text blocks', () => {
    const devices = recordTable(readRecord(RECORDS[7]));
    assert.equal(devices.columns, 5);
    assert.deepEqual(devices.rows.map((r) => [r.kind, r.cells.length]), [[1, 2], [2, 5], [4, 3]]);
    assert.deepEqual(devices.rows[1].cells, ['Реле 2', 'Сирена', 'Вкл', 'Выкл', 'Авария']);
    const pairs = recordTable(readRecord(RECORDS[23]));
    assert.deepEqual(pairs.rows[1].cells, ['Карта', 'Пары', 'ключ = значение']);
    assert.deepEqual(recordTable(readRecord(RECORDS[19])), { columns: 0, rows: [] });
    assert.equal(recordTable(readRecord(RECORDS[17])).columns, 11);
    assert.deepEqual(recordTable(readRecord(RECORDS[11])).rows[0].cells, ['00 00 01 00 8d 0e 00 00']);
});

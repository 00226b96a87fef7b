// Recorded video (command 9). The first request starts a session and learns its number from
// the answer's "ID" header; every later action (play from a moment, pause, faster, slower)
// is a new command 9 with that ID, whose answer then carries the session's frames, so the
// client reads one connection at a time. Stop sends Action 1000, which ends the session.
// Frames of kinds other than 2..9 carry no picture and are skipped; the picture stays.
//
// Speeds: 20 is normal speed (the gateway's default); faster and slower double and halve it.
// Pause asks for speed 0 from the moment shown and holds the picture.
import { KeptStream } from '../gateway.mjs';
import { h, messageLine, two } from '../dom.mjs';
import { archiveFrame } from '../readings.mjs';
import { PictureCanvas } from './picture.mjs';

const NORMAL_SPEED = 20;
const SPEEDS = [5, 10, 20, 40, 80, 160];
const STOP_ACTION = 1000;
const PLAY_ACTION = 0;

function speedText(speed) {
    return `×${speed / NORMAL_SPEED}`;
}

export function createArchive(ctx) {
    const { client, budget } = ctx;
    const message = messageLine();
    const owner = { name: 'archive' };
    const now = new Date();
    const camera = h('select', { id: 'archive-camera' });
    const date = h('input', { type: 'date', id: 'archive-date', value: `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}` });
    const time = h('input', { type: 'time', id: 'archive-time', step: 1, value: `${two(Math.max(0, now.getHours() - 1))}:00:00` });
    const speedLabel = h('span', { id: 'archive-speed' }, speedText(NORMAL_SPEED));
    const status = h('div', { class: 'status-line', id: 'archive-status' }, 'Сеанс не начат');
    const notice = h('div', { class: 'notice' }, 'Выберите камеру, дату и время и нажмите «Воспроизвести»');
    const canvas = h('canvas', { width: 640, height: 480 });
    const picture = new PictureCanvas(canvas);
    const player = h('div', { class: 'player', id: 'archive-player', dataset: { frames: '0', skipped: '0' } }, canvas, notice);

    const state = { id: null, stream: null, speed: NORMAL_SPEED, paused: false, shown: null, skipped: 0, cam: 0 };

    const buttons = {
        play: h('button', { class: 'primary', id: 'archive-play', onclick: () => play() }, '▶ Воспроизвести'),
        pause: h('button', { id: 'archive-pause', onclick: () => pause() }, '❚❚ Пауза'),
        slower: h('button', { id: 'archive-slower', title: 'Медленнее', onclick: () => changeSpeed(-1) }, '◀◀'),
        faster: h('button', { id: 'archive-faster', title: 'Быстрее', onclick: () => changeSpeed(1) }, '▶▶'),
        stop: h('button', { id: 'archive-stop', onclick: () => stop() }, '■ Стоп'),
    };

    function timeText(moment) {
        // d.m.yyyy h:mm:ss, the gateway's reading of Time
        return `${moment.day}.${moment.month}.${moment.year} ${moment.hour}:${two(moment.minute)}:${two(moment.second)}`;
    }

    function chosenMoment() {
        const [y, mo, d] = date.value.split('-').map(Number);
        const [hh, mm, ss = 0] = time.value.split(':').map(Number);
        if (!y || !mo || !d || Number.isNaN(hh) || Number.isNaN(mm)) return null;
        return { year: y, month: mo, day: d, hour: hh, minute: mm, second: ss };
    }

    function updateStatus() {
        const parts = [];
        parts.push(state.id === null ? 'Сеанс не начат' : `Сеанс № ${state.id}`);
        if (state.id !== null) parts.push(state.paused ? 'пауза' : 'воспроизведение');
        parts.push(`скорость ${speedText(state.speed)}`);
        if (state.shown) parts.push(`кадр: ${state.shown}`);
        parts.push(`кадров: ${picture.drawn}`);
        if (state.skipped) parts.push(`служебных записей пропущено: ${state.skipped}`);
        status.textContent = parts.join(' · ');
        speedLabel.textContent = speedText(state.speed);
        player.dataset.frames = String(picture.drawn);
        player.dataset.skipped = String(state.skipped);
        player.dataset.session = state.id === null ? '' : String(state.id);
        buttons.pause.disabled = state.id === null || state.paused;
        buttons.stop.disabled = state.id === null;
    }

    // Opens the session's stream with these parameters; the previous connection goes.
    function request(params) {
        if (state.id === null) state.stream?.stopAfterOpen();
        else state.stream?.stop();
        const first = state.id === null;
        const stream = new KeptStream(client, '9', () => {
            const p = { Number: state.cam, System: 0, ...params };
            if (state.id !== null) p.ID = state.id;
            return p;
        }, {
            onOpen: (response) => {
                const text = response.headers.get('ID');
                const id = Number(text);
                if (!first || text === null || !Number.isInteger(id)) return;
                if (state.stream !== stream) {
                    // Stopped before the session's number came: end the session it started.
                    sendStop(id);
                } else if (state.id === null) {
                    state.id = id;
                    updateStatus();
                }
            },
            onPart: (record) => {
                if (record.command !== 9 || record.id !== state.id) return;
                const frame = archiveFrame(record);
                if (!frame.isPicture) {
                    state.skipped++;
                    updateStatus();
                    return;
                }
                if (state.paused) return;
                state.shown = frame.momentText;
                state.lastMoment = frame.moment;
                picture.show(frame.picture);
            },
        });
        state.stream = stream;
        stream.start();
    }

    picture.onDrawn = () => {
        notice.hidden = true;
        updateStatus();
    };

    function play() {
        message.clear();
        const cam = Number(camera.value);
        let moment = chosenMoment();
        if (!cam || !moment) {
            message.error(cam ? 'Укажите дату и время' : 'Выберите камеру');
            return;
        }
        // Another camera starts a session of its own; a paused session plays on where it stood.
        if (state.id !== null && state.cam !== cam) stop();
        if (!budget.acquire(owner, 'архив')) {
            ctx.budgetExceeded('архивное видео');
            message.error('Превышен предел одновременных потоков');
            return;
        }
        if (state.id !== null && state.paused && state.lastMoment) moment = state.lastMoment;
        state.cam = cam;
        state.paused = false;
        picture.frozen = false;
        notice.hidden = false;
        notice.textContent = 'Ожидание кадров…';
        request({ Time: timeText(moment), Speed: state.speed, Action: PLAY_ACTION });
        updateStatus();
    }

    function pause() {
        if (state.id === null) return;
        state.paused = true;
        picture.frozen = true;
        const moment = state.lastMoment ?? chosenMoment();
        request({ Time: timeText(moment), Speed: 0, Action: PLAY_ACTION });
        updateStatus();
    }

    function changeSpeed(step) {
        const i = SPEEDS.indexOf(state.speed);
        state.speed = SPEEDS[Math.min(SPEEDS.length - 1, Math.max(0, i + step))];
        if (state.id !== null && !state.paused) {
            const moment = state.lastMoment ?? chosenMoment();
            request({ Time: timeText(moment), Speed: state.speed, Action: PLAY_ACTION });
        }
        updateStatus();
    }

    function sendStop(id) {
        client.get('9', { ID: id, Number: state.cam, Action: STOP_ACTION }).then(
            (r) => r.arrayBuffer(),
            (e) => message.error(`Сеанс не остановлен: ${e.message}`),
        );
    }

    function stop() {
        // A first request still under way is let through to its header, whose session number
        // the stop needs (onOpen sends it).
        if (state.id === null) state.stream?.stopAfterOpen();
        else state.stream?.stop();
        state.stream = null;
        if (state.id !== null) sendStop(state.id);
        state.id = null;
        state.paused = false;
        state.shown = null;
        state.lastMoment = null;
        budget.release(owner);
        notice.hidden = false;
        notice.textContent = 'Сеанс остановлен';
        updateStatus();
    }

    const el = h(
        'section',
        { class: 'screen', id: 'screen-archive' },
        h(
            'div',
            { class: 'toolbar' },
            h('label', { for: 'archive-camera' }, 'Камера'),
            camera,
            h('label', { for: 'archive-date' }, 'Дата'),
            date,
            h('label', { for: 'archive-time' }, 'Время'),
            time,
            buttons.play,
            buttons.pause,
            buttons.slower,
            speedLabel,
            buttons.faster,
            buttons.stop,
        ),
        message.el,
        player,
        status,
    );

    let loaded = false;
    return {
        el,
        async show() {
            if (loaded) return;
            loaded = true;
            let cameras = ctx.lists.cameras;
            try {
                cameras ??= await ctx.lists.loadCameras();
            } catch (e) {
                message.error(`Список камер не получен (${e.message}); показаны номера камер.`);
                cameras = [1, 2, 3, 4].map((n) => ({ number: n, name: `Камера № ${n}` }));
            }
            camera.replaceChildren(...cameras.map((c) => h('option', { value: String(c.number) }, c.name)));
            updateStatus();
        },
        hide() {
            stop();
        },
    };
}

// Live sound (command 20): the microphones of the server (command 2) and, for the one chosen,
// its sound blocks played through Web Audio with a level meter. The blocks are 16-bit
// little-endian PCM at the rate the microphone list gives (8 kHz mono when it gives none the
// client can play). Browsers start sound only after a click, so listening starts from a button.
// The sound goes on while other screens are shown, until it is stopped.
import { KeptStream } from '../gateway.mjs';
import { h, messageLine } from '../dom.mjs';
import { DEFAULT_SOUND, soundBlock } from '../readings.mjs';

const LEAD_S = 0.15; // how far ahead of the clock the first block is placed
const MAX_AHEAD_S = 1.0; // more queued than this: blocks are dropped to keep the delay short

/** Int16 little-endian PCM (interleaved channels) to one Float32Array per channel. */
export function pcmToChannels(bytes, bits, channels) {
    const bytesPerSample = bits / 8;
    const frames = Math.floor(bytes.length / (bytesPerSample * channels));
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const out = Array.from({ length: channels }, () => new Float32Array(frames));
    for (let f = 0; f < frames; f++)
        for (let c = 0; c < channels; c++) {
            const at = (f * channels + c) * bytesPerSample;
            out[c][f] = bits === 16 ? view.getInt16(at, true) / 32768 : (bytes[at] - 128) / 128;
        }
    return out;
}

class Player {
    constructor(onLevel) {
        this.context = new AudioContext();
        this.analyser = this.context.createAnalyser();
        this.analyser.fftSize = 1024;
        this.analyser.connect(this.context.destination);
        this.next = 0;
        this.samples = 0; // samples handed to the audio graph
        this.dropped = 0;
        this.onLevel = onLevel;
        this.buffer = new Float32Array(this.analyser.fftSize);
        this.frame = requestAnimationFrame(() => this.meter());
        this.meterTimer = setInterval(() => this.meter(false), 250); // also when hidden
    }

    play(bytes, format) {
        const ctx = this.context;
        const channels = pcmToChannels(bytes, format.bits, format.channels);
        const frames = channels[0].length;
        if (!frames) return;
        const now = ctx.currentTime;
        if (this.next < now + 0.02) this.next = now + LEAD_S;
        if (this.next - now > MAX_AHEAD_S) {
            this.dropped++;
            return;
        }
        const buffer = ctx.createBuffer(format.channels, frames, format.rate);
        channels.forEach((data, c) => buffer.copyToChannel(data, c));
        const source = ctx.createBufferSource();
        source.buffer = buffer;
        source.connect(this.analyser);
        source.start(this.next);
        this.next += buffer.duration;
        this.samples += frames;
    }

    level() {
        this.analyser.getFloatTimeDomainData(this.buffer);
        let sum = 0;
        for (const v of this.buffer) sum += v * v;
        return Math.sqrt(sum / this.buffer.length);
    }

    meter(again = true) {
        if (!this.context) return;
        this.onLevel(this.level(), this);
        if (again) this.frame = requestAnimationFrame(() => this.meter());
    }

    close() {
        cancelAnimationFrame(this.frame);
        clearInterval(this.meterTimer);
        this.context.close();
        this.context = null;
    }
}

export function createSound(ctx) {
    const { client, budget } = ctx;
    const message = messageLine();
    const list = h('div', { id: 'microphones' });
    const meterBar = h('div');
    const meter = h('div', { class: 'meter', id: 'sound-meter', title: 'Уровень звука' }, meterBar);
    const status = h('div', { class: 'status-line', id: 'sound-status', dataset: { samples: '0', level: '0' } }, 'Звук выключен');
    const owner = { name: 'sound' };
    const state = { mic: null, stream: null, player: null, blocks: 0 };

    function showLevel(rms, player) {
        const db = rms > 0 ? 20 * Math.log10(rms) : -100;
        const width = Math.max(0, Math.min(100, ((db + 60) / 60) * 100));
        meterBar.style.width = `${width}%`;
        status.dataset.level = rms.toFixed(4);
        status.dataset.samples = String(player.samples);
    }

    function listen(mic) {
        stop();
        message.clear();
        if (!budget.acquire(owner, `звук: ${mic.name}`)) {
            ctx.budgetExceeded(`звук микрофона «${mic.name}»`);
            message.error('Превышен предел одновременных потоков');
            return;
        }
        const format = mic.format ?? DEFAULT_SOUND;
        state.mic = mic;
        state.player = new Player(showLevel);
        state.player.context.resume();
        state.blocks = 0;
        state.stream = new KeptStream(client, '20', () => ({ Number: mic.number }), {
            onPart: (record) => {
                if (record.command !== 20 || record.micNumber !== mic.number || !state.player) return;
                state.player.play(soundBlock(record).samples, format);
                state.blocks++;
                status.textContent =
                    `Слушаем «${mic.name}»: ${format.rate} Гц, ${format.bits} бит, ` +
                    `${format.channels === 1 ? 'моно' : 'стерео'}; получено блоков: ${state.blocks}`;
            },
        });
        state.stream.start();
        status.textContent = `Подключение к «${mic.name}»…`;
        render();
    }

    function stop() {
        state.stream?.stop();
        state.stream = null;
        state.player?.close();
        state.player = null;
        state.mic = null;
        budget.release(owner);
        meterBar.style.width = '0';
        status.textContent = 'Звук выключен';
        render();
    }

    let mics = [];
    function render() {
        list.replaceChildren(
            ...mics.map((mic) => {
                const playing = state.mic?.number === mic.number;
                const format = mic.format
                    ? `${mic.format.rate} Гц, ${mic.format.bits} бит`
                    : `формат не распознан (${mic.raw}); воспроизводится как 8000 Гц, 16 бит`;
                return h(
                    'div',
                    { class: 'mic-row', dataset: { mic: String(mic.number) } },
                    h('span', { class: 'name' }, mic.name),
                    h('span', { class: 'hint' }, `${mic.detail}; ${format}`),
                    playing
                        ? h('button', { class: 'danger', onclick: () => stop() }, 'Остановить')
                        : h('button', { class: 'primary listen', onclick: () => listen(mic) }, 'Слушать'),
                );
            }),
        );
    }

    async function load() {
        try {
            mics = await ctx.lists.loadMicrophones();
            message.clear();
        } catch (e) {
            message.error(`Список микрофонов не получен: ${e.message}`);
        }
        render();
    }

    const el = h(
        'section',
        { class: 'screen', id: 'screen-sound' },
        h('div', { class: 'toolbar' }, h('button', { onclick: load }, 'Обновить список микрофонов'), meter),
        message.el,
        h('div', { class: 'panel' }, h('h3', {}, 'Микрофоны'), list),
        status,
        h('p', { class: 'hint' }, 'Звук продолжает звучать на других экранах, пока его не остановят.'),
    );

    let loaded = false;
    return {
        el,
        show() {
            if (!loaded) {
                loaded = true;
                load();
            }
        },
        hide(ending) {
            if (ending) stop();
        },
    };
}

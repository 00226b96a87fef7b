// The camera wall's stream (GET /wall): the pictures of up to 16 cameras on one connection,
// each at the size of the tile that shows it and at the rate asked. Parameters travel as header
// lines like every command's: `Cameras` (numbers, comma-separated), `Width` and `Height` (the
// tile in device pixels), `Rate` (pictures per second per camera). The answer is one endless
// multipart stream; a part's head says whose picture its body is:
//   "--myboundary\r\nContent-Type: image/jpeg\r\nCamera: N\r\nContent-Length: L\r\n\r\n" + JPEG
// and a "1" between parts keeps the connection alive when nothing was sent for a second.
import { partHeader } from './multipart.mjs';

export const WALL_MAX_CAMERAS = 16;
export const WALL_MAX_SIZE = 4096;
export const WALL_MIN_RATE = 1;
export const WALL_MAX_RATE = 25;
const MAX_CAMERA_NUMBER = 0xffffffff;

/** A part of the wall's stream that says no camera or carries no picture. */
export class WallPartError extends Error {}

const clamp = (value, least, most) => Math.min(most, Math.max(least, value));

/**
 * The header lines of a wall request. Sizes and the rate are brought into what the gateway
 * takes (1..4096, 1..25) instead of being refused there; the cameras are not: no camera, more
 * than 16 or a number that is not a camera is a fault of the caller.
 */
export function wallParams({ cameras, width, height, rate }) {
    if (!cameras.length || cameras.length > WALL_MAX_CAMERAS)
        throw new RangeError(`стена показывает от 1 до ${WALL_MAX_CAMERAS} камер, а не ${cameras.length}`);
    for (const n of cameras) if (!Number.isSafeInteger(n) || n < 1) throw new RangeError(`номер камеры ${n}`);
    const whole = (v, least, most) => clamp(Math.round(Number(v) || least), least, most);
    return {
        Cameras: cameras.join(','),
        Width: whole(width, 1, WALL_MAX_SIZE),
        Height: whole(height, 1, WALL_MAX_SIZE),
        Rate: whole(rate, WALL_MIN_RATE, WALL_MAX_RATE),
    };
}

/** One part of the stream: { camera, picture } (the picture is the part's body, a JPEG). */
export function wallPart(body, head) {
    const camera = partHeader(head, 'Camera');
    if (camera === null || !/^\d{1,10}$/.test(camera) || Number(camera) > MAX_CAMERA_NUMBER)
        throw new WallPartError(`часть без номера камеры (${camera ?? 'нет строки Camera'})`);
    const type = partHeader(head, 'Content-Type');
    if (type !== null && type.toLowerCase() !== 'image/jpeg') throw new WallPartError(`часть камеры ${camera} не JPEG (${type})`);
    if (!body.length) throw new WallPartError(`пустая часть камеры ${camera}`);
    return { camera: Number(camera), picture: body };
}

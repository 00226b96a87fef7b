// The arithmetic of the camera wall, apart from the page: the layouts and their default rates,
// the operator's camera order and the pages it makes, moving between tiles with the arrow keys,
// and the size a tile asks its pictures at.
import { WALL_MAX_SIZE } from './wall.mjs';

/** size: tiles in a view; columns; key: the digit that picks it; rate: pictures per second
 *  per tile unless the operator chose another (fewer for more tiles: the browser and the
 *  gateway work per picture). */
export const LAYOUTS = Object.freeze([
    Object.freeze({ size: 1, columns: 1, key: '1', title: '1 окно', rate: 25 }),
    Object.freeze({ size: 4, columns: 2, key: '2', title: '2 × 2', rate: 25 }),
    Object.freeze({ size: 9, columns: 3, key: '3', title: '3 × 3', rate: 10 }),
    Object.freeze({ size: 16, columns: 4, key: '4', title: '4 × 4', rate: 5 }),
]);
export const DEFAULT_LAYOUT = 4;
/** The rates offered; the gateway takes any from 1 to 25. */
export const RATES = Object.freeze([1, 2, 3, 5, 10, 15, 20, 25]);

export function layoutOf(size) {
    return LAYOUTS.find((l) => l.size === size) ?? null;
}

export function layoutByKey(key) {
    return LAYOUTS.find((l) => l.key === key) ?? null;
}

export function pageCount(cameraCount, size) {
    return Math.max(1, Math.ceil(cameraCount / size));
}

/** The camera numbers of a page (the last one may hold fewer than `size`). */
export function pageCameras(order, size, page) {
    return order.slice(page * size, (page + 1) * size);
}

/** The page that shows what the first tile of `page` at `oldSize` showed, at `newSize`. */
export function pageAfterLayoutChange(page, oldSize, newSize) {
    return Math.floor((page * oldSize) / newSize);
}

/**
 * The order the wall shows the cameras in: the kept order as far as its cameras still exist,
 * then the cameras it does not name yet, in the list's order.
 */
export function arrange(kept, cameraNumbers) {
    const known = new Set(cameraNumbers);
    const order = [];
    const placed = new Set();
    for (const n of kept ?? [])
        if (known.has(n) && !placed.has(n)) {
            order.push(n);
            placed.add(n);
        }
    for (const n of cameraNumbers) if (!placed.has(n)) order.push(n);
    return order;
}

/** The order with `camera` at position `at`: the two cameras change places, so every camera
 *  stays on the wall exactly once. */
export function placeCamera(order, at, camera) {
    const from = order.indexOf(camera);
    if (from < 0 || at < 0 || at >= order.length) return order;
    const next = [...order];
    [next[from], next[at]] = [next[at], next[from]];
    return next;
}

/**
 * The tile an arrow key moves to from `index` in a view of `count` tiles in rows of `columns`:
 * left and right go along the rows (and on to the next row), up and down stay in the column.
 * Null for any other key; the same index at an edge.
 */
export function moveFocus(index, key, columns, count) {
    let next;
    if (key === 'ArrowLeft') next = index - 1;
    else if (key === 'ArrowRight') next = index + 1;
    else if (key === 'ArrowUp') next = index - columns;
    else if (key === 'ArrowDown') next = index + columns;
    else return null;
    return next >= 0 && next < count ? next : index;
}

/** The size a tile of `width` × `height` CSS pixels asks for: device pixels, whole, at least
 *  16 and at most what the gateway takes. */
export function tileRequestSize(width, height, ratio = 1) {
    const fit = (v) => Math.min(WALL_MAX_SIZE, Math.max(16, Math.floor(v * (ratio || 1))));
    return { width: fit(width), height: fit(height) };
}

/** Whether a tile has grown or shrunk enough since its pictures were asked to ask again. */
export function sizeChanged(asked, now, slack = 8) {
    return !asked || Math.abs(asked.width - now.width) >= slack || Math.abs(asked.height - now.height) >= slack;
}

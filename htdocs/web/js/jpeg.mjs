// The size of a JPEG picture from its frame header, without decoding it: the screens decode
// large pictures straight to the size they are shown at, and report the size that came.

const SOF_MARKERS = new Set([0xc0, 0xc1, 0xc2, 0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);

/** { width, height } of a JPEG, or null when the bytes hold no frame header. */
export function jpegSize(bytes) {
    if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
    let i = 2;
    while (i + 3 < bytes.length) {
        if (bytes[i] !== 0xff) return null;
        const marker = bytes[i + 1];
        if (marker === 0xff) {
            i++; // fill byte
            continue;
        }
        if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
            i += 2; // markers without a length
            continue;
        }
        if (marker === 0xd9 || marker === 0xda) return null; // end, or scan data before any frame
        const length = (bytes[i + 2] << 8) | bytes[i + 3];
        if (length < 2) return null;
        if (SOF_MARKERS.has(marker)) {
            if (i + 8 >= bytes.length) return null;
            const height = (bytes[i + 5] << 8) | bytes[i + 6];
            const width = (bytes[i + 7] << 8) | bytes[i + 8];
            return width && height ? { width, height } : null;
        }
        i += 2 + length;
    }
    return null;
}

// The gateway's checksum: CRC-32 with the reflected polynomial 0xEDB88320, the register
// starting at 0 and no final inversion (so "123456789" gives 0x2DFD2D88). The gateway puts it
// in front of every framed reply, and a login sends it, in decimal, in place of the password.

const TABLE = new Uint32Array(256);
for (let i = 0; i < 256; i++) {
    let c = i;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
    TABLE[i] = c >>> 0;
}

/** The checksum of the bytes, continuing from `register` (so long data can go in pieces). */
export function crc32(bytes, register = 0) {
    let c = register >>> 0;
    for (let i = 0; i < bytes.length; i++) c = TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return c >>> 0;
}

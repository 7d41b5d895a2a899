// The scalar tiles the server sends (GET /scalars/..., qzexplore/scalar_tile.h
// on the server), read back into each pixel's 32-bit pattern. Read on the
// page's thread: as runs of a table's indices a tile inflates to a tenth of
// its pixels' bytes, and a worker measured no quicker.

// The scalar tile's bytes as the server encodes them (qzexplore/scalar_tile.h);
// null when they are not a tile of `size` x `size`.
export async function decodeScalars(buffer, size) {
  if (buffer.byteLength < 16) return null;
  const header = new DataView(buffer, 0, 16);
  if (header.getUint32(0, true) !== 0x3153_5A51 || header.getUint32(4, true) !== size ||
      header.getUint32(8, true) !== size)
    return null;
  const flags = header.getUint32(12, true);
  const stream = new Blob([buffer.slice(16)]).stream().pipeThrough(new DecompressionStream('deflate'));
  const plain = new Uint8Array(await new Response(stream).arrayBuffer());
  const count = size * size;
  const maskBytes = flags & 1 ? count : 0;
  const known = maskBytes ? plain.slice(0, count) : null;
  const rest = plain.subarray(maskBytes);
  const bits = new Uint32Array(count);
  if (flags & 2) {
    const view = new DataView(rest.buffer, rest.byteOffset, rest.byteLength);
    if (rest.length < 4) return null;
    const entries = view.getUint32(0, true);
    if (rest.length < 8 + 4 * entries) return null;
    const table = new Uint32Array(rest.slice(4, 4 + 4 * entries).buffer);
    const runs = view.getUint32(4 + 4 * entries, true);
    const indices = 8 + 4 * entries;
    let at = indices + 2 * runs, filled = 0;
    if (at > rest.length) return null;
    for (let r = 0; r < runs; ++r) {
      let length = 0;
      for (let shift = 0; ; shift += 7) {
        if (at >= rest.length || shift > 28) return null;
        const byte = rest[at++];
        length += (byte & 0x7F) * 2 ** shift;
        if (!(byte & 0x80)) break;
      }
      const index = rest[indices + 2 * r] | (rest[indices + 2 * r + 1] << 8);
      if (index >= entries || filled + length > count) return null;
      bits.fill(table[index], filled, filled + length);
      filled += length;
    }
    if (filled !== count || at !== rest.length) return null;
  } else {
    if (rest.length !== 4 * count) return null;
    let before = 0;
    for (let i = 0; i < count; ++i) {
      before ^= rest[i] | (rest[count + i] << 8) | (rest[2 * count + i] << 16) | (rest[3 * count + i] << 24);
      bits[i] = before;
    }
  }
  return { bits, known };
}

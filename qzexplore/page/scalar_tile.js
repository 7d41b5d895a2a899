// The scalar tiles the server sends (GET /scalars/..., qzexplore/scalar_tile.h
// on the server), read back into each pixel's 32-bit pattern: in a worker of
// their own (scalar_worker.js), so that inflating a screen's tiles never
// holds up the page's own thread, or here where no worker starts.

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
    if (rest.length < 4) return null;
    const entries = new DataView(rest.buffer, rest.byteOffset).getUint32(0, true);
    if (rest.length !== 4 + 4 * entries + 2 * count) return null;
    const table = new Uint32Array(rest.slice(4, 4 + 4 * entries).buffer);
    const low = rest.subarray(4 + 4 * entries), high = low.subarray(count);
    for (let i = 0; i < count; ++i) {
      const index = low[i] | (high[i] << 8);
      if (index >= entries) return null;
      bits[i] = table[index];
    }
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

// {decode(buffer, size)}: the worker's reading of a tile, or null as above.
export function createScalarDecoder() {
  let worker = null;
  try {
    worker = new Worker('scalar_worker.js', { type: 'module' });
  } catch (error) {
    worker = null;
  }
  if (!worker) return { decode: decodeScalars };
  const waiting = new Map();
  let next = 0;
  worker.onmessage = ({ data }) => {
    waiting.get(data.id)?.(data.decoded);
    waiting.delete(data.id);
  };
  // A worker that fails answers nothing more: what it still owes reads as
  // undecoded (those tiles take the server's PNG), and the page reads the
  // next tiles itself.
  worker.onerror = () => {
    for (const resolve of waiting.values()) resolve(null);
    waiting.clear();
    worker = null;
  };
  return {
    decode(buffer, size) {
      if (!worker) return decodeScalars(buffer, size);
      const id = ++next;
      return new Promise((resolve) => {
        waiting.set(id, resolve);
        worker.postMessage({ id, buffer, size }, [buffer]);
      });
    },
  };
}

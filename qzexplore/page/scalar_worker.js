// Reads scalar tiles off the page's thread (scalar_tile.js): each message
// {id, buffer, size} is answered {id, decoded}, the patterns' buffers handed
// over rather than copied.

import { decodeScalars } from './scalar_tile.js';

self.onmessage = async ({ data }) => {
  let decoded = null;
  try {
    decoded = await decodeScalars(data.buffer, data.size);
  } catch (error) {
    decoded = null;
  }
  const transfer = decoded ? [decoded.bits.buffer, ...(decoded.known ? [decoded.known.buffer] : [])] : [];
  self.postMessage({ id: data.id, decoded }, transfer);
};

// The animation's preview: frames rendered by the server as tiles are
// (POST animation/frame.png), played at 192 pixels across at the frame rate
// typed beside it, or as fast as they come; frames already rendered for the
// same keys and size are kept.

import { animationFrames, animationText } from './animation.js';
import { byId } from './dom.js';

const PREVIEW_WIDTH = 192;
const PREVIEW_AHEAD = 2; // preview frames asked for at once (the server queues four per page)

export function createPreview(store, mapView) {
  const preview = { playing: false, cache: new Map(), cacheKey: '', ticket: 0 };

  function previewSize() {
    const [mapWidth, mapHeight] = mapView.size();
    const height = Math.max(1, Math.round(PREVIEW_WIDTH * mapHeight / mapWidth));
    return [PREVIEW_WIDTH, height];
  }

  async function previewFrame(frame, text, [width, height]) {
    const query = new URLSearchParams({ frame: String(frame), width: String(width), height: String(height),
      s: store.session });
    const response = await fetch(`animation/frame.png?${query}`, { method: 'POST', body: text });
    if (!response.ok) throw new Error(`${response.status} ${(await response.text()).trim()}`);
    return URL.createObjectURL(await response.blob());
  }

  // Plays frames as the server renders them, no faster than the frame rate;
  // frames already rendered for the same animation and size are kept.
  async function playPreview() {
    if (preview.playing) { stopPreview(); return; }
    const text = animationText(store);
    const size = previewSize();
    const cacheKey = `${size}|${text}`;
    if (cacheKey !== preview.cacheKey) {
      for (const url of preview.cache.values()) URL.revokeObjectURL(url);
      preview.cache.clear();
      preview.cacheKey = cacheKey;
    }
    const ticket = ++preview.ticket;
    preview.playing = true;
    byId('anim-play').textContent = 'Stop';
    const image = byId('anim-preview');
    image.hidden = false;
    const fps = Math.max(1, Math.min(60, Number(byId('anim-fps').value) || 25));
    const [first, last] = animationFrames(store);
    const pending = new Map();
    const ask = (frame) => {
      if (frame > last || preview.cache.has(frame) || pending.has(frame)) return;
      pending.set(frame, previewFrame(frame, text, size).then((url) => {
        if (preview.cacheKey === cacheKey) preview.cache.set(frame, url);
        return url;
      }));
    };
    let shown = performance.now();
    try {
      for (let frame = first; frame <= last; ++frame) {
        for (let ahead = 0; ahead < PREVIEW_AHEAD; ++ahead) ask(frame + ahead);
        const url = preview.cache.get(frame) ?? await pending.get(frame);
        pending.delete(frame);
        if (ticket !== preview.ticket) return;
        const wait = shown + 1000 / fps - performance.now();
        if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
        if (ticket !== preview.ticket) return;
        image.src = url;
        image.dataset.frame = String(frame);
        byId('anim-frame').textContent = `frame ${frame}`;
        shown = performance.now();
      }
    } catch (error) {
      if (ticket === preview.ticket) byId('anim-message').textContent = (`the preview stopped: ${error.message}`);
    } finally {
      // Frames still on their way are not shown, but are kept when they come.
      for (const promise of pending.values()) promise.catch(() => {});
      if (ticket === preview.ticket) stopPreview();
    }
  }

  function stopPreview() {
    ++preview.ticket;
    preview.playing = false;
    byId('anim-play').textContent = 'Play preview';
  }

  byId('anim-play').addEventListener('click', playPreview);
  store.addEventListener('keys', stopPreview);
}

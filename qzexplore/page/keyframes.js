// The keyframe panel: keys of the page's whole state (the view and every
// parameter's value or connection) at frame numbers, a timeline scrubber,
// a small preview that plays the animation, and the animation file. The
// page never interpolates: the state of a frame is the server's
// (POST animation/state, qzanim's applyFrame on the scene), and preview
// frames are rendered by the server as tiles are. The render dialog's movie
// mode sends the same file (explore.js: animationText).
'use strict';

const qzKeyframes = (() => {
  const PREVIEW_WIDTH = 192;
  const SCRUB_MS = 80;       // a scrubber drag asks for the state after this pause
  const PREVIEW_AHEAD = 2;   // preview frames asked for at once (the server queues four per page)
  const keys = [];           // {frame, view, values, connections, ease}, frames ascending
  const preview = { playing: false, cache: new Map(), cacheKey: '', ticket: 0 };
  let scrubTimer = null;
  let stateRequest = 0;

  const byId = (id) => document.getElementById(id);

  function animationText() {
    return JSON.stringify({
      qzfractal_animation: 1,
      view_instance: page.scene.viewInstance,
      keys: keys.map((key) => ({
        frame: key.frame, view: key.view, values: key.values, connections: key.connections, ease: key.ease,
      })),
    });
  }

  function showMessage(text) { byId('anim-message').textContent = text; }

  // The page's current state as a key: every value as --param takes it,
  // every connection, and the view the page shows.
  function keyOfPage(frame, ease = 'linear') {
    const values = {};
    const connections = {};
    for (const [field, value] of page.values) if (!page.links.has(field)) values[field] = value;
    for (const [field, source] of page.links) connections[field] = source;
    return { frame, view: currentView(), values, connections, ease };
  }

  function putKey(key) {
    const at = keys.findIndex((k) => k.frame >= key.frame);
    if (at >= 0 && keys[at].frame === key.frame) keys[at] = key;
    else if (at >= 0) keys.splice(at, 0, key);
    else keys.push(key);
    changed();
  }

  function addKey() {
    const frame = Number(byId('key-frame').value.trim());
    if (!Number.isInteger(frame) || frame < 0) {
      showMessage('a key\'s frame is a whole number from 0');
      return;
    }
    putKey(keyOfPage(frame));
    byId('key-frame').value = String(frame + 25);
  }

  function changed() {
    showMessage('');
    listKeys();
    const timeline = byId('anim-timeline');
    timeline.hidden = keys.length === 0;
    if (keys.length > 0) {
      const scrubber = byId('anim-scrubber');
      scrubber.min = String(keys[0].frame);
      scrubber.max = String(keys[keys.length - 1].frame);
      byId('anim-frames').textContent = `frames ${keys[0].frame} to ${keys[keys.length - 1].frame}`;
    }
    byId('anim-play').disabled = keys.length === 0;
    byId('anim-download').disabled = keys.length === 0;
    stopPreview();
  }

  function listKeys() {
    const list = byId('key-list');
    list.replaceChildren();
    keys.forEach((key, index) => {
      const item = element('li', { class: 'key', 'data-frame': String(key.frame) });
      item.appendChild(element('span', { class: 'key-frame', text: `frame ${key.frame}` }));
      const ease = element('select', { title: 'how the segment from this key to the next moves' });
      for (const name of ['linear', 'in', 'out', 'in-out', 'hold'])
        ease.appendChild(element('option', { value: name, text: name }));
      ease.value = key.ease;
      ease.disabled = index === keys.length - 1;
      ease.addEventListener('change', () => { key.ease = ease.value; stopPreview(); });
      const jump = element('button', { type: 'button', text: 'Jump', class: 'key-jump' });
      jump.addEventListener('click', () => showFrame(key.frame));
      const replace = element('button', { type: 'button', text: 'Replace', class: 'key-replace',
        title: 'this key takes the state the page shows' });
      replace.addEventListener('click', () => putKey(keyOfPage(key.frame, key.ease)));
      const remove = element('button', { type: 'button', text: 'Delete', class: 'key-delete' });
      remove.addEventListener('click', () => { keys.splice(keys.indexOf(key), 1); changed(); });
      item.append(ease, jump, replace, remove);
      list.appendChild(item);
    });
  }

  // Frame `frame`'s state, as the server interpolates it, on the map, in
  // the panel and in the scene text.
  async function showFrame(frame) {
    const ask = ++stateRequest;
    byId('anim-scrubber').value = String(frame);
    byId('anim-frame').textContent = `frame ${frame}`;
    let state;
    try {
      state = await jsonAnswer(fetch(`animation/state?frame=${frame}`, { method: 'POST', body: animationText() }));
    } catch (error) {
      if (ask === stateRequest) showMessage(error.message);
      return;
    }
    if (ask !== stateRequest) return;
    showMessage('');
    const values = new Map();
    const links = new Map();
    for (const entry of state.values) {
      const at = entry.indexOf('=');
      values.set(entry.slice(0, at), entry.slice(at + 1));
    }
    for (const entry of state.connections) {
      const at = entry.indexOf('=');
      links.set(entry.slice(0, at), entry.slice(at + 1));
    }
    showState(values, links, state.view);
  }

  function scrub() {
    const frame = Number(byId('anim-scrubber').value);
    byId('anim-frame').textContent = `frame ${frame}`;
    clearTimeout(scrubTimer);
    scrubTimer = setTimeout(() => showFrame(frame), SCRUB_MS);
  }

  // ---- the preview ----

  function previewSize() {
    const size = page.map.getSize();
    const height = Math.max(1, Math.round(PREVIEW_WIDTH * size.y / size.x));
    return [PREVIEW_WIDTH, height];
  }

  async function previewFrame(frame, text, [width, height]) {
    const query = new URLSearchParams({ frame: String(frame), width: String(width), height: String(height),
      s: page.session });
    const response = await fetch(`animation/frame.png?${query}`, { method: 'POST', body: text });
    if (!response.ok) throw new Error(`${response.status} ${(await response.text()).trim()}`);
    return URL.createObjectURL(await response.blob());
  }

  // Plays frames as the server renders them, no faster than the frame rate;
  // frames already rendered for the same animation and size are kept.
  async function playPreview() {
    if (preview.playing) { stopPreview(); return; }
    const text = animationText();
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
    const first = keys[0].frame;
    const last = keys[keys.length - 1].frame;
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
      if (ticket === preview.ticket) showMessage(`the preview stopped: ${error.message}`);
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

  // ---- the file ----

  async function downloadFile() {
    if (keys.length === 0) return;
    const response = await fetch('animation.json', { method: 'POST', body: animationText() });
    const text = await response.text();
    if (!response.ok) { showMessage(`${response.status} ${text.trim()}`); return; }
    const link = element('a', { href: URL.createObjectURL(new Blob([text], { type: 'application/json' })),
      download: 'animation.json' });
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  function attach() {
    byId('key-add').addEventListener('click', addKey);
    byId('anim-scrubber').addEventListener('input', scrub);
    byId('anim-play').addEventListener('click', playPreview);
    byId('anim-download').addEventListener('click', downloadFile);
    changed();
  }

  return {
    attach, animationText, showFrame,
    frames: () => (keys.length ? [keys[0].frame, keys[keys.length - 1].frame] : null),
    keys,
  };
})();

// The keyframe panel: keys of the page's whole committed state (the view and
// every parameter's value or connection) at frame numbers, held by the
// store, and a timeline scrubber. The page never interpolates: a frame's
// state is the server's (POST animation/state, qzrender's applyFrame on the
// scene), given to the store whole; an answer that a newer Jump, scrub or
// Back overtook is dropped by the store.

import { animationText } from './animation.js';
import { byId, element, jsonAnswer } from './dom.js';
import { entriesToMap } from './fields.js';

const SCRUB_MS = 80; // a scrubber drag asks for the state after this pause
const EASES = ['linear', 'in', 'out', 'in-out', 'hold'];

export function createKeyframes(store) {
  let scrubTimer = null, endScrub = null;
  const showMessage = (text) => { byId('anim-message').textContent = text; };

  // The committed state as a key: every value as --param takes it, every
  // connection, and the view the page shows.
  function keyOfPage(frame, ease = 'linear') {
    const { values: shown, links } = store.state;
    const values = {}, connections = {};
    for (const [field, value] of shown) if (!links.has(field)) values[field] = value;
    for (const [field, source] of links) connections[field] = source;
    return { frame, view: store.currentView(), values, connections, ease };
  }

  function putKey(key) {
    const keys = store.state.keys.filter((k) => k.frame !== key.frame);
    keys.push(key);
    keys.sort((a, b) => a.frame - b.frame);
    store.setKeys(keys);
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

  function listKeys() {
    const keys = store.state.keys;
    byId('key-list').replaceChildren(...keys.map((key, index) => {
      const item = element('li', { class: 'key', 'data-frame': String(key.frame) });
      item.appendChild(element('span', { class: 'key-frame', text: `frame ${key.frame}` }));
      const ease = element('select', { title: 'how the segment from this key to the next moves' });
      for (const name of EASES) ease.appendChild(element('option', { value: name, text: name }));
      ease.value = key.ease;
      ease.disabled = index === keys.length - 1;
      ease.addEventListener('change', () => putKey({ ...key, ease: ease.value }));
      const jump = element('button', { type: 'button', text: 'Jump', class: 'key-jump' });
      jump.addEventListener('click', () => store.track(showFrame(key.frame, store.ticket())));
      const replace = element('button', { type: 'button', text: 'Replace', class: 'key-replace',
        title: 'this key takes the state the page shows' });
      replace.addEventListener('click', () => putKey(keyOfPage(key.frame, key.ease)));
      const remove = element('button', { type: 'button', text: 'Delete', class: 'key-delete' });
      remove.addEventListener('click', () => store.setKeys(store.state.keys.filter((k) => k !== key)));
      item.append(ease, jump, replace, remove);
      return item;
    }));
  }

  function keysChanged() {
    const keys = store.state.keys;
    showMessage('');
    listKeys();
    byId('anim-timeline').hidden = keys.length === 0;
    if (keys.length > 0) {
      const scrubber = byId('anim-scrubber');
      scrubber.min = String(keys[0].frame);
      scrubber.max = String(keys[keys.length - 1].frame);
      byId('anim-frames').textContent = `frames ${keys[0].frame} to ${keys[keys.length - 1].frame}`;
    }
    byId('anim-play').disabled = keys.length === 0;
    byId('anim-download').disabled = keys.length === 0;
  }

  // Frame `frame`'s state, as the server interpolates it, asked for by an
  // action at `ticket`: on the map, in the panel and in the scene text.
  async function showFrame(frame, ticket) {
    byId('anim-scrubber').value = String(frame);
    byId('anim-frame').textContent = `frame ${frame}`;
    let state;
    try {
      state = await jsonAnswer(fetch(`animation/state?frame=${frame}`, { method: 'POST', body: animationText(store) }));
    } catch (error) {
      if (ticket >= store.replacedAt) showMessage(error.message);
      return;
    }
    if (store.replace({ values: entriesToMap(state.values), links: entriesToMap(state.connections), view: state.view },
      ticket, { frame: true })) showMessage('');
  }

  function scrub() {
    const frame = Number(byId('anim-scrubber').value);
    const ticket = store.ticket();
    byId('anim-frame').textContent = `frame ${frame}`;
    clearTimeout(scrubTimer);
    if (!endScrub) endScrub = store.track();
    scrubTimer = setTimeout(() => {
      endScrub();
      endScrub = null;
      store.track(showFrame(frame, ticket));
    }, SCRUB_MS);
  }

  // The animation file as qzrender's reader writes it back, for download.
  async function downloadFile() {
    if (store.state.keys.length === 0) return;
    const response = await fetch('animation.json', { method: 'POST', body: animationText(store) });
    const text = await response.text();
    if (!response.ok) { showMessage(`${response.status} ${text.trim()}`); return; }
    const link = element('a', { href: URL.createObjectURL(new Blob([text], { type: 'application/json' })),
      download: 'animation.json' });
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }

  byId('key-add').addEventListener('click', addKey);
  byId('anim-scrubber').addEventListener('input', scrub);
  byId('anim-download').addEventListener('click', downloadFile);
  store.addEventListener('keys', keysChanged);
  keysChanged();
}

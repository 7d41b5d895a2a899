// Live tiles: the map's full picture coloured in the page. For every tile
// shown, the view instance's scalars are fetched once per view and source
// state (GET /scalars/Z/X/Y.bin, scalar_tile.h on the server), and the
// colorizers compiled to WebAssembly (live_colours.js) colour them into a
// canvas whenever the palette changes: a limit, a colour or a connection
// among the instances downstream of the view instance repaints every tile
// without a request. While the fields hold updates that change only those
// instances (a marker being dragged), the tiles follow them on the next
// animation frame, each value checked against its range first (a value out
// of range or unreadable keeps the last picture).
//
// A tile whose scalars fail to come or to decode, or that needs a scalar
// the server did not have, shows the server's PNG instead; a network the
// module cannot colour (a shader of another library) puts the whole map
// back on the server's tiles, with a note in the panel.

import { byId, element } from './dom.js';
import { splitField, stateQuery, viewSources } from './fields.js';
import { Colorizers } from './live_colours.js';
import { rampOf } from './ramp.js';
import { decodeScalars } from './scalar_tile.js';

const FULL = 512;
const DIM = 0.3; // a highlighted band's other pixels keep this much of their colour
const COMPLETE_AFTER_MS = 100;

// The values and connections of the view instance and of every instance it
// reads: what the scalars depend on.
export function sourceState(scene, { values, links }) {
  const sources = viewSources(links, scene.viewInstance);
  const own = ([field]) => sources.has(splitField(field)[0]);
  return { values: new Map([...values].filter(own)), links: new Map([...links].filter(own)) };
}

export function createLiveTiles(store, mapView, colorizers) {
  const scene = store.scene;
  const L = window.L;
  const tiles = new Set(); // the entries of the tiles on the map
  const session = `${store.session}-scalars`;
  let generation = 0, generationKey = '';
  let painted = '';     // the downstream values and connections the tiles show
  let frame = 0;        // the animation frame asked for, or 0
  let highlight = null; // {instance, band}
  let highlightChanged = false;
  let completion = 0;   // the timer that colours the tiles' hidden parts, or 0
  let on = false;
  const stats = { repaints: 0, lastRepaintMs: 0, lastRepaintAt: 0 }; // for the benchmarks

  const notice = element('p', { id: 'live-notice', class: 'notice', hidden: '' });
  byId('panel').before(notice);

  const sourceQuery = () => stateQuery(sourceState(scene, store.state));

  // The state the tiles show: the fields' (the pending updates over the
  // committed state) while those change only downstream instances, else
  // the committed state's.
  function shownState() {
    const proposal = store.proposal();
    return stateQuery(sourceState(scene, proposal)) === sourceQuery() ? proposal : store.state;
  }

  const Layer = L.GridLayer.extend({
    createTile(coords, done) {
      const tile = element('div', { class: 'live-tile' });
      const entry = { tile, coords, bits: null, known: null, image: null, canvas: null, failed: false, stale: false };
      tile.qzLive = entry;
      tiles.add(entry);
      const z = coords.z - 1;
      const visible = mapView.visibleTiles();
      const query = sourceQuery();
      const key = visible.join(',') + '|' + query;
      if (key !== generationKey) { generationKey = key; generation++; }
      const params = new URLSearchParams({ size: String(FULL), s: session, g: String(generation), in: visible.join(',') });
      entry.url = `scalars/${z}/${coords.x}/${coords.y}.bin?${params}&${query}`;
      mapView.coarseReady().then(() => fetchScalars(entry)).then((ok) => {
        if (!ok) fallBack(entry);
        done(null, tile);
      });
      return tile;
    },
  });
  const layer = new Layer({ tileSize: 2 * 256, zIndex: 2, maxZoom: 80, minNativeZoom: 1, updateWhenZooming: false });
  layer.on('tileunload', ({ tile }) => { if (tile.qzLive) tiles.delete(tile.qzLive); });

  async function fetchScalars(entry) {
    if (!tiles.has(entry)) return true; // Leaflet dropped it meanwhile
    try {
      const response = await fetch(entry.url);
      if (!response.ok) return false;
      const decoded = await decodeScalars(await response.arrayBuffer(), FULL);
      if (!decoded) return false;
      entry.bits = decoded.bits;
      entry.known = decoded.known;
      entry.canvas = element('canvas', { width: String(FULL), height: String(FULL) });
      entry.image = new ImageData(FULL, FULL);
      entry.tile.appendChild(entry.canvas);
      // A value out of range keeps the layout of the last good picture.
      const laidOut = layOut();
      if (laidOut === false && !painted) return false;
      if (!paintTile(entry)) return false;
      if (laidOut === 'new') repaintSoon(); // the other tiles show the state before
      return true;
    } catch (error) {
      return false;
    }
  }

  // That tile only: the server's PNG of it, in the committed state.
  function fallBack(entry) {
    if (!tiles.has(entry)) return; // Leaflet dropped it meanwhile
    entry.failed = true;
    entry.canvas?.remove();
    entry.canvas = null;
    const src = mapView.tileUrl(entry.coords, FULL);
    entry.tile.appendChild(element('img', { src, alt: '', role: 'presentation' }));
  }

  // Lays the shown state's downstream network out in the module: 'same'
  // when it is laid out already, 'new', or false when a value is unreadable
  // or out of range (the last picture stays).
  function layOut() {
    const state = shownState();
    const key = stateQuery(state);
    if (key === painted) return 'same';
    if (colorizers.unsupported(scene, state.links)) return false;
    if (colorizers.layOut(scene, state.values, state.links)) return false;
    painted = key;
    for (const entry of tiles) entry.stale = true; // each shows the state before
    return 'new';
  }

  // The part of a tile the map shows, in its pixels: {x0, y0, x1, y1}, or
  // null when it shows none of it.
  function shownPart(entry) {
    const map = mapView.map.getContainer().getBoundingClientRect();
    const box = entry.tile.getBoundingClientRect();
    if (!box.width || box.right <= map.left || box.left >= map.right || box.bottom <= map.top || box.top >= map.bottom)
      return null;
    const scale = FULL / box.width;
    const clip = (v) => Math.min(FULL, Math.max(0, v));
    return { x0: clip(Math.floor((map.left - box.left) * scale)), y0: clip(Math.floor((map.top - box.top) * scale)),
             x1: clip(Math.ceil((map.right - box.left) * scale)), y1: clip(Math.ceil((map.bottom - box.top) * scale)) };
  }

  // Colours `part` of the tile (the whole tile when null); false when the
  // tile needed a scalar the server did not have. A tile coloured in part
  // stays stale: the rest follows once the repaints pause.
  function paintTile(entry, part = null) {
    if (!entry.bits || entry.failed) return true;
    const whole = { x0: 0, y0: 0, x1: FULL, y1: FULL };
    const area = part ?? whole;
    if (!colorizers.colour(entry.bits, entry.known, entry.image.data, FULL, part)) return false;
    if (highlight) dimOutside(entry, area);
    entry.canvas.getContext('2d').putImageData(entry.image, 0, 0, area.x0, area.y0, area.x1 - area.x0,
      area.y1 - area.y0);
    entry.stale = !(area.x0 === 0 && area.y0 === 0 && area.x1 === FULL && area.y1 === FULL);
    return true;
  }

  // The highlighted band's pixels as they are, the others dimmed.
  function dimOutside(entry, { x0, y0, x1, y1 }) {
    const instance = scene.instances.find((i) => i.name === highlight.instance);
    const ramp = instance && rampOf(instance);
    if (!ramp || ramp.kind !== 'bands') return;
    const values = shownState().values;
    const limit = (k) => (k === 0 ? 0 : Math.fround(Number(values.get(ramp.limits[k - 1]))));
    const band = highlight.band;
    const low = band > 0 ? limit(band - 1) : 0, high = band > 0 ? limit(band) : 0;
    const scalars = new Float32Array(entry.bits.buffer);
    const data = entry.image.data;
    for (let y = y0; y < y1; ++y)
      for (let i = y * FULL + x0; i < y * FULL + x1; ++i) {
        const v = scalars[i];
        const inside = band === 0 ? v === 0 : v > low && v <= high && !(band === 1 && v === 0);
        if (inside) continue;
        data[4 * i] *= DIM;
        data[4 * i + 1] *= DIM;
        data[4 * i + 2] *= DIM;
      }
  }

  // The parts of the tiles the map does not show, once the repaints pause
  // (a drag colours only what is shown).
  function completeSoon() {
    clearTimeout(completion);
    completion = 0;
    if (![...tiles].some((entry) => entry.stale)) return;
    completion = setTimeout(() => {
      completion = 0;
      for (const entry of tiles) if (entry.stale && !paintTile(entry)) fallBack(entry);
    }, COMPLETE_AFTER_MS);
  }

  // Every tile again, on the next animation frame; a repaint asked for
  // while one is waiting is the same repaint (the latest state is painted).
  function repaintSoon() {
    if (!on || frame || !colorizers) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      repaint();
    });
  }

  // Only when the shown state differs from the painted one (or the
  // highlight changed).
  function repaint() {
    const started = performance.now();
    const state = shownState();
    const reason = colorizers.unsupported(scene, state.links);
    if (reason) {
      setLive(false, reason);
      return;
    }
    const laidOut = layOut();
    if (!laidOut) return;
    if (highlightChanged) for (const entry of tiles) entry.stale = true;
    highlightChanged = false;
    // What the map shows of every tile whose picture is not the state's.
    let painted = 0;
    for (const entry of tiles) {
      if (!entry.stale || !entry.bits || entry.failed) continue;
      const part = shownPart(entry);
      if (!part) continue;
      if (!paintTile(entry, part)) fallBack(entry);
      ++painted;
    }
    completeSoon();
    if (!painted) return;
    stats.repaints++;
    stats.lastRepaintAt = performance.now();
    stats.lastRepaintMs = stats.lastRepaintAt - started;
    document.body.dataset.repaints = String(stats.repaints);
  }

  function setLive(wanted, reason = '') {
    notice.hidden = wanted || !reason;
    notice.textContent = reason ? `Server tiles: ${reason}.` : '';
    if (wanted === on) return;
    on = wanted;
    painted = '';
    mapView.useLive(wanted ? layer : null);
  }

  store.addEventListener('pending', repaintSoon);
  // A move shows parts of tiles that a drag left stale.
  mapView.map.on('move', () => { if ([...tiles].some((entry) => entry.stale)) repaintSoon(); });
  store.addEventListener('state', () => {
    if (!colorizers) return;
    const reason = colorizers.unsupported(scene, shownState().links);
    if (reason) { setLive(false, reason); return; }
    if (!on) { setLive(true); return; }
    // A new source state needs new scalars; anything else is a repaint.
    if (layer.sourceQuery === sourceQuery()) { repaintSoon(); return; }
    layer.sourceQuery = sourceQuery();
    painted = '';
    layer.redraw();
  });
  store.addEventListener('highlight', ({ detail }) => {
    const next = detail && detail.band !== null && detail.band !== undefined ? detail : null;
    if (JSON.stringify(next) === JSON.stringify(highlight)) return;
    highlight = next;
    highlightChanged = true;
    repaintSoon();
  });

  return {
    layer, tiles, stats, colorizers,
    get on() { return on; },
    // The state query of what the tiles show (for the tests).
    get painted() { return painted; },
    start() {
      const reason = colorizers ? colorizers.unsupported(scene, shownState().links)
        : 'the colorizers\' WebAssembly module did not load';
      layer.sourceQuery = sourceQuery();
      setLive(!reason, reason);
    },
    // Every tile of the screen has its scalars (or fell back) and shows the
    // state of the fields.
    loaded() { return !layer.isLoading() && !frame && !completion; },
  };
}

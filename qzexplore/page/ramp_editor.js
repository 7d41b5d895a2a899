// The ramp editors, docked under the map: for every colour instance with a
// scalar `value` and a ramp, a gradient strip as wide as the map over the
// value axis 0..1 (linear or log), drawn with the tiles' colour encoding;
// beneath it the histogram of the values its source gives over the current
// view (histogramFor), with the ramp's limits drawn through both; beneath
// them a handle for every limit (its marker to drag or nudge with the arrow
// keys, its colour stop beside it) and one for color0, spread so that no two
// handles hide each other however close their limits lie, each joined to
// its place on the axis by a line; and Fit to view. Every change is an
// ordinary update proposed to the store, checked and rendered as typing is;
// a drag is one step of undo (undo.js). The strip, lines and handles show
// the fields' values (the pending updates included); the histogram the
// committed state's, over the map's view. The pointer over the strip or the
// histogram tells the page which band it is over (the store's `highlight`
// event). The log-axis switch is the store's once the user sets it, so it
// outlives a whole state; until then the axis is chosen from each histogram
// (logarithmic where the values crowd near 0).

import { colourToHex, hexToLinear, linearToSrgb } from './colour.js';
import { byId, element } from './dom.js';
import { stateQuery } from './fields.js';
import {
  bandAt, colourOf, crowdsNearZero, fitLimits, rampColours, rampOf, scalarOf, shortText, spreadHandles, toPosition,
  toValue,
} from './ramp.js';

const MIN_WIDTH = 640;
const STRIP_HEIGHT = 28;
const HISTOGRAM_HEIGHT = 96;
const LEADER_HEIGHT = 14;
const HANDLE_SPACING = 24; // handles are 20 pixels wide: never closer than this, centre to centre
const BINS = 4096; // the most the server gives: on the log axis its first bin still ends at a tenth of the strip
const HISTOGRAM_FRACTION = 0.5;
const NUDGE_PIXELS = 1, SHIFT_NUDGE_PIXELS = 10; // arrow keys move a limit by strip pixels

// The histogram of `query` (a /histogram request's parameters), or null.
async function histogramFor(query) {
  try {
    const response = await fetch(`histogram?${query}`);
    return response.ok ? await response.json() : null;
  } catch (error) {
    return null; // drawn as none; the next change asks again
  }
}

export function createRampEditors(store, mapView, undo) {
  const editors = [];
  const dock = byId('ramp-editors');
  const shownValues = () => store.proposal().values;
  const isLog = (editor) => store.state.log.get(editor.instance.name) ?? editor.autoLog;
  const fieldKey = (field) => field.replace(/\W/g, '_');

  function create(instance) {
    if (instance.result !== 'color') return;
    const input = instance.parameters.find((p) => p.name === 'value' && p.type === 'scalar');
    const ramp = rampOf(instance);
    if (!input || !ramp) return;
    const editor = { instance, ramp, histogram: null, histogramKey: '', asked: '', autoLog: true, width: MIN_WIDTH,
      selected: null, band: null };
    const box = element('div', { class: 'ramp-editor', id: `ramp-${instance.name}` });
    editor.logSwitch = element('input', { type: 'checkbox', id: `ramp-${instance.name}-log` });
    editor.logSwitch.addEventListener('change', () => store.setLog(instance.name, editor.logSwitch.checked));
    editor.logNote = element('span', { class: 'ramp-auto' });
    const scale = element('label', { class: 'ramp-scale', title: 'a logarithmic axis over 1e-4..1' },
      [editor.logSwitch, document.createTextNode(' log axis'), editor.logNote]);
    editor.shares = element('span', { class: 'ramp-shares' });
    const head = element('div', { class: 'ramp-head' }, [element('strong', { text: instance.name }), scale]);
    if (ramp.kind === 'bands') {
      const shares = element('input', { type: 'text', class: 'ramp-fit-shares', id: `ramp-${instance.name}-shares`,
        placeholder: 'equal shares', title: 'shares of the escaping pixels per band, e.g. 1 1 2 4 8' });
      const fit = element('button', { type: 'button', id: `ramp-${instance.name}-fit`, text: 'Fit to view' });
      fit.addEventListener('click', () => store.track(fitToView(editor, shares.value)));
      head.append(fit, shares);
    }
    head.append(editor.shares);
    editor.bar = element('canvas', { class: 'ramp-bar', height: String(STRIP_HEIGHT) });
    editor.histogramCanvas = element('canvas', { class: 'ramp-histogram', height: String(HISTOGRAM_HEIGHT) });
    editor.leaders = element('canvas', { class: 'ramp-leaders', height: String(LEADER_HEIGHT) });
    editor.handles = element('div', { class: 'ramp-handles' });
    box.append(head, editor.bar, editor.histogramCanvas, editor.leaders, editor.handles);
    for (const canvas of [editor.bar, editor.histogramCanvas]) {
      canvas.addEventListener('pointermove', (event) => hover(editor, event));
      canvas.addEventListener('pointerleave', () => setBand(editor, null));
    }
    makeHandles(editor);
    dock.appendChild(box);
    editor.box = box;
    editors.push(editor);
  }

  function draw(editor) {
    const values = shownValues();
    editor.logSwitch.checked = isLog(editor);
    editor.logNote.textContent = store.state.log.has(editor.instance.name) ? '' : ' (auto)';
    const anchors = anchorPositions(editor, values);
    drawBar(editor, values);
    drawHistogram(editor);
    placeHandles(editor, values, anchors);
  }

  // Limit k's place on the strip, in pixels.
  const limitX = (editor, values, k) =>
    toPosition(scalarOf(values.get(editor.ramp.limits[k])), isLog(editor)) * editor.width;

  // Where each handle belongs on the strip, in pixels: color0's at 0, each
  // limit's (and its colour's) at the limit; a two-colour ramp's zero,
  // start and end colours at 0, a little above 0 and 1.
  function anchorPositions(editor, values) {
    if (editor.ramp.kind === 'two') return [0, 0.06, 1].map((p) => p * editor.width);
    return [0, ...editor.ramp.limits.map((_, k) => limitX(editor, values, k))];
  }

  // The band between two limits on the strip, in pixels; k as bandAt gives it.
  function bandSpan(editor, values, k) {
    if (editor.ramp.kind === 'two') return [0, editor.width];
    return [k > 1 ? limitX(editor, values, k - 2) : 0, limitX(editor, values, k - 1)];
  }

  // The limits as lines across a canvas, the selected one over the others.
  function drawLimits(editor, context, values, height) {
    if (editor.ramp.kind !== 'bands') return;
    const order = editor.ramp.limits.map((_, k) => k).filter((k) => k !== editor.selected);
    if (editor.selected !== null) order.push(editor.selected);
    for (const k of order) {
      const x = Math.round(limitX(editor, values, k));
      const selected = k === editor.selected;
      context.fillStyle = selected ? '#d11' : 'rgba(0, 0, 0, 0.55)';
      context.fillRect(Math.min(x, editor.width - 1) - (selected ? 1 : 0), 0, selected ? 2 : 1, height);
    }
  }

  function drawBandHighlight(editor, context, values, height) {
    if (!editor.band) return;
    const [from, to] = bandSpan(editor, values, editor.band);
    context.strokeStyle = '#fff';
    context.lineWidth = 2;
    context.strokeRect(from + 1, 1, Math.max(0, to - from - 2), height - 2);
    context.strokeStyle = '#000';
    context.lineWidth = 1;
    context.strokeRect(from + 0.5, 0.5, Math.max(0, to - from - 1), height - 1);
  }

  function drawBar(editor, values) {
    const { width } = editor;
    const context = editor.bar.getContext('2d');
    // Kept between draws: a drag draws the strip on every move.
    if (editor.image?.width !== width) editor.image = context.createImageData(width, STRIP_HEIGHT);
    const image = editor.image;
    const colourAt = rampColours(editor.ramp, values);
    const row = new Uint8ClampedArray(4 * width);
    for (let x = 0; x < width; ++x) {
      const colour = colourAt(toValue((x + 0.5) / width, isLog(editor)));
      const at = 4 * x;
      if (!colour) { row.set([128, 128, 128, 255], at); continue; }
      for (let c = 0; c < 3; ++c) row[at + c] = Math.round(linearToSrgb(colour[c]) * 255);
      row[at + 3] = 255;
    }
    for (let y = 0; y < STRIP_HEIGHT; ++y) image.data.set(row, 4 * width * y);
    context.putImageData(image, 0, 0);
    drawLimits(editor, context, values, STRIP_HEIGHT);
    drawBandHighlight(editor, context, values, STRIP_HEIGHT);
  }

  // The handles are made once and only moved, so that a drag or an open
  // colour picker survives the redraws its own updates bring.
  function makeHandles(editor) {
    const { ramp } = editor;
    editor.markerElements = [];
    editor.handleElements = ramp.colours.map((field, i) => {
      const k = ramp.kind === 'bands' ? i - 1 : -1; // the limit the handle moves, or -1
      const handle = element('div', { class: 'ramp-handle' });
      if (k >= 0) {
        const limit = ramp.limits[k];
        const marker = element('div', { class: 'ramp-marker', id: `ramp-marker-${fieldKey(limit)}`, title: limit,
          tabindex: '0', role: 'slider', 'aria-label': limit, 'aria-valuemin': '0', 'aria-valuemax': '1' });
        marker.addEventListener('pointerdown', (event) => dragMarker(editor, k, marker, event));
        marker.addEventListener('focus', () => select(editor, k));
        marker.addEventListener('keydown', (event) => nudge(editor, k, event));
        editor.markerElements.push(marker);
        handle.appendChild(marker);
      } else {
        handle.appendChild(element('div', { class: 'ramp-marker-space' }));
      }
      const stop = element('input', { type: 'color', class: 'ramp-stop', id: `ramp-stop-${fieldKey(field)}`,
        title: field });
      stop.addEventListener('input', () => {
        const [r, g, b] = hexToLinear(stop.value);
        const alpha = colourOf(shownValues().get(field))[3] ?? 1;
        store.propose(new Map([[field, { value: `${r} ${g} ${b} ${alpha}` }]]), 'ramp');
      });
      if (k >= 0) {
        stop.addEventListener('focus', () => select(editor, k));
        stop.addEventListener('keydown', (event) => nudge(editor, k, event));
      }
      handle.appendChild(stop);
      editor.handles.appendChild(handle);
      return { handle, stop, field, k };
    });
  }

  function placeHandles(editor, values, anchors) {
    const centres = spreadHandles(anchors, editor.width, HANDLE_SPACING);
    editor.handleElements.forEach(({ handle, stop, field, k }, i) => {
      handle.style.left = `${centres[i]}px`;
      handle.classList.toggle('selected', k >= 0 && k === editor.selected);
      if (document.activeElement !== stop) stop.value = colourToHex(values.get(field) ?? '0 0 0 1');
    });
    editor.markerElements.forEach((marker, k) =>
      marker.setAttribute('aria-valuenow', values.get(editor.ramp.limits[k])));
    // Each handle joined to its place on the axis.
    const context = editor.leaders.getContext('2d');
    context.clearRect(0, 0, editor.width, LEADER_HEIGHT);
    context.lineWidth = 1;
    editor.handleElements.forEach(({ k }, i) => {
      context.strokeStyle = k >= 0 && k === editor.selected ? '#d11' : '#666';
      context.beginPath();
      context.moveTo(Math.min(anchors[i], editor.width - 0.5), 0);
      context.lineTo(centres[i], LEADER_HEIGHT);
      context.stroke();
    });
  }

  function select(editor, k) {
    if (editor.selected === k) return;
    editor.selected = k;
    draw(editor);
  }

  // The values limit k may take: between its neighbours, within 0..1.
  function limitRange(editor, k, values) {
    const limits = editor.ramp.limits;
    return [k > 0 ? scalarOf(values.get(limits[k - 1])) : 0,
      k + 1 < limits.length ? scalarOf(values.get(limits[k + 1])) : 1];
  }

  // Limit k moved to `position` on the axis, kept between its neighbours.
  function proposeLimit(editor, k, position, [low, high]) {
    const value = toValue(Math.min(1, Math.max(0, position)), isLog(editor));
    const text = shortText(Math.min(high, Math.max(low, value)));
    if (text === shownValues().get(editor.ramp.limits[k])) return;
    store.propose(new Map([[editor.ramp.limits[k], { value: text }]]), 'ramp');
  }

  // A drag moves the limit by as much as the pointer moves along the strip
  // (the handle may sit beside its place), and is one step of undo.
  function dragMarker(editor, k, marker, event) {
    event.preventDefault();
    marker.focus();
    select(editor, k);
    marker.setPointerCapture(event.pointerId);
    const values = shownValues();
    const range = limitRange(editor, k, values);
    const start = toPosition(scalarOf(values.get(editor.ramp.limits[k])), isLog(editor));
    const startX = event.clientX;
    undo.begin();
    const move = (e) => proposeLimit(editor, k, start + (e.clientX - startX) / editor.width, range);
    const end = () => {
      marker.removeEventListener('pointermove', move);
      marker.removeEventListener('pointerup', end);
      marker.removeEventListener('pointercancel', end);
      undo.end();
    };
    marker.addEventListener('pointermove', move);
    marker.addEventListener('pointerup', end);
    marker.addEventListener('pointercancel', end);
  }

  // The arrow keys move the selected limit by a pixel of the strip, Shift by ten.
  function nudge(editor, k, event) {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    const values = shownValues();
    const pixels = (event.shiftKey ? SHIFT_NUDGE_PIXELS : NUDGE_PIXELS) * (event.key === 'ArrowRight' ? 1 : -1);
    const position = toPosition(scalarOf(values.get(editor.ramp.limits[k])), isLog(editor));
    proposeLimit(editor, k, position + pixels / editor.width, limitRange(editor, k, values));
  }

  // The band under the pointer, for the map to show.
  function hover(editor, event) {
    const x = event.clientX - editor.bar.getBoundingClientRect().left;
    const value = toValue(Math.min(1, Math.max(0, (x + 0.5) / editor.width)), isLog(editor));
    setBand(editor, bandAt(editor.ramp, shownValues(), value) || null);
  }

  function setBand(editor, band) {
    if (editor.band === band) return;
    editor.band = band;
    store.emit('highlight', { instance: editor.instance.name, band });
    drawBar(editor, shownValues());
    drawHistogram(editor);
  }

  function drawHistogram(editor) {
    const { width } = editor;
    const canvas = editor.histogramCanvas;
    const context = canvas.getContext('2d');
    context.clearRect(0, 0, width, HISTOGRAM_HEIGHT);
    const h = editor.histogram;
    const values = shownValues();
    if (h) {
      const heights = columnHeights(editor, h);
      context.fillStyle = '#555';
      for (let x = 0; x < width; ++x) context.fillRect(x, HISTOGRAM_HEIGHT - heights[x], 1, heights[x]);
      const percent = (n) => `${(100 * n / h.pixels).toFixed(n && n / h.pixels < 0.001 ? 3 : 1)}%`;
      editor.shares.textContent = `exactly 0 (inside): ${percent(h.zero)} · outside 0..1: ${percent(h.outside)}`;
    } else {
      editor.shares.textContent = '';
    }
    drawLimits(editor, context, values, HISTOGRAM_HEIGHT);
    drawBandHighlight(editor, context, values, HISTOGRAM_HEIGHT);
  }

  // The histogram's bars, one a column of the strip: each bin's count
  // spread over the columns its span covers on the axis, on a square-root
  // scale so that a band's few pixels still show. Kept while the histogram,
  // the width and the axis stay, as they do through a drag.
  function columnHeights(editor, h) {
    const { width } = editor, log = isLog(editor);
    const kept = editor.columns;
    if (kept?.histogram === h && kept.width === width && kept.log === log) return kept.heights;
    const columns = new Float64Array(width);
    h.bins.forEach((count, i) => {
      if (!count) return;
      const from = toPosition(i / h.bins.length, log) * width;
      const to = toPosition((i + 1) / h.bins.length, log) * width;
      const first = Math.floor(from), last = Math.max(first, Math.ceil(to) - 1);
      for (let x = first; x <= last && x < width; ++x) columns[x] += count / (last - first + 1);
    });
    let peak = 1;
    for (const c of columns) peak = Math.max(peak, c);
    const heights = columns.map((c) => Math.sqrt(c / peak) * HISTOGRAM_HEIGHT);
    editor.columns = { histogram: h, width, log, heights };
    return heights;
  }

  // The histogram request of the committed state over the map's view; ''
  // when the ramp's value is not connected.
  function histogramQuery(editor) {
    const state = store.state;
    const own = editor.instance.name + '.';
    const source = state.links.get(own + 'value');
    if (!source) return '';
    const [width, height] = mapView.size();
    // The ramp's own parameters do not change its source's values.
    const values = new Map([...state.values].filter(([field]) => !field.startsWith(own)));
    const links = new Map([...state.links].filter(([field]) => !field.startsWith(own) || field === own + 'value'));
    return `source=${encodeURIComponent(source)}&view=${mapView.rectangle().join(',')}&width=${width}` +
      `&height=${height}&fraction=${HISTOGRAM_FRACTION}&bins=${BINS}&${stateQuery({ values, links })}`;
  }

  // The map's full tiles first: a histogram renders the view's source once
  // more and would take the cores from the tiles the user is waiting for.
  // Never longer than a few seconds, should a tile not come. Asked a task
  // later, as the map's layers ask for the tiles of a move after the page
  // hears of it.
  async function mapLoaded() {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const full = mapView.layers[1];
    if (!full.isLoading()) return;
    await new Promise((resolve) => {
      full.once('load', resolve);
      setTimeout(resolve, 3000);
    });
  }

  // The histogram of the current view and state. An answer is kept only
  // while the page still shows the view and state it was asked for.
  async function refreshHistogram(editor) {
    const query = histogramQuery(editor);
    if (query === editor.asked) return;
    editor.asked = query;
    editor.histogram = null;
    editor.histogramKey = '';
    if (!query) { drawHistogram(editor); return; }
    await mapLoaded();
    if (editor.asked !== query) return; // a newer view came meanwhile
    // From the scalars the page holds when it colours the map itself, else the server's.
    const histogram = (await mapView.liveScalars?.histogram(store.state.links.get(`${editor.instance.name}.value`), BINS))
      ?? (await histogramFor(query));
    if (editor.asked !== query || histogramQuery(editor) !== query) return; // the page left that view or state
    editor.histogram = histogram;
    editor.histogramKey = query;
    if (histogram) editor.autoLog = crowdsNearZero(histogram);
    draw(editor);
    // Counted for the benchmark, which waits for a view's histogram.
    document.body.dataset.histograms = String(Number(document.body.dataset.histograms ?? 0) + 1);
  }

  // Fits the limits to the histogram of the view shown when Fit was
  // pressed; dropped when the view or the state changes before it comes, or
  // when a limit was changed meanwhile (the newer change stands).
  async function fitToView(editor, sharesText) {
    const query = histogramQuery(editor);
    if (!query) return;
    const limitsNow = () => editor.ramp.limits.map((field) => shownValues().get(field)).join(' ');
    const limitsAsked = limitsNow();
    if (editor.histogramKey !== query) {
      editor.asked = '';
      await refreshHistogram(editor);
    }
    if (editor.histogramKey !== query || histogramQuery(editor) !== query || !editor.histogram) return;
    if (limitsNow() !== limitsAsked) return;
    const limits = fitLimits(editor.histogram, editor.ramp.limits.length, sharesText);
    store.propose(new Map(editor.ramp.limits.map((field, k) => [field, { value: limits[k] }])), 'ramp');
  }

  // The strips are as wide as the dock, which is as wide as the map (or
  // 640 pixels, where the map is narrower); the map is told when the dock
  // takes height from it.
  function fitToDock() {
    const width = Math.max(MIN_WIDTH, Math.floor(dock.clientWidth));
    for (const editor of editors) {
      if (editor.width === width && editor.bar.width === width) continue;
      editor.width = width;
      for (const canvas of [editor.bar, editor.histogramCanvas, editor.leaders]) canvas.width = width;
      draw(editor);
    }
  }

  for (const instance of store.scene.instances) create(instance);
  byId('ramp-dock').hidden = false;
  fitToDock();
  new ResizeObserver(fitToDock).observe(dock);
  // Only for a real change: Leaflet forgets the map's exact centre (an
  // address's) whenever it is told, and gives one rounded to pixels.
  new ResizeObserver(() => {
    const area = byId('map-area'), size = mapView.map.getSize();
    if (area.clientWidth !== size.x || area.clientHeight !== size.y) mapView.map.invalidateSize({ animate: false });
  }).observe(byId('map-area'));

  const redrawAll = () => { for (const editor of editors) draw(editor); };
  const refreshAll = () => { for (const editor of editors) store.track(refreshHistogram(editor)); };
  store.addEventListener('pending', redrawAll);
  store.addEventListener('state', () => {
    redrawAll();
    refreshAll();
  });
  store.addEventListener('view', refreshAll);
  store.addEventListener('palette', ({ detail }) => {
    for (const editor of editors.filter((e) => e.instance.name === detail.instance)) draw(editor);
  });

  return { editors, refreshAll };
}

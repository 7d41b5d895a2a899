// The ramp editor: for every colour instance with a scalar `value` and a
// ramp, a gradient bar over the value axis 0..1 (linear or log), drawn with
// the tiles' colour encoding, the histogram of the values its source gives
// over the current view (GET /histogram), a marker for every limit to drag,
// colour stops that open the colour picker, and Fit to view. Every change is
// an ordinary update proposed to the store, checked and rendered as typing
// is. The bar, markers and stops show the fields' values (the pending
// updates included); the histogram the committed state's, over the map's
// view. The log-axis switch is the store's, so it outlives the panel.

import { colourToHex, hexToLinear, linearToSrgb } from './colour.js';
import { element } from './dom.js';
import { stateQuery } from './fields.js';
import { colourOf, fitLimits, rampColour, rampOf, scalarOf, shortText, toPosition, toValue } from './ramp.js';

const BAR_WIDTH = 320;
const BINS = 1024; // a power of two: bin edges are short decimals
const HISTOGRAM_FRACTION = 0.5;

export function createRampEditors(store, mapView) {
  const editors = [];
  const shownValues = () => store.proposal().values;
  const isLog = (editor) => Boolean(store.state.log.get(editor.instance.name));

  function attach(instance, fieldset) {
    if (instance.result !== 'color') return;
    const input = instance.parameters.find((p) => p.name === 'value' && p.type === 'scalar');
    const ramp = rampOf(instance);
    if (!input || !ramp) return;
    const editor = { instance, ramp, histogram: null, histogramKey: '', asked: '' };
    const box = element('div', { class: 'ramp-editor', id: `ramp-${instance.name}` });
    const scale = element('label', { class: 'ramp-scale', text: ' log axis' });
    editor.logSwitch = element('input', { type: 'checkbox', id: `ramp-${instance.name}-log` });
    editor.logSwitch.checked = isLog(editor);
    scale.prepend(editor.logSwitch);
    editor.logSwitch.addEventListener('change', () => store.setLog(instance.name, editor.logSwitch.checked));
    editor.bar = element('canvas', { class: 'ramp-bar', width: String(BAR_WIDTH), height: '22' });
    editor.markers = element('div', { class: 'ramp-markers' });
    editor.stops = element('div', { class: 'ramp-stops' });
    editor.histogramCanvas = element('canvas', { class: 'ramp-histogram', width: String(BAR_WIDTH), height: '56' });
    editor.shares = element('div', { class: 'ramp-shares' });
    box.append(scale, editor.bar, editor.markers, editor.histogramCanvas, editor.shares, editor.stops);
    if (ramp.kind === 'bands') {
      const shares = element('input', { type: 'text', class: 'ramp-fit-shares', id: `ramp-${instance.name}-shares`,
        placeholder: 'equal shares', title: 'shares of the escaping pixels per band, e.g. 1 1 2 4 8' });
      const fit = element('button', { type: 'button', id: `ramp-${instance.name}-fit`, text: 'Fit to view' });
      fit.addEventListener('click', () => store.track(fitToView(editor, shares.value)));
      box.append(element('div', { class: 'ramp-fit' }, [fit, shares]));
    }
    makeMarkers(editor);
    makeStops(editor);
    fieldset.appendChild(box);
    editor.box = box;
    // The editors of a panel built before are gone with it.
    editors.splice(0, editors.length, ...editors.filter((e) => e.box.isConnected), editor);
    draw(editor);
  }

  function draw(editor) {
    const values = shownValues();
    drawBar(editor, values);
    placeMarkers(editor, values);
    placeStops(editor, values);
    drawHistogram(editor);
  }

  function drawBar(editor, values) {
    const context = editor.bar.getContext('2d');
    const image = context.createImageData(BAR_WIDTH, 1);
    for (let x = 0; x < BAR_WIDTH; ++x) {
      const colour = rampColour(editor.ramp, values, toValue((x + 0.5) / BAR_WIDTH, isLog(editor)));
      const at = 4 * x;
      if (!colour) { image.data.set([128, 128, 128, 255], at); continue; }
      for (let c = 0; c < 3; ++c) image.data[at + c] = Math.round(linearToSrgb(colour[c]) * 255);
      image.data[at + 3] = 255;
    }
    for (let y = 0; y < editor.bar.height; ++y) context.putImageData(image, 0, y);
  }

  // The markers and stops are made once and only moved, so that a drag or
  // an open colour picker survives the redraws its own updates bring.
  function makeMarkers(editor) {
    if (editor.ramp.kind !== 'bands') return;
    editor.markerElements = editor.ramp.limits.map((field, k) => {
      const marker = element('div', { class: 'ramp-marker', id: `ramp-marker-${field.replace(/\W/g, '_')}`,
        title: field });
      marker.addEventListener('pointerdown', (event) => dragMarker(editor, k, marker, event));
      editor.markers.appendChild(marker);
      return marker;
    });
  }

  function placeMarkers(editor, values) {
    (editor.markerElements ?? []).forEach((marker, k) => {
      marker.style.left = `${toPosition(scalarOf(values.get(editor.ramp.limits[k])), isLog(editor)) * BAR_WIDTH}px`;
    });
  }

  // A drag keeps the limits ascending and within 0..1.
  function dragMarker(editor, k, marker, event) {
    event.preventDefault();
    marker.setPointerCapture(event.pointerId);
    const limits = editor.ramp.limits;
    const values = shownValues();
    const low = k > 0 ? scalarOf(values.get(limits[k - 1])) : 0;
    const high = k + 1 < limits.length ? scalarOf(values.get(limits[k + 1])) : 1;
    const move = (e) => {
      const left = editor.markers.getBoundingClientRect().left;
      const position = Math.min(1, Math.max(0, (e.clientX - left) / BAR_WIDTH));
      const text = shortText(Math.min(high, Math.max(low, toValue(position, isLog(editor)))));
      store.propose(new Map([[limits[k], { value: text }]]), 'ramp');
    };
    const end = () => {
      marker.removeEventListener('pointermove', move);
      marker.removeEventListener('pointerup', end);
      marker.removeEventListener('pointercancel', end);
    };
    marker.addEventListener('pointermove', move);
    marker.addEventListener('pointerup', end);
    marker.addEventListener('pointercancel', end);
  }

  // Colour stops: each a colour picker at its place on the axis (a band's
  // upper colour at its limit); the two-colour ramp's zero, start and end.
  function makeStops(editor) {
    editor.stopElements = editor.ramp.colours.map((field) => {
      const stop = element('input', { type: 'color', class: 'ramp-stop', id: `ramp-stop-${field.replace(/\W/g, '_')}`,
        title: field });
      stop.addEventListener('input', () => {
        const [r, g, b] = hexToLinear(stop.value);
        const alpha = colourOf(shownValues().get(field))[3] ?? 1;
        store.propose(new Map([[field, { value: `${r} ${g} ${b} ${alpha}` }]]), 'ramp');
      });
      editor.stops.appendChild(stop);
      return stop;
    });
  }

  function placeStops(editor, values) {
    editor.stopElements.forEach((stop, k) => {
      const field = editor.ramp.colours[k];
      let position;
      if (editor.ramp.kind === 'two') position = [0, 0.06, 1][k];
      else position = k === 0 ? 0 : toPosition(scalarOf(values.get(editor.ramp.limits[k - 1])), isLog(editor));
      stop.style.left = `${position * BAR_WIDTH}px`;
      if (document.activeElement !== stop) stop.value = colourToHex(values.get(field) ?? '0 0 0 1');
    });
  }

  function drawHistogram(editor) {
    const canvas = editor.histogramCanvas;
    const context = canvas.getContext('2d');
    context.clearRect(0, 0, canvas.width, canvas.height);
    const h = editor.histogram;
    if (!h) { editor.shares.textContent = ''; return; }
    // Each bin's count spread over the columns its span covers on the axis.
    const columns = new Float64Array(BAR_WIDTH);
    h.bins.forEach((count, i) => {
      if (!count) return;
      const from = toPosition(i / h.bins.length, isLog(editor)) * BAR_WIDTH;
      const to = toPosition((i + 1) / h.bins.length, isLog(editor)) * BAR_WIDTH;
      const first = Math.floor(from), last = Math.max(first, Math.ceil(to) - 1);
      for (let x = first; x <= last && x < BAR_WIDTH; ++x) columns[x] += count / (last - first + 1);
    });
    const peak = Math.max(...columns, 1);
    context.fillStyle = '#555';
    for (let x = 0; x < BAR_WIDTH; ++x) {
      // A square-root scale, so that a band's few pixels still show.
      const height = Math.sqrt(columns[x] / peak) * canvas.height;
      context.fillRect(x, canvas.height - height, 1, height);
    }
    const percent = (n) => `${(100 * n / h.pixels).toFixed(n && n / h.pixels < 0.001 ? 3 : 1)}%`;
    editor.shares.textContent = `exactly 0 (inside): ${percent(h.zero)} · outside 0..1: ${percent(h.outside)}`;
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
    let histogram = await mapView.liveScalars?.histogram(store.state.links.get(`${editor.instance.name}.value`), BINS);
    try {
      if (!histogram) {
        const response = await fetch(`histogram?${query}`);
        if (response.ok) histogram = await response.json();
      }
    } catch (error) {
      // Drawn as none; the next change asks again.
    }
    if (editor.asked !== query || histogramQuery(editor) !== query) return; // the page left that view or state
    editor.histogram = histogram;
    editor.histogramKey = query;
    drawHistogram(editor);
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

  const redrawAll = () => { for (const editor of editors) draw(editor); };
  const refreshAll = () => { for (const editor of editors) store.track(refreshHistogram(editor)); };
  store.addEventListener('pending', redrawAll);
  store.addEventListener('state', ({ detail }) => {
    redrawAll();
    refreshAll();
  });
  store.addEventListener('view', refreshAll);
  store.addEventListener('palette', ({ detail }) => {
    for (const editor of editors.filter((e) => e.instance.name === detail.instance)) {
      editor.logSwitch.checked = isLog(editor);
      draw(editor);
    }
  });

  return { attach, editors, refreshAll };
}

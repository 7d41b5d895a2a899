// The ramp editor: for every colour instance whose scalar `value` is
// connected, a gradient bar over the value axis 0..1 (linear or log), drawn
// with the tiles' colour encoding (linear colour through the sRGB curve, as
// the PNG tiles hold it), the histogram of the values its source gives over
// the current view (GET /histogram), a marker for every limit to drag,
// colour stops that open the colour picker, and Fit to view. Every change is
// an ordinary parameter value, proposed as typing proposes it (explore.js:
// schedule), so it is checked, rendered, and written to the scene text and
// the address like any other.
'use strict';

const qzRampEditor = (() => {
  const BAR_WIDTH = 320;
  const BINS = 1024;          // a power of two: bin edges are short decimals
  const HISTOGRAM_FRACTION = 0.5;
  const LOG_FLOOR = 1e-4;     // the log axis spans 1e-4..1
  const editors = [];

  // The axis: value <-> position in 0..1 across the bar.
  function toPosition(value, log) {
    if (!log) return value;
    return value <= LOG_FLOOR ? 0 : (Math.log10(value) - Math.log10(LOG_FLOOR)) / -Math.log10(LOG_FLOOR);
  }
  function toValue(position, log) {
    if (!log) return position;
    return position <= 0 ? 0 : 10 ** (Math.log10(LOG_FLOOR) * (1 - position));
  }

  function colourOf(text) { return (text ?? '0 0 0 1').trim().split(/\s+/).map(Number); }
  function scalarOf(text) { return Number(text ?? 0); }

  // The shortest text of a number that reads back to the same scalar.
  function shortText(value) {
    const scalar = Math.fround(value);
    for (let digits = 1; digits <= 9; ++digits) {
      const text = String(Number(scalar.toPrecision(digits)));
      if (Math.fround(Number(text)) === scalar) return text;
    }
    return String(scalar);
  }

  // The ramp's parameters by their roles: limit1..limitK with colours
  // color0..colorK, or a two-colour ramp's zeroColor, startColor, endColor.
  function rampOf(instance) {
    const names = new Set(instance.parameters.map((p) => p.name));
    const limits = [];
    for (let k = 1; names.has(`limit${k}`); ++k) limits.push(`${instance.name}.limit${k}`);
    if (limits.length > 0)
      return { kind: 'bands', limits, colours: [0, ...limits.keys()].map((k, i) => `${instance.name}.color${i}`) };
    if (names.has('startColor') && names.has('endColor'))
      return { kind: 'two', colours: ['zeroColor', 'startColor', 'endColor'].map((n) => `${instance.name}.${n}`) };
    return null;
  }

  // The colour the ramp gives `value`, as the colorizers compute it.
  function rampColour(editor, value) {
    const values = page.values;
    if (editor.ramp.kind === 'two') {
      const [zero, startC, endC] = editor.ramp.colours.map((f) => colourOf(values.get(f)));
      if (value === 0) return zero;
      return startC.map((c, i) => c + (endC[i] - c) * value);
    }
    const colours = editor.ramp.colours.map((f) => colourOf(values.get(f)));
    if (value === 0) return colours[0];
    let lower = 0;
    for (let k = 0; k < editor.ramp.limits.length; ++k) {
      const limit = scalarOf(values.get(editor.ramp.limits[k]));
      if (limit >= value) {
        const t = limit > lower ? (value - lower) / (limit - lower) : 1;
        return colours[k].map((c, i) => c + (colours[k + 1][i] - c) * t);
      }
      lower = limit;
    }
    return null; // past the last limit: no band
  }

  function attach(instance, fieldset) {
    if (instance.result !== 'color') return;
    const input = instance.parameters.find((p) => p.name === 'value' && p.type === 'scalar');
    const ramp = rampOf(instance);
    if (!input || !ramp) return;
    const editor = { instance, ramp, log: false, histogram: null, histogramKey: '' };
    const box = element('div', { class: 'ramp-editor', id: `ramp-${instance.name}` });
    const scale = element('label', { class: 'ramp-scale', text: ' log axis' });
    const logSwitch = element('input', { type: 'checkbox', id: `ramp-${instance.name}-log` });
    scale.prepend(logSwitch);
    logSwitch.addEventListener('change', () => { editor.log = logSwitch.checked; draw(editor); });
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
      fit.addEventListener('click', () => fitToView(editor, shares.value));
      box.append(element('div', { class: 'ramp-fit' }, [fit, shares]));
    }
    fieldset.appendChild(box);
    editors.push(editor);
    draw(editor);
  }

  function draw(editor) {
    drawBar(editor);
    drawMarkers(editor);
    drawStops(editor);
    drawHistogram(editor);
  }

  function drawBar(editor) {
    const context = editor.bar.getContext('2d');
    const image = context.createImageData(BAR_WIDTH, 1);
    for (let x = 0; x < BAR_WIDTH; ++x) {
      const value = toValue((x + 0.5) / BAR_WIDTH, editor.log);
      const colour = rampColour(editor, value);
      const at = 4 * x;
      if (!colour) { image.data.set([128, 128, 128, 255], at); continue; }
      for (let c = 0; c < 3; ++c) image.data[at + c] = Math.round(linearToSrgb(colour[c]) * 255);
      image.data[at + 3] = 255;
    }
    for (let y = 0; y < editor.bar.height; ++y) context.putImageData(image, 0, y);
  }

  function drawMarkers(editor) {
    editor.markers.replaceChildren();
    if (editor.ramp.kind !== 'bands') return;
    editor.ramp.limits.forEach((field, k) => {
      const marker = element('div', { class: 'ramp-marker', id: `ramp-marker-${field.replace(/\W/g, '_')}`,
        title: field });
      marker.style.left = `${toPosition(scalarOf(page.values.get(field)), editor.log) * BAR_WIDTH}px`;
      marker.addEventListener('pointerdown', (event) => dragMarker(editor, k, marker, event));
      editor.markers.appendChild(marker);
    });
  }

  // A drag keeps the limits ascending and within 0..1.
  function dragMarker(editor, k, marker, event) {
    event.preventDefault();
    marker.setPointerCapture(event.pointerId);
    const limits = editor.ramp.limits;
    const low = k > 0 ? scalarOf(page.values.get(limits[k - 1])) : 0;
    const high = k + 1 < limits.length ? scalarOf(page.values.get(limits[k + 1])) : 1;
    const move = (e) => {
      const left = editor.markers.getBoundingClientRect().left;
      const position = Math.min(1, Math.max(0, (e.clientX - left) / BAR_WIDTH));
      const value = Math.min(high, Math.max(low, toValue(position, editor.log)));
      const text = shortText(value);
      marker.style.left = `${toPosition(Number(text), editor.log) * BAR_WIDTH}px`;
      setValues(editor, new Map([[limits[k], text]]));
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
  function drawStops(editor) {
    editor.stops.replaceChildren();
    editor.ramp.colours.forEach((field, k) => {
      let position;
      if (editor.ramp.kind === 'two') position = [0, 0.06, 1][k];
      else position = k === 0 ? 0 : toPosition(scalarOf(page.values.get(editor.ramp.limits[k - 1])), editor.log);
      const value = page.values.get(field) ?? '0 0 0 1';
      const stop = element('input', { type: 'color', class: 'ramp-stop', id: `ramp-stop-${field.replace(/\W/g, '_')}`,
        value: colourToHex(value), title: field });
      stop.style.left = `${position * BAR_WIDTH}px`;
      stop.addEventListener('input', () => {
        const [r, g, b] = hexToLinear(stop.value);
        const alpha = colourOf(page.values.get(field))[3] ?? 1;
        setValues(editor, new Map([[field, `${r} ${g} ${b} ${alpha}`]]));
      });
      editor.stops.appendChild(stop);
    });
  }

  // Proposes values as typing does, and shows them in their panel fields.
  function setValues(editor, changes) {
    const values = new Map(page.values);
    let first = null;
    for (const [field, value] of changes) {
      values.set(field, value);
      first = first ?? field;
      const input = document.getElementById(fieldId(field));
      if (input && input.type === 'color') {
        input.value = colourToHex(value);
        const alpha = document.getElementById(fieldId(field) + '-alpha');
        if (alpha) alpha.value = value.trim().split(/\s+/)[3] ?? alpha.value;
      } else if (input) input.value = value;
    }
    schedule(first, values, page.links);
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
      const from = toPosition(i / h.bins.length, editor.log) * BAR_WIDTH;
      const to = toPosition((i + 1) / h.bins.length, editor.log) * BAR_WIDTH;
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

  function histogramQuery(editor) {
    const size = page.map.getSize();
    const own = editor.instance.name + '.';
    // The ramp's own parameters do not change its source's values.
    const values = new Map([...page.values].filter(([field]) => !field.startsWith(own)));
    const links = new Map([...page.links].filter(([field]) => !field.startsWith(own) || field === own + 'value'));
    const source = page.links.get(own + 'value');
    return `source=${encodeURIComponent(source)}&view=${viewRectangle().join(',')}&width=${size.x}` +
      `&height=${size.y}&fraction=${HISTOGRAM_FRACTION}&bins=${BINS}&${stateQuery(values, links)}`;
  }

  // The map's full tiles first: a histogram renders the view's source once
  // more and would take the cores from the tiles the user is waiting for.
  // Never longer than a few seconds, should a tile not come. Asked a task
  // later, as the map's layers ask for the tiles of a move after the page
  // hears of it.
  async function mapLoaded() {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const full = page.layers[1];
    if (!full || !full.isLoading()) return Promise.resolve();
    return new Promise((resolve) => {
      full.once('load', resolve);
      setTimeout(resolve, 3000);
    });
  }

  async function refreshHistogram(editor) {
    if (!page.links.has(editor.instance.name + '.value')) { editor.histogram = null; drawHistogram(editor); return; }
    const query = histogramQuery(editor);
    if (query === editor.histogramKey) return;
    editor.histogramKey = query;
    await mapLoaded();
    if (editor.histogramKey !== query) return; // a newer view came meanwhile
    try {
      const response = await fetch(`histogram?${query}`);
      if (editor.histogramKey !== query) return; // a newer view asked meanwhile
      editor.histogram = response.ok ? await response.json() : null;
    } catch (error) {
      editor.histogram = null;
    }
    drawHistogram(editor);
    // Counted for the benchmark, which waits for a view's histogram.
    document.body.dataset.histograms = String(Number(document.body.dataset.histograms ?? 0) + 1);
  }

  // Limits that give each band its share of the view's escaping pixels
  // (values in 0..1 but 0): each limit the upper edge of the histogram bin
  // where the running count reaches its band's share; the last limit 1.
  function fitLimits(histogram, bandCount, sharesText) {
    let shares = sharesText.trim() ? sharesText.trim().split(/[\s,]+/).map(Number) : [];
    if (shares.length !== bandCount || !shares.every((s) => Number.isFinite(s) && s > 0))
      shares = new Array(bandCount).fill(1);
    const total = histogram.bins.reduce((a, b) => a + b, 0);
    const shareTotal = shares.reduce((a, b) => a + b, 0);
    const limits = [];
    let running = 0, bin = 0, wanted = 0;
    for (let k = 0; k < bandCount - 1; ++k) {
      wanted += shares[k] / shareTotal * total;
      while (bin < histogram.bins.length && running + histogram.bins[bin] / 2 < wanted) running += histogram.bins[bin++];
      limits.push(shortText(Math.min(1, bin / histogram.bins.length)));
    }
    limits.push('1');
    return limits;
  }

  async function fitToView(editor, sharesText) {
    await refreshHistogram(editor);
    if (!editor.histogram) return;
    const limits = fitLimits(editor.histogram, editor.ramp.limits.length, sharesText);
    setValues(editor, new Map(editor.ramp.limits.map((field, k) => [field, limits[k]])));
  }

  return {
    attach(instance, fieldset) { attach(instance, fieldset); },
    // The parameters changed (or were restored): redraw, and ask for a
    // histogram if the source's values may have changed.
    stateChanged() { for (const editor of editors) { draw(editor); refreshHistogram(editor); } },
    viewChanged() { for (const editor of editors) refreshHistogram(editor); },
    reset() { editors.length = 0; },
    fitLimits,
    editors,
  };
})();
window.qzRampEditor = qzRampEditor;

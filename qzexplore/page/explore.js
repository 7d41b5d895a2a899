// qzexplore's page: a map of the scene's rendered network over the plane, a
// panel of every instance's parameters, the scene text of what is shown and
// a render dialog. Map units are units of the plane (Leaflet's CRS.Simple:
// at zoom z one unit is 2^z pixels). The server's tile (x, y) of zoom z
// spans x to x + 1 and -y - 1 to -y in units of 256 / 2^z; the map shows
// those of zoom z - 1 (below).
'use strict';

const TILE = 256;
// The map shows the server's tiles of the zoom above its own, 512 screen
// pixels across: a quarter of the requests of its own zoom's tiles, and
// each request costs the browser a few milliseconds of the cores the server
// renders on. The full picture's 512 pixels across are those of the 2 x 2
// tiles of the map's zoom, bit for bit. At zoom 0, which has no zoom above,
// the server's tiles of zoom 0 are shown at half their size.
const SHOWN = 2 * TILE;
const FULL = 512;
// The coarse picture: an eighth of the pixels across, a sixty-fourth of the
// work, so that even a view at a high budget shows something at once.
const COARSE = 64;
const DEBOUNCE_MS = 150;

const page = {
  scene: null,       // /scene.json
  values: new Map(), // "instance.param" -> value text, as --param takes it
  links: new Map(),  // "instance.param" -> source instance, for connected parameters
  session: Math.random().toString(36).slice(2, 12),
  generation: 0,
  viewKey: '',
  map: null,
  layers: [],
  restoring: false,
  lastRender: null, // the id of the dialog's latest render
  coarseBehind: false, // the coarse layer shows an older palette until the full tiles come
  // An animation frame's (or key's) exact rectangle while the map shows it:
  // the map snaps to whole zooms, the scene text and renders do not.
  frameView: null,
  frameMapView: null, // the map's own rectangle when it was fitted to frameView
};

// ---- the parameter state, as the server's requests take it ----

function isViewBound(field) {
  const [instance, parameter] = splitField(field);
  return instance === page.scene.viewInstance && ['left', 'right', 'bottom', 'top'].includes(parameter);
}

function splitField(field) {
  const dot = field.lastIndexOf('.');
  return [field.slice(0, dot), field.slice(dot + 1)];
}

function stateParams(values = page.values, links = page.links) {
  const params = new URLSearchParams();
  for (const [field, value] of values) if (!links.has(field)) params.append('p', `${field}=${value}`);
  for (const [field, source] of links) params.append('c', `${field}=${source}`);
  return params;
}

function stateQuery(values, links) { return stateParams(values, links).toString(); }

// ---- the view ----

// The deepest zoom the server's tiles hold at this view, with a factor of two
// to spare: the server lists, deepest first, how far from 0 the view's bounds
// may lie for each zoom.
function deepestZoom(bounds) {
  const extent = Math.max(Math.abs(bounds.getWest()), Math.abs(bounds.getEast()),
    Math.abs(bounds.getSouth()), Math.abs(bounds.getNorth()));
  const depth = page.scene.deepestZoom.find((d) => extent <= d.extent);
  return depth ? depth.zoom : 0;
}

function viewRectangle() {
  const b = page.map.getBounds();
  return [b.getWest(), b.getEast(), b.getSouth(), b.getNorth()];
}

// The view the scene text, the render dialog and a new key take.
function currentView() { return page.frameView ?? viewRectangle(); }

// Shows a state given whole (a frame of the animation): its values and
// connections in the panel, its rectangle on the map (as near as whole
// zooms come) and exactly in the scene text.
function showState(values, links, view) {
  page.values = values;
  page.links = links;
  buildPanel();
  const [left, right, bottom, top] = view;
  page.map.fitBounds([[bottom, left], [top, right]], { animate: false });
  page.frameView = view;
  page.frameMapView = viewRectangle().join(',');
  for (const layer of page.layers) layer.redraw();
  recordAddress();
  refreshSceneText();
  qzRampEditor.stateChanged();
}

// The tiles the map shows, as the server numbers them.
function visibleTiles() {
  const z = page.map.getZoom();
  const pixels = page.map.getPixelBounds();
  const across = z > 0 ? SHOWN : SHOWN / 2;
  return [Math.max(z - 1, 0), Math.floor(pixels.min.x / across), Math.floor(pixels.min.y / across),
    Math.floor((pixels.max.x - 1) / across), Math.floor((pixels.max.y - 1) / across)];
}

// The generation grows whenever the view or the state changes, so the
// server can drop tiles of a view this page has left.
function generationFor(visible) {
  const key = visible.join(',') + '|' + stateQuery();
  if (key !== page.viewKey) {
    page.viewKey = key;
    page.generation++;
  }
  return page.generation;
}

// The browser sends six requests at a time to a server: the full tiles
// of a view are asked for only once its coarse picture is complete (or
// after a while, should a coarse tile be slow), so that the coarse picture
// is never queued behind them.
const COARSE_WAIT_MS = 400;
const coarse = { ready: Promise.resolve(), resolve: null };
function coarseLoading() {
  coarse.ready = new Promise((resolve) => {
    coarse.resolve = resolve;
    setTimeout(resolve, COARSE_WAIT_MS);
  });
}
function coarseLoaded() { if (coarse.resolve) coarse.resolve(); }

// The view instance and every instance it reads through these connections.
function viewSources(links) {
  const sources = new Set([page.scene.viewInstance]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [field, source] of links)
      if (sources.has(splitField(field)[0]) && !sources.has(source)) {
        sources.add(source);
        grew = true;
      }
  }
  return sources;
}

// Whether going from the shown state to this one changes values downstream
// of the view instance only (a colour, a limit): the server then makes the
// tiles from the view instance's kept results, a full tile costs about what
// the coarse round would, and waiting for that round only delays the picture.
function recoloursOnly(values, links) {
  const sameLinks = links.size === page.links.size &&
    [...links].every(([field, source]) => page.links.get(field) === source);
  if (!sameLinks) return false;
  const upstream = viewSources(links);
  const changed = [...values].filter(([field, value]) => page.values.get(field) !== value).map(([field]) => field)
    .concat([...page.values.keys()].filter((field) => !values.has(field)));
  return changed.every((field) => !upstream.has(splitField(field)[0]));
}

// Draws the map again for a new state. A recolouring asks for the full tiles
// at once and brings the coarse layer up to date once they have come (once,
// however many recolourings came meanwhile).
function redrawFor(recolouring) {
  page.coarseBehind = recolouring;
  if (!recolouring) {
    for (const layer of page.layers) layer.redraw();
    return;
  }
  coarse.ready = Promise.resolve();
  page.layers[1].redraw();
}
function fullLoaded() {
  if (!page.coarseBehind) return;
  page.coarseBehind = false;
  page.layers[0].redraw();
}

const QzTiles = L.TileLayer.extend({
  createTile(coords, done) {
    if (this.options.pixels === COARSE) return L.TileLayer.prototype.createTile.call(this, coords, done);
    const tile = document.createElement('img');
    tile.alt = '';
    tile.setAttribute('role', 'presentation');
    L.DomEvent.on(tile, 'load', L.Util.bind(this._tileOnLoad, this, done, tile));
    L.DomEvent.on(tile, 'error', L.Util.bind(this._tileOnError, this, done, tile));
    const url = this.getTileUrl(coords);
    // Unless Leaflet gave the tile up meanwhile (it then sets a src itself).
    coarse.ready.then(() => { if (!tile.getAttribute('src')) tile.src = url; });
    return tile;
  },

  getTileUrl(coords) {
    const visible = visibleTiles();
    const params = new URLSearchParams({
      size: String(this.options.pixels), s: page.session, g: String(generationFor(visible)), in: visible.join(','),
    });
    return `tile/${coords.z - 1}/${coords.x}/${coords.y}.png?${params}&${stateQuery()}`;
  },
});

// ---- the address ----

function addressQuery() {
  const c = page.map.getCenter();
  const params = new URLSearchParams({ v: `${c.lng},${c.lat},${page.map.getZoom()}` });
  for (const [key, value] of stateParams()) params.append(key, value);
  return '?' + params.toString();
}

function recordAddress() {
  if (page.restoring) return;
  const query = addressQuery();
  if (query !== location.search) history.pushState(null, '', query);
}

// The view and parameters an address gives, over the scene's own.
function readAddress() {
  const params = new URLSearchParams(location.search);
  const values = new Map(page.sceneValues);
  const links = new Map(page.sceneLinks);
  for (const entry of params.getAll('p')) {
    const at = entry.indexOf('=');
    if (at > 0) { values.set(entry.slice(0, at), entry.slice(at + 1)); links.delete(entry.slice(0, at)); }
  }
  for (const entry of params.getAll('c')) {
    const at = entry.indexOf('=');
    if (at > 0) links.set(entry.slice(0, at), entry.slice(at + 1));
  }
  let view = null;
  const v = (params.get('v') || '').split(',').map(Number);
  if (v.length === 3 && v.every(Number.isFinite)) view = { center: L.latLng(v[1], v[0]), zoom: v[2] };
  return { values, links, view };
}

function applyAddress() {
  const { values, links, view } = readAddress();
  page.restoring = true;
  page.values = values;
  page.links = links;
  buildPanel();
  if (view) page.map.setView(view.center, view.zoom, { animate: false });
  else fitSceneView();
  for (const layer of page.layers) layer.redraw();
  page.restoring = false;
  refreshSceneText();
  qzRampEditor.stateChanged();
}

function fitSceneView() {
  const [left, right, bottom, top] = page.scene.view;
  page.map.fitBounds([[bottom, left], [top, right]], { animate: false });
}

// ---- the panel ----

function srgbToLinear(c) { return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; }
function linearToSrgb(c) {
  c = Math.min(1, Math.max(0, c));
  return c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055;
}
function colourToHex(text) {
  const rgb = text.trim().split(/\s+/).slice(0, 3).map(Number);
  if (rgb.length < 3 || !rgb.every(Number.isFinite)) return '#000000';
  return '#' + rgb.map((c) => Math.round(linearToSrgb(c) * 255).toString(16).padStart(2, '0')).join('');
}
function hexToLinear(hex) {
  return [1, 3, 5].map((i) => {
    const linear = srgbToLinear(parseInt(hex.slice(i, i + 2), 16) / 255);
    return String(Number(linear.toPrecision(6)));
  });
}

// Arrow keys step a number field: integers by 1, scalars by a tenth of
// their leading digit's place (0.02 steps by 0.001), shift for ten times.
function stepWithArrows(input, integer, changed) {
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowUp' && event.key !== 'ArrowDown') return;
    const value = Number(input.value);
    if (!Number.isFinite(value)) return;
    event.preventDefault();
    const place = value === 0 ? 0.01 : 10 ** (Math.floor(Math.log10(Math.abs(value))) - 1);
    const step = (integer ? 1 : place) * (event.shiftKey ? 10 : 1) * (event.key === 'ArrowUp' ? 1 : -1);
    input.value = integer ? String(Math.round(value + step)) : String(Number((value + step).toPrecision(7)));
    changed();
  });
}

function fieldId(field) { return 'param-' + field.replace(/[^A-Za-z0-9_-]/g, '_'); }

function element(tag, attributes = {}, children = []) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attributes)) {
    if (k === 'text') e.textContent = v;
    else e.setAttribute(k, v);
  }
  for (const child of children) e.appendChild(child);
  return e;
}

// Every control comes from the declaration's gui hints, as scene.json gives
// them: labels, categories (one group each, in the declaration's order),
// hidden parameters left out, and a slider for every number with a range.
function buildPanel() {
  const panel = document.getElementById('panel');
  panel.replaceChildren();
  qzRampEditor.reset();
  for (const instance of page.scene.instances) {
    const set = element('fieldset', {}, [element('legend', { text: `${instance.name} (${instance.shader})`,
      title: instance.label })]);
    const groups = new Map();
    for (const parameter of instance.parameters) {
      const field = `${instance.name}.${parameter.name}`;
      if (isViewBound(field) || parameter.hidden) continue;
      const category = parameter.category || '';
      if (!groups.has(category)) {
        const group = element('div', { class: 'category' });
        if (category) group.appendChild(element('h3', { text: category }));
        groups.set(category, group);
        set.appendChild(group);
      }
      groups.get(category).appendChild(parameterRow(field, parameter));
    }
    qzRampEditor.attach(instance, set);
    panel.appendChild(set);
  }
}

// A slider's position as the value text: integers whole, scalars to six
// significant digits (the slider's own steps carry binary noise).
function sliderText(slider, integer) {
  const value = Number(slider.value);
  return integer ? String(Math.round(value)) : String(Number(value.toPrecision(6)));
}

function parameterRow(field, parameter) {
  const id = fieldId(field);
  const row = element('div', { class: 'parameter', id: id + '-row' });
  row.appendChild(element('label', { for: id, text: parameter.label ?? parameter.name,
    title: `${parameter.type} ${field}` }));
  const controls = element('div', { class: 'controls' });
  const value = page.values.get(field) ?? '0';
  const connected = page.links.has(field);
  const inputs = [];

  if (parameter.type === 'color') {
    const parts = value.trim().split(/\s+/);
    const picker = element('input', { type: 'color', id, value: colourToHex(value) });
    const alpha = element('input', { type: 'text', class: 'alpha', id: id + '-alpha', value: parts[3] ?? '0',
      inputmode: 'decimal', title: 'alpha' });
    const update = () => {
      const [r, g, b] = hexToLinear(picker.value);
      propose(field, `${r} ${g} ${b} ${alpha.value.trim()}`);
    };
    picker.addEventListener('input', update);
    alpha.addEventListener('input', update);
    stepWithArrows(alpha, false, update);
    inputs.push(picker, alpha);
  } else if (parameter.range) {
    const integer = parameter.type === 'integer';
    const [min, max] = parameter.range;
    const slider = element('input', { type: 'range', id: id + '-slider', min: String(min), max: String(max),
      step: integer ? '1' : 'any', value, title: `${min} to ${max}` });
    const text = element('input', { type: 'text', id, value, inputmode: integer ? 'numeric' : 'decimal' });
    const typed = () => { slider.value = text.value; propose(field, text.value.trim()); };
    slider.addEventListener('input', () => { text.value = sliderText(slider, integer); propose(field, text.value); });
    text.addEventListener('input', typed);
    stepWithArrows(text, integer, typed);
    inputs.push(slider, text);
  } else {
    const text = element('input', { type: 'text', id, value,
      inputmode: parameter.type === 'integer' ? 'numeric' : 'decimal' });
    const typed = () => propose(field, text.value.trim());
    text.addEventListener('input', typed);
    stepWithArrows(text, parameter.type === 'integer', typed);
    inputs.push(text);
  }
  for (const input of inputs) { input.disabled = connected; controls.appendChild(input); }
  // What the controls hold, for a parameter whose connection is undone.
  const currentValue = () => {
    if (parameter.type !== 'color') return inputs[inputs.length - 1].value.trim();
    return `${hexToLinear(inputs[0].value).join(' ')} ${inputs[1].value.trim()}`;
  };

  // A connection to any instance whose result fits the parameter's type.
  const [own] = splitField(field);
  const sources = page.scene.instances.filter((i) => i.result === parameter.type && i.name !== own);
  if (sources.length > 0 || connected) {
    const select = element('select', { id: id + '-source', title: 'connection' });
    select.appendChild(element('option', { value: '', text: 'value' }));
    for (const source of sources) select.appendChild(element('option', { value: source.name, text: `= ${source.name}` }));
    select.value = connected ? page.links.get(field) : '';
    select.addEventListener('change', () => {
      for (const input of inputs) input.disabled = select.value !== '';
      proposeLink(field, select.value, currentValue);
    });
    controls.appendChild(select);
  }
  row.appendChild(controls);
  row.appendChild(element('div', { class: 'error', id: id + '-error' }));
  return row;
}

// A change waits for the typing to pause, is checked by the server (with
// qzrender's own reading of values), and only then renders.
let pending = null;
function propose(field, value) {
  const values = new Map(page.values);
  values.set(field, value);
  schedule(field, values, page.links);
}
function proposeLink(field, source, currentValue) {
  const links = new Map(page.links);
  const values = new Map(page.values);
  if (source) links.set(field, source);
  else { links.delete(field); values.set(field, currentValue()); }
  schedule(field, values, links);
}
function schedule(field, values, links) {
  clearTimeout(pending);
  pending = setTimeout(() => check(field, values, links), DEBOUNCE_MS);
}

// Only the answer to the newest check is applied: a slower answer about an
// older state must not bring that state back over a newer one.
let checkRequest = 0;
async function check(field, values, links) {
  const ask = ++checkRequest;
  let response, text;
  try {
    response = await fetch(`check?${stateQuery(values, links)}`);
    text = (await response.text()).trim();
  } catch (error) {
    if (ask !== checkRequest) return;
    clearErrors();
    showError(field, `the server did not answer: ${error.message}`);
    return;
  }
  if (ask !== checkRequest) return;
  const refusedField = response.headers.get('X-Qz-Field') || field;
  clearErrors();
  if (!response.ok) {
    showError(refusedField, text);
    return;
  }
  const recolouring = recoloursOnly(values, links);
  page.values = values;
  page.links = links;
  redrawFor(recolouring);
  recordAddress();
  refreshSceneText();
  qzRampEditor.stateChanged();
}

function clearErrors() {
  for (const e of document.querySelectorAll('.error')) e.textContent = '';
  for (const e of document.querySelectorAll('.refused')) e.classList.remove('refused');
}

function showError(field, message) {
  const id = fieldId(field);
  const target = document.getElementById(id + '-error');
  if (target) target.textContent = message;
  else document.getElementById('render-message').textContent = message;
  const input = document.getElementById(id);
  if (input) input.classList.add('refused');
}

// ---- the scene text ----

let sceneTextRequest = 0;
async function refreshSceneText() {
  const ask = ++sceneTextRequest;
  const size = page.map.getSize();
  const query = `${stateQuery()}&view=${currentView().join(',')}&width=${size.x}`;
  const response = await fetch(`scene.mi?${query}`);
  if (ask !== sceneTextRequest) return;
  const text = await response.text();
  document.getElementById('scene-text').textContent = text;
  document.getElementById('download-scene').href = `scene.mi?${query}&download=1`;
  document.getElementById('render-command').textContent =
    `qzrender SCENE.mi -o view.png --res ${size.x} ${size.y}`;
}

async function copySceneText() {
  const text = document.getElementById('scene-text').textContent;
  const result = document.getElementById('copy-result');
  try {
    await navigator.clipboard.writeText(text);
    result.textContent = 'copied';
  } catch (error) {
    result.textContent = 'copy failed: ' + error.message;
  }
}

// ---- the render dialog ----

// The dialog follows one render at a time: a new render or a cancel takes
// over, and the older one's polling stops. The server likewise replaces this
// page's unfinished render (by its session) with the new one.
const renderJob = { ticket: 0, id: null };

function renderElements() {
  return {
    message: document.getElementById('render-message'),
    link: document.getElementById('render-link'),
    progress: document.getElementById('render-progress'),
    cancel: document.getElementById('render-cancel'),
  };
}

// A render that is no longer running, as the server reported it.
function showRenderEnd(status) {
  const { message, link, progress, cancel } = renderElements();
  cancel.hidden = true;
  renderJob.id = null;
  progress.value = status.progress;
  if (status.state === 'done') {
    message.textContent = status.message;
    link.href = status.file;
    link.hidden = false;
  } else if (status.state === 'cancelled') {
    message.textContent = 'cancelled';
  } else {
    message.textContent = `failed: ${status.message}`;
  }
}

function showRenderTrouble(text) {
  const { message, cancel } = renderElements();
  cancel.hidden = true;
  renderJob.id = null;
  message.textContent = text;
}

// The server's answer as JSON; a failed request or a refusal throws, with
// the server's text.
async function jsonAnswer(request) {
  const response = await request;
  if (!response.ok) throw new Error(`${response.status} ${(await response.text()).trim()}`);
  return response.json();
}

async function startRender() {
  const ticket = ++renderJob.ticket;
  const { message, link, progress, cancel } = renderElements();
  link.hidden = true;
  cancel.hidden = true;
  progress.value = 0;
  const format = document.getElementById('render-format').value;
  const movie = isMovieFormat(format);
  const frames = qzKeyframes.frames();
  if (movie && !frames) {
    message.textContent = 'a movie renders the animation: add keys in the Animation panel first';
    return;
  }
  // A movie's view and parameters are its keys'; a still's the page's.
  const params = movie ? new URLSearchParams() : stateParams();
  if (!movie) params.set('view', currentView().join(','));
  params.set('format', format);
  params.set('s', page.session);
  const options = ['--res', document.getElementById('render-width').value.trim(),
    document.getElementById('render-height').value.trim(),
    // "N", or "N M" for adaptive sampling from N x N to M x M.
    '--samples', ...document.getElementById('render-samples').value.trim().split(/\s+/),
    ...(movie ? ['--fps', document.getElementById('render-fps').value.trim()] : []),
    ...document.getElementById('render-options').value.trim().split(/\s+/).filter(Boolean)];
  for (const option of options) params.append('a', option);
  let response;
  try {
    response = await fetch(`render?${params}`,
      movie ? { method: 'POST', body: qzKeyframes.animationText() } : { method: 'POST' });
  } catch (error) {
    if (ticket === renderJob.ticket) showRenderTrouble(`the server did not answer: ${error.message}`);
    return;
  }
  if (ticket !== renderJob.ticket) return;
  if (!response.ok) {
    message.textContent = (await response.text()).trim();
    return;
  }
  const { id } = await response.json();
  renderJob.id = page.lastRender = id;
  message.textContent = 'rendering…';
  cancel.hidden = false;
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    if (ticket !== renderJob.ticket) return;
    let status;
    try {
      status = await jsonAnswer(fetch(`render/${id}`));
    } catch (error) {
      if (ticket === renderJob.ticket) showRenderTrouble(`the render's progress could not be read: ${error.message}`);
      return;
    }
    if (ticket !== renderJob.ticket) return;
    progress.value = status.progress;
    if (movie && status.state === 'running') {
      const count = frames[1] - frames[0] + 1;
      message.textContent = `rendering… frame ${Math.min(count, Math.floor(status.progress * count) + 1)} of ${count}`;
    }
    if (status.state === 'running') continue;
    showRenderEnd(status);
    return;
  }
}

async function cancelRender() {
  const id = renderJob.id;
  if (id === null) return;
  const ticket = ++renderJob.ticket;
  const { message, cancel } = renderElements();
  cancel.hidden = true;
  message.textContent = 'cancelling…';
  try {
    // Answered once the render has stopped: "cancelled", or what it ended as.
    const status = await jsonAnswer(fetch(`render/${id}`, { method: 'DELETE' }));
    if (ticket === renderJob.ticket) showRenderEnd(status);
  } catch (error) {
    if (ticket === renderJob.ticket) showRenderTrouble(`the render could not be cancelled: ${error.message}`);
  }
}

function isMovieFormat(format) { return ['mp4', 'mkv', 'webm', 'mov'].includes(format); }

// The dialog renders the view, or in movie mode the keyframes' animation.
function renderFormatChanged() {
  const movie = isMovieFormat(document.getElementById('render-format').value);
  document.getElementById('render-fps-label').hidden = !movie;
  document.getElementById('render-title').textContent = movie ? 'Render the animation as a movie' : 'Render the view';
  document.getElementById('render-link').textContent = movie ? 'Download the movie' : 'Download the image';
}

function openRenderDialog() {
  const size = page.map.getSize();
  const width = document.getElementById('render-width');
  const height = document.getElementById('render-height');
  if (!width.value) width.value = String(size.x);
  if (!height.value) height.value = String(size.y);
  document.getElementById('render-dialog').showModal();
}

// ---- start ----

function updateDepthLimit() {
  const deepest = deepestZoom(page.map.getBounds());
  page.map.setMaxZoom(deepest);
  document.getElementById('depth-notice').hidden = page.map.getZoom() < deepest;
}

async function start() {
  page.scene = await (await fetch('scene.json')).json();
  document.getElementById('scene-name').textContent = `${page.scene.scene}: ${page.scene.root}`;
  page.sceneValues = new Map();
  page.sceneLinks = new Map();
  for (const instance of page.scene.instances)
    for (const parameter of instance.parameters) {
      const field = `${instance.name}.${parameter.name}`;
      if (isViewBound(field)) continue;
      if (parameter.connection !== undefined) page.sceneLinks.set(field, parameter.connection);
      else page.sceneValues.set(field, parameter.value);
    }

  page.map = L.map('map', {
    crs: L.CRS.Simple, minZoom: 0, maxZoom: 80, zoomSnap: 1, attributionControl: false,
    fadeAnimation: false, keyboard: true,
  });
  // The coarse picture first, the full one over it.
  page.layers = [
    new QzTiles('', { pixels: COARSE, tileSize: SHOWN, zIndex: 1, maxZoom: 80, minNativeZoom: 1,
      updateWhenZooming: false }),
    new QzTiles('', { pixels: FULL, tileSize: SHOWN, zIndex: 2, maxZoom: 80, minNativeZoom: 1,
      updateWhenZooming: false }),
  ];
  page.layers[0].on('loading', coarseLoading);
  page.layers[0].on('load', coarseLoaded);
  page.layers[1].on('load', fullLoaded);
  applyAddress();
  for (const layer of page.layers) layer.addTo(page.map);
  updateDepthLimit();

  page.map.on('moveend', () => {
    // Moved away from the frame shown: the map's own view again.
    if (page.frameView && viewRectangle().join(',') !== page.frameMapView) page.frameView = null;
    updateDepthLimit();
    recordAddress();
    refreshSceneText();
    qzRampEditor.viewChanged();
  });
  qzReadout.attach(page.map);
  window.addEventListener('popstate', applyAddress);
  document.getElementById('copy-scene').addEventListener('click', copySceneText);
  document.getElementById('open-render').addEventListener('click', openRenderDialog);
  document.getElementById('render-start').addEventListener('click', startRender);
  document.getElementById('render-cancel').addEventListener('click', cancelRender);
  document.getElementById('render-format').addEventListener('change', renderFormatChanged);
  renderFormatChanged();
  qzKeyframes.attach();
  document.body.dataset.ready = 'true';
}

// For the browser tests and the performance figures: the page's state.
window.qzexplore = page;

start();

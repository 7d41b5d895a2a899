// The map: the scene's rendered network over the plane, in Leaflet's
// CRS.Simple (at zoom z one unit of the plane is 2^z pixels). The server's
// tile (x, y) of zoom z spans x to x + 1 and -y - 1 to -y in units of
// 256 / 2^z; the map shows those of zoom z - 1 (below). It follows the
// store's committed state and tells the store where it moved.

import { stateQuery } from './fields.js';
import { byId } from './dom.js';

const L = window.L; // Leaflet, Debian's libjs-leaflet, loaded before the modules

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
// The browser sends six requests at a time to a server: the full tiles of a
// view are asked for only once its coarse picture is complete (or after a
// while, should a coarse tile be slow), so that the coarse picture is never
// queued behind them.
const COARSE_WAIT_MS = 400;

export function createMapView(store) {
  const scene = store.scene;
  const map = L.map('map', {
    crs: L.CRS.Simple, minZoom: 0, maxZoom: 80, zoomSnap: 1, attributionControl: false,
    fadeAnimation: false, keyboard: true,
  });
  const coarse = { ready: Promise.resolve(), resolve: null };
  let generation = 0, generationKey = '';
  let coarseBehind = false; // the coarse layer shows an older palette until the full tiles come
  let moving = false;       // the map is being moved to show a state, not by the user

  const rectangle = () => {
    const b = map.getBounds();
    return [b.getWest(), b.getEast(), b.getSouth(), b.getNorth()];
  };

  // The tiles the map shows, as the server numbers them.
  function visibleTiles() {
    const z = map.getZoom();
    const pixels = map.getPixelBounds();
    const across = z > 0 ? SHOWN : SHOWN / 2;
    return [Math.max(z - 1, 0), Math.floor(pixels.min.x / across), Math.floor(pixels.min.y / across),
      Math.floor((pixels.max.x - 1) / across), Math.floor((pixels.max.y - 1) / across)];
  }

  // The generation grows whenever the view or the state changes, so the
  // server can drop tiles of a view this page has left.
  function generationFor(visible, query) {
    const key = visible.join(',') + '|' + query;
    if (key !== generationKey) {
      generationKey = key;
      generation++;
    }
    return generation;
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

    // Always the committed state's tiles: a tile layer is drawn again when
    // that state changes, and Leaflet drops the tiles of the old drawing.
    getTileUrl(coords) { return tileUrl(coords, this.options.pixels); },
  });

  function tileUrl(coords, pixels) {
    const visible = visibleTiles();
    const query = stateQuery(store.state);
    const params = new URLSearchParams({
      size: String(pixels), s: store.session, g: String(generationFor(visible, query)), in: visible.join(','),
    });
    return `tile/${coords.z - 1}/${coords.x}/${coords.y}.png?${params}&${query}`;
  }

  // The full picture coloured in the page (live_tiles.js) in place of the
  // server's full tiles, or null for the server's.
  let live = null;
  function useLive(layer) {
    if (layer === live) return;
    if (live) live.remove();
    live = layer;
    if (live) {
      layers[1].remove();
      if (started) live.addTo(map);
    } else if (started) {
      layers[1].addTo(map);
    }
  }
  let started = false;

  // The coarse picture first, the full one over it.
  const layers = [
    new QzTiles('', { pixels: COARSE, tileSize: SHOWN, zIndex: 1, maxZoom: 80, minNativeZoom: 1,
      updateWhenZooming: false }),
    new QzTiles('', { pixels: FULL, tileSize: SHOWN, zIndex: 2, maxZoom: 80, minNativeZoom: 1,
      updateWhenZooming: false }),
  ];
  layers[0].on('loading', () => {
    coarse.ready = new Promise((resolve) => {
      coarse.resolve = resolve;
      setTimeout(resolve, COARSE_WAIT_MS);
    });
  });
  layers[0].on('load', () => { if (coarse.resolve) coarse.resolve(); });
  layers[1].on('load', () => {
    if (!coarseBehind) return;
    coarseBehind = false;
    layers[0].redraw();
  });

  // Draws the map again for a new state. A recolouring asks for the full
  // tiles at once and brings the coarse layer up to date once they have come
  // (once, however many recolourings came meanwhile).
  function redrawFor(recolouring) {
    // The page colours a recolouring itself, without a request.
    if (recolouring && live) return;
    coarseBehind = recolouring;
    if (!recolouring) {
      for (const layer of layers) layer.redraw();
      return;
    }
    coarse.ready = Promise.resolve();
    layers[1].redraw();
  }

  // The deepest zoom the server's tiles hold at this view, with a factor of
  // two to spare: the server lists, deepest first, how far from 0 the view's
  // bounds may lie for each zoom.
  function updateDepthLimit() {
    const b = map.getBounds();
    const extent = Math.max(Math.abs(b.getWest()), Math.abs(b.getEast()), Math.abs(b.getSouth()),
      Math.abs(b.getNorth()));
    const depth = scene.deepestZoom.find((d) => extent <= d.extent);
    const deepest = depth ? depth.zoom : 0;
    map.setMaxZoom(deepest);
    byId('depth-notice').hidden = map.getZoom() < deepest;
  }

  function reportView() {
    updateDepthLimit();
    const c = map.getCenter();
    store.setView(rectangle(), [c.lng, c.lat], map.getZoom(), !moving);
  }

  // Moves the map to a state's view without counting it as the user's move.
  function show(view) {
    moving = true;
    try {
      if (Array.isArray(view)) {
        const [left, right, bottom, top] = view;
        map.fitBounds([[bottom, left], [top, right]], { animate: false });
        store.fittedToFrame(rectangle());
      } else if (view) {
        map.setView(L.latLng(view.center[1], view.center[0]), view.zoom, { animate: false });
      } else {
        const [left, right, bottom, top] = scene.view;
        map.fitBounds([[bottom, left], [top, right]], { animate: false });
      }
    } finally {
      moving = false;
    }
  }

  store.addEventListener('state', ({ detail }) => {
    if (detail.replaced && detail.view !== undefined) show(detail.view);
    redrawFor(detail.recolouring);
  });
  map.on('moveend', reportView);

  return {
    map, layers, rectangle, show,
    size() { const s = map.getSize(); return [s.x, s.y]; },
    start(view) {
      show(view);
      started = true;
      for (const layer of [layers[0], live ?? layers[1]]) layer.addTo(map);
      reportView();
    },
    // Every full tile of the screen has come.
    loaded() { return !(live ?? layers[1]).isLoading(); },
    // The full picture's layer: the server's tiles or the page's.
    fullLayer() { return live ?? layers[1]; },
    visibleTiles, tileUrl, useLive,
    coarseReady() { return coarse.ready; },
  };
}

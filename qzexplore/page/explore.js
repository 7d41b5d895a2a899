// qzexplore's page: a map of the scene's rendered network over the plane, a
// panel of every instance's parameters, the ramps' editors docked under the
// map, undo and redo of palette changes, the pointer
// readout, the scene text of what is shown, the keyframes of an animation
// and a render dialog. Each is a module of its own that reads the one state
// of the page (store.js) and proposes updates to it; this module starts them.

import { followAddress, readAddress } from './address.js';
import { createChecker } from './checker.js';
import { createKeyframes } from './keyframes.js';
import { loadColorizers } from './live_colours.js';
import { createLiveScalars } from './live_scalars.js';
import { createLiveTiles } from './live_tiles.js';
import { createMapView } from './map_view.js';
import { createPanel } from './panel.js';
import { createPreview } from './preview.js';
import { createRampEditors } from './ramp_editor.js';
import { followReadout } from './readout.js';
import { createRenderDialog } from './render_dialog.js';
import { followSceneText } from './scene_text.js';
import { byId } from './dom.js';
import { Store } from './store.js';
import { createUndo } from './undo.js';

async function start() {
  const scene = await (await fetch('scene.json')).json();
  byId('scene-name').textContent = `${scene.scene}: ${scene.root}`;
  const store = new Store(scene, { values: new Map(), links: new Map() });
  const address = readAddress(store);
  store.state.values = address.values;
  store.state.links = address.links;

  // The map first: it moves to a state's view before the others follow it.
  const mapView = createMapView(store);
  const undo = createUndo(store);
  const colorizers = await loadColorizers();
  const live = createLiveTiles(store, mapView, colorizers);
  if (colorizers) mapView.liveScalars = createLiveScalars(store, mapView, live, colorizers);
  const ramps = createRampEditors(store, mapView, undo);
  const panel = createPanel(store);
  const checker = createChecker(store);
  followAddress(store);
  followSceneText(store, mapView);
  followReadout(store, mapView);
  createKeyframes(store);
  createPreview(store, mapView);
  const dialog = createRenderDialog(store, mapView);

  panel.build();
  live.start();
  mapView.start(address.view);

  // For the browser tests and the benchmarks: the page's state, and whether
  // it has settled (nothing pending or in flight, every full tile come).
  window.qzexplore = {
    store, scene, map: mapView.map, mapView, layers: mapView.layers, ramps: ramps.editors, undo, live,
    get values() { return store.state.values; },
    get links() { return store.state.links; },
    get keys() { return store.state.keys; },
    get lastRender() { return dialog.lastRender(); },
    // Proposes `changes` (field -> value text) and checks them at once,
    // without the typing pause.
    applyNow(changes) {
      store.propose(new Map(Object.entries(changes).map(([field, value]) => [field, { value }])), 'bench');
      return checker.now();
    },
    settled() {
      return store.work.size === 0 && (store.pending.size === 0 || checker.refused()) && mapView.loaded() &&
        live.loaded();
    },
  };
  document.body.dataset.ready = 'true';
}

start();

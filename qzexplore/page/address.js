// The address holds the whole committed state: v=RE,IM,ZOOM (the map's
// centre and zoom) and every parameter as p=INSTANCE.PARAM=VALUE or
// c=INSTANCE.PARAM=SOURCE. Each change of the state is recorded as a new
// entry of the history; Back and Forward (and a reload, or a copied link)
// give the state of their address back, whole.

import { entriesToMap, stateParams } from './fields.js';

// The values and connections of the scene itself, which an address's
// parameters go over.
function sceneState(store) {
  const values = new Map(), links = new Map();
  for (const instance of store.scene.instances)
    for (const parameter of instance.parameters) {
      const field = `${instance.name}.${parameter.name}`;
      if (store.isViewBound(field)) continue;
      if (parameter.connection !== undefined) links.set(field, parameter.connection);
      else values.set(field, parameter.value);
    }
  return { values, links };
}

// The view and parameters an address gives, over the scene's own. The view
// is {center, zoom}, or null for the scene's own view.
export function readAddress(store, search = location.search) {
  const params = new URLSearchParams(search);
  const { values, links } = sceneState(store);
  const given = entriesToMap(params.getAll('p'));
  for (const [field, value] of given) { values.set(field, value); links.delete(field); }
  entriesToMap(params.getAll('c'), links);
  let view = null;
  const v = (params.get('v') || '').split(',').map(Number);
  if (v.length === 3 && v.every(Number.isFinite)) view = { center: [v[0], v[1]], zoom: v[2] };
  return { values, links, view };
}

export function followAddress(store) {
  let restoring = false;
  let started = false; // the page's first state takes the address it was opened with, as no new entry

  function query() {
    const { center, zoom } = store.state.view;
    const params = new URLSearchParams({ v: `${center[0]},${center[1]},${zoom}` });
    for (const [key, value] of stateParams(store.state)) params.append(key, value);
    return '?' + params.toString();
  }

  function record() {
    if (restoring || !store.state.view) return;
    const search = query();
    const first = !started;
    started = true;
    if (search === location.search) return;
    if (first) history.replaceState(null, '', search);
    else history.pushState(null, '', search);
  }

  store.addEventListener('state', record);
  store.addEventListener('view', record);
  window.addEventListener('popstate', () => {
    restoring = true;
    try {
      store.replace(readAddress(store), store.ticket());
    } finally {
      restoring = false;
    }
  });
}

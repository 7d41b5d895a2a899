// The scene text of the committed state and the view (the frame's exact
// rectangle while the map shows a frame), to copy or download as a .mi file.
// Only the answer to the newest request is shown.

import { byId } from './dom.js';
import { stateQuery } from './fields.js';

export function followSceneText(store, mapView) {
  let newest = 0;

  async function refresh() {
    const ask = ++newest;
    const [width, height] = mapView.size();
    const query = `${stateQuery(store.state)}&view=${store.currentView().join(',')}&width=${width}`;
    const response = await fetch(`scene.mi?${query}`);
    const text = await response.text();
    if (ask !== newest) return;
    byId('scene-text').textContent = text;
    byId('download-scene').href = `scene.mi?${query}&download=1`;
    byId('render-command').textContent = `qzrender SCENE.mi -o view.png --res ${width} ${height}`;
  }

  async function copy() {
    const result = byId('copy-result');
    try {
      await navigator.clipboard.writeText(byId('scene-text').textContent);
      result.textContent = 'copied';
    } catch (error) {
      result.textContent = 'copy failed: ' + error.message;
    }
  }

  const follow = () => store.track(refresh());
  store.addEventListener('state', follow);
  store.addEventListener('view', follow);
  byId('copy-scene').addEventListener('click', copy);
}

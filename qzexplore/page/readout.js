// The pointer readout: over the map, the plane's coordinates at the pointer,
// the view instance's value there (and its step, value x budget, for an
// integer budget) and the band of each ramp it falls in, from GET /readout:
// the server's one-pixel render of the map's pixel under the pointer. One
// request at a time; moves meanwhile are answered for the latest position.
// An answer is shown only while the pointer is over the map and the page
// still shows the view and state it was asked about.

import { byId } from './dom.js';
import { stateQuery } from './fields.js';

export function followReadout(store, mapView) {
  const box = byId('readout');
  let pointer = null; // [x, y] on the map, or null when the pointer is not over it
  let wanted = null;
  let asking = false;

  const queryAt = ([x, y]) => {
    const [width, height] = mapView.size();
    return `view=${mapView.rectangle().join(',')}&width=${width}&height=${height}&x=${x}&y=${y}` +
      `&${stateQuery(store.state)}`;
  };

  function show(readout) {
    const parts = [`re ${readout.re.toPrecision(9)}, im ${readout.im.toPrecision(9)}`,
      `${readout.instance} ${readout.value}` + (readout.step !== undefined ? ` (step ${readout.step})` : '')];
    for (const ramp of readout.ramps)
      parts.push(`${ramp.instance}: ${ramp.band === null ? 'no band' : ramp.band === 0 ? 'zero' : `band ${ramp.band}`}`);
    box.textContent = parts.join(' · ');
    box.hidden = false;
  }

  async function ask() {
    if (asking || !wanted) return;
    asking = true;
    const query = wanted;
    wanted = null;
    try {
      // From the scalars the page holds when it colours the map itself, else the server's.
      let readout = pointer && queryAt(pointer) === query ? mapView.liveScalars?.readout(...pointer) : null;
      if (!readout) {
        const response = await fetch(`readout?${query}`);
        readout = response.ok ? await response.json() : null;
      }
      if (readout && pointer && queryAt(pointer) === query) show(readout);
    } catch (error) {
      // The next move asks again.
    }
    asking = false;
    ask();
  }

  mapView.map.on('mousemove', (event) => {
    const [width, height] = mapView.size();
    const x = Math.floor(event.containerPoint.x), y = Math.floor(event.containerPoint.y);
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    pointer = [x, y];
    wanted = queryAt(pointer);
    store.track(ask());
  });
  mapView.map.on('mouseout', () => {
    pointer = null;
    wanted = null;
    box.hidden = true;
  });
  // What it showed was about a view or state the page has left.
  const left = () => { box.hidden = true; };
  store.addEventListener('state', left);
  store.addEventListener('view', left);
}

// The pointer readout: over the map, the plane's coordinates at the pointer,
// the view instance's value there (and its step, value x budget, for an
// integer budget) and the band of each ramp it falls in, from GET /readout:
// the server's one-pixel render of the map's pixel under the pointer. One
// request at a time; moves meanwhile are answered for the latest position.
'use strict';

const qzReadout = (() => {
  let box = null;
  let wanted = null;
  let asking = false;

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
      const response = await fetch(`readout?${query}`);
      if (response.ok) show(await response.json());
    } catch (error) {
      // The next move asks again.
    }
    asking = false;
    ask();
  }

  return {
    attach(map) {
      box = document.getElementById('readout');
      map.on('mousemove', (event) => {
        const size = map.getSize();
        const x = Math.floor(event.containerPoint.x), y = Math.floor(event.containerPoint.y);
        if (x < 0 || y < 0 || x >= size.x || y >= size.y) return;
        wanted = `view=${viewRectangle().join(',')}&width=${size.x}&height=${size.y}&x=${x}&y=${y}&${stateQuery()}`;
        ask();
      });
      map.on('mouseout', () => { box.hidden = true; });
    },
  };
})();
window.qzReadout = qzReadout;

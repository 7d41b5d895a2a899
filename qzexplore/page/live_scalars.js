// The histogram (and so Fit to view's data) and the pointer readout from
// the view instance's scalars that the live tiles hold, at once, in the
// shapes of the server's GET /histogram and GET /readout answers. Each
// answers null where the page does not hold what it needs (the map shows
// the server's tiles, a tile's scalars have not come, or the values asked
// for are another instance's than the view instance's): the caller then
// asks the server, as before.

import { Colorizers } from './live_colours.js';

const WAIT_MS = 3000; // for the screen's scalars, should a tile not come

export function createLiveScalars(store, mapView, live, colorizers) {
  const scene = store.scene;

  // The live tiles under the map, each with the part of its pixels the map
  // shows; null unless every one holds its scalars.
  function shownTiles() {
    if (!live.on) return null;
    const map = mapView.map.getContainer().getBoundingClientRect();
    const shown = [];
    for (const entry of live.tiles) {
      const box = entry.tile.getBoundingClientRect();
      if (box.right <= map.left || box.left >= map.right || box.bottom <= map.top || box.top >= map.bottom) continue;
      if (!entry.bits || entry.failed) return null;
      const scale = 512 / box.width; // scalars per screen pixel: 2 at zoom 0, else 1
      const x0 = Math.max(0, Math.round((map.left - box.left) * scale));
      const y0 = Math.max(0, Math.round((map.top - box.top) * scale));
      const x1 = Math.min(512, Math.round((map.right - box.left) * scale));
      const y1 = Math.min(512, Math.round((map.bottom - box.top) * scale));
      shown.push({ entry, x0, y0, x1, y1 });
    }
    return shown.length ? shown : null;
  }

  async function screenLoaded() {
    const layer = live.layer;
    if (!layer.isLoading()) return;
    await new Promise((resolve) => {
      layer.once('load', resolve);
      setTimeout(resolve, WAIT_MS);
    });
  }

  // The view instance's scalar of the map's pixel (x, y), and its tile.
  function scalarAt(x, y) {
    if (!live.on) return null;
    const map = mapView.map.getContainer().getBoundingClientRect();
    for (const entry of live.tiles) {
      const box = entry.tile.getBoundingClientRect();
      const px = map.left + x + 0.5, py = map.top + y + 0.5;
      if (px < box.left || px >= box.right || py < box.top || py >= box.bottom) continue;
      if (!entry.bits || entry.failed) return null;
      const scale = 512 / box.width;
      const i = Math.floor((py - box.top) * scale) * 512 + Math.floor((px - box.left) * scale);
      return new Float32Array(entry.bits.buffer)[i];
    }
    return null;
  }

  // A value's text as a scalar, read as qzrender reads it.
  function scalarOfText(text) {
    const bytes = colorizers.parse('scalar', text ?? '');
    return bytes ? new DataView(bytes.buffer).getFloat32(0, true) : null;
  }

  // As the server: 0 for exactly 0, the first limit at or above the value,
  // null outside 0..1, past the last limit or at a connected limit.
  function bandOf(instance, value, state) {
    if (!(value >= 0 && value <= 1)) return null;
    if (value === 0) return 0;
    let band = 1;
    for (;; ++band) {
      const parameter = instance.parameters.find((p) => p.name === `limit${band}`);
      if (!parameter || parameter.type !== 'scalar') break;
      const field = `${instance.name}.limit${band}`;
      if (state.links.has(field)) return null;
      const bound = scalarOfText(state.values.get(field) ?? parameter.value);
      if (bound === null) return null;
      if (bound >= value) return band;
    }
    return band === 1 ? 1 : null;
  }

  return {
    // GET /histogram's answer for `source` over the map's view, from every
    // scalar the screen shows.
    async histogram(source, bins) {
      if (!live.on || source !== scene.viewInstance) return null;
      await screenLoaded();
      const shown = shownTiles();
      if (!shown) return null;
      const counts = new Array(bins).fill(0);
      let zero = 0, outside = 0, pixels = 0;
      for (const { entry, x0, y0, x1, y1 } of shown) {
        const scalars = new Float32Array(entry.bits.buffer);
        for (let y = y0; y < y1; ++y)
          for (let x = x0, i = y * 512 + x0; x < x1; ++x, ++i) {
            const value = scalars[i];
            ++pixels;
            if (value === 0) ++zero;
            else if (!(value >= 0 && value <= 1)) ++outside;
            else ++counts[Math.min(bins - 1, Math.floor(value * bins))];
          }
      }
      const [width, height] = mapView.size();
      return { source, width, height, pixels, zero, outside, bins: counts };
    },

    // GET /readout's answer at the map's pixel (x, y).
    readout(x, y) {
      const value = scalarAt(x, y);
      if (value === null || value === undefined) return null;
      const state = store.state;
      const [width, height] = mapView.size();
      const [left, right, bottom, top] = mapView.rectangle();
      const answer = {
        re: ((x + 0.5) / width) * (right - left) + left,
        im: (1 - (y + 0.5) / height) * (top - bottom) + bottom,
        instance: scene.viewInstance, value,
      };
      if (scene.budget && !state.links.has(scene.budget)) {
        const steps = Number(state.values.get(scene.budget));
        const exact = value * steps, whole = Math.round(exact);
        // Halves to even, as the server's nearbyint.
        answer.step = Math.abs(exact - Math.trunc(exact)) === 0.5 ? 2 * Math.round(exact / 2) : whole;
      }
      answer.ramps = [];
      for (const name of Colorizers.downstream(scene, state.links)) {
        const instance = scene.instances.find((i) => i.name === name);
        const input = instance?.parameters.find((p) => p.name === 'value' && p.type === 'scalar');
        if (!instance || instance.result !== 'color' || !input) continue;
        const source = state.links.get(`${name}.value`);
        if (!source) continue;
        if (source !== scene.viewInstance) return null; // another instance's values: the server's
        answer.ramps.push({ instance: name, source, value, band: bandOf(instance, value, state) });
      }
      return answer;
    },
  };
}

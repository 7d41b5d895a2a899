// The colorizers in the page: the module compiled from the plug-ins' own
// sources (colorizers.wasm, built with the server) colours a tile's scalars
// as qzrender does, pixel for pixel. This module only lays out the
// downstream part of the network for it (every instance the rendered one
// reads without passing through the view instance) from the state's values
// and connections, and hands it the tiles; the shaders' arithmetic, the
// reading of the values and the 8-bit encoding are the module's.

const TYPES = { scalar: 0, integer: 1, color: 2 };
const SIZES = { scalar: 4, integer: 4, color: 16 };

// The module, or null when it is missing or fails to load (the page then
// shows the server's tiles).
export async function loadColorizers(url = 'colorizers.wasm') {
  try {
    const response = await fetch(url);
    if (!response.ok) return null;
    const { instance } = await WebAssembly.instantiate(await response.arrayBuffer(), {});
    instance.exports._initialize?.();
    return new Colorizers(instance.exports);
  } catch (error) {
    return null;
  }
}

export class Colorizers {
  constructor(exports) {
    this.x = exports;
    this.shaders = new Map();
    for (let i = 0; i < exports.qz_shader_count(); ++i) this.shaders.set(this.text(exports.qz_shader_name(i)), i);
    this.encoder = new TextEncoder();
    this.laidOut = '';
  }

  bytes(address, length) { return new Uint8Array(this.x.memory.buffer, address, length); }

  text(address) {
    const memory = new Uint8Array(this.x.memory.buffer);
    let end = address;
    while (memory[end]) ++end;
    return new TextDecoder().decode(memory.subarray(address, end));
  }

  // The instances the rendered one reads without passing through the view
  // instance, given the connections `links`.
  static downstream(scene, links) {
    const found = new Set();
    const visit = (name) => {
      if (name === scene.viewInstance || found.has(name)) return;
      found.add(name);
      for (const [field, source] of links) if (field.slice(0, field.lastIndexOf('.')) === name) visit(source);
    };
    visit(scene.root);
    return found;
  }

  // A connection among the downstream instances that closes a cycle, or ''.
  static cycle(scene, links) {
    const state = new Map(); // name -> 1 while visited, 2 when done
    const visit = (name) => {
      if (name === scene.viewInstance || state.get(name) === 2) return '';
      state.set(name, 1);
      for (const [field, source] of links) {
        if (field.slice(0, field.lastIndexOf('.')) !== name) continue;
        if (state.get(source) === 1) return field;
        const found = visit(source);
        if (found) return found;
      }
      state.set(name, 2);
      return '';
    };
    return visit(scene.root);
  }

  // Why the page cannot colour this state itself (the shader of another
  // library, a root that is not a colour, …), or '' when it can.
  unsupported(scene, links) {
    const byName = new Map(scene.instances.map((i) => [i.name, i]));
    const root = byName.get(scene.root);
    if (!root || root.result !== 'color' || scene.root === scene.viewInstance) return 'the rendered instance is not a colour';
    const view = byName.get(scene.viewInstance);
    if (!view || view.result !== 'scalar') return 'the view instance gives no scalar';
    // The scalar tiles hold one value a pixel; a struct's members are more.
    if (view.members?.length) return 'the view instance gives a struct';
    let readsView = false;
    for (const name of Colorizers.downstream(scene, links)) {
      const instance = byName.get(name);
      if (!instance || !this.shaders.has(instance.shader)) return `${instance ? instance.shader : name} has no WebAssembly build`;
      for (const p of instance.parameters) {
        if (!(p.type in SIZES)) return `${instance.shader} takes a ${p.type}`;
        if (links.get(`${name}.${p.name}`) === scene.viewInstance) readsView = true;
      }
    }
    return readsView ? '' : 'the rendered network does not read the view instance';
  }

  // Reads `text` as a value of `type` with the module (as qzrender's
  // --param reads it); its bytes, or null.
  parse(type, text) {
    const encoded = this.encoder.encode(text);
    if (encoded.length > 255) return null;
    this.bytes(this.x.qz_text(), encoded.length).set(encoded);
    if (!this.x.qz_parse(TYPES[type], encoded.length)) return null;
    return this.bytes(this.x.qz_parsed(), SIZES[type]).slice();
  }

  // Lays out the downstream network for `values` and `links`. Returns '' or
  // the first field whose value the module does not read or that lies
  // outside its declared range (the page then keeps its last picture).
  layOut(scene, values, links) {
    const cycle = Colorizers.cycle(scene, links);
    if (cycle) return cycle; // the server refuses it; the last picture stays
    const names = scene.instances.map((i) => i.name);
    const index = new Map(names.map((name, k) => [name, k]));
    const parsed = [];
    const downstream = Colorizers.downstream(scene, links);
    for (const instance of scene.instances) {
      if (!downstream.has(instance.name)) continue;
      for (const p of instance.parameters) {
        const field = `${instance.name}.${p.name}`;
        if (links.has(field)) continue;
        const text = values.get(field) ?? p.value ?? '0';
        const bytes = this.parse(p.type, text);
        if (!bytes || outsideRange(p, bytes)) return field;
        parsed.push(bytes);
      }
    }
    if (!this.x.qz_network(names.length, index.get(scene.viewInstance), index.get(scene.root))) return scene.root;
    let next = 0;
    scene.instances.forEach((instance, k) => {
      if (!downstream.has(instance.name)) {
        if (instance.name === scene.viewInstance) this.x.qz_instance(k, -1, 0, 4);
        return;
      }
      const size = instance.parameters.reduce((sum, p) => sum + SIZES[p.type], 0);
      const block = this.x.qz_instance(k, this.shaders.get(instance.shader), size, SIZES[instance.result] ?? 4);
      const memory = this.bytes(block, 2 * size);
      const tags = new DataView(this.x.memory.buffer, block + size, size);
      let offset = 0;
      for (const p of instance.parameters) {
        const source = links.get(`${instance.name}.${p.name}`);
        if (source !== undefined) tags.setInt32(offset, index.get(source) + 1, true);
        else memory.set(parsed[next++], offset);
        offset += SIZES[p.type];
      }
    });
    return '';
  }

  // Colours a tile's scalars (a Uint32Array of their bits, and a Uint8Array
  // of known flags or null) into `pixels` (RGBA bytes): all of them, or the
  // part {x0, y0, x1, y1} of a tile `width` pixels across. False when a
  // pixel needed a scalar the server did not have.
  colour(bits, known, pixels, width = 0, part = null) {
    const count = bits.length;
    if (!part) {
      new Uint32Array(this.x.memory.buffer, this.x.qz_scalars(), count).set(bits);
      if (known) this.bytes(this.x.qz_known(), count).set(known);
      if (!this.x.qz_colour(count, known ? 1 : 0)) return false;
      pixels.set(this.bytes(this.x.qz_pixels(), 4 * count));
      return true;
    }
    const { x0, y0, x1, y1 } = part;
    const rows = [y0 * width, y1 * width];
    new Uint32Array(this.x.memory.buffer, this.x.qz_scalars(), count).set(bits.subarray(...rows), rows[0]);
    if (known) this.bytes(this.x.qz_known(), count).set(known.subarray(...rows), rows[0]);
    if (!this.x.qz_colour_part(width, x0, y0, x1, y1, known ? 1 : 0)) return false;
    const coloured = this.bytes(this.x.qz_pixels(), 4 * count);
    for (let y = y0; y < y1; ++y) pixels.set(coloured.subarray(4 * (y * width + x0), 4 * (y * width + x1)), 4 * (y * width + x0));
    return true;
  }
}

// As qzrender checks a typed value against its control's range: scalars
// and integers only, the bounds as the declaration's scalars.
function outsideRange(parameter, bytes) {
  if (!parameter.range || (parameter.type !== 'scalar' && parameter.type !== 'integer')) return false;
  const view = new DataView(bytes.buffer);
  const at = parameter.type === 'scalar' ? view.getFloat32(0, true) : view.getInt32(0, true);
  const [min, max] = parameter.range;
  return at < min || at > max;
}

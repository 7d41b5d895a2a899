// Runs the page's colorizers (colorizers.wasm, laid out by the page's own
// live_colours.js) outside the browser, under node, for
// page_colorizers_test.cpp:
//
//   node page_colorizers.mjs PAGE_FOLDER INPUT.json
//
// INPUT: {"scene": scene.json's answer, "values": {FIELD: TEXT}, "scalars":
// [32-bit patterns]}. Prints {"colours": [4 patterns a scalar], "pixels":
// [4 bytes a scalar], "part": the same pixels coloured but for the first and
// last}: the root's colour before and after the 8-bit encoding.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const [folder, inputFile] = process.argv.slice(2);
// The page's module as the page loads it; a data address, so that node
// takes it as the ES module it is whatever its version.
const source = readFileSync(join(folder, 'live_colours.js'), 'utf8');
const { Colorizers } = await import('data:text/javascript,' + encodeURIComponent(source));
const { instance } = await WebAssembly.instantiate(readFileSync(join(folder, 'colorizers.wasm')), {});
instance.exports._initialize?.();
const colorizers = new Colorizers(instance.exports);

const input = JSON.parse(readFileSync(inputFile, 'utf8'));
const scene = input.scene;
const values = new Map(Object.entries(input.values));
const links = new Map();
for (const i of scene.instances)
  for (const p of i.parameters) if (p.connection) links.set(`${i.name}.${p.name}`, p.connection);
const why = colorizers.unsupported(scene, links) || colorizers.layOut(scene, values, links);
if (why) throw new Error(`the page cannot colour this state: ${why}`);

const bits = Uint32Array.from(input.scalars);
const pixels = new Uint8Array(4 * bits.length);
if (!colorizers.colour(bits, null, pixels)) throw new Error('the module did not colour the scalars');
// The same row coloured in part (as a drag colours what the map shows): all
// but its first and last pixel, the others left as they were (255).
const part = new Uint8Array(4 * bits.length).fill(255);
if (!colorizers.colour(bits, null, part, bits.length, { x0: 1, y0: 0, x1: bits.length - 1, y1: 1 }))
  throw new Error('the module did not colour the part');
const colours = [];
for (const pattern of bits) {
  // The float as the module's own memory holds it: no JavaScript number in between.
  const address = instance.exports.qz_colour_one_bits(pattern);
  colours.push(...new Uint32Array(instance.exports.memory.buffer, address, 4));
}
process.stdout.write(JSON.stringify({ colours, pixels: [...pixels], part: [...part] }));

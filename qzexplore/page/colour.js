// Colours as the tiles show them: a linear value through the sRGB curve, as
// a PNG holds it; the colour picker's hex and back (to six digits).

export function srgbToLinear(c) { return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; }

export function linearToSrgb(c) {
  c = Math.min(1, Math.max(0, c));
  return c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055;
}

export function colourToHex(text) {
  const rgb = text.trim().split(/\s+/).slice(0, 3).map(Number);
  if (rgb.length < 3 || !rgb.every(Number.isFinite)) return '#000000';
  return '#' + rgb.map((c) => Math.round(linearToSrgb(c) * 255).toString(16).padStart(2, '0')).join('');
}

export function hexToLinear(hex) {
  return [1, 3, 5].map((i) => {
    const linear = srgbToLinear(parseInt(hex.slice(i, i + 2), 16) / 255);
    return String(Number(linear.toPrecision(6)));
  });
}

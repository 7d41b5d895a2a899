// A colour ramp's model, as the colorizers compute it: its parameters by
// their roles, its value axis (linear, or logarithmic over 1e-4..1), the
// colour it gives a value, and limits fitted to a histogram.

const LOG_FLOOR = 1e-4; // the log axis spans 1e-4..1

// The axis: value <-> position in 0..1 across the bar.
export function toPosition(value, log) {
  if (!log) return value;
  return value <= LOG_FLOOR ? 0 : (Math.log10(value) - Math.log10(LOG_FLOOR)) / -Math.log10(LOG_FLOOR);
}
export function toValue(position, log) {
  if (!log) return position;
  return position <= 0 ? 0 : 10 ** (Math.log10(LOG_FLOOR) * (1 - position));
}

export function colourOf(text) { return (text ?? '0 0 0 1').trim().split(/\s+/).map(Number); }
export function scalarOf(text) { return Number(text ?? 0); }

// The shortest text of a number that reads back to the same scalar.
export function shortText(value) {
  const scalar = Math.fround(value);
  for (let digits = 1; digits <= 9; ++digits) {
    const text = String(Number(scalar.toPrecision(digits)));
    if (Math.fround(Number(text)) === scalar) return text;
  }
  return String(scalar);
}

// The ramp's parameters by their roles: limit1..limitK with colours
// color0..colorK, or a two-colour ramp's zeroColor, startColor, endColor.
export function rampOf(instance) {
  const names = new Set(instance.parameters.map((p) => p.name));
  const limits = [];
  for (let k = 1; names.has(`limit${k}`); ++k) limits.push(`${instance.name}.limit${k}`);
  if (limits.length > 0)
    return { kind: 'bands', limits, colours: [0, ...limits.keys()].map((k, i) => `${instance.name}.color${i}`) };
  if (names.has('startColor') && names.has('endColor'))
    return { kind: 'two', colours: ['zeroColor', 'startColor', 'endColor'].map((n) => `${instance.name}.${n}`) };
  return null;
}

// The colour the ramp gives `value`, as the colorizers compute it.
export function rampColour(ramp, values, value) {
  if (ramp.kind === 'two') {
    const [zero, startC, endC] = ramp.colours.map((f) => colourOf(values.get(f)));
    if (value === 0) return zero;
    return startC.map((c, i) => c + (endC[i] - c) * value);
  }
  const colours = ramp.colours.map((f) => colourOf(values.get(f)));
  if (value === 0) return colours[0];
  let lower = 0;
  for (let k = 0; k < ramp.limits.length; ++k) {
    const limit = scalarOf(values.get(ramp.limits[k]));
    if (limit >= value) {
      const t = limit > lower ? (value - lower) / (limit - lower) : 1;
      return colours[k].map((c, i) => c + (colours[k + 1][i] - c) * t);
    }
    lower = limit;
  }
  return null; // past the last limit: no band
}

// Limits that give each band its share of the view's escaping pixels
// (values in 0..1 but 0): each limit the upper edge of the histogram bin
// where the running count reaches its band's share; the last limit 1.
export function fitLimits(histogram, bandCount, sharesText) {
  let shares = sharesText.trim() ? sharesText.trim().split(/[\s,]+/).map(Number) : [];
  if (shares.length !== bandCount || !shares.every((s) => Number.isFinite(s) && s > 0))
    shares = new Array(bandCount).fill(1);
  const total = histogram.bins.reduce((a, b) => a + b, 0);
  const shareTotal = shares.reduce((a, b) => a + b, 0);
  const limits = [];
  let running = 0, bin = 0, wanted = 0;
  for (let k = 0; k < bandCount - 1; ++k) {
    wanted += shares[k] / shareTotal * total;
    while (bin < histogram.bins.length && running + histogram.bins[bin] / 2 < wanted) running += histogram.bins[bin++];
    limits.push(shortText(Math.min(1, bin / histogram.bins.length)));
  }
  limits.push('1');
  return limits;
}

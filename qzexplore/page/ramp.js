// A colour ramp's model, as the colorizers compute it: its parameters by
// their roles, its value axis (linear, or logarithmic over 1e-4..1), the
// colour it gives a value and the band a value falls in, limits fitted to a
// histogram, and the places of the editor's handles.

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

// The colour the ramp gives a value, as the colorizers compute it: a
// function of the value, the ramp's parameters read once.
export function rampColours(ramp, values) {
  const colours = ramp.colours.map((f) => colourOf(values.get(f)));
  if (ramp.kind === 'two') {
    const [zero, startC, endC] = colours;
    return (value) => (value === 0 ? zero : startC.map((c, i) => c + (endC[i] - c) * value));
  }
  const limits = ramp.limits.map((f) => scalarOf(values.get(f)));
  return (value) => {
    if (value === 0) return colours[0];
    let lower = 0;
    for (let k = 0; k < limits.length; ++k) {
      if (limits[k] >= value) {
        const t = limits[k] > lower ? (value - lower) / (limits[k] - lower) : 1;
        return colours[k].map((c, i) => c + (colours[k + 1][i] - c) * t);
      }
      lower = limits[k];
    }
    return null; // past the last limit: no band
  };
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

// Whether a histogram's escaping values crowd near 0: more than half of
// them in the first 5 percent of the axis, where a linear axis would pile
// the limits up and a logarithmic one spreads them out.
export function crowdsNearZero(histogram) {
  const bins = histogram.bins;
  const total = bins.reduce((a, b) => a + b, 0);
  const near = Math.ceil(0.05 * bins.length);
  let below = 0;
  for (let i = 0; i < near; ++i) below += bins[i];
  return total > 0 && below > total / 2;
}

// The band `value` falls in: k for the band between limits k - 1 and k (the
// first band below limit 1), 0 for exactly 0, null past the last limit or
// outside 0..1. A two-colour ramp has one band over 0..1.
export function bandAt(ramp, values, value) {
  if (value === 0) return 0;
  if (!(value > 0 && value <= 1)) return null;
  if (ramp.kind === 'two') return 1;
  const k = ramp.limits.findIndex((field) => scalarOf(values.get(field)) >= value);
  return k < 0 ? null : k + 1;
}

// Places handles wanted at the ascending centres `wanted` along a lane of
// `width` pixels so that no two lie closer than `spacing` (less where the
// lane is too short for all of them), in their order and as near their
// wanted places as that allows: runs that would overlap are merged and
// centred on their wanted places' mean.
export function spreadHandles(wanted, width, spacing) {
  const n = wanted.length;
  const gap = Math.min(spacing, n > 1 ? width / n : spacing);
  const low = gap / 2, high = width - gap / 2;
  const runs = []; // {first, count, start}: handle first + i at start + i * gap
  const place = (run) => {
    let mean = 0;
    for (let i = 0; i < run.count; ++i) mean += wanted[run.first + i] - i * gap;
    run.start = Math.min(Math.max(mean / run.count, low), high - (run.count - 1) * gap);
  };
  for (let i = 0; i < n; ++i) {
    const run = { first: i, count: 1, start: 0 };
    place(run);
    runs.push(run);
    while (runs.length > 1) {
      const last = runs[runs.length - 1], before = runs[runs.length - 2];
      if (before.start + before.count * gap <= last.start + 1e-9) break;
      before.count += last.count;
      runs.pop();
      place(before);
    }
  }
  return runs.flatMap((run) => Array.from({ length: run.count }, (_, i) => run.start + i * gap));
}

// Parameter fields ("instance.param") and the query the server's requests
// take for a state: p=INSTANCE.PARAM=VALUE for values, c=…=SOURCE for
// connections.

export function splitField(field) {
  const dot = field.lastIndexOf('.');
  return [field.slice(0, dot), field.slice(dot + 1)];
}

export function stateParams({ values, links }) {
  const params = new URLSearchParams();
  for (const [field, value] of values) if (!links.has(field)) params.append('p', `${field}=${value}`);
  for (const [field, source] of links) params.append('c', `${field}=${source}`);
  return params;
}

export function stateQuery(state) { return stateParams(state).toString(); }

// "instance.param=text" entries (an address's, a frame's) into a map.
export function entriesToMap(entries, into = new Map()) {
  for (const entry of entries) {
    const at = entry.indexOf('=');
    if (at > 0) into.set(entry.slice(0, at), entry.slice(at + 1));
  }
  return into;
}

// The view instance and every instance it reads through these connections.
export function viewSources(links, viewInstance) {
  const sources = new Set([viewInstance]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [field, source] of links)
      if (sources.has(splitField(field)[0]) && !sources.has(source)) {
        sources.add(source);
        grew = true;
      }
  }
  return sources;
}

// Whether going from state `from` to `to` changes values downstream of the
// view instance only (a colour, a limit): the server then makes the tiles
// from the view instance's kept results, a full tile costs about what the
// coarse round would, and waiting for that round only delays the picture.
export function recoloursOnly(from, to, viewInstance) {
  const sameLinks = to.links.size === from.links.size &&
    [...to.links].every(([field, source]) => from.links.get(field) === source);
  if (!sameLinks) return false;
  const upstream = viewSources(to.links, viewInstance);
  const changed = [...to.values].filter(([field, value]) => from.values.get(field) !== value).map(([field]) => field)
    .concat([...from.values.keys()].filter((field) => !to.values.has(field)));
  return changed.every((field) => !upstream.has(splitField(field)[0]));
}

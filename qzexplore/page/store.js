// The page's one state, and the updates proposed to it.
//
// The committed state is what the map, the scene text, the address and a
// new key show: the parameter values and connections the server last
// accepted, the map's view (and an animation frame's exact rectangle while
// the map shows it), the ramps' log-axis switches and the animation's keys.
//
// A change of a value or connection is an update, merged into the updates
// still pending (one entry per field, the newest wins) and checked with them
// all; the check's answer commits what it checked. A state given whole (a
// key's, a frame's, the address's after Back) replaces the committed state
// and drops the updates proposed before it was asked for; updates proposed
// since stay pending on top of it. Every action takes a ticket from one
// clock, so that "before" and "since" are well defined.
//
// Listeners hear of it through events: `pending` (the updates changed; detail
// {fields, origin}), `state` (the committed values or connections changed;
// detail {recolouring, replaced, view}), `view` (the map's view changed),
// `palette` (a log-axis switch) and `keys` (the animation's keys).

import { recoloursOnly, splitField } from './fields.js';

export class Store extends EventTarget {
  constructor(scene, initial) {
    super();
    this.scene = scene;
    this.session = Math.random().toString(36).slice(2, 12);
    this.clock = 0;
    this.replacedAt = 0;     // the ticket of the latest whole state
    this.viewMovedAt = 0;    // the ticket of the user's latest move of the map
    this.state = {
      values: initial.values,
      links: initial.links,
      view: null,            // the map's rectangle [left, right, bottom, top], its centre and zoom
      frameView: null,       // a frame's exact rectangle while the map shows it
      frameMapView: '',      // the map's own rectangle when it was fitted to frameView
      log: new Map(),        // ramp instance -> log axis on
      keys: [],              // {frame, view, values, connections, ease}, frames ascending
    };
    this.pending = new Map(); // field -> {value} or {source} ('' disconnects, with the value it goes back to), ticket
    this.work = new Set();    // requests and pauses in flight, for settled()
  }

  ticket() { return ++this.clock; }

  emit(name, detail = {}) { this.dispatchEvent(new CustomEvent(name, { detail })); }

  // ---- the values and connections ----

  // `changes`: field -> {value} to set a value, {source} to connect, or
  // {source: '', value} to disconnect and go back to a value.
  propose(changes, origin = null) {
    const ticket = this.ticket();
    for (const [field, change] of changes) this.pending.set(field, { ...change, ticket });
    this.emit('pending', { fields: [...changes.keys()], origin });
  }

  // The committed state with every pending update over it: what the fields
  // show and what the next check asks about.
  proposal() {
    const values = new Map(this.state.values);
    const links = new Map(this.state.links);
    let ticket = 0, field = null;
    for (const [name, change] of this.pending) {
      if (change.source) links.set(name, change.source);
      else if (change.source === '') links.delete(name);
      if (!change.source && change.value !== undefined) values.set(name, change.value);
      if (change.ticket > ticket) { ticket = change.ticket; field = name; }
    }
    return { values, links, ticket, field, base: this.replacedAt };
  }

  // The check of `proposal` succeeded. Dropped when a whole state replaced
  // the one it was made over; otherwise the updates it holds are committed
  // and those proposed since stay pending.
  commit(proposal) {
    if (proposal.base !== this.replacedAt) return false;
    for (const [field, change] of [...this.pending]) if (change.ticket <= proposal.ticket) this.pending.delete(field);
    const recolouring = recoloursOnly(this.state, proposal, this.scene.viewInstance);
    const changed = !sameMap(this.state.values, proposal.values) || !sameMap(this.state.links, proposal.links);
    this.state.values = proposal.values;
    this.state.links = proposal.links;
    if (changed) this.emit('state', { recolouring, replaced: false });
    if (this.pending.size > 0) this.emit('pending', { fields: [], origin: 'commit' });
    return true;
  }

  // A state given whole, asked for at `ticket`: dropped when a newer whole
  // state came meanwhile. `view` is [left, right, bottom, top] (a frame's
  // rectangle), {center, zoom} (an address), or null (the scene's own view);
  // the map does not move for it when the user moved the map since.
  replace({ values, links, view }, ticket, { frame = false } = {}) {
    if (ticket < this.replacedAt) return false;
    this.replacedAt = ticket;
    for (const [field, change] of [...this.pending]) if (change.ticket < ticket) this.pending.delete(field);
    this.state.values = values;
    this.state.links = links;
    const moves = this.viewMovedAt < ticket;
    this.state.frameView = frame && moves ? view : null;
    this.emit('state', { recolouring: false, replaced: true, view: moves ? view : undefined });
    if (this.pending.size > 0) this.emit('pending', { fields: [...this.pending.keys()], origin: 'replace' });
    return true;
  }

  // ---- the view ----

  // The map moved (by the user, or to show a state): `rectangle` is the
  // map's [left, right, bottom, top]. Moved away from a frame it shows, the
  // map's own view counts again.
  setView(rectangle, center, zoom, byUser) {
    if (byUser) this.viewMovedAt = this.ticket();
    const state = this.state;
    state.view = { rectangle, center, zoom };
    if (byUser && state.frameView && rectangle.join(',') !== state.frameMapView) state.frameView = null;
    this.emit('view');
  }

  // The map was fitted to a frame's rectangle: it shows that frame until it moves.
  fittedToFrame(rectangle) { this.state.frameMapView = rectangle.join(','); }

  // The view the scene text, the render dialog and a new key take.
  currentView() { return this.state.frameView ?? this.state.view.rectangle; }

  // ---- the palette's switches and the animation ----

  setLog(instance, on) {
    this.state.log.set(instance, on);
    this.emit('palette', { instance });
  }

  setKeys(keys) {
    this.state.keys = keys;
    this.emit('keys');
  }

  // ---- helpers for the modules ----

  // The view instance's four bounds are the map's, never parameters.
  isViewBound(field) {
    const [instance, parameter] = splitField(field);
    return instance === this.scene.viewInstance && ['left', 'right', 'bottom', 'top'].includes(parameter);
  }

  // Marks `promise` (or a pause, ended by the function returned) as work in
  // flight: the page is settled when none is.
  track(promise) {
    const token = {};
    this.work.add(token);
    const done = () => { this.work.delete(token); this.emit('work'); };
    if (!promise) return done;
    promise.finally(done).catch(() => {});
    return promise;
  }
}

function sameMap(a, b) {
  return a.size === b.size && [...a].every(([key, value]) => b.get(key) === value);
}

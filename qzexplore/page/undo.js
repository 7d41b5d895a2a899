// Undo and redo of palette changes: the values and connections of the
// instances downstream of the view instance (colours, limits, a colorizer's
// input). A step is what one commit of the store changed among them, or
// everything a gesture (a marker's drag, from press to release) committed,
// however many commits the pauses in it made; and a change of the same
// fields proposed within a second of the step's last joins it (a burst of
// arrow-key nudges, a colour picker's or a slider's movement, typing with
// pauses). Undo proposes the step's
// earlier values and connections back to the store, redo its later ones;
// both are checked and committed as any change is. A new change clears the
// redo steps. A state given whole (a key's Jump, the scrubber, Back and
// Forward) clears both: the steps were made on a state that is no longer
// shown, and Back and Forward are the way through whole states.
//
// Which commit holds what is told by the pending updates' tickets: those
// gone from the store's pending updates at a commit were committed by it.

import { byId } from './dom.js';
import { splitField, viewSources } from './fields.js';

// A field's part of a state: {source} when connected, else {value}.
function fieldState(state, field) {
  return state.links.has(field) ? { source: state.links.get(field) } : { value: state.values.get(field) };
}
const same = (a, b) => a.source === b.source && a.value === b.value;

// What the committed state `to` changed from `from` in fields downstream of
// the view instance (in either state's connections): field -> {before, after}.
function paletteChanges(from, to, viewInstance) {
  const upstream = new Set([...viewSources(from.links, viewInstance), ...viewSources(to.links, viewInstance)]);
  const fields = new Set([...from.values.keys(), ...from.links.keys(), ...to.values.keys(), ...to.links.keys()]);
  const changes = new Map();
  for (const field of fields) {
    if (upstream.has(splitField(field)[0])) continue;
    const before = fieldState(from, field), after = fieldState(to, field);
    if (!same(before, after)) changes.set(field, { before, after });
  }
  return changes;
}

const snapshot = (state) => ({ values: new Map(state.values), links: new Map(state.links) });
const sameFields = (a, b) => a.size === b.size && [...a.keys()].every((field) => b.has(field));

const JOIN_MS = 1000;

export function createUndo(store) {
  const done = [], undone = []; // steps: field -> {before, after}
  let committed = snapshot(store.state);
  let tickets = new Map();      // the pending updates' tickets as last seen: field -> ticket
  let gesture = null;           // {from, to (null while it lasts), step}
  const applying = new Map();   // field -> {change, ticket}: undo's and redo's own proposals
  const proposedAt = new Map(); // ticket of a pending update -> when it was proposed
  let recent = null;            // {step, at}: the newest step, and when its last update was proposed

  const pendingTickets = () => new Map([...store.pending].map(([field, change]) => [field, change.ticket]));
  const told = () => store.emit('history', { undo: done.length, redo: undone.length });
  const inGesture = (ticket) => gesture && ticket >= gesture.from && (gesture.to === null || ticket <= gesture.to);

  function closeGestureWhenCommitted() {
    if (gesture && gesture.to !== null && ![...store.pending.values()].some((c) => inGesture(c.ticket))) gesture = null;
  }

  function record(changes, committedTickets) {
    const top = done[done.length - 1];
    const times = committedTickets.map((ticket) => proposedAt.get(ticket) ?? performance.now());
    const byGesture = committedTickets.some(inGesture);
    const joins = Boolean(top) && (byGesture ? gesture.step === top
      : recent?.step === top && Math.min(...times) - recent.at < JOIN_MS && sameFields(top, changes));
    let step = changes;
    if (joins) {
      step = top;
      for (const [field, change] of changes) {
        const before = top.get(field)?.before ?? change.before;
        if (same(before, change.after)) top.delete(field);
        else top.set(field, { before, after: change.after });
      }
      if (top.size === 0) { done.pop(); step = null; }
    } else {
      done.push(changes);
    }
    if (byGesture) gesture.step = step;
    recent = step ? { step, at: Math.max(...times) } : null;
    undone.length = 0;
  }

  function committedNow({ detail }) {
    if (detail.replaced) {
      done.length = undone.length = 0;
      gesture = null;
      recent = null;
      applying.clear();
    } else {
      const committedTickets = [...tickets].filter(([field, t]) => store.pending.get(field)?.ticket !== t)
        .map(([, t]) => t);
      const changes = paletteChanges(committed, store.state, store.scene.viewInstance);
      // Undo's and redo's own proposals, come back committed, are no new change.
      for (const [field, { change, ticket }] of [...applying]) {
        if (store.pending.get(field)?.ticket === ticket) continue;
        applying.delete(field);
        if (changes.has(field) && same(changes.get(field).after, change)) changes.delete(field);
      }
      if (changes.size > 0) record(changes, committedTickets);
      closeGestureWhenCommitted();
    }
    committed = snapshot(store.state);
    tickets = pendingTickets();
    told();
  }

  // Proposes one side of a step, as its own update.
  function apply(step, side) {
    const changes = new Map();
    for (const [field, change] of step) {
      const wanted = change[side];
      changes.set(field, wanted.source !== undefined ? { source: wanted.source } : { source: '', value: wanted.value });
    }
    store.propose(changes, 'undo');
    for (const [field, change] of step) applying.set(field, { change: change[side], ticket: store.clock });
  }

  function move(from, to, side) {
    if (gesture && gesture.to === null) return false; // not in the middle of a drag
    const step = from.pop();
    if (!step) return false;
    to.push(step);
    recent = null;
    apply(step, side);
    told();
    return true;
  }

  store.addEventListener('pending', () => {
    tickets = pendingTickets();
    const now = performance.now(), pending = new Set(tickets.values());
    for (const ticket of proposedAt.keys()) if (!pending.has(ticket)) proposedAt.delete(ticket);
    for (const ticket of pending) if (!proposedAt.has(ticket)) proposedAt.set(ticket, now);
    closeGestureWhenCommitted();
  });
  store.addEventListener('history', () => {
    byId('undo').disabled = done.length === 0;
    byId('redo').disabled = undone.length === 0;
  });
  byId('undo').addEventListener('click', () => move(done, undone, 'before'));
  byId('redo').addEventListener('click', () => move(undone, done, 'after'));
  store.addEventListener('state', committedNow);

  // Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y (Cmd on a Mac) anywhere on the page but
  // the animation's and the render dialog's own fields, whose text is no
  // part of the state.
  document.addEventListener('keydown', (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const key = event.key.toLowerCase();
    if (key !== 'z' && key !== 'y') return;
    if (event.target.closest?.('#render-dialog, #anim-section')) return;
    event.preventDefault();
    if (key === 'y' || event.shiftKey) move(undone, done, 'after');
    else move(done, undone, 'before');
  });

  return {
    undo: () => move(done, undone, 'before'),
    redo: () => move(undone, done, 'after'),
    // A gesture: what is proposed from begin() to end() is one step.
    begin() { gesture = { from: store.clock + 1, to: null, step: null }; },
    end() {
      if (!gesture) return;
      gesture.to = store.clock;
      if (gesture.to < gesture.from) gesture = null;
      else closeGestureWhenCommitted();
    },
    counts: () => ({ undo: done.length, redo: undone.length }),
  };
}

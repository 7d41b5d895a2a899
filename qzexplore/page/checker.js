// Checking: the pending updates wait for the typing to pause, then the
// committed state with all of them over it is checked by the server
// (qzrender's own reading of values, and the network's checks), and only an
// accepted state is committed. Only the answer to the newest check counts: a
// slow answer about an earlier state never brings that state back, and an
// answer about a state that a whole state (a key, Back) replaced meanwhile
// commits nothing (the store drops it).

import { byId, fieldId } from './dom.js';
import { stateQuery } from './fields.js';

const PAUSE_MS = 150;

export function createChecker(store) {
  let timer = null, endPause = null;
  let newest = 0;
  let refused = false; // the newest answer refused the pending updates

  function clearErrors() {
    for (const e of document.querySelectorAll('.error')) e.textContent = '';
    for (const e of document.querySelectorAll('.refused')) e.classList.remove('refused');
  }

  function showError(field, message) {
    const id = fieldId(field);
    const target = byId(id + '-error');
    if (target) target.textContent = message;
    else byId('render-message').textContent = message;
    byId(id)?.classList.add('refused');
  }

  async function check() {
    timer = null;
    const ask = ++newest;
    refused = false;
    const proposal = store.proposal();
    let response, text;
    try {
      response = await fetch(`check?${stateQuery(proposal)}`);
      text = (await response.text()).trim();
    } catch (error) {
      if (ask !== newest) return;
      clearErrors();
      showError(proposal.field, `the server did not answer: ${error.message}`);
      return;
    }
    if (ask !== newest) return;
    clearErrors();
    if (!response.ok) {
      refused = true;
      showError(response.headers.get('X-Qz-Field') || proposal.field, text);
      return;
    }
    store.commit(proposal);
  }

  // Checks at once, without the pause (for the benchmark's timings).
  function now() {
    clearTimeout(timer);
    if (endPause) { endPause(); endPause = null; }
    return store.track(check());
  }

  store.addEventListener('pending', ({ detail }) => {
    // A whole state replaced what was asked: its answer no longer counts.
    if (detail.origin === 'replace') ++newest;
    if (store.pending.size === 0) return;
    clearTimeout(timer);
    if (!endPause) endPause = store.track();
    timer = setTimeout(() => { endPause(); endPause = null; store.track(check()); }, PAUSE_MS);
  });
  store.addEventListener('state', ({ detail }) => {
    if (!detail.replaced) return;
    ++newest;
    if (store.pending.size === 0) { clearTimeout(timer); if (endPause) { endPause(); endPause = null; } }
  });

  return { now, refused: () => refused };
}

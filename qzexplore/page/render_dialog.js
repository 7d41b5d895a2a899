// The render dialog: renders the view (the committed state, the frame's
// exact rectangle while the map shows a frame) as qzrender renders a scene
// to a file, or in movie mode the keys' animation; follows the render's
// progress, cancels it, and offers the file.

import { animationFrames, animationText } from './animation.js';
import { byId, jsonAnswer } from './dom.js';
import { stateParams } from './fields.js';

export function createRenderDialog(store, mapView) {
  // The dialog follows one render at a time: a new render or a cancel takes
  // over, and the older one's polling stops. The server likewise replaces this
  // page's unfinished render (by its session) with the new one.
  const renderJob = { ticket: 0, id: null, last: null }; // last: the id of the latest render

  function renderElements() {
    return {
      message: byId('render-message'),
      link: byId('render-link'),
      progress: byId('render-progress'),
      cancel: byId('render-cancel'),
    };
  }

  // A render that is no longer running, as the server reported it.
  function showRenderEnd(status) {
    const { message, link, progress, cancel } = renderElements();
    cancel.hidden = true;
    renderJob.id = null;
    progress.value = status.progress;
    if (status.state === 'done') {
      message.textContent = status.message;
      link.href = status.file;
      link.hidden = false;
    } else if (status.state === 'cancelled') {
      message.textContent = 'cancelled';
    } else {
      message.textContent = `failed: ${status.message}`;
    }
  }

  function showRenderTrouble(text) {
    const { message, cancel } = renderElements();
    cancel.hidden = true;
    renderJob.id = null;
    message.textContent = text;
  }

  async function startRender() {
    const ticket = ++renderJob.ticket;
    const { message, link, progress, cancel } = renderElements();
    link.hidden = true;
    cancel.hidden = true;
    progress.value = 0;
    const format = byId('render-format').value;
    const movie = isMovieFormat(format);
    const frames = animationFrames(store);
    if (movie && !frames) {
      message.textContent = 'a movie renders the animation: add keys in the Animation panel first';
      return;
    }
    // A movie's view and parameters are its keys'; a still's the page's.
    const params = movie ? new URLSearchParams() : stateParams(store.state);
    if (!movie) params.set('view', store.currentView().join(','));
    params.set('format', format);
    params.set('s', store.session);
    const options = ['--res', byId('render-width').value.trim(),
      byId('render-height').value.trim(),
      // "N", or "N M" for adaptive sampling from N x N to M x M.
      '--samples', ...byId('render-samples').value.trim().split(/\s+/),
      ...(movie ? ['--fps', byId('render-fps').value.trim()] : []),
      ...byId('render-options').value.trim().split(/\s+/).filter(Boolean)];
    for (const option of options) params.append('a', option);
    let response;
    try {
      response = await fetch(`render?${params}`,
        movie ? { method: 'POST', body: animationText(store) } : { method: 'POST' });
    } catch (error) {
      if (ticket === renderJob.ticket) showRenderTrouble(`the server did not answer: ${error.message}`);
      return;
    }
    if (ticket !== renderJob.ticket) return;
    if (!response.ok) {
      message.textContent = (await response.text()).trim();
      return;
    }
    const { id } = await response.json();
    renderJob.id = renderJob.last = id;
    message.textContent = 'rendering…';
    cancel.hidden = false;
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 200));
      if (ticket !== renderJob.ticket) return;
      let status;
      try {
        status = await jsonAnswer(fetch(`render/${id}`));
      } catch (error) {
        if (ticket === renderJob.ticket) showRenderTrouble(`the render's progress could not be read: ${error.message}`);
        return;
      }
      if (ticket !== renderJob.ticket) return;
      progress.value = status.progress;
      if (movie && status.state === 'running') {
        const count = frames[1] - frames[0] + 1;
        message.textContent = `rendering… frame ${Math.min(count, Math.floor(status.progress * count) + 1)} of ${count}`;
      }
      if (status.state === 'running') continue;
      showRenderEnd(status);
      return;
    }
  }

  async function cancelRender() {
    const id = renderJob.id;
    if (id === null) return;
    const ticket = ++renderJob.ticket;
    const { message, cancel } = renderElements();
    cancel.hidden = true;
    message.textContent = 'cancelling…';
    try {
      // Answered once the render has stopped: "cancelled", or what it ended as.
      const status = await jsonAnswer(fetch(`render/${id}`, { method: 'DELETE' }));
      if (ticket === renderJob.ticket) showRenderEnd(status);
    } catch (error) {
      if (ticket === renderJob.ticket) showRenderTrouble(`the render could not be cancelled: ${error.message}`);
    }
  }

  function isMovieFormat(format) { return ['mp4', 'mkv', 'webm', 'mov'].includes(format); }

  // The dialog renders the view, or in movie mode the keyframes' animation.
  function renderFormatChanged() {
    const movie = isMovieFormat(byId('render-format').value);
    byId('render-fps-label').hidden = !movie;
    byId('render-title').textContent = movie ? 'Render the animation as a movie' : 'Render the view';
    byId('render-link').textContent = movie ? 'Download the movie' : 'Download the image';
  }

  function openRenderDialog() {
    const [mapWidth, mapHeight] = mapView.size();
    const width = byId('render-width');
    const height = byId('render-height');
    if (!width.value) width.value = String(mapWidth);
    if (!height.value) height.value = String(mapHeight);
    byId('render-dialog').showModal();
  }

  byId('open-render').addEventListener('click', openRenderDialog);
  byId('render-start').addEventListener('click', startRender);
  byId('render-cancel').addEventListener('click', cancelRender);
  byId('render-format').addEventListener('change', renderFormatChanged);
  renderFormatChanged();
  return { lastRender: () => renderJob.last };
}

// The animation file of the store's keys, as qzrender reads it
// (docs/animation.md), and the frames it spans.

export function animationText(store) {
  return JSON.stringify({
    qzfractal_animation: 1,
    view_instance: store.scene.viewInstance,
    keys: store.state.keys.map((key) => ({
      frame: key.frame, view: key.view, values: key.values, connections: key.connections, ease: key.ease,
    })),
  });
}

// [first, last] frame of the keys, or null without keys.
export function animationFrames(store) {
  const keys = store.state.keys;
  return keys.length ? [keys[0].frame, keys[keys.length - 1].frame] : null;
}

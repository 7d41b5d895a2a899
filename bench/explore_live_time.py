"""The page's own colouring (live tiles), measured in the browser: a 1280 x 800
map in Debian's headless Chromium on the scene's own view.

- drag: a limit marker's drag of 60 steps, one pointer move every 16.7 ms
  (off the display's frames, as a hand's moves are): the time from each
  move (the update proposed, as the ramp editor does) to the end of the
  repaint that shows it, median and 95th percentile, and the repaint alone;
- colour: a colour picked (proposed, as the picker does) to the complete
  repainted screen, and to the server's check committing it;
- bytes: the screen's scalar tiles as fetched, against the PNG tiles of the
  same state for the same places.

    /usr/bin/python3 bench/explore_live_time.py build/release/bin/qzexplore SCENE [RUNS]

The first screen after a view change: bench/explore_screen_time.py.
"""

import os
import statistics
import sys

from explore_page import served_page
import browser_test  # noqa: E402  (via explore_page)

DRAG = """
const done = arguments[arguments.length - 1];
const live = qzexplore.live, store = qzexplore.store;
const field = arguments[0], values = arguments[1];
const latencies = [], repaints = [];
let step = 0;
const move = () => {
    const before = live.stats.repaints, at = performance.now();
    store.propose(new Map([[field, { value: values[step] }]]), 'ramp');
    const wait = () => {
        if (live.stats.repaints === before) { setTimeout(wait, 0); return; }
        latencies.push(live.stats.lastRepaintAt - at);
        repaints.push(live.stats.lastRepaintMs);
    };
    wait();
    if (++step < values.length) setTimeout(move, 1000 / 60);
    else setTimeout(() => done([latencies, repaints]), 200);
};
move();
"""

COLOUR = """
const done = arguments[arguments.length - 1];
const live = qzexplore.live, store = qzexplore.store;
const before = live.stats.repaints, at = performance.now();
let shown = null;
store.propose(new Map([[arguments[0], { value: arguments[1] }]]), 'ramp');
const wait = () => {
    if (shown === null && live.stats.repaints > before) shown = live.stats.lastRepaintAt - at;
    if (shown !== null && qzexplore.settled()) done([shown, performance.now() - at]);
    else setTimeout(wait, 0);
};
wait();
"""

BYTES = """
const done = arguments[arguments.length - 1];
const scalars = performance.getEntriesByType('resource').filter((e) => e.name.includes('/scalars/'));
import('./fields.js').then(({ stateQuery }) => Promise.all([...qzexplore.live.tiles].map(({ coords }) =>
    fetch(`tile/${coords.z - 1}/${coords.x}/${coords.y}.png?size=512&${stateQuery(qzexplore.store.state)}`)
        .then((r) => r.arrayBuffer()).then((b) => b.byteLength)))).then((png) =>
    done([scalars.length, scalars.reduce((s, e) => s + e.encodedBodySize, 0), png.length, png.reduce((s, n) => s + n, 0)]));
"""


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def main():
    explore, scene = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    latencies, repaints, shown, committed = [], [], [], []
    with served_page(explore, scene) as driver:
        browser_test.wait_for(lambda: driver.execute_script("return qzexplore.settled()"), "the screen", 60)
        if not driver.execute_script("return qzexplore.live.on"):
            sys.exit("the page does not colour this scene itself: "
                     + driver.find_element("id", "live-notice").text)
        scalar_tiles, scalar_bytes, png_tiles, png_bytes = driver.execute_async_script(BYTES)
        for run in range(runs):
            steps = [f"{0.0031 + 0.00004 * k + 0.00001 * run:.6f}" for k in range(60)]
            drag, painted = driver.execute_async_script(DRAG, "ramp.limit2", steps)
            latencies += drag
            repaints += painted
            browser_test.wait_for(lambda: driver.execute_script("return qzexplore.settled()"), "the check", 60)
            first, settled = driver.execute_async_script(COLOUR, "ramp.color2", f"{0.1 + 0.1 * run:.1f} 0.3 0.6 1")
            shown.append(first)
            committed.append(settled)
    name = os.path.basename(scene)
    print(f"{name}: drag of {len(latencies)} moves: move to repainted screen median "
          f"{statistics.median(latencies):.1f} ms, 95th percentile {percentile(latencies, 0.95):.1f} ms; "
          f"the repaint alone median {statistics.median(repaints):.1f} ms, 95th percentile "
          f"{percentile(repaints, 0.95):.1f} ms")
    print(f"{name}: colour to complete screen median {statistics.median(shown):.1f} ms "
          f"(runs {', '.join(f'{t:.1f}' for t in shown)}); to the check committing it median "
          f"{statistics.median(committed):.0f} ms")
    print(f"{name}: screen of {scalar_tiles} scalar tiles {scalar_bytes} bytes, "
          f"its {png_tiles} PNG tiles {png_bytes} bytes")


if __name__ == "__main__":
    main()

"""Time from a view change to a complete screen of qzexplore's page, measured
in the browser: a 1280 x 800 map in Debian's headless Chromium, each run
against a fresh qzexplore (nothing cached), moved from elsewhere to the
scene's own view. Prints the times to the first complete coarse picture and
to the complete full screen: the page's own colouring of the full picture,
or with `server` the server's tiles (the page's colorizers kept from
loading).

    /usr/bin/python3 bench/explore_screen_time.py build/release/bin/qzexplore SCENE [RUNS [server]]
"""

import os
import statistics
import sys

from explore_page import served_page

MEASURE = """
const done = arguments[arguments.length - 1];
const [coarse] = qzexplore.layers;
// The full picture: the page's own tiles when it colours them, else the server's.
const full = qzexplore.live.on ? qzexplore.live.layer : qzexplore.layers[1];
const start = performance.now();
let coarseAt = null;
coarse.once('load', () => { coarseAt = performance.now() - start; });
full.once('load', () => done([coarseAt ?? performance.now() - start, performance.now() - start]));
const [left, right, bottom, top] = qzexplore.scene.view;
qzexplore.map.fitBounds([[bottom, left], [top, right]], { animate: false });
"""


def main():
    explore, scene = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    server_tiles = len(sys.argv) > 4 and sys.argv[4] == "server"
    coarse, full = [], []
    for _ in range(runs):
        # Start far from the scene's view, then move there.
        with served_page(explore, scene, server_tiles, address="?v=40,40,8") as driver:
            driver.execute_script("return new Promise((r) => setTimeout(r, 500))")
            first, complete = driver.execute_async_script(MEASURE)
            coarse.append(first)
            full.append(complete)
    print(f"{os.path.basename(scene)}: coarse picture median {statistics.median(coarse):.0f} ms "
          f"(runs {', '.join(f'{t:.0f}' for t in coarse)}), complete screen median {statistics.median(full):.0f} ms "
          f"(runs {', '.join(f'{t:.0f}' for t in full)})")


if __name__ == "__main__":
    main()

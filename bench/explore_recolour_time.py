"""Time from a palette change to a complete screen of qzexplore's page, and
from a view change to the ramp's histogram, measured in the browser: a
1280 x 800 map in Debian's headless Chromium on the scene's own view. Each
run changes a colour (recoloured from the kept results), a limit (likewise)
and, for comparison, the budget (which iterates again), each straight to the
server's check (the page's 150 ms typing pause left out), and times until
the full layer has loaded; then pans the map by a few pixels and times until
the histogram has come. The page shows the server's tiles (its colorizers'
module kept from loading): bench/explore_live_time.py times the page's own
colouring.

    /usr/bin/python3 bench/explore_recolour_time.py build/release/bin/qzexplore SCENE [RUNS]
"""

import statistics
import sys

from explore_page import served_page
import browser_test  # noqa: E402  (via explore_page)

CHANGE = """
const [field, value] = [arguments[0], arguments[1]];
const done = arguments[arguments.length - 1];
const [, full] = qzexplore.layers;
const start = performance.now();
full.once('load', () => done(performance.now() - start));
qzexplore.applyNow({ [field]: value });
"""

HISTOGRAM = """
const done = arguments[arguments.length - 1];
const before = Number(document.body.dataset.histograms ?? 0);
const start = performance.now();
const wait = () => Number(document.body.dataset.histograms ?? 0) > before
    ? done(performance.now() - start) : setTimeout(wait, 1);
qzexplore.map.panBy([arguments[0], 0], { animate: false });
wait();
"""


def main():
    explore, scene = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    times = {"colour": [], "limit": [], "budget (iterates)": [], "histogram": []}
    with served_page(explore, scene, server_tiles=True) as driver:
        browser_test.wait_for(lambda: driver.execute_script("return Number(document.body.dataset.histograms) > 0"),
                              "the histogram")
        driver.execute_script("return new Promise((r) => setTimeout(r, 1000))")
        for run in range(runs):
            shade = f"{0.1 + 0.1 * run:.1f}"
            times["colour"].append(driver.execute_async_script(CHANGE, "ramp.color2", f"{shade} 0.3 0.6 1"))
            times["limit"].append(driver.execute_async_script(CHANGE, "ramp.limit2", f"0.00{5 + run % 4}"))
            times["budget (iterates)"].append(driver.execute_async_script(CHANGE, "fractal.iterations",
                                                                           str(1000 + run + 1)))
            driver.execute_async_script(CHANGE, "fractal.iterations", "1000")
            times["histogram"].append(driver.execute_async_script(HISTOGRAM, 3 if run % 2 else -3))
    for what, runs_ms in times.items():
        print(f"{what}: median {statistics.median(runs_ms):.0f} ms (runs {', '.join(f'{t:.0f}' for t in runs_ms)})")


if __name__ == "__main__":
    main()

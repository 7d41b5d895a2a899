"""Time from a palette change to a complete screen of qzexplore's page, and
from a view change to the ramp's histogram, measured in the browser: a
1280 x 800 map in Debian's headless Chromium on the scene's own view. Each
run changes a colour (recoloured from the kept results), a limit (likewise)
and, for comparison, the budget (which iterates again), each straight to the
server's check (the page's 150 ms typing pause left out), and times until
the full layer has loaded; then pans the map by a few pixels and times until
the histogram has come.

    /usr/bin/python3 bench/explore_recolour_time.py build/release/bin/qzexplore SCENE [RUNS]
"""

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "qzexplore"))
import browser_test  # noqa: E402  (its server and browser set-up)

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
    browser_test.QZEXPLORE = explore
    times = {"colour": [], "limit": [], "budget (iterates)": [], "histogram": []}
    server, url = browser_test.start_explore(scene)
    profile = browser_test.tempfile.mkdtemp(prefix="qzexplore-chromium-")
    driver = browser_test.browser(profile)
    try:
        driver.set_script_timeout(120)
        driver.get(url)
        browser_test.wait_for(lambda: driver.execute_script("return document.body.dataset.ready === 'true'"),
                              "the page")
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
    finally:
        driver.quit()
        browser_test.stop_explore(server)
        browser_test.shutil.rmtree(profile, ignore_errors=True)
    for what, runs_ms in times.items():
        print(f"{what}: median {statistics.median(runs_ms):.0f} ms (runs {', '.join(f'{t:.0f}' for t in runs_ms)})")


if __name__ == "__main__":
    main()

"""qzexplore serving a scene, and the page open in Debian's headless
Chromium at 1280 x 800, for the explorer's browser benchmarks.

    with served_page(QZEXPLORE, SCENE, server_tiles=False) as driver: ...

`server_tiles` keeps the page's colorizers (colorizers.wasm) from loading,
so that the page shows the server's tiles as it does without them.
"""

import contextlib
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "qzexplore"))
import browser_test  # noqa: E402  (its server and browser set-up)


@contextlib.contextmanager
def served_page(explore, scene, server_tiles=False, address=""):
    browser_test.QZEXPLORE = explore
    server, url = browser_test.start_explore(scene)
    profile = browser_test.tempfile.mkdtemp(prefix="qzexplore-chromium-")
    driver = browser_test.browser(profile)
    try:
        driver.set_script_timeout(120)
        if server_tiles:
            driver.execute_cdp_cmd("Network.enable", {})
            driver.execute_cdp_cmd("Network.setBlockedURLs", {"urls": ["*colorizers.wasm"]})
        driver.get(url + address)
        browser_test.wait_for(lambda: driver.execute_script("return document.body.dataset.ready === 'true'"),
                              "the page")
        yield driver
    finally:
        driver.quit()
        browser_test.stop_explore(server)
        browser_test.shutil.rmtree(profile, ignore_errors=True)

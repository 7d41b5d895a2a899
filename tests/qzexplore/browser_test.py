"""qzexplore's page in a real browser: Debian's headless Chromium, driven by
Selenium, against a qzexplore started on a free port and stopped by its
process id.

    /usr/bin/python3 browser_test.py QZEXPLORE QZRENDER EXAMPLES_DIR [SCREENSHOT [SDK_PLUGIN_DIR]]

SDK_PLUGIN_DIR holds the SDK example's plug-in (qzCheckerboard), built by
the tests; without it the SDK example's case is skipped.

Exits 77 (a skip, for CTest) when Chromium, its driver or Selenium is
missing; scripts/install-deps.sh --browser installs them.
"""

import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    from selenium.webdriver.common.keys import Keys
except ImportError:
    webdriver = None

CHROMEDRIVER = "/usr/bin/chromedriver"
QZEXPLORE, QZRENDER, EXAMPLES = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, "")
SCREENSHOT = sys.argv[4] if len(sys.argv) >= 5 else None
SDK_PLUGINS = sys.argv[5] if len(sys.argv) >= 6 else None
DOCK = 209  # the ramp dock under the map, with one ramp
WIDTH, HEIGHT = 1640, 800 + DOCK  # a 1280 x 800 map beside the 360-pixel panel, over the dock


def start_explore(scene, *options):
    process = subprocess.Popen([QZEXPLORE, scene, "--port", "0", *options], stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.search(r"http://127\.0\.0\.1:\d+/", line)
    if not match:
        process.kill()
        raise RuntimeError("qzexplore did not start: " + line)
    return process, match.group(0)


def stop_explore(process):
    process.send_signal(2)  # SIGINT, as Ctrl-C
    assert process.wait(timeout=30) == 0


def browser(user_data):
    options = Options()
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--window-size={WIDTH},{HEIGHT}", f"--user-data-dir={user_data}"):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    # The window's inner size, whatever the browser's own frame takes.
    inner = driver.execute_script("return [window.innerWidth, window.innerHeight]")
    driver.set_window_size(2 * WIDTH - inner[0], 2 * HEIGHT - inner[1])
    return driver


def wait_for(condition, what, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def png_rgba(path):
    """The 8-bit RGBA bytes of a PNG, read by OpenImageIO (Debian's
    python3-openimageio): no browser's canvas in between, whose premultiplied
    alpha would round the pixels that are not opaque."""
    import OpenImageIO
    config = OpenImageIO.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)  # as the file holds it, not multiplied by alpha
    image = OpenImageIO.ImageInput.open(path, config)
    try:
        spec = image.spec()
        pixels = image.read_image(OpenImageIO.UINT8)
    finally:
        image.close()
    return (spec.width, spec.height), pixels.tobytes()


def live_tiles(driver):
    """The page's live tiles on the screen: their numbers as the server's,
    whether they fell back to a PNG, and the state query they show."""
    return driver.execute_script("""
        const map = document.getElementById('map').getBoundingClientRect();
        return [...qzexplore.live.tiles].map((entry, index) => {
            entry.tile.dataset.check = String(index);
            const box = entry.tile.getBoundingClientRect();
            const shown = box.right > map.left && box.left < map.right && box.bottom > map.top && box.top < map.bottom;
            return { index, shown, z: entry.coords.z - 1, x: entry.coords.x, y: entry.coords.y,
                     coloured: Boolean(entry.bits) && !entry.failed, failed: entry.failed };
        }).filter((t) => t.shown);""")


def live_tile_rgba(driver, index):
    """The bytes the page coloured for live tile `index`, and how many
    opaque pixels its canvas shows otherwise (a canvas keeps the others
    premultiplied, so only the opaque ones read back exactly)."""
    import base64
    answer = driver.execute_async_script("""
        const [index, done] = arguments;
        const entry = [...qzexplore.live.tiles][index];
        const data = entry.image.data;
        const shown = entry.canvas.getContext('2d').getImageData(0, 0, 512, 512).data;
        let differ = 0;
        for (let i = 0; i < data.length; i += 4)
            if (data[i + 3] === 255 && (shown[i] !== data[i] || shown[i + 1] !== data[i + 1] || shown[i + 2] !== data[i + 2]
                                        || shown[i + 3] !== 255)) ++differ;
        const reader = new FileReader();
        reader.onload = () => done([reader.result.split(',')[1], differ]);
        reader.readAsDataURL(new Blob([data]));""", index)
    return base64.b64decode(answer[0]), answer[1]


class ServedPage(unittest.TestCase):
    """qzexplore serving `scene` (with `options`) and a browser, for the
    tests of one class; a folder of their own in `work`."""

    scene = None
    options = ()

    @classmethod
    def setUpClass(cls):
        cls.server, cls.url = start_explore(cls.scene, *cls.options)
        cls.profile = tempfile.mkdtemp(prefix="qzexplore-chromium-")
        cls.driver = browser(cls.profile)
        cls.work = tempfile.mkdtemp(prefix="qzexplore-browser-test-")

    def setUp(self):
        # The browser's log is the class's: each test's console check sees
        # only what happened in it, not the refused tiles of the test before.
        self.driver.get_log("browser")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        stop_explore(cls.server)
        shutil.rmtree(cls.profile, ignore_errors=True)
        shutil.rmtree(cls.work, ignore_errors=True)


class ExplorePage(ServedPage):
    scene = os.path.join(EXAMPLES, "full_view_ramp.mi")

    # ---- helpers ----

    def open(self, url):
        self.driver.get(url)
        wait_for(lambda: self.driver.execute_script("return document.body.dataset.ready === 'true'"), "the page")
        self.wait_for_tiles()

    def wait_for_tiles(self):
        """Until every tile of the full layer is loaded, and none is left loading."""
        script = """
            if (qzexplore.live.on)  // coloured in the page
                return document.querySelectorAll('.live-tile canvas, .live-tile img').length > 0
                    && qzexplore.live.loaded();
            const tiles = [...document.querySelectorAll('.leaflet-tile-container img')];
            return tiles.length > 0 && tiles.every((t) => t.complete && t.naturalWidth > 0);"""
        wait_for(lambda: self.driver.execute_script(script), "the tiles")

    def wait_for_histogram(self):
        wait_for(lambda: self.driver.execute_script("return qzexplore.ramps[0].histogram"), "the histogram")

    def scene_text(self):
        return wait_for(lambda: self.driver.find_element("id", "scene-text").text, "the scene text")

    def view(self):
        return self.driver.execute_script(
            "const c = qzexplore.map.getCenter(); return [c.lng, c.lat, qzexplore.map.getZoom()]")

    def fetch(self, path):
        with urllib.request.urlopen(urllib.parse.urljoin(self.driver.current_url, path)) as answer:
            return answer.read()

    def console_errors(self, left_tiles_gone=False):
        """The browser's errors. With left_tiles_gone, leaves out the 410s of
        tiles (and scalar tiles) that the page asked for and then left for a
        newer view or state before they rendered: the server refuses those by
        design, and the browser logs every refused request as an error."""
        def expected(entry):
            message = entry["message"]
            return (left_tiles_gone and entry.get("source") == "network"
                    and ("/tile/" in message or "/scalars/" in message) and "status of 410" in message)
        return [entry for entry in self.driver.get_log("browser")
                if entry["level"] == "SEVERE" and not expected(entry)]

    def pixel_at_centre(self):
        """The colour the full layer shows at the middle of the map."""
        return self.driver.execute_script("""
            const size = qzexplore.map.getSize(), x = size.x / 2, y = size.y / 2;
            const at = [...document.querySelectorAll('.leaflet-layer')]
                .filter((layer) => layer.style.zIndex === '2')
                .flatMap((layer) => [...layer.querySelectorAll('img, canvas')])
                .map((e) => e.tagName === 'CANVAS' ? Object.assign(e, { complete: true, naturalWidth: e.width,
                                                                          naturalHeight: e.height }) : e)
                .find((img) => {
                    const box = img.getBoundingClientRect();
                    return img.complete && img.naturalWidth > 0 && box.left <= x && x < box.right
                        && box.top <= y && y < box.bottom && getComputedStyle(img).visibility !== 'hidden';
                });
            if (!at) return null;
            const box = at.getBoundingClientRect();
            const canvas = document.createElement('canvas');
            canvas.width = at.naturalWidth; canvas.height = at.naturalHeight;
            const context = canvas.getContext('2d');
            context.drawImage(at, 0, 0);
            const px = Math.floor((x - box.left) * at.naturalWidth / box.width);
            const py = Math.floor((y - box.top) * at.naturalHeight / box.height);
            return [...context.getImageData(px, py, 1, 1).data];""")

    # ---- tests ----

    def test_1_loads_without_console_errors_and_shows_tiles(self):
        self.open(self.url)
        self.assertEqual(self.console_errors(), [])
        self.assertIn('"fractal" "qzFractalMandelbrot"', self.scene_text())
        # The map keeps its size over the ramp dock, whose strip is as wide.
        self.assertEqual(self.driver.execute_script(
            "const s = qzexplore.map.getSize(); return [s.x, s.y, qzexplore.ramps[0].bar.width]"), [1280, 800, 1280])
        # The middle of the full view lies inside the set: color0, black.
        self.assertEqual(self.pixel_at_centre(), [0, 0, 0, 255])
        if SCREENSHOT:
            self.driver.save_screenshot(SCREENSHOT)

    def test_2_wheel_and_drag_change_the_view_and_the_scene_text(self):
        self.open(self.url)
        before_view, before_text = self.view(), self.scene_text()
        map_element = self.driver.find_element("id", "map")
        ActionChains(self.driver).scroll_from_origin(ScrollOrigin.from_element(map_element), 0, -300).perform()
        wait_for(lambda: self.view()[2] > before_view[2], "the wheel zoom")
        zoomed = self.view()
        drag = ActionChains(self.driver).move_to_element(map_element).click_and_hold()
        for _ in range(5):
            drag.move_by_offset(40, 16).pause(0.05)
        drag.release().perform()
        wait_for(lambda: self.view()[0] != zoomed[0] and self.view()[1] != zoomed[1], "the drag")
        wait_for(lambda: self.scene_text() != before_text, "new scene text")
        self.wait_for_tiles()
        self.assertEqual(self.console_errors(left_tiles_gone=True), [])

    def test_2b_the_map_stops_where_the_scalars_end(self):
        self.open(self.url)
        # Zooming in as far as the map goes, as a user's wheel would.
        for _ in range(3):
            self.driver.execute_script("qzexplore.map.setView([0.11, -0.747], 40)")
            self.driver.execute_script("return new Promise((r) => setTimeout(r, 300))")
        wait_for(lambda: self.driver.find_element("id", "depth-notice").is_displayed(), "the notice")
        zoom = self.view()[2]
        # Pixels of no less than twice the scalars' spacing there (2^-24).
        self.assertEqual(zoom, 23)
        self.wait_for_tiles()
        self.assertEqual(self.console_errors(left_tiles_gone=True), [])

    def test_3_a_colour_change_renders_with_that_colour(self):
        self.open(self.url)
        self.driver.execute_script("""
            const picker = document.getElementById('param-ramp_color0');
            picker.value = '#ff0000';
            picker.dispatchEvent(new Event('input'));""")
        wait_for(lambda: '"color0" 1 0 0 1' in self.scene_text(), "the colour in the scene text")
        self.wait_for_tiles()
        wait_for(lambda: self.pixel_at_centre() == [255, 0, 0, 255], "a red set")
        if self.driver.execute_script("return qzexplore.live.on"):
            return  # coloured in the page; the coarse picture lies under it (LivePage)
        # A recolouring asks for the coarse layer after the full one; it too
        # must come to show the new colour, not keep the old one underneath.
        wait_for(lambda: self.driver.execute_script("""
            const coarse = [...document.querySelectorAll('.leaflet-layer')].find((l) => l.style.zIndex === '1');
            const tiles = [...coarse.querySelectorAll('img')];
            return tiles.length > 0 && tiles.every((t) => t.src.includes(arguments[0]));""",
            "ramp.color0%3D1+0+0+1"), "coarse tiles of the new colour")

    def test_4_a_refused_value_shows_qzrenders_message_and_renders_nothing(self):
        self.open(self.url)
        tiles = "return [...document.querySelectorAll('.leaflet-tile-container img')].map((t) => t.src).sort()"
        tiles_before = self.driver.execute_script(tiles)
        qzrender_says = subprocess.run(
            [QZRENDER, os.path.join(EXAMPLES, "full_view_ramp.mi"), "-o", os.path.join(self.work, "x.png"),
             "--param", "fractal.iterations=abc"], capture_output=True, text=True).stderr.strip()
        for typed, message in (("abc", qzrender_says),
                               ("20000", "--param fractal.iterations=20000: error: 20000 is outside its range 11 to 9999")):
            field = self.driver.find_element("id", "param-fractal_iterations")
            field.clear()
            field.send_keys(typed)
            wait_for(lambda: self.driver.find_element("id", "param-fractal_iterations-error").text.startswith(message),
                     "the message for " + typed)
        self.assertEqual(self.driver.execute_script(tiles), tiles_before)
        self.assertNotIn("20000", self.driver.current_url)
        self.assertIn('"iterations" 1000', self.scene_text())

    def test_5_a_copied_address_restores_the_view_and_back_returns(self):
        self.open(self.url)
        first = self.driver.current_url
        self.driver.execute_script("qzexplore.map.setView([0.1, -0.75], 12)")
        field = self.driver.find_element("id", "param-fractal_iterations")
        field.clear()
        field.send_keys("750")
        # The budget may be committed before the zoom's animation has ended:
        # the address then holds the view only once the map has come to rest.
        wait_for(lambda: "iterations%3D750" in self.driver.current_url and "%2C12&" in self.driver.current_url,
                 "the address")
        self.settled()
        address, view, text = self.driver.current_url, self.view(), self.scene_text()

        # A fresh browser, given the address alone.
        profile = tempfile.mkdtemp(prefix="qzexplore-chromium-")
        fresh = browser(profile)
        try:
            fresh.get(address)
            wait_for(lambda: fresh.execute_script("return document.body.dataset.ready === 'true'"), "the page")
            self.assertEqual(fresh.execute_script(
                "const c = qzexplore.map.getCenter(); return [c.lng, c.lat, qzexplore.map.getZoom()]"), view)
            wait_for(lambda: fresh.find_element("id", "scene-text").text == text, "the same scene text")
            self.assertEqual(fresh.find_element("id", "param-fractal_iterations").get_attribute("value"), "750")
        finally:
            fresh.quit()
            shutil.rmtree(profile, ignore_errors=True)

        self.driver.back()
        self.driver.back()
        wait_for(lambda: self.driver.current_url == first, "back to the first view")
        wait_for(lambda: "iterations\" 1000" in self.scene_text(), "the first budget")

    def test_6_the_downloaded_scene_renders_with_qzrender_to_the_view_shown(self):
        self.open(self.url)
        before = self.scene_text()
        self.driver.execute_script("qzexplore.map.setView([0.11, -0.747], 14)")
        wait_for(lambda: self.scene_text() != before, "the scene text of the new view")
        self.wait_for_tiles()
        link = self.driver.find_element("id", "download-scene").get_attribute("href")
        scene = os.path.join(self.work, "explored.mi")
        with open(scene, "wb") as out:
            out.write(self.fetch(link))
        size = self.driver.execute_script("const s = qzexplore.map.getSize(); return [s.x, s.y]")
        image = os.path.join(self.work, "explored.png")
        run = subprocess.run([QZRENDER, scene, "-o", image, "--res", str(size[0]), str(size[1]), "--quiet"],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        # Its view is the map's, to the scalars' precision.
        bounds = self.driver.execute_script(
            "const b = qzexplore.map.getBounds(); return [b.getWest(), b.getEast(), b.getSouth(), b.getNorth()]")
        with open(scene) as text:
            written = dict(re.findall(r'"(left|right|bottom|top)" ([-+0-9.e]+)', text.read()))
        for name, expected in zip(("left", "right", "bottom", "top"), bounds):
            self.assertAlmostEqual(float(written[name]), expected, delta=abs(expected) * 1e-7)

    def test_7_the_render_dialog_renders_the_view_and_offers_it(self):
        self.open(self.url)
        self.driver.find_element("id", "open-render").click()
        for field, value in (("render-width", "160"), ("render-height", "100"), ("render-samples", "1 4")):
            element = self.driver.find_element("id", field)
            element.clear()
            element.send_keys(value)
        self.driver.find_element("id", "render-start").click()
        link = wait_for(lambda: self.driver.find_element("id", "render-link").get_attribute("href")
                        if self.driver.find_element("id", "render-link").is_displayed() else None, "the image")
        png = self.fetch(link)
        self.assertEqual(png[1:4], b"PNG")
        self.assertEqual(int.from_bytes(png[16:20], "big"), 160)
        self.assertEqual(self.driver.find_element("id", "render-progress").get_attribute("value"), "1")
        self.assertIn("adaptive 1x1 to 4x4", self.driver.find_element("id", "render-message").text)
        # A bad option gets qzrender's own message.
        self.driver.find_element("id", "render-options").send_keys("--samples 0")
        self.driver.find_element("id", "render-start").click()
        wait_for(lambda: "--samples: 0 is outside 1 to 64" in self.driver.find_element("id", "render-message").text,
                 "qzrender's message")

    def test_8_a_slow_answer_about_an_older_state_does_not_bring_it_back(self):
        self.open(self.url)
        # The check of the budget 500 answers after the check of 750.
        self.driver.execute_script("""
            const fetchNow = window.fetch;
            window.fetch = (url, options) => {
                const answer = fetchNow(url, options);
                if (!String(url).startsWith('check?') || !String(url).includes('iterations%3D500')) return answer;
                return answer.then((response) => new Promise((resolve) => setTimeout(() => resolve(response), 1500)));
            };""")
        field = self.driver.find_element("id", "param-fractal_iterations")
        field.clear()
        field.send_keys("500")
        time.sleep(0.4)  # past the pause after typing: the check of 500 is asked
        field.clear()
        field.send_keys("750")
        wait_for(lambda: '"iterations" 750' in self.scene_text(), "the newer budget")
        time.sleep(2)  # past the older answer
        self.assertIn('"iterations" 750', self.scene_text())
        self.assertIn("iterations%3D750", self.driver.current_url)
        self.assertEqual(self.driver.execute_script("return qzexplore.values.get('fractal.iterations')"), "750")

    def start_dialog_render(self, width, height, samples):
        self.driver.find_element("id", "open-render").click()
        for field, value in (("render-width", width), ("render-height", height), ("render-samples", samples)):
            element = self.driver.find_element("id", field)
            element.clear()
            element.send_keys(value)
        self.driver.find_element("id", "render-options").clear()
        self.driver.find_element("id", "render-start").click()

    def render_message(self):
        return self.driver.find_element("id", "render-message").text

    def test_9_a_failed_progress_request_is_shown_and_polling_stops(self):
        self.open(self.url)
        self.driver.execute_script("""
            const fetchNow = window.fetch;
            window.polls = 0;
            window.fetch = (url, options) => {
                if (!/^render\/\d+$/.test(String(url))) return fetchNow(url, options);
                window.polls++;
                return Promise.resolve(new Response('gone', { status: 503 }));
            };""")
        self.start_dialog_render("64", "48", "1")
        wait_for(lambda: "could not be read: 503 gone" in self.render_message(), "the failure")
        polls = self.driver.execute_script("return window.polls")
        time.sleep(0.6)
        self.assertEqual(self.driver.execute_script("return window.polls"), polls)
        self.assertFalse(self.driver.find_element("id", "render-cancel").is_displayed())

    def test_9b_cancel_stops_the_render_and_says_so(self):
        self.open(self.url)
        self.start_dialog_render("4096", "4096", "4")
        cancel = self.driver.find_element("id", "render-cancel")
        wait_for(cancel.is_displayed, "the cancel button")
        cancel.click()
        wait_for(lambda: self.render_message() == "cancelled", "cancelled")
        self.assertFalse(self.driver.find_element("id", "render-link").is_displayed())
        render_id = self.driver.execute_script("return qzexplore.lastRender")
        self.assertIn(b'"state":"cancelled"', self.fetch(f"render/{render_id}"))

    def ramp_limits(self):
        return self.driver.execute_script(
            "return [1, 2, 3, 4, 5].map((k) => Number(qzexplore.values.get('ramp.limit' + k)))")

    def test_10_dragging_a_limit_marker_changes_it_in_the_scene_text_and_renders(self):
        self.open(self.url)
        # The log axis, chosen from the view's histogram, where its values crowd near 0.
        self.wait_for_histogram()
        self.assertTrue(self.driver.find_element("id", "ramp-ramp-log").is_selected())
        marker = self.driver.find_element("id", "ramp-marker-ramp_limit3")
        before = self.driver.execute_script("return qzexplore.values.get('ramp.limit3')")
        ActionChains(self.driver).click_and_hold(marker).move_by_offset(8, 0).move_by_offset(8, 0).release().perform()
        wait_for(lambda: self.driver.execute_script(
            "return qzexplore.values.get('ramp.limit3') !== arguments[0]", before), "the dragged limit")
        # On a slow machine the typing pause may fall between the two moves,
        # so that each is committed in turn: the last one counts.
        self.settled()
        limit = self.driver.execute_script("return qzexplore.values.get('ramp.limit3')")
        as_scalar = lambda text: struct.unpack("<f", struct.pack("<f", float(text)))[0]
        wait_for(lambda: as_scalar(re.search(r'"limit3" ([0-9.e-]+)', self.scene_text()).group(1)) == as_scalar(limit),
                 "the dragged limit in the scene text")
        # Still between its neighbours, and the map shows it: coloured in the
        # page, or the server's tiles of it.
        self.assertTrue(0.012 < float(limit) < 0.03, limit)
        wait_for(lambda: self.driver.execute_script(
            "return qzexplore.live.on ? qzexplore.live.painted.includes(arguments[0]) : "
            "[...document.querySelectorAll('.leaflet-tile-container img')]"
            ".some((t) => t.src.includes(arguments[0]))", "ramp.limit3%3D" + limit), "tiles of the new limit")
        self.wait_for_tiles()
        self.assertEqual(self.ramp_limits()[2], float(limit))

    def test_11_fit_to_view_gives_equal_band_shares_over_a_qzrender_render(self):
        self.open(self.url)
        self.wait_for_histogram()
        before = self.ramp_limits()
        self.driver.find_element("id", "ramp-ramp-fit").click()
        wait_for(lambda: self.ramp_limits() != before and "limit1\" %s" % self.driver.execute_script(
            "return qzexplore.values.get('ramp.limit1')") in self.scene_text(), "fitted limits")
        limits = self.ramp_limits()
        self.assertEqual(limits, sorted(limits))
        histogram = self.driver.execute_script("return qzexplore.ramps[0].histogram")
        width, height = histogram["width"], histogram["height"]
        # qzrender's values of the view's source at the histogram's size.
        scene = os.path.join(self.work, "fit.mi")
        with open(scene, "w") as out:
            out.write(self.scene_text())
        values_file = os.path.join(self.work, "fit.pfm")
        subprocess.run([QZRENDER, scene, "-o", values_file, "--res", str(width), str(height), "--shader", "fractal",
                        "--quiet"], check=True)
        with open(values_file, "rb") as pfm:
            data = pfm.read()
        header = data.split(b"\n", 3)
        values = struct.unpack(f"<{width * height}f", header[3][:4 * width * height])
        bins = len(histogram["bins"])
        edges = [struct.unpack("<f", struct.pack("<f", limit))[0] for limit in limits]
        bands = [0] * 5
        per_bin = [0] * bins
        for value in values:
            if 0 < value <= 1:
                bands[next(k for k in range(5) if value <= edges[k])] += 1
                per_bin[min(bins - 1, int(value * bins))] += 1
        share = sum(bands) / 5
        for k in range(5):
            near = [per_bin[min(bins - 1, int(edge * bins)) + d] for edge in ([0] + edges)[k:k + 2]
                    for d in (-1, 0) if 0 <= min(bins - 1, int(edge * bins)) + d < bins]
            self.assertLessEqual(abs(bands[k] - share), max(near), (k, bands, limits))

    # ---- the ramp editor's handles and keys, and undo ----

    def undo_counts(self):
        return self.driver.execute_script("const c = qzexplore.undo.counts(); return [c.undo, c.redo]")

    def shown_state(self):
        """The scene text, and the committed values and connections."""
        return self.scene_text(), self.driver.execute_script(
            "return [[...qzexplore.values].sort(), [...qzexplore.links].sort()]")

    def press(self, key, *modifiers):
        chain = ActionChains(self.driver)
        for modifier in modifiers:
            chain.key_down(modifier)
        chain.send_keys(key)
        for modifier in reversed(modifiers):
            chain.key_up(modifier)
        chain.perform()

    def shown_limits(self):
        """The limits the editor shows (pending updates included)."""
        return self.driver.execute_script(
            "const v = qzexplore.store.proposal().values; return [1, 2, 3, 4, 5].map((k) => v.get('ramp.limit' + k))")

    def test_10b_undo_and_redo_give_back_the_exact_states_of_a_drag_a_fit_and_a_typed_value(self):
        self.open(self.url)
        self.wait_for_histogram()
        self.add_key(0)

        def drag():
            # Pauses past the one after typing: the drag commits more than once, and is one step.
            marker = self.driver.find_element("id", "ramp-marker-ramp_limit2")
            ActionChains(self.driver).click_and_hold(marker).move_by_offset(10, 0).pause(0.6) \
                .move_by_offset(10, 0).pause(0.6).move_by_offset(-4, 0).release().perform()

        def fit():
            limits = self.ramp_limits()
            self.driver.find_element("id", "ramp-ramp-fit").click()
            wait_for(lambda: self.ramp_limits() != limits, "the fitted limits")

        def typed():
            self.type_at_once(("param-ramp_limit4", "0.05"))

        for steps, (name, action) in enumerate((("drag", drag), ("fit", fit), ("typed", typed)), start=1):
            with self.subTest(name):
                self.settled()
                before = self.shown_state()
                limits_before = self.ramp_limits()
                action()
                self.settled()
                after = self.shown_state()
                self.assertNotEqual(after, before)
                self.assertEqual(self.undo_counts(), [steps, 0])
                self.press("z", Keys.CONTROL)
                self.settled()
                self.assertEqual(self.shown_state(), before)
                self.assertEqual(self.undo_counts(), [steps - 1, 1])
                self.press("z", Keys.CONTROL, Keys.SHIFT)
                self.settled()
                self.assertEqual(self.shown_state(), after)
        # The view instance's parameters are no palette change.
        self.type_at_once(("param-fractal_iterations", "750"))
        self.settled()
        self.assertEqual(self.undo_counts(), [3, 0])
        # Ctrl+Y redoes too; a new change clears what could be redone.
        self.press("z", Keys.CONTROL)
        self.settled()
        self.assertEqual(self.ramp_limits(), limits_before)
        self.press("y", Keys.CONTROL)
        self.settled()
        self.assertEqual(self.ramp_limits()[3], 0.05)
        self.driver.find_element("id", "undo").click()
        self.settled()
        self.assertTrue(self.driver.find_element("id", "redo").is_enabled())
        self.type_at_once(("param-ramp_limit1", "0.001"))
        self.settled()
        self.assertEqual(self.undo_counts(), [3, 0])
        self.assertFalse(self.driver.find_element("id", "redo").is_enabled())
        # A colour stop moved twice, the second time after the first was
        # committed but within a second of it: one step.
        before = self.shown_state()
        for colour in ("#ff0000", "#00ff00"):
            self.driver.execute_script("""
                const stop = document.getElementById('ramp-stop-ramp_color2');
                stop.value = arguments[0];
                stop.dispatchEvent(new Event('input'));""", colour)
            time.sleep(0.4)
        self.settled()
        self.assertIn('"color2" 0 1 0 1', self.scene_text())
        self.assertEqual(self.undo_counts(), [4, 0])
        self.press("z", Keys.CONTROL)
        self.settled()
        self.assertEqual(self.shown_state(), before)
        # A state given whole ends the history.
        self.driver.find_element("css selector", "#key-list .key-jump").click()
        self.settled()
        self.assertEqual(self.undo_counts(), [0, 0])
        self.assertFalse(self.driver.find_element("id", "undo").is_enabled())

    def handles(self):
        """Every marker and stop of the ramp: its box, and whether it is what
        the pointer hits at its middle."""
        return self.driver.execute_script("""
            return [...document.querySelectorAll('#ramp-ramp .ramp-marker, #ramp-ramp .ramp-stop')].map((e) => {
                const b = e.getBoundingClientRect();
                const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
                return { id: e.id, box: [b.left, b.top, b.right, b.bottom], hit: hit === e,
                         x: b.left + b.width / 2 - qzexplore.ramps[0].bar.getBoundingClientRect().left };
            });""")

    def test_10c_handles_never_hide_one_another_and_the_arrow_keys_keep_the_limits_ascending(self):
        self.open(self.url)
        self.wait_for_histogram()
        self.assertTrue(self.driver.find_element("id", "ramp-ramp-log").is_selected())
        set_limits = lambda limits: self.driver.execute_script(
            "return qzexplore.applyNow(arguments[0])", {f"ramp.limit{k}": v for k, v in enumerate(limits, 1)})
        # A deep view's limits, all within the first percent, spread out on
        # the log axis; and limits that coincide.
        deep = ["0.0004", "0.0007", "0.0015", "0.004", "0.009"]
        for limits in (deep, ["0.002"] * 4 + ["1"]):
            with self.subTest(limits=limits):
                set_limits(limits)
                handles = self.handles()
                self.assertEqual(len(handles), 11)
                for i, a in enumerate(handles):
                    self.assertTrue(a["hit"], a)
                    for b in handles[i + 1:]:
                        overlap = all(a["box"][j] < b["box"][j + 2] and b["box"][j] < a["box"][j + 2] for j in (0, 1))
                        self.assertFalse(overlap, (a, b))
                markers = [h["x"] for h in handles if h["id"].startswith("ramp-marker")]
                self.assertEqual(markers, sorted(markers))
        set_limits(deep)
        markers = [h["x"] for h in self.handles() if h["id"].startswith("ramp-marker")]
        for x, limit in zip(markers, deep):
            self.assertAlmostEqual(x, (math.log10(float(limit)) + 4) / 4 * 1280, delta=1)
        # The arrow keys: Shift+Right pushes limit 2 up to limit 3 and no
        # further; Left moves it back by a pixel of the strip; limit 1 goes
        # down to 0 and no further.
        set_limits(["0.003", "0.006", "0.012", "0.03", "1"])
        self.driver.find_element("id", "ramp-marker-ramp_limit2").click()
        for _ in range(15):
            self.press(Keys.ARROW_RIGHT, Keys.SHIFT)
            limits = [float(x) for x in self.shown_limits()]
            self.assertEqual(limits, sorted(limits))
        self.assertEqual(self.shown_limits()[1:3], ["0.012", "0.012"])
        self.press(Keys.ARROW_LEFT)
        pixel_back = 10 ** (-4 * (1 - ((math.log10(0.012) + 4) / 4 - 1 / 1280)))
        self.assertAlmostEqual(float(self.shown_limits()[1]) / pixel_back, 1, delta=1e-5)
        self.driver.execute_script("document.getElementById('ramp-stop-ramp_color1').focus()")
        self.press(Keys.ARROW_LEFT * 60, Keys.SHIFT)
        self.assertEqual(self.shown_limits()[0], "0")
        self.settled()
        limits = self.ramp_limits()
        self.assertEqual(limits, sorted(limits))
        self.assertRegex(self.scene_text(), r'"limit1" 0[,\s)]')
        # The band under the pointer, between limits 3 and 4.
        self.driver.execute_script("""
            window.highlights = [];
            qzexplore.store.addEventListener('highlight', (e) => window.highlights.push(e.detail));""")
        bar = self.driver.find_element("id", "ramp-ramp").find_element("css selector", ".ramp-bar")
        x = ((math.log10(limits[2]) + math.log10(limits[3])) / 2 + 4) / 4 * 1280
        ActionChains(self.driver).move_to_element_with_offset(bar, int(x - 640), 0).perform()
        ActionChains(self.driver).move_to_element(self.driver.find_element("id", "map")).perform()
        self.assertEqual(self.driver.execute_script("return window.highlights"),
                         [{"instance": "ramp", "band": 4}, {"instance": "ramp", "band": None}])

    def test_12_the_readout_shows_the_point_under_the_pointer(self):
        self.open(self.url)
        ActionChains(self.driver).move_to_element_with_offset(
            self.driver.find_element("id", "map"), 10, 10).perform()
        text = wait_for(lambda: self.driver.find_element("id", "readout").text, "the readout")
        self.assertIn("re ", text)
        self.assertIn("ramp:", text)
    # ---- the keyframe panel ----

    def add_key(self, frame):
        field = self.driver.find_element("id", "key-frame")
        field.clear()
        field.send_keys(str(frame))
        self.driver.find_element("id", "key-add").click()
        wait_for(lambda: self.driver.find_elements("css selector", f'#key-list li[data-frame="{frame}"]'),
                 f"the key at frame {frame}")

    def two_keys(self, last):
        """A key of the full view at frame 0 and of a view 2^10 times
        smaller, with a higher budget, at frame `last`; their rectangles."""
        self.open(self.url)
        self.add_key(0)
        before = self.scene_text()
        self.driver.execute_script("qzexplore.map.setView([0.11, -0.747], 10)")
        field = self.driver.find_element("id", "param-fractal_iterations")
        field.clear()
        field.send_keys("3000")
        wait_for(lambda: '"iterations" 3000' in self.scene_text() and self.scene_text() != before, "the second state")
        self.add_key(last)
        return self.driver.execute_script("return qzexplore.keys.map((k) => k.view)")

    def scene_view(self):
        written = dict(re.findall(r'"(left|right|bottom|top)" ([-+0-9.e]+)', self.scene_text()))
        return [float(written[name]) for name in ("left", "right", "bottom", "top")]

    def test_13_the_scrubber_puts_a_frames_interpolated_state_in_the_scene_text(self):
        first, last = self.two_keys(10)
        scalar = lambda x: struct.unpack("f", struct.pack("f", x))[0]
        first, last = [scalar(x) for x in first], [scalar(x) for x in last]
        # Halfway through a steady zoom: the size the geometric mean, the
        # centre moved so that the zoom closes in on one point of the plane.
        expected = []
        for low, high in ((0, 1), (2, 3)):
            ratio = (last[high] - last[low]) / (first[high] - first[low])
            factor = ratio ** 0.5
            size = (first[high] - first[low]) * factor
            start, end = (first[low] + first[high]) / 2, (last[low] + last[high]) / 2
            centre = start + (end - start) * (1 - factor) / (1 - ratio)
            expected += [centre - size / 2, centre + size / 2]
        jump_top = "return document.querySelector('#key-list li[data-frame=\"10\"] .key-jump').getBoundingClientRect().top"
        settled = self.driver.execute_script(jump_top)
        self.driver.execute_script("""
            const scrubber = document.getElementById('anim-scrubber');
            scrubber.value = '5';
            scrubber.dispatchEvent(new Event('input'));""")
        width = expected[1] - expected[0]

        def at_middle():
            shown = self.scene_view()
            return all(abs(a - b) < width * 1e-3 for a, b in zip(shown, expected)) and shown
        wait_for(at_middle, "frame 5's rectangle in the scene text")
        self.assertIn('"iterations" 2000', self.scene_text())  # the budget from 1000 to 3000, halfway
        self.assertEqual(self.driver.find_element("id", "param-fractal_iterations").get_attribute("value"), "2000")
        # The panel does not move under the pointer while the new state's histogram comes.
        self.assertEqual(self.driver.execute_script(jump_top), settled)
        # Jumping to a key shows exactly its state.
        self.driver.find_element("css selector", '#key-list li[data-frame="10"] .key-jump').click()
        wait_for(lambda: [scalar(x) for x in self.scene_view()] == last, "the last key's rectangle")
        self.assertIn('"iterations" 3000', self.scene_text())
        # The preview plays every frame, rendered by the server.
        self.driver.find_element("id", "anim-play").click()
        wait_for(lambda: self.driver.find_element("id", "anim-preview").get_attribute("data-frame") == "10",
                 "the preview's last frame", timeout=60)
        self.assertEqual(self.driver.find_element("id", "anim-message").text, "")
        # The scrubber and the jump leave states whose tiles may still be queued.
        self.assertEqual(self.console_errors(left_tiles_gone=True), [])

    def test_14_a_movie_rendered_from_the_dialog_has_its_frames(self):
        self.two_keys(9)
        self.driver.find_element("id", "open-render").click()
        for field, value in (("render-width", "64"), ("render-height", "48"), ("render-samples", "1"),
                             ("render-fps", "10")):
            element = self.driver.find_element("id", field)
            element.clear()
            element.send_keys(value)
        self.driver.find_element("id", "render-options").clear()
        self.driver.execute_script("""
            const format = document.getElementById('render-format');
            format.value = 'mp4';
            format.dispatchEvent(new Event('change'));""")
        self.driver.find_element("id", "render-start").click()
        link = wait_for(lambda: self.driver.find_element("id", "render-link").get_attribute("href")
                        if self.driver.find_element("id", "render-link").is_displayed() else None, "the movie",
                        timeout=120)
        movie = os.path.join(self.work, "movie.mp4")
        with open(movie, "wb") as out:
            out.write(self.fetch(link))
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=width,height,nb_read_frames", "-of", "csv=p=0", movie],
                               capture_output=True, text=True)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        self.assertEqual(probe.stdout.strip(), "64,48,10")
        self.assertEqual(self.driver.find_element("id", "render-progress").get_attribute("value"), "1")

    # ---- one state: updates merge, whole states win, stale answers drop ----

    def type_at_once(self, *fields, then=""):
        """Sets each field and fires its input event, all within one task:
        well within the page's pause after typing. `then`, a script run in
        the same task, acts while they are surely still pending (a command
        of its own might come after the pause on a loaded machine)."""
        self.driver.execute_script("""
            for (const [id, value] of arguments[0]) {
                const e = document.getElementById(id);
                e.value = value;
                e.dispatchEvent(new Event('input'));
            }""" + then, [list(f) for f in fields])

    def settled(self):
        wait_for(lambda: self.driver.execute_script("return qzexplore.settled()"), "the page to settle")
        time.sleep(0.3)  # past the pause after typing, should anything come late
        wait_for(lambda: self.driver.execute_script("return qzexplore.settled()"), "the page to settle")

    def test_15_changes_within_the_pause_merge_and_a_whole_state_wins_over_pending_ones(self):
        self.open(self.url)
        # Two fields within the pause: both reach the scene text and the address.
        self.type_at_once(("param-fractal_iterations", "750"), ("param-ramp_limit1", "0.002"))
        self.settled()
        text = self.scene_text()
        self.assertIn('"iterations" 750', text)
        self.assertIn('"limit1" 0.002', text)
        self.assertIn("iterations%3D750", self.driver.current_url)
        self.assertIn("limit1%3D0.002", self.driver.current_url)
        # A change still pending when a key is jumped to, or Back is pressed,
        # does not come back over that state.
        self.add_key(0)
        self.type_at_once(("param-fractal_iterations", "500"),
                          then="document.querySelector('#key-list .key-jump').click();")
        self.settled()
        self.type_at_once(("param-fractal_iterations", "600"))
        self.settled()
        self.type_at_once(("param-fractal_iterations", "500"), then="history.back();")
        self.settled()
        for shown in (self.scene_text(), self.driver.current_url,
                      self.driver.find_element("id", "param-fractal_iterations").get_attribute("value")):
            self.assertRegex(shown, r'"iterations" 750|iterations%3D750|^750$')

    def test_16_answers_for_a_view_or_state_the_page_left_are_dropped(self):
        self.open(self.url)
        self.wait_for_histogram()
        # The log-axis switch, once set, outlives a state given whole (a Jump)
        # and the histograms that come with it.
        log_switch = self.driver.find_element("id", "ramp-ramp-log")
        chosen = log_switch.is_selected()
        log_switch.click()
        self.add_key(0)
        self.driver.find_element("css selector", "#key-list .key-jump").click()
        self.settled()
        self.assertEqual(self.driver.find_element("id", "ramp-ramp-log").is_selected(), not chosen)
        # Fit to view straight after a pan fits the new view's histogram.
        self.driver.execute_script("""
            qzexplore.map.setView([0.11, -0.747], 9, { animate: false });
            document.getElementById('ramp-ramp-fit').click();""")
        self.settled()
        fitted = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            import('./ramp.js').then(({ fitLimits }) => {
                const editor = qzexplore.ramps[0];
                const view = new URLSearchParams(editor.histogramKey).get('view').split(',').map(Number);
                const b = qzexplore.map.getBounds();
                done({ view, map: [b.getWest(), b.getEast(), b.getSouth(), b.getNorth()],
                       expected: fitLimits(editor.histogram, 5, ''),
                       limits: [1, 2, 3, 4, 5].map((k) => qzexplore.values.get('ramp.limit' + k)) });
            });""")
        self.assertEqual(fitted["view"], fitted["map"])
        self.assertEqual(fitted["limits"], fitted["expected"])
        # A readout still on its way when the pointer leaves the map is not
        # shown. (The server's readout: the page's own answers at once.)
        self.driver.execute_script("""
            qzexplore.mapView.liveScalars = null;
            const fetchNow = window.fetch;
            window.fetch = (url, options) => {
                const answer = fetchNow(url, options);
                if (!String(url).startsWith('readout?')) return answer;
                window.readoutAsked = true;
                return answer.then((response) => new Promise((resolve) => setTimeout(() => resolve(response), 2000)));
            };""")
        map_element = self.driver.find_element("id", "map")
        ActionChains(self.driver).move_to_element_with_offset(map_element, 10, 10).perform()
        wait_for(lambda: self.driver.execute_script("return window.readoutAsked"), "the readout's request")
        title = self.driver.find_element("css selector", "#side h1")
        self.driver.execute_script("arguments[0].scrollIntoView()", title)
        ActionChains(self.driver).move_to_element(title).perform()
        time.sleep(2.5)  # past the answer
        self.assertFalse(self.driver.find_element("id", "readout").is_displayed())


class LivePage(ServedPage):
    """The palette coloured in the page by the colorizers compiled to
    WebAssembly: pixel for pixel qzrender's, repainted without a request."""

    scene = os.path.join(EXAMPLES, "full_view_ramp.mi")

    def js(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def settle(self):
        wait_for(lambda: self.js("return qzexplore.settled()"), "the page to settle", timeout=60)

    def open(self):
        self.driver.get(self.url)
        wait_for(lambda: self.js("return document.body.dataset.ready === 'true'"), "the page")
        self.settle()
        self.assertTrue(self.js("return qzexplore.live.on"),
                        self.js("return document.getElementById('live-notice').textContent"))

    def apply(self, changes):
        self.driver.execute_async_script("qzexplore.applyNow(arguments[0]).then(arguments[1])", changes)
        self.settle()

    def tile_requests(self):
        return self.js("""return performance.getEntriesByType('resource')
            .filter((e) => e.name.includes('/tile/') || e.name.includes('/scalars/')).length""")

    def assert_tiles_are_qzrenders(self, at_most=None):
        """The live tiles on the screen against qzrender's region renders of
        the page's scene text, byte for byte."""
        from model_test import region_command
        scene = os.path.join(self.work, "state.mi")
        with open(scene, "w") as out:
            out.write(wait_for(lambda: self.driver.find_element("id", "scene-text").text, "the scene text"))
        tiles = live_tiles(self.driver)
        self.assertTrue(tiles and all(t["coloured"] for t in tiles), tiles)
        for tile in tiles[:at_most]:
            png = os.path.join(self.work, "tile.png")
            run = subprocess.run(region_command(QZRENDER, scene, png, tile["z"], tile["x"], tile["y"]),
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            size, expected = png_rgba(png)
            shown, canvas_differs = live_tile_rgba(self.driver, tile["index"])
            self.assertEqual(size, (512, 512))
            if shown != expected:
                first = next(i for i in range(0, len(shown), 4) if shown[i:i + 4] != expected[i:i + 4])
                self.fail(f"tile {tile['z']}/{tile['x']}/{tile['y']}: pixel {first // 4 % 512},{first // 2048} is "
                          f"{list(shown[first:first + 4])}, qzrender's {list(expected[first:first + 4])}")
            self.assertEqual(canvas_differs, 0, "opaque pixels of the canvas differ from the colours")

    def test_1_tiles_equal_qzrenders_across_palette_states(self):
        self.open()
        self.assert_tiles_are_qzrenders()
        # Limits at, and a float's step beside, scalars the view holds.
        picked = self.js("""
            const f = new Float32Array(1), u = new Uint32Array(f.buffer);
            const seen = [...new Set(new Float32Array([...qzexplore.live.tiles][0].bits.buffer))]
                .filter((v) => v > 0 && v < 1).sort((a, b) => a - b);
            const at = (share, step) => { f[0] = seen[Math.floor(share * (seen.length - 1))]; u[0] += step;
                                          return String(f[0]); };
            return [at(0.1, 0), at(0.3, 1), at(0.5, -1), at(0.7, 0)];""")
        states = [
            dict(zip(("ramp.limit1", "ramp.limit2", "ramp.limit3", "ramp.limit4"), picked)),
            # Exactly 0 as a limit, colours with alpha.
            {"ramp.limit1": "0", "ramp.color0": "0 0 0 0", "ramp.color1": "1 0.5 0.25 0.5",
             "ramp.color3": "0.2 0.4 0.6 0.01", "ramp.limit5": "0.5"},
        ]
        for changes in states:
            with self.subTest(changes=changes):
                before = self.tile_requests()
                self.apply(changes)
                self.assertEqual(self.tile_requests(), before, "a palette change asked for tiles")
                self.assert_tiles_are_qzrenders(at_most=2)
        # A deep view of the boundary.
        self.js("qzexplore.map.setView([0.1318, -0.7436], 18)")
        self.settle()
        self.assert_tiles_are_qzrenders(at_most=2)

    def test_2_a_drag_repaints_every_frame_without_a_request(self):
        self.open()
        before, repaints = self.tile_requests(), int(self.js("return document.body.dataset.repaints ?? '0'"))
        # A marker's drag proposes on every pointer move: 60 moves, one a frame.
        self.driver.execute_async_script("""
            const done = arguments[0];
            let step = 0;
            const move = () => {
                const limit = String(Number((0.0061 + 0.0001 * step).toFixed(4)));
                qzexplore.store.propose(new Map([['ramp.limit2', { value: limit }]]), 'ramp');
                if (++step < 60) requestAnimationFrame(move); else requestAnimationFrame(() => done());
            };
            requestAnimationFrame(move);""")
        painted = int(self.js("return document.body.dataset.repaints")) - repaints
        self.assertGreaterEqual(painted, 30, "the map did not follow the drag")
        self.settle()
        self.assertEqual(self.tile_requests(), before, "the drag asked for tiles")
        wait_for(lambda: '"limit2" 0.012' in self.driver.find_element("id", "scene-text").text, "the scene text")
        self.assertIn("ramp.limit2%3D0.012", self.driver.current_url)
        self.assert_tiles_are_qzrenders(at_most=1)

    def test_3_a_value_out_of_range_keeps_the_last_picture(self):
        self.open()
        shown, _ = live_tile_rgba(self.driver, live_tiles(self.driver)[0]["index"])
        for value in ("1.5", "abc", "-0.25"):
            self.js("qzexplore.store.propose(new Map([['ramp.limit1', { value: arguments[0] }]]), 'ramp')", value)
            self.js("return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))")
            self.assertEqual(live_tile_rgba(self.driver, live_tiles(self.driver)[0]["index"])[0], shown, value)
        wait_for(lambda: self.driver.find_element("id", "param-ramp_limit1-error").text, "the server's refusal")

    def test_4_a_scalar_tile_that_fails_takes_the_servers_png(self):
        self.open()
        self.js("""
            const fetchNow = window.fetch;
            window.fetch = (url, options) => /^scalars\/\d+\/0\//.test(String(url))
                ? Promise.resolve(new Response('QZS1 broken', { status: 200 })) : fetchNow(url, options);
            qzexplore.live.layer.redraw();""")
        self.settle()
        tiles = live_tiles(self.driver)
        failed = [(t["x"], t["y"]) for t in tiles if t["failed"]]
        self.assertTrue(failed and all(x == 0 for x, _ in failed), tiles)
        self.assertTrue(any(t["coloured"] for t in tiles), tiles)
        wait_for(lambda: self.js("""return [...document.querySelectorAll('.live-tile img')]
            .every((img) => img.complete && img.naturalWidth === 512 && img.src.includes('/tile/'))"""), "the PNG")

    def test_6_the_histogram_fit_and_readout_come_from_the_pages_scalars(self):
        self.open()
        asked = lambda path: self.js(
            "return performance.getEntriesByType('resource').filter((e) => e.name.includes(arguments[0])).length", path)
        wait_for(lambda: self.js("return qzexplore.ramps[0].histogram"), "the histogram")
        histogram = self.js("return qzexplore.ramps[0].histogram")
        self.assertEqual(histogram["pixels"], histogram["zero"] + histogram["outside"] + sum(histogram["bins"]))
        self.assertEqual(histogram["pixels"], 1280 * 800)
        self.driver.find_element("id", "ramp-ramp-fit").click()
        wait_for(lambda: '"limit5" 1' in self.driver.find_element("id", "scene-text").text
                 and '"limit1" 0.003,' not in self.driver.find_element("id", "scene-text").text, "the fitted limits")
        map_element = self.driver.find_element("id", "map")
        # The middle of the map (-0.75, 0) lies inside the set.
        ActionChains(self.driver).move_to_element(map_element).move_by_offset(1, 1).perform()
        readout = wait_for(lambda: self.driver.find_element("id", "readout").text, "the readout")
        self.assertIn("fractal 0 (step 0) · ramp: zero", readout)
        self.assertEqual((asked("/histogram?"), asked("/readout?")), (0, 0))

    def test_7_the_band_under_the_ramps_pointer_is_highlighted_on_the_map(self):
        self.open()
        index = live_tiles(self.driver)[0]["index"]
        plain, _ = live_tile_rgba(self.driver, index)
        repaints = lambda: int(self.js("return document.body.dataset.repaints ?? '0'"))
        before = repaints()
        self.js("qzexplore.store.emit('highlight', { instance: 'ramp', band: 2 })")
        wait_for(lambda: repaints() > before, "the highlight")
        self.settle()  # the parts of the tiles the map does not show, too
        dimmed, _ = live_tile_rgba(self.driver, index)
        # Band 2 holds the values above limit1 and up to limit2: as they were;
        # the others dimmed.
        inside = self.js("""
            const entry = [...qzexplore.live.tiles][arguments[0]];
            const [low, high] = [1, 2].map((k) => Math.fround(Number(qzexplore.values.get('ramp.limit' + k))));
            return [...new Float32Array(entry.bits.buffer)].map((v) => v > low && v <= high);""", index)
        self.assertTrue(any(inside) and not all(inside))
        for pixel, kept in enumerate(inside):
            a, b = plain[4 * pixel:4 * pixel + 3], dimmed[4 * pixel:4 * pixel + 3]
            if kept != (a == b) and any(a):
                self.fail(f"pixel {pixel}: {list(a)} -> {list(b)}, in the band: {kept}")
        before = repaints()
        self.js("qzexplore.store.emit('highlight', { instance: 'ramp', band: null })")
        wait_for(lambda: repaints() > before, "the highlight cleared")
        self.settle()
        self.assertEqual(live_tile_rgba(self.driver, index)[0], plain)

    def test_5_without_the_module_the_page_shows_server_tiles(self):
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.setBlockedURLs", {"urls": ["*colorizers.wasm"]})
        try:
            self.driver.get(self.url)
            wait_for(lambda: self.js("return document.body.dataset.ready === 'true'"), "the page")
            self.settle()
            self.assertFalse(self.js("return qzexplore.live.on"))
            self.assertIn("did not load", self.driver.find_element("id", "live-notice").text)
            ExplorePage.wait_for_tiles(self)
        finally:
            self.driver.execute_cdp_cmd("Network.setBlockedURLs", {"urls": []})


@unittest.skipUnless(SDK_PLUGINS, "the SDK example's plug-in folder was not given")
class SdkExamplePage(ServedPage):
    """A shader written with the SDK, explored by what its declaration says."""

    sdk = os.path.join(EXAMPLES, "sdk")
    scene = os.path.join(sdk, "checkerboard.mi")
    options = ("-L", SDK_PLUGINS, "-I", sdk)

    def text_of(self, selector):
        return [e.text for e in self.driver.find_elements("css selector", selector)]

    def test_1_explores_with_its_controls_from_the_declaration(self):
        self.driver.get(self.url)
        wait_for(lambda: self.driver.execute_script("return document.body.dataset.ready === 'true'"), "the page")
        ExplorePage.wait_for_tiles(self)
        # A refused tile would be a failed load in the console.
        self.assertEqual([e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"], [])
        label = lambda field: self.driver.find_element("css selector", f"label[for='param-{field}']").text
        self.assertEqual(label("board_tiles"), "Squares per side")
        self.assertEqual(label("board_odd"), "Odd squares")
        self.assertEqual(label("fractal_iterations"), "Iterations")
        self.assertEqual(label("gradient_zeroColor"), "Zero colour")
        self.assertIn("Pattern", self.text_of("#panel h3"))
        # Hidden: the board's texture space has no control.
        self.assertEqual(self.driver.find_elements("id", "param-board_texSpace"), [])
        slider = self.driver.find_element("id", "param-board_tiles-slider")
        self.assertEqual((slider.get_attribute("min"), slider.get_attribute("max")), ("1", "65536"))
        self.assertEqual(self.driver.find_elements("id", "param-board_even-slider"), [])

    def test_3_a_shader_without_a_webassembly_build_gets_server_tiles(self):
        from model_test import region_command
        self.driver.get(self.url)
        wait_for(lambda: self.driver.execute_script("return document.body.dataset.ready === 'true'"), "the page")
        ExplorePage.wait_for_tiles(self)
        self.assertFalse(self.driver.execute_script("return qzexplore.live.on"))
        notice = self.driver.find_element("id", "live-notice")
        self.assertTrue(notice.is_displayed())
        self.assertIn("qzCheckerboard has no WebAssembly build", notice.text)
        scene = os.path.join(self.work, "board.mi")
        with open(scene, "w") as out:
            out.write(wait_for(lambda: self.driver.find_element("id", "scene-text").text, "the scene text"))
        src = self.driver.execute_script("""
            return [...document.querySelectorAll('.leaflet-layer')].filter((l) => l.style.zIndex === '2')
                .flatMap((l) => [...l.querySelectorAll('img')]).map((img) => img.src)[0]""")
        z, x, y = map(int, re.search(r"tile/(-?\d+)/(-?\d+)/(-?\d+)\.png", src).groups())
        with open(os.path.join(self.work, "shown.png"), "wb") as out:
            out.write(urllib.request.urlopen(src).read())
        png = os.path.join(self.work, "expected.png")
        run = subprocess.run(region_command(QZRENDER, scene, png, z, x, y) + list(self.options),
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(png_rgba(os.path.join(self.work, "shown.png")), png_rgba(png))

    def test_2_a_value_outside_its_range_is_refused_at_its_field(self):
        self.driver.get(self.url)
        wait_for(lambda: self.driver.execute_script("return document.body.dataset.ready === 'true'"), "the page")
        before = wait_for(lambda: self.driver.find_element("id", "scene-text").text, "the scene text")
        field = self.driver.find_element("id", "param-board_tiles")
        field.clear()
        field.send_keys("0")
        wait_for(lambda: "0 is outside its range 1 to 65536"
                 in self.driver.find_element("id", "param-board_tiles-error").text, "the range at the field")
        self.assertIn("refused", field.get_attribute("class"))
        self.assertEqual(self.driver.find_element("id", "scene-text").text, before)
        # qzrender renders the same value, with one warning naming the range.
        run = subprocess.run([QZRENDER, os.path.join(self.sdk, "checkerboard.mi"), *self.options, "--res", "16", "16",
                              "-o", os.path.join(self.work, "board.png"), "--param", "board.tiles=0", "--quiet"],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "qzrender: warning: board.tiles 0 is outside its range 1 to 65536\n")
        # A value within the range renders and reaches the scene text.
        field.clear()
        field.send_keys("6")
        wait_for(lambda: '"tiles" 6' in self.driver.find_element("id", "scene-text").text, "the scene text")
        self.assertEqual(self.driver.find_element("id", "param-board_tiles-error").text, "")


if __name__ == "__main__":
    if webdriver is None or not (os.path.exists(CHROMEDRIVER) and os.path.exists("/usr/bin/chromium")):
        print("skipped: Chromium, chromium-driver or python3-selenium is missing "
              "(scripts/install-deps.sh --browser installs them)")
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)

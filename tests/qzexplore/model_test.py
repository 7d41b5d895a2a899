"""A model-based test of qzexplore's page: seeded random sequences of user
actions (typing a value, dragging a limit, picking a colour, connecting and
disconnecting the ramp's input, panning, zooming, Fit to view, adding a key,
Jump, scrubbing, Back and Forward, reloading; now and then undo or redo,
drawn from a random stream of its own so that a seed's other actions stay
as they were), each after a random pause
within or beyond the page's 150 ms pause after typing. After each sequence,
once the page has settled:

- the scene text, the address, the panel's fields and the page's state agree
  with one another (values, connections and the view);
- every value typed since the last state given whole (a Jump, a scrub, Back,
  Forward, a reload) is in that state: no edit is lost;
- every full tile on the screen, read back from the page, equals qzrender's
  region render of that tile (docs/explore.md, "Tiles") from the scene text.

    /usr/bin/python3 model_test.py QZEXPLORE QZRENDER EXAMPLES_DIR [--seed N ...] [--seconds S]

With --seed, runs those seeds (the test suite's fixed ones by default); with
--seconds, runs seeds from a random start until that time has passed. A
failing seed is printed as the command that replays it. Exits 77 (a skip,
for CTest) without Chromium, its driver or Selenium.
"""

import argparse
import base64
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

import browser_test
from browser_test import wait_for

try:
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
except ImportError:  # reported as a skip by main()
    pass

FIXED_SEEDS = (1, 2, 3, 4, 5)  # 4 and 5 disconnect and connect the ramp: tiles from kept results
PAUSE = 0.15  # the page's pause after typing, in seconds
VIEW = "fractal"  # the view instance of full_view_ramp.mi
LIMITS = [f"ramp.limit{k}" for k in range(1, 6)]
BOUNDS = ("left", "right", "bottom", "top")


def scalar(x):
    return struct.unpack("<f", struct.pack("<f", float(x)))[0]


def same_value(a, b):
    """Two value texts that qzrender reads as the same scalars."""
    try:
        return [scalar(x) for x in a.split()] == [scalar(x) for x in b.split()]
    except ValueError:
        return a == b


class Failure(AssertionError):
    pass


class Session:
    """One qzexplore and one browser, for a run of seeds."""

    def __init__(self, explore, qzrender, scene, work):
        browser_test.QZEXPLORE = explore
        self.qzrender, self.scene, self.work = qzrender, scene, work
        self.server, self.url = browser_test.start_explore(scene)
        self.profile = tempfile.mkdtemp(prefix="qzexplore-chromium-")
        self.driver = browser_test.browser(self.profile)
        self.driver.set_script_timeout(60)

    def close(self):
        self.driver.quit()
        browser_test.stop_explore(self.server)
        shutil.rmtree(self.profile, ignore_errors=True)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def open(self, url):
        """The page in a new tab of its own, so that each seed starts with
        the same history, however many ran before it."""
        old = self.driver.current_window_handle
        self.driver.switch_to.new_window("tab")
        self.driver.switch_to.window(old)
        self.driver.close()
        self.driver.switch_to.window(self.driver.window_handles[0])
        self.driver.get(url)
        self.wait_ready()

    def wait_ready(self):
        wait_for(lambda: self.js("return document.body.dataset.ready === 'true'"), "the page")


class Sequence:
    """A seed's actions on the page, and what they let the test expect."""

    def __init__(self, session, seed, log, without=()):
        self.s, self.seed, self.log, self.without = session, seed, log, without
        self.random = random.Random(seed)
        self.history = random.Random(f"undo {seed}")
        self.typed = {}  # field -> value typed since the last state given whole

    # ---- the actions ----

    def field_enabled(self, field):
        return self.s.js("const e = document.getElementById(arguments[0]); return e !== null && !e.disabled",
                         "param-" + field.replace(".", "_"))

    def set_input(self, element_id, value, event="input"):
        self.s.js("""const e = document.getElementById(arguments[0]);
                     e.scrollIntoView({ block: 'nearest' });
                     e.value = arguments[1];
                     e.dispatchEvent(new Event(arguments[2], { bubbles: true }));""", element_id, value, event)

    def type_value(self):
        r = self.random
        field = r.choice(["fractal.iterations", "fractal.iterations", *LIMITS, "ramp.value"])
        if not self.field_enabled(field):
            return self.pan()
        if field == "fractal.iterations":
            value = str(r.randint(20, 1500))
        else:
            value = str(round(r.uniform(0.0005, 1), r.choice([3, 4, 6])))
        # Typed a character at a time, as a user types, each an input event.
        for end in range(1, len(value) + 1):
            self.set_input("param-" + field.replace(".", "_"), value[:end])
        self.typed[field] = value
        return f"type {field}={value}"

    def drag_limit(self):
        k = self.random.randint(1, 4)
        steps = [self.random.randint(-12, 12) or 1 for _ in range(self.random.randint(1, 3))]
        self.typed.pop(f"ramp.limit{k}", None)
        try:
            marker = self.s.driver.find_element("id", f"ramp-marker-ramp_limit{k}")
            self.s.js("arguments[0].scrollIntoView({ block: 'center' })", marker)
            chain = ActionChains(self.s.driver).click_and_hold(marker)
            for dx in steps:
                chain.move_by_offset(dx, 0).pause(self.random.uniform(0, 0.1))
            chain.release().perform()
        except StaleElementReferenceException:
            # A state given whole (a Jump's, Back's) built the panel again
            # under the pointer: the user's drag hits nothing.
            ActionChains(self.s.driver).release().perform()
            return f"drag limit{k}: the marker was built again before the drag"
        return f"drag limit{k} by {steps}"

    def pick_colour(self):
        k = self.random.randint(0, 5)
        colour = "#%06x" % self.random.randrange(1 << 24)
        element_id = self.random.choice([f"param-ramp_color{k}", f"ramp-stop-ramp_color{k}"])
        self.set_input(element_id, colour)
        self.typed.pop(f"ramp.color{k}", None)
        return f"colour {element_id}={colour}"

    def connect(self):
        connected = self.s.js("return document.getElementById('param-ramp_value-source').value") != ""
        self.set_input("param-ramp_value-source", "" if connected else "fractal", "change")
        self.typed.pop("ramp.value", None)
        return "disconnect ramp.value" if connected else "connect ramp.value"

    def pan(self):
        r = self.random
        dx, dy = r.randint(-400, 400), r.randint(-300, 300)
        # Back towards the set when the view has wandered off.
        centre = self.s.js("const c = qzexplore.map.getCenter(); return [c.lng, c.lat]")
        if abs(centre[0] + 0.75) > 2 or abs(centre[1]) > 1.5:
            self.s.js("qzexplore.map.panTo([0, -0.75], { animate: false })")
            return "pan back to the set"
        self.s.js("qzexplore.map.panBy([arguments[0], arguments[1]], { animate: false })", dx, dy)
        return f"pan {dx},{dy}"

    def zoom(self):
        zoom = self.s.js("return qzexplore.map.getZoom()")
        target = max(1, min(12, zoom + self.random.choice([-2, -1, 1, 1, 2])))
        self.s.js("qzexplore.map.setZoom(arguments[0], { animate: false })", target)
        return f"zoom {zoom}->{target}"

    def fit(self):
        self.s.js("""const b = document.getElementById('ramp-ramp-fit');
                     b.scrollIntoView({ block: 'nearest' }); b.click();""")
        for field in LIMITS:
            self.typed.pop(field, None)
        return "fit to view"

    def add_key(self):
        frame = self.random.choice([0, 5, 10, 20])
        self.set_input("key-frame", str(frame))
        self.s.js("document.getElementById('key-add').click()")
        return f"add key {frame}"

    def keys(self):
        return self.s.js("return qzexplore.keys.map((k) => k.frame)")

    def jump(self):
        frames = self.keys()
        if not frames:
            return self.add_key()
        frame = self.random.choice(frames)
        self.s.js("document.querySelector(`#key-list li[data-frame=\"${arguments[0]}\"] .key-jump`).click()", frame)
        self.typed.clear()
        return f"jump {frame}"

    def scrub(self):
        frames = self.keys()
        if len(frames) < 2:
            return self.add_key()
        frame = self.random.randint(frames[0], frames[-1])
        self.set_input("anim-scrubber", str(frame))
        self.typed.clear()
        return f"scrub {frame}"

    def back_or_forward(self):
        if self.random.random() < 0.6:
            self.s.driver.back()
            what = "back"
        else:
            self.s.driver.forward()
            what = "forward"
        if not self.s.driver.current_url.startswith(self.s.url):
            # Back past the page's first address leaves it: forward again.
            self.s.driver.forward()
            what += " (past the first address, and forward again)"
        self.s.wait_ready()
        self.typed.clear()
        return what

    def reload(self):
        self.s.driver.refresh()
        self.s.wait_ready()
        self.typed.clear()
        return "reload"

    def undo_or_redo(self):
        redo = self.history.random() < 0.3
        self.s.js("document.activeElement?.blur()")
        modifiers = (Keys.CONTROL, Keys.SHIFT) if redo else (Keys.CONTROL,)
        chain = ActionChains(self.s.driver)
        for modifier in modifiers:
            chain.key_down(modifier)
        chain.send_keys("z")
        for modifier in modifiers:
            chain.key_up(modifier)
        chain.perform()
        # A palette value typed may be undone; the budget never is.
        for field in [f for f in self.typed if f.startswith("ramp.")]:
            del self.typed[field]
        return "redo" if redo else "undo"

    ACTIONS = ((type_value, 8), (drag_limit, 2), (pick_colour, 2), (connect, 1), (pan, 3), (zoom, 2), (fit, 1),
               (add_key, 1.5), (jump, 0.8), (scrub, 0.8), (back_or_forward, 0.8), (reload, 0.3))

    def run(self):
        r = self.random
        self.s.open(self.s.url)
        actions, weights = zip(*[(a, w) for a, w in self.ACTIONS if a.__name__ not in self.without])
        for _ in range(r.randint(20, 50)):
            what = r.choices(actions, weights)[0](self)
            if "undo_or_redo" not in self.without and self.history.random() < 0.15:
                what += "; " + self.undo_or_redo()
            # Back to back, within the pause after typing, or beyond it.
            pace = r.choices([0, r.uniform(0.01, PAUSE - 0.02), r.uniform(PAUSE + 0.02, 0.6)], (3, 4, 3))[0]
            self.log(f"  {what}; wait {pace * 1000:.0f} ms")
            time.sleep(pace)
        self.settle()
        self.check_agreement()
        self.check_tiles()

    # ---- the checks ----

    def settle(self):
        """Until nothing is pending or in flight and every full tile has come, for a while."""
        deadline, calm_since = time.time() + 120, None
        while time.time() < deadline:
            if self.s.js("return qzexplore.settled()"):
                calm_since = calm_since or time.time()
                if time.time() - calm_since > 0.6:
                    return
            else:
                calm_since = None
            time.sleep(0.05)
        raise Failure("the page did not settle within 120 s")

    def page_state(self):
        return self.s.js("""
            const q = qzexplore, b = q.map.getBounds(), c = q.map.getCenter();
            const fields = {};
            for (const row of document.querySelectorAll('#panel .parameter')) {
                const field = row.querySelector('label').title.split(' ')[1];
                const main = document.getElementById(row.querySelector('label').htmlFor);
                const alpha = document.getElementById(main.id + '-alpha');
                const source = document.getElementById(main.id + '-source');
                fields[field] = { value: main.value, alpha: alpha ? alpha.value : null,
                                  type: main.type, source: source ? source.value : null };
            }
            return {
                values: Object.fromEntries(q.values), links: Object.fromEntries(q.links),
                pending: q.store.pending.size, fields, scene: document.getElementById('scene-text').textContent,
                search: location.search, centre: [c.lng, c.lat], zoom: q.map.getZoom(),
                view: q.store.currentView(), size: [q.map.getSize().x, q.map.getSize().y],
            };""")

    def check_agreement(self):
        page = self.page_state()
        problems = []
        values, links = page["values"], page["links"]
        # The scene text: every parameter's value or connection, and the view.
        written = {}
        for instance, body in re.findall(r'shader "([^"]+)" "[^"]+" \((.*?)\n\)', page["scene"], re.S):
            for name, connection, value in re.findall(r'^\s*"([^"]+)"\s+(?:= "([^"]+)"|([^,\n]+)),?\s*$', body, re.M):
                written[f"{instance}.{name}"] = ("link", connection) if connection else ("value", value.strip())
        for bound, expected in zip(BOUNDS, page["view"]):
            kind, text = written.pop(f"{VIEW}.{bound}", ("missing", ""))
            if kind != "value" or scalar(text) != scalar(expected):
                problems.append(f"scene text {VIEW}.{bound} {text!r}, the page's view {expected!r}")
        for field, (kind, text) in written.items():
            if kind == "link" and links.get(field) != text:
                problems.append(f"scene text {field} = {text}, the page's connection {links.get(field)!r}")
            if kind == "value" and (field in links or not same_value(text, values.get(field, ""))):
                problems.append(f"scene text {field} {text}, the page's {values.get(field)!r} / {links.get(field)!r}")
        for field in set(values) | set(links):
            if field not in written and field not in [f"{VIEW}.{bound}" for bound in BOUNDS]:
                problems.append(f"scene text lacks {field}")
        # The address: the same values, connections and the map's view.
        query = urllib.parse.parse_qs(page["search"][1:])
        address_values = dict(e.split("=", 1) for e in query.get("p", []))
        address_links = dict(e.split("=", 1) for e in query.get("c", []))
        if address_links != links:
            problems.append(f"address connections {address_links}, the page's {links}")
        for field, value in values.items():
            if field not in links and address_values.get(field) != value:
                problems.append(f"address {field}={address_values.get(field)!r}, the page's {value!r}")
        re_, im, zoom = (float(x) for x in query.get("v", ["nan,nan,nan"])[0].split(","))
        width = 2 * page["size"][0] / 2 ** page["zoom"]
        if zoom != page["zoom"] or abs(re_ - page["centre"][0]) > width * 1e-6 or abs(im - page["centre"][1]) > width * 1e-6:
            problems.append(f"address view {re_},{im},{zoom}, the map's {page['centre']},{page['zoom']}")
        # The fields show the state.
        for field, shown in page["fields"].items():
            if links.get(field):
                if shown["source"] != links[field]:
                    problems.append(f"field {field} shows connection {shown['source']!r}, the state {links[field]!r}")
                continue
            if shown["source"]:
                problems.append(f"field {field} shows connection {shown['source']!r}, the state a value")
            value = values.get(field, "")
            if shown["type"] == "color":
                parts = value.split()
                expected = "#" + "".join("%02x" % math.floor(srgb(float(c)) * 255 + 0.5) for c in parts[:3])
                if shown["value"] != expected or not same_value(shown["alpha"], parts[3]):
                    problems.append(f"field {field} shows {shown['value']} {shown['alpha']}, the state {value!r}")
            elif not same_value(shown["value"], value):
                problems.append(f"field {field} shows {shown['value']!r}, the state {value!r}")
        # No edit lost: what was typed since the last whole state is in it.
        for field, value in self.typed.items():
            if field in links or not same_value(values.get(field, ""), value):
                problems.append(f"typed {field}={value}, the state has {values.get(field)!r} / {links.get(field)!r}")
        if page["pending"]:
            problems.append(f"{page['pending']} updates still pending")
        if problems:
            raise Failure("the page disagrees with itself:\n    " + "\n    ".join(problems))
        self.scene_text, self.state_query = page["scene"], query

    def check_tiles(self):
        if self.s.js("return qzexplore.live.on"):
            self.check_live_tiles()
            return
        tiles = self.s.js("""
            const map = document.getElementById('map').getBoundingClientRect();
            const z = Math.max(qzexplore.map.getZoom() - 1, 0);
            return [...document.querySelectorAll('.leaflet-layer')].filter((l) => l.style.zIndex === '2')
                .flatMap((l) => [...l.querySelectorAll('img')]).map((img, index) => {
                    img.dataset.check = String(index);
                    const box = img.getBoundingClientRect();
                    const shown = box.right > map.left && box.left < map.right && box.bottom > map.top
                        && box.top < map.bottom && getComputedStyle(img).visibility !== 'hidden';
                    const at = /tile\\/(-?\\d+)\\/(-?\\d+)\\/(-?\\d+)\\.png/.exec(img.src || '');
                    return { index, shown, z: at ? Number(at[1]) : null, x: at && Number(at[2]),
                             y: at && Number(at[3]), complete: img.complete, width: img.naturalWidth, src: img.src };
                }).filter((t) => t.shown && (t.z === z || t.z === null));""")
        scene = self.scene_file(tiles)
        for tile in tiles:
            if tile["z"] is None or not tile["complete"] or tile["width"] != 512:
                raise Failure(f"a full tile on the screen did not load: {tile['src']}")
            asked = urllib.parse.parse_qs(urllib.parse.urlsplit(tile["src"]).query)
            if sorted(asked.get("p", [])) != sorted(self.state_query.get("p", [])) or \
                    sorted(asked.get("c", [])) != sorted(self.state_query.get("c", [])):
                differ = set(asked.get("p", []) + asked.get("c", [])) ^ set(
                    self.state_query.get("p", []) + self.state_query.get("c", []))
                raise Failure(f"tile {tile['z']}/{tile['x']}/{tile['y']} on the screen is of another state: "
                              f"{sorted(differ)}")
            png = os.path.join(self.s.work, "tile.png")
            run = subprocess.run(region_command(self.s.qzrender, scene, png, tile["z"], tile["x"], tile["y"]),
                                 capture_output=True, text=True)
            if run.returncode != 0:
                raise Failure(f"qzrender failed on the scene text: {run.stderr}")
            with open(png, "rb") as f:
                expected = base64.b64encode(f.read()).decode()
            differ = self.s.driver.execute_async_script("""
                const [index, expected, done] = arguments;
                const shown = document.querySelector(`img[data-check="${index}"]`);
                const pixels = (img) => {
                    const canvas = document.createElement('canvas');
                    canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;
                    const context = canvas.getContext('2d');
                    context.drawImage(img, 0, 0);
                    return context.getImageData(0, 0, canvas.width, canvas.height).data;
                };
                const reference = new Image();
                reference.onload = () => {
                    const a = pixels(shown), b = pixels(reference);
                    if (a.length !== b.length) { done(`sizes ${a.length} and ${b.length}`); return; }
                    let count = 0, first = null;
                    for (let i = 0; i < a.length; i += 4)
                        if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) {
                            if (first === null) first = [i / 4 % 512, Math.floor(i / 4 / 512), [...a.slice(i, i + 4)],
                                                         [...b.slice(i, i + 4)]];
                            ++count;
                        }
                    done(count ? `${count} pixels differ, the first at ${JSON.stringify(first)} (shown, qzrender)` : '');
                };
                reference.onerror = () => done('qzrender\\'s PNG did not decode');
                reference.src = 'data:image/png;base64,' + expected;""", tile["index"], expected)
            if differ:
                raise Failure(f"tile {tile['z']}/{tile['x']}/{tile['y']} differs from qzrender's region render: "
                              f"{differ}\n    {tile['src']}")

    def scene_file(self, tiles):
        """The scene text in a file, for qzrender to render `tiles` from."""
        if not tiles:
            raise Failure("no full tile on the screen")
        scene = os.path.join(self.s.work, "state.mi")
        with open(scene, "w") as out:
            out.write(self.scene_text)
        return scene

    def check_live_tiles(self):
        """The tiles the page coloured itself: of the committed state, and
        byte for byte qzrender's region renders of the scene text."""
        painted, committed = self.s.driver.execute_async_script("""
            import('./fields.js').then(({ stateQuery }) =>
                arguments[0]([qzexplore.live.painted, stateQuery(qzexplore.store.state)]));""")
        if painted != committed:
            raise Failure(f"the live tiles show another state: {painted}, the page's {committed}")
        tiles = browser_test.live_tiles(self.s.driver)
        scene = self.scene_file(tiles)
        for tile in tiles:
            if not tile["coloured"]:
                raise Failure(f"live tile {tile['z']}/{tile['x']}/{tile['y']} was not coloured in the page")
            png = os.path.join(self.s.work, "tile.png")
            run = subprocess.run(region_command(self.s.qzrender, scene, png, tile["z"], tile["x"], tile["y"]),
                                 capture_output=True, text=True)
            if run.returncode != 0:
                raise Failure(f"qzrender failed on the scene text: {run.stderr}")
            shown, _ = browser_test.live_tile_rgba(self.s.driver, tile["index"])
            if shown != browser_test.png_rgba(png)[1]:
                raise Failure(f"live tile {tile['z']}/{tile['x']}/{tile['y']} differs from qzrender's region render")


def srgb(c):
    c = min(1.0, max(0.0, c))
    return 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055


def region_command(qzrender, scene, output, z, x, y, size=512):
    """qzrender's command for tile (z, x, y) of `size`, as docs/explore.md states it."""
    levels = min(z, 8 if size == 256 else 7)
    bx, by = x >> levels, y >> levels
    side = math.ldexp(1.0, 8 - (z - levels))
    frame = size << levels
    x0, y0 = (x - (bx << levels)) * size, (y - (by << levels)) * size
    bound = lambda v: "%.9g" % scalar(v)
    return [qzrender, scene, "-o", output, "--res", str(frame), str(frame),
            "--region", str(x0), str(y0), str(x0 + size - 1), str(y0 + size - 1),
            "--param", f"{VIEW}.left={bound(bx * side)}", "--param", f"{VIEW}.right={bound((bx + 1) * side)}",
            "--param", f"{VIEW}.bottom={bound(-(by + 1) * side)}", "--param", f"{VIEW}.top={bound(-by * side)}",
            "--quiet"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("qzexplore")
    parser.add_argument("qzrender")
    parser.add_argument("examples")
    parser.add_argument("--seed", type=int, action="append", help="a seed to run (repeatable)")
    parser.add_argument("--seconds", type=float, help="run random seeds for this long")
    parser.add_argument("--verbose", action="store_true", help="print every action")
    parser.add_argument("--without", action="append", default=[], metavar="ACTION",
                        help="leave this action out (e.g. connect, to look past a known fault)")
    args = parser.parse_args()
    if browser_test.webdriver is None or not (os.path.exists(browser_test.CHROMEDRIVER)
                                              and os.path.exists("/usr/bin/chromium")):
        print("skipped: Chromium, chromium-driver or python3-selenium is missing")
        return 77
    if args.seconds:
        seeds = iter(lambda: random.SystemRandom().randrange(1 << 31), None)
    else:
        seeds = iter(args.seed or FIXED_SEEDS)
    work = tempfile.mkdtemp(prefix="qzexplore-model-test-")
    session = Session(args.qzexplore, args.qzrender, os.path.join(args.examples, "full_view_ramp.mi"), work)
    start, failed, ran = time.time(), [], 0
    try:
        for seed in seeds:
            if args.seconds and time.time() - start > args.seconds:
                break
            lines = []
            log = (lambda line: print(line, flush=True)) if args.verbose else lines.append
            began = time.time()
            try:
                Sequence(session, seed, log, args.without).run()
                print(f"seed {seed}: ok ({time.time() - began:.1f} s)", flush=True)
            except Exception as error:  # noqa: BLE001 -- a failing seed is reported with its actions
                failed.append(seed)
                print("\n".join(lines))
                print(f"seed {seed}: FAILED: {error}", flush=True)
                print(f"  replay: /usr/bin/python3 {sys.argv[0]} {args.qzexplore} {args.qzrender} {args.examples}"
                      f" --seed {seed} --verbose{''.join(' --without ' + a for a in args.without)}", flush=True)
            ran += 1
    finally:
        session.close()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{ran} seeds in {time.time() - start:.0f} s, {len(failed)} failed{': ' if failed else ''}"
          f"{' '.join(map(str, failed))}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The Python module's cost over qzrender's: prints the two figures of
docs/performance.md ("The Python module").

  PYTHONPATH=build/release/python /usr/bin/python3 bench/python_render.py \
      build/release/bin/qzrender [--runs 5] [--threads 2]

1. scene.render of bench/full_view.mi at 2048 x 2048, 1000 iterations (its
   whole call: network load, image allocation, render), against qzrender's
   render of the same frame as its summary line times it (no process start,
   no file writing), and against qzrender's whole run to PFM minus the same
   command with --check (process start, scene reading, plug-in loading);
   medians.
2. A loop of 100 renders at 256 x 256, fractal.left changed before each,
   against the renderer's own time for those renders (Image.info["seconds"]).
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

import qzfractal

SCENE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "full_view.mi")


def wall(command):
    start = time.perf_counter()
    run = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True)
    return time.perf_counter() - start, run.stdout


def summary_seconds(output):
    # "qzrender: OUT WxH, SAMPLING, T threads, S s, R samples/s"
    return float(output.split(" threads, ")[1].split(" s,")[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("qzrender")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=2)
    arguments = parser.parse_args()
    threads = arguments.threads

    scene = qzfractal.Scene(SCENE)
    scene.set("fractal.iterations", 1000)
    with tempfile.TemporaryDirectory() as folder:
        common = [arguments.qzrender, SCENE, "-o", os.path.join(folder, "x.pfm"), "--res", "2048", "2048",
                  "-t", str(threads), "--param", "fractal.iterations=1000"]
        python, python_own, rendered, native, start = [], [], [], [], []
        for _ in range(arguments.runs):
            begin = time.perf_counter()
            image = scene.render(2048, 2048, threads=threads)
            python.append(time.perf_counter() - begin)
            python_own.append(image.info["seconds"])
            del image
            seconds, output = wall(common)
            native.append(seconds)
            rendered.append(summary_seconds(output))
            start.append(wall(common + ["--check", "--quiet"])[0])
    py = statistics.median(python)
    own = statistics.median(rendered)
    q = statistics.median(native) - statistics.median(start)
    print(f"2048x2048, 1000 iterations, {threads} threads, median of {arguments.runs}:")
    print(f"  scene.render                      {py:.3f} s   (its render alone {statistics.median(python_own):.3f} s)")
    print(f"  qzrender's render (its summary)   {own:.3f} s   Python {100.0 * (py / own - 1.0):+.1f} %")
    print(f"  qzrender - its start (with write) {q:.3f} s   Python {100.0 * (py / q - 1.0):+.1f} %  "
          f"(qzrender {statistics.median(native):.3f} s, --check {statistics.median(start):.3f} s)")

    loops = []
    for _ in range(arguments.runs):
        rendering = 0.0
        begin = time.perf_counter()
        for i in range(100):
            scene["fractal.left"] = -2.0 + i * 0.001
            rendering += scene.render(256, 256, threads=threads).info["seconds"]
        loops.append((time.perf_counter() - begin, rendering))
    total, rendering = sorted(loops)[len(loops) // 2]
    print(f"100 renders of 256x256, a parameter changed before each, {threads} threads:")
    print(f"  loop {total:.3f} s, renders {rendering:.3f} s, overhead {100.0 * (total / rendering - 1.0):+.1f} %")


if __name__ == "__main__":
    main()

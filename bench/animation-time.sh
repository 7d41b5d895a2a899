#!/usr/bin/env bash
# What rendering an animation in one process costs beyond its frames'
# renders: bench/animation.json, 100 frames of 640 x 360 zooming from the
# whole set (examples/full_view_ramp.mi) into Seahorse Valley while the
# ramp's last two colours change, rendered
#   one process    qzrender --animation ... -o f.%03d.png: its wall time;
#   per frame      100 runs of qzrender --frame K: the sum of the seconds
#                  each reports for its pixels (no start-up, no output),
#                  which is what the frames' renders cost, and the wall time
#                  of the 100 runs.
# Each way is run RUNS times; the medians are printed, with the one-process
# time over the sum of the renders (the aim: at most 1.02), and the load
# average before and after (the machine may be shared). The frames of both
# ways are compared byte for byte. FORMAT is the frames' extension: png (the
# default), or pfm, which costs next to nothing to write and so shows what
# the one process adds besides the encoding.
#
#   bench/animation-time.sh [--build DIR] [--threads N] [--runs N] [--format png|pfm|exr]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
threads=2
runs=3
format=png
while [ $# -gt 0 ]; do
  case "$1" in
  --build) build="$2"; shift 2 ;;
  --threads) threads="$2"; shift 2 ;;
  --runs) runs="$2"; shift 2 ;;
  --format) format="$2"; shift 2 ;;
  *) echo "usage: $0 [--build DIR] [--threads N] [--runs N] [--format png|pfm|exr]" >&2; exit 2 ;;
  esac
done

cmake --build "$build" --target qzrender >/dev/null
qzrender=$build/bin/qzrender
scene=examples/full_view_ramp.mi
animation=bench/animation.json
options=(--res 640 360 -t "$threads")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

export SOURCE_DATE_EPOCH=0 # the same bytes from EXR's time stamp
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
one=() renders=() processes=()
for ((run = 0; run < runs; ++run)); do
  rm -rf "$work/one" "$work/single"
  mkdir -p "$work/one" "$work/single"
  start=$(now)
  "$qzrender" "$scene" --animation "$animation" -o "$work/one/f.%03d.$format" "${options[@]}" --quiet
  one+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')")

  sum=0
  start=$(now)
  for frame in $(seq 0 99); do
    # "qzrender: f.007.png 640x360, 1x1 samples, 2 threads, 0.051 s, ..."
    seconds=$("$qzrender" "$scene" --animation "$animation" -o "$work/single/f.%03d.$format" "${options[@]}" \
      --frame "$frame" | sed -n 's/.* threads, \([0-9.]*\) s, .*/\1/p')
    sum=$(awk -v a="$sum" -v b="$seconds" 'BEGIN { print a + b }')
  done
  processes+=("$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')")
  renders+=("$sum")
  for file in "$work"/one/*."$format"; do
    cmp -s "$file" "$work/single/${file##*/}" || { echo "frame ${file##*/} differs between the two ways" >&2; exit 1; }
  done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

one_median=$(printf '%s\n' "${one[@]}" | median)
renders_median=$(printf '%s\n' "${renders[@]}" | median)
processes_median=$(printf '%s\n' "${processes[@]}" | median)
printf 'one process (100 frames):         %8.3f s   (runs: %s)\n' "$one_median" "${one[*]}"
printf 'sum of the frames'"'"' renders:        %8.3f s   (runs: %s)\n' "$renders_median" "${renders[*]}"
printf '100 single-frame processes:       %8.3f s   (runs: %s)\n' "$processes_median" "${processes[*]}"
awk -v a="$one_median" -v b="$renders_median" 'BEGIN { printf "one process / sum of renders:     %8.3f\n", a / b }'

#!/usr/bin/env bash
# The cost of rendering a poster on a farm, on one node: the poster rendered
# by one qzrender process on every core, against the same poster cut into
# C x R tiles, submitted with qzrender-slurm to the one-node Slurm of
# scripts/slurm-node.sh (started and stopped here) and assembled by
# qzassemble; the difference is what splitting, scheduling and assembly
# cost. Then qzassemble alone on the tiles, to EXR and to PNG: assembly
# throughput in megapixels per second (best of three runs).
#
#   bench/farm-poster.sh [--size PIXELS] [--tiles CxR]     (default 2048, 4x4)
#
# Needs the release build (cmake --build --preset release).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
size=2048 grid=4x4
while [ $# -gt 0 ]; do
  case "$1" in
  --size) size=$2; shift 2 ;;
  --tiles) grid=$2; shift 2 ;;
  *) echo "usage: $0 [--size PIXELS] [--tiles CxR]" >&2; exit 2 ;;
  esac
done
bin=$(pwd)/build/release/bin
scene=$(pwd)/examples/full_view_ramp.mi
folder=$(pwd)/build/farm-bench
rm -rf "$folder"
mkdir -p "$folder"
trap '"$root/scripts/slurm-node.sh" stop' EXIT
scripts/slurm-node.sh start >/dev/null
SLURM_CONF=$(pwd)/build/slurm/slurm.conf
export SLURM_CONF QZRENDER_SLURM_STATE=$folder/state
cd "$folder"
cores=$(nproc)

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }

start=$(seconds)
"$bin/qzrender" "$scene" -o single.exr --res "$size" "$size" -t "$cores" --quiet
single=$(elapsed "$start" "$(seconds)")

# Each tile on one core; the node takes every tile at once, so that the
# tiles share the same cores the single process had.
start=$(seconds)
submitted=$("$bin/qzrender-slurm" "$scene" -o poster.exr --res "$size" "$size" --tiles "$grid" -t 1 --quiet)
jobs=$(sed -n 's/.*job \([0-9]*\).*/\1/p' <<<"$submitted" | paste -sd,)
while [ -n "$(squeue --noheader --jobs="$jobs" 2>/dev/null)" ]; do sleep 0.05; done
farm=$(elapsed "$start" "$(seconds)")
[ -f poster.exr ] || { echo "the poster was not assembled" >&2; exit 1; }

best() { # command..., prints the best of three wall times
  local _ best="" took
  for _ in 1 2 3; do
    start=$(seconds)
    "$@" >/dev/null
    took=$(elapsed "$start" "$(seconds)")
    if [ -z "$best" ] || awk -v a="$took" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$took; fi
  done
  echo "$best"
}
megapixels=$(ratio "$((size * size))" 1000000)
exr=$(best "$bin/qzassemble" -o assembled.exr poster.farm/tiles/tile.*.exr)
png=$(best "$bin/qzassemble" -o assembled.png poster.farm/tiles/tile.*.exr)

printf 'poster %sx%s, %s tiles, %s cores\n' "$size" "$size" "$grid" "$cores"
printf '  one qzrender process (-t %s)         %8.2f s\n' "$cores" "$single"
printf '  qzrender-slurm: tiles and assembly    %8.2f s  (%.2fx)\n' "$farm" "$(ratio "$farm" "$single")"
printf '  qzassemble to EXR                     %8.2f s  %6.1f Mpixel/s\n' "$exr" "$(ratio "$megapixels" "$exr")"
printf '  qzassemble to PNG                     %8.2f s  %6.1f Mpixel/s\n' "$png" "$(ratio "$megapixels" "$png")"

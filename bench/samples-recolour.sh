#!/usr/bin/env bash
# Render once, recolour many times: the boundary close-up at 5000 iterations,
# SIZE x SIZE with 4 x 4 samples on two threads, rendered with its samples
# file, against recolourings of that file with another palette (PNG and
# EXR); the samples file's size under each of OpenEXR's deep codecs against
# the EXR image's, with the time a recolouring takes to read each; and the
# peak memory of a recolouring (GNU time's maximum resident set).
#
#   bench/samples-recolour.sh [--size PIXELS]     (default 2048)
#
# Needs the release build (qzrender, qzimageio, the plug-ins, samples_recompress).
set -euo pipefail
cd "$(dirname "$0")/.."
size=2048
while [ $# -gt 0 ]; do
  case "$1" in
  --size) size=$2; shift 2 ;;
  *) echo "usage: $0 [--size PIXELS]" >&2; exit 2 ;;
  esac
done
bin=$(pwd)/build/release/bin
recompress=$(pwd)/build/release/bench/samples_recompress
scene=$(pwd)/examples/boundary_closeup.mi
folder=$(pwd)/build/samples-bench
rm -rf "$folder"
mkdir -p "$folder"
palette=(--param "ramp.color3=1 0.6 0.2 1" --param ramp.limit2=0.03)

# Seconds and peak resident kilobytes of a command, as "S KB".
measure() {
  /usr/bin/time -f '%e %M' -o "$folder/time" "$@" >/dev/null
  cat "$folder/time"
}

echo "full render, ${size}x${size}, 4x4 samples, 2 threads, with its samples file (zips):"
read -r full fullMemory < <(measure "$bin/qzrender" "$scene" -o "$folder/full.exr" --res "$size" "$size" \
  --samples 4 -t 2 --samples-file "$folder/samples.zips.exr")
echo "  $full s, peak $((fullMemory / 1024)) MiB"
read -r plain plainMemory < <(measure "$bin/qzrender" "$scene" -o "$folder/plain.exr" --res "$size" "$size" \
  --samples 4 -t 2)
echo "full render without a samples file: $plain s, peak $((plainMemory / 1024)) MiB"

for format in png exr pfm; do
  read -r seconds memory < <(measure "$bin/qzrender" "$scene" --recolour "$folder/samples.zips.exr" -t 2 \
    -o "$folder/recoloured.$format" "${palette[@]}")
  echo "recolouring to $format: $seconds s ($(echo "$plain / $seconds" | bc -l | xargs printf '%.1f')x faster than the render), peak $((memory / 1024)) MiB"
done

echo "EXR image: $(stat -c %s "$folder/full.exr") bytes"
for codec in none rle zips; do
  [ "$codec" = zips ] || "$recompress" "$folder/samples.zips.exr" "$folder/samples.$codec.exr" "$codec"
  read -r seconds memory < <(measure "$bin/qzrender" "$scene" --recolour "$folder/samples.$codec.exr" -t 2 \
    -o "$folder/recoloured.$codec.exr" "${palette[@]}")
  echo "samples file, $codec: $(stat -c %s "$folder/samples.$codec.exr") bytes; recoloured to EXR in $seconds s, peak $((memory / 1024)) MiB"
done

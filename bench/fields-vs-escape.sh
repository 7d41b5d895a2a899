#!/usr/bin/env bash
# The fields shader against the escape shader, each rendered alone by
# qzrender (bench/fields_view.mi) at the same view, budget, size and thread
# count: the escape value; the fields shader with the distance estimate off
# and on. On the full view and on the boundary close-up of
# examples/boundary_closeup.mi.
#
#   bench/fields-vs-escape.sh [--build build/release] [--size 2048] [--threads 2] [--iterations 1000] [--runs 5]
#
# The time is the one qzrender reports for the pixels (output excluded), the
# median over the runs; the ratio is the fields shader's over the escape
# shader's.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
size=2048
threads=2
iterations=1000
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
  --build) build="$2"; shift 2 ;;
  --size) size="$2"; shift 2 ;;
  --threads) threads="$2"; shift 2 ;;
  --iterations) iterations="$2"; shift 2 ;;
  --runs) runs="$2"; shift 2 ;;
  *) echo "usage: $0 [--build DIR] [--size N] [--threads N] [--iterations N] [--runs N]" >&2; exit 2 ;;
  esac
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The seconds of the pixels from qzrender's summary line, median of $runs.
pixel_seconds() {
  for _ in $(seq "$runs"); do
    "$build/bin/qzrender" bench/fields_view.mi -o "$work/out.pfm" --res "$size" "$size" -t "$threads" \
      -L "$build/plugins" -I "$build/declarations" "$@" 2>&1 | sed -n 's/.* \([0-9.]*\) s, .*/\1/p'
  done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

view_params() {
  local instance="$1" view="$2"
  echo "--param $instance.iterations=$iterations"
  if [ "$view" = closeup ]; then
    echo "--param $instance.left=-0.752 --param $instance.right=-0.742 --param $instance.bottom=0.105 --param $instance.top=0.115"
  fi
}

printf '%-8s %10s %12s %12s %8s %8s\n' view escape "fields off" "fields on" off/esc on/esc
for view in full closeup; do
  # shellcheck disable=SC2046
  escape=$(pixel_seconds --shader escape $(view_params escape "$view"))
  # shellcheck disable=SC2046
  off=$(pixel_seconds --shader fields.smooth $(view_params fields "$view"))
  # shellcheck disable=SC2046
  on=$(pixel_seconds --shader fields.smooth $(view_params fields "$view") --param fields.estimateDistance=1)
  printf '%-8s %9ss %11ss %11ss %8.3f %8.3f\n' "$view" "$escape" "$off" "$on" \
    "$(echo "$off / $escape" | bc -l)" "$(echo "$on / $escape" | bc -l)"
done

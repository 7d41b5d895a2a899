#!/usr/bin/env bash
# Quality per time: how close uniform and adaptive sampling come to a
# reference picture, and what each costs. Renders three views with qzrender,
#   full      bench/full_view.mi (the whole set, 1000 iterations)
#   closeup   examples/boundary_closeup.mi (the boundary, 5000 iterations)
#   filaments bench/dense_filaments.mi (dense filaments, 3000 iterations)
# at SIZE x SIZE, each with uniform 1x1 to 4x4 and the adaptive settings
# below, and measures each picture's error against a uniform REFERENCE x
# REFERENCE render of the same view: the root mean square of the channel
# differences (R, G, B) and the largest one, as OpenImageIO's idiff gives
# them.
#
#   bench/quality-per-time.sh [--size 1024] [--threads 2] [--reference 16] [--views "full closeup filaments"]
#                             [--plot docs/quality-per-time.png] [--keep DIR] [--replot]
#
# Time: the CPU seconds (user + system) of the whole qzrender command, which
# hold steady on a machine shared with other work, and the wall seconds of
# its pixels as qzrender reports them. Every setting runs once, with the
# same thread count. The references are the expensive part (256 samples a
# pixel); --keep DIR keeps them, and reuses those already there, and keeps
# the measurements (quality.dat), from which --replot redraws the plot
# without rendering.
#
# Prints a Markdown table and writes the plot of error against CPU time
# (gnuplot, log scales). Installs gnuplot first when it is missing
# (scripts/install-deps.sh --bench).
set -euo pipefail
cd "$(dirname "$0")/.."

size=1024
threads=2
reference=16
views="full closeup filaments"
plot=docs/quality-per-time.png
keep=""
replot=0
while [ $# -gt 0 ]; do
  case "$1" in
  --size) size="$2"; shift 2 ;;
  --threads) threads="$2"; shift 2 ;;
  --reference) reference="$2"; shift 2 ;;
  --views) views="$2"; shift 2 ;;
  --plot) plot="$2"; shift 2 ;;
  --keep) keep="$2"; shift 2 ;;
  --replot) replot=1; shift ;;
  *)
    echo "usage: $0 [--size PIXELS] [--threads N] [--reference N] [--views \"full closeup filaments\"]" \
      "[--plot FILE.png] [--keep DIR] [--replot]" >&2
    exit 2
    ;;
  esac
done

# The settings measured, after uniform 1x1 to 4x4.
# Ladders that grow by three nest (1 3 9, 2 6 18): no sample is taken
# twice; 2 4 and 1 16 end on a level that starts its grid afresh.
adaptive=(
  "--samples 2 4"
  "--samples 1 3"
  "--samples 2 6"
  "--samples 1 9"
  "--samples 3 9"
  "--samples 1 16"
  "--samples 2 6 --contrast 0.3 0.3 0.3 0.3"
)

# One panel per view of the measurements in $1: error against CPU time,
# uniform as a line, adaptive settings as labelled points.
draw_plot() {
  local data="$1" count index=0
  count=$(wc -w <<<"$views")
  {
    echo "set terminal pngcairo size $((480 * count)),460 font ',10'"
    echo "set output '$plot'"
    echo "set multiplot layout 1,$count"
    echo "set logscale xy; set grid; set xlabel 'CPU seconds'; set ylabel 'RMS error against ${reference}x${reference}'"
    echo "set key top right"
    for view in $views; do
      echo "set title '$view, ${size}x${size}'"
      echo "plot '$data' index $index using (strcol(4) eq 'uniform' ? \$1 : NaN):2 with linespoints pt 7 title 'uniform 1x1 to 4x4', \\"
      echo "     '' index $index using (strcol(4) eq 'adaptive' ? \$1 : NaN):2 with points pt 5 ps 1.2 title 'adaptive', \\"
      echo "     '' index $index using 1:2:3 with labels offset 0.6,0.6 left font ',8' notitle"
      index=$((index + 1))
    done
    echo "unset multiplot"
  } >"$data.gp"
  gnuplot "$data.gp"
  echo "plot: $plot"
}

if [ "$replot" = 1 ]; then
  [ -n "$keep" ] && [ -s "$keep/quality.dat" ] || { echo "$0: --replot needs --keep DIR of an earlier run" >&2; exit 2; }
  draw_plot "$keep/quality.dat"
  exit 0
fi

scripts/install-deps.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench --target qzrender qzFractalMandelbrot qzFractalColorizerArea5 >/dev/null

build=build/bench
qzrender="$build/bin/qzrender"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
references="${keep:-$work}"
mkdir -p "$references"

scene_of() {
  case "$1" in
  full) echo bench/full_view.mi ;;
  closeup) echo examples/boundary_closeup.mi ;;
  filaments) echo bench/dense_filaments.mi ;;
  *) echo "$0: unknown view \"$1\"" >&2; exit 2 ;;
  esac
}

# Prints "RMS LARGEST": the error of picture $2 against reference $1, from
# idiff's report (thresholds no difference reaches: here it only measures).
image_error() {
  idiff -v -fail 1e30 -warn 1e30 "$1" "$2" |
    awk -F' = ' '/RMS error/ { rms = $2 } /Max error/ { split($2, max, " "); largest = max[1] } END { print rms, largest }'
}

# Renders view $1 to $2 with the options that follow; prints "CPU WALL MEAN",
# the mean samples per pixel read from the summary line.
render() {
  local view="$1" output="$2"
  shift 2
  local line
  { /usr/bin/time -f "%U %S" "$qzrender" "$(scene_of "$view")" -o "$output" --res "$size" "$size" -t "$threads" \
    -L "$build/plugins" -I "$build/declarations" "$@" >"$work/line"; } 2>"$work/cpu"
  line="$(cat "$work/line")"
  local wall mean
  wall="$(sed -n 's/.* \([0-9.]*\) s, [0-9]* samples\/s$/\1/p' <<<"$line")"
  mean="$(sed -n 's/.*, \([0-9.]*\) samples per pixel,.*/\1/p' <<<"$line")"
  [ -n "$mean" ] || mean="$(sed -n 's/.*, \([0-9]*\)x\1 samples,.*/\1/p' <<<"$line" | awk '{ print $1 * $1 }')"
  echo "$(tail -n 1 "$work/cpu" | awk '{ printf "%.2f", $1 + $2 }') $wall $mean"
}

echo "machine: $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(nproc) cores;" \
  "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "${size}x${size}, $threads threads, error against uniform ${reference}x${reference}"
echo
echo "| view | sampling | samples per pixel | CPU s | pixels, wall s | RMS error | largest error |"
echo "|---|---|---:|---:|---:|---:|---:|"
data="$references/quality.dat"
: >"$data"
for view in $views; do
  ref="$references/$view-$size-$reference.pfm"
  [ -s "$ref" ] || render "$view" "$ref" --samples "$reference" >/dev/null
  printf '\n\n# %s\n' "$view" >>"$data"
  settings=()
  for n in 1 2 3 4; do settings+=("--samples $n"); done
  settings+=("${adaptive[@]}")
  for setting in "${settings[@]}"; do
    # shellcheck disable=SC2086 # the setting is words of options
    read -r cpu wall mean <<<"$(render "$view" "$work/picture.pfm" $setting)"
    read -r rms largest <<<"$(image_error "$ref" "$work/picture.pfm")"
    label="${setting#--samples }"
    label="${label/ --contrast /, contrast }"
    echo "| $view | $label | $mean | $cpu | $wall | $rms | $largest |"
    # uniform settings in one series (a line), adaptive ones in another (points)
    kind=uniform
    [[ "$setting" == *" "*" "* ]] && kind=adaptive
    # in the plot "2 8 c0.3" stands for "2 8, contrast 0.3 0.3 0.3 0.3"
    echo "$cpu $rms \"$(awk '{ print $1 ($2 ? " " $2 : "") ($4 ? " c" $4 : "") }' <<<"${label/,/}")\" $kind" >>"$data"
  done
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

draw_plot "$data"

#!/usr/bin/env bash
# qzrender-slurm on a real Slurm (scripts/slurm-node.sh start): a poster
# equals the single-process render byte for byte; a zoom renders every
# frame; a cancelled tile makes the assembly fail naming it, and --resubmit
# completes the poster.
#
#   tests/farm/farm_test.sh [BUILD_DIR]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(cd "${1:-build/release}/bin" && pwd)
export SLURM_CONF=${SLURM_CONF:-$(pwd)/build/slurm/slurm.conf}
scene=$(pwd)/examples/full_view_ramp.mi
folder=$(pwd)/build/farm-test
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
export QZRENDER_SLURM_STATE=$folder/state

fail() {
  echo "farm test: FAILED: $*" >&2
  exit 1
}

# The job ids qzrender-slurm printed, by what they are ("tile tasks", "assembly").
job_of() { sed -n "s/^$1: job \([0-9]*\).*/\1/p" <<<"$2"; }

# Waits for the given jobs to leave the queue.
wait_for() {
  local _
  for _ in $(seq 1 600); do
    [ -z "$(squeue --noheader --jobs="$(tr ' ' , <<<"$*")" 2>/dev/null)" ] && return 0
    sleep 0.2
  done
  fail "jobs $* still queued after two minutes"
}

poster=(--res 192 192 --tiles 4x4 -t 1 --quiet)
"$bin/qzrender" "$scene" -o single.png --res 192 192 --quiet

# A poster, and a zoom of five frames beside it. The poster's work folder
# has a % and a space, which sbatch's log names and qzrender's numbered
# names would take for fields.
submitted=$("$bin/qzrender-slurm" --work "$folder/at 100% d.farm" "$scene" -o poster.png "${poster[@]}")
zoom=$("$bin/qzrender-slurm" --max-running 3 "$scene" -o zoom/frame.%03d.png --res 64 48 -t 1 --quiet \
  --zoom-to -0.75 -0.7 0.05 0.0875 --frames 5 --zoom-iterations 100 400)
wait_for "$(job_of "tile tasks" "$submitted")" "$(job_of "assembly" "$submitted")" "$(job_of "frame tasks" "$zoom")"
cmp single.png poster.png || fail "the assembled poster differs from the single-process render"
[ -s "at 100% d.farm/logs/$(job_of "assembly" "$submitted").log" ] || fail "no assembly log in the work folder"
for frame in 0 1 2 3 4; do
  [ -s "zoom/frame.00$frame.png" ] || fail "zoom frame $frame is missing"
done
"$bin/qzrender" "$scene" -o first.png --res 64 48 --quiet --param fractal.iterations=100
cmp first.png zoom/frame.000.png || fail "the zoom's frame 0 is not the scene's view"

# Held, so that tile 5 is cancelled before it runs.
rm -rf poster.png poster.farm
submitted=$("$bin/qzrender-slurm" --sbatch --hold "$scene" -o poster.png "${poster[@]}")
tiles=$(job_of "tile tasks" "$submitted")
assembly=$(job_of "assembly" "$submitted")
scancel "${tiles}_5"
scontrol release "$tiles" "$assembly"
wait_for "$tiles" "$assembly"
[ ! -e poster.png ] || fail "a poster was written without tile 5"
grep -q "tile 5 of 4x4 .* is missing" "poster.farm/logs/$assembly.log" ||
  fail "the assembly did not name tile 5: $(cat "poster.farm/logs/$assembly.log")"
grep -q "render it again: .*--tile 5" "poster.farm/logs/$assembly.log" ||
  fail "the assembly did not give the command for tile 5"

# The saved --hold is replaced by the options given now.
resubmitted=$("$bin/qzrender-slurm" --resubmit "$tiles" --partition farm)
grep -q "array 5;" <<<"$resubmitted" || fail "--resubmit did not submit tile 5 alone: $resubmitted"
wait_for "$(job_of "tile tasks" "$resubmitted")" "$(job_of "assembly" "$resubmitted")"
cmp single.png poster.png || fail "the resubmitted poster differs from the single-process render"
echo "farm test: passed in ${SECONDS} s"

#!/usr/bin/env bash
# qzrender-slurm on a real Slurm (scripts/slurm-node.sh start): a poster
# equals the single-process render byte for byte; a zoom renders every
# frame; the tiles' samples files, assembled, recolour to the poster; a cancelled tile makes the assembly fail naming it, and --resubmit
# completes the poster; a poster of more tiles than the cluster's
# MaxArraySize is split into arrays before one assembly, submitting it again
# keeps the finished tiles, and --resubmit keeps the sbatch options it is
# not given; an animation with --movie gives the movie, a cancelled frame
# makes the encoding fail naming it, and --resubmit renders it and encodes.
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

# The job ids qzrender-slurm printed, by what they are ("tile tasks", "assembly", "movie").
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
submitted=$("$bin/qzrender-slurm" --work "$folder/at 100% d.farm" "$scene" -o poster.png "${poster[@]}" \
  --samples-file poster.samples.exr)
zoom=$("$bin/qzrender-slurm" --max-running 3 "$scene" -o zoom/frame.%03d.png --res 64 48 -t 1 --quiet \
  --zoom-to -0.75 -0.7 0.05 0.0875 --frames 5 --zoom-iterations 100 400)
wait_for "$(job_of "tile tasks" "$submitted")" "$(job_of "assembly" "$submitted")" "$(job_of "frame tasks" "$zoom")"
cmp single.png poster.png || fail "the assembled poster differs from the single-process render"
# The tiles' samples files, assembled, recolour to the poster.
"$bin/qzrender" "$scene" --recolour poster.samples.exr -o recoloured.png --quiet
cmp single.png recoloured.png || fail "the poster's assembled samples do not recolour to the poster"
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
# 25 tiles against the test node's MaxArraySize of 20 (scripts/slurm-node.sh):
# two arrays, and one assembly after both. Held, so that tile 22, the
# second array's task 2, is cancelled before it runs.
split=(--res 100 100 --tiles 5x5 -t 1 --quiet)
"$bin/qzrender" "$scene" -o split-single.png --res 100 100 --quiet
submit_split() {
  "$bin/qzrender-slurm" --partition farm --mem 100M --max-running 4 --sbatch --hold "$scene" -o split.png "${split[@]}"
}
submitted=$(submit_split)
mapfile -t arrays < <(job_of "tile tasks" "$submitted")
assembly=$(job_of "assembly" "$submitted")
[ ${#arrays[@]} -eq 2 ] || fail "25 tiles with MaxArraySize 20 are not two arrays: $submitted"
for array in "array 0-19;" "array 0-4 for tiles 20-24;"; do
  grep -q "$array" <<<"$submitted" || fail "no \"$array\" among the arrays: $submitted"
done
dependency=$(scontrol show job "$assembly" | grep -o "Dependency=[^ ]*")
[[ $dependency == *"${arrays[0]}"* && $dependency == *"${arrays[1]}"* ]] ||
  fail "the assembly does not wait for both arrays: $dependency"
# --max-running caps the whole poster: the second array waits for the first.
scontrol show job "${arrays[1]}" | grep -q "Dependency=afterany:${arrays[0]}" ||
  fail "the second array does not wait for the first under --max-running"
scancel "${arrays[1]}_2"
scontrol release "${arrays[0]}" "${arrays[1]}" "$assembly"
wait_for "${arrays[@]}" "$assembly"
[ ! -e split.png ] || fail "a poster was written without tile 22"
grep -q "tile 22 of 5x5 .* is missing" "split.farm/logs/$assembly.log" ||
  fail "the assembly did not name tile 22: $(cat "split.farm/logs/$assembly.log")"

# The same submission again would start over: refused, the tiles kept.
if again=$(submit_split 2>&1); then
  fail "submitting the poster again was not refused: $again"
fi
grep -q "resubmit ${arrays[1]}" <<<"$again" || fail "the refusal does not name --resubmit ${arrays[1]}: $again"
[ "$(find split.farm/tiles -name 'tile.*.exr' | wc -l)" -eq 24 ] || fail "submitting again removed finished tiles"

# A new --time replaces only itself: the partition and memory stay.
resubmitted=$("$bin/qzrender-slurm" --resubmit "${arrays[0]}" --time 10)
grep -q "array 2 for tiles 22;" <<<"$resubmitted" || fail "--resubmit did not submit tile 22 alone: $resubmitted"
tiles=$(job_of "tile tasks" "$resubmitted")
job=$(scontrol show job "$tiles")
for setting in Partition=farm TimeLimit=00:10:00 MinMemoryNode=100M; do
  grep -q "$setting" <<<"$job" || fail "the resubmitted array lacks $setting: $job"
done
wait_for "$tiles" "$(job_of "assembly" "$resubmitted")"
cmp split-single.png split.png || fail "the split poster differs from the single-process render"

# An animation of frames 16 to 23 with a movie. The frames straddle the
# MaxArraySize of 20, so they are two arrays, and the encoding waits for
# both. Held, so that frame 21 (the second array's task 1) is cancelled
# before it runs.
cat >anim.json <<'JSON'
{"qzfractal_animation": 1, "keys": [
  {"frame": 16, "values": {"fractal.iterations": 100}},
  {"frame": 23, "view": [-0.75, -0.7, 0.05, 0.0875], "values": {"fractal.iterations": 400}}]}
JSON
animation=("$scene" --animation anim.json -o anim/f.%04d.png --res 64 48 -t 1 --quiet)
submitted=$("$bin/qzrender-slurm" --sbatch --hold --movie anim.mp4 --fps 10 "${animation[@]}")
mapfile -t arrays < <(job_of "frame tasks" "$submitted")
encoding=$(job_of "movie" "$submitted")
for array in "array 16-19;" "array 0-3 for frames 20-23;"; do
  grep -q "$array" <<<"$submitted" || fail "no \"$array\" among the animation's arrays: $submitted"
done
dependency=$(scontrol show job "$encoding" | grep -o "Dependency=[^ ]*")
[[ $dependency == *"afterany:${arrays[0]}"* && $dependency == *"afterany:${arrays[1]}"* ]] ||
  fail "the encoding does not wait for both arrays however they end: $dependency"
scancel "${arrays[1]}_1"
scontrol release "${arrays[0]}" "${arrays[1]}" "$encoding"
wait_for "${arrays[@]}" "$encoding"
[ ! -e anim.mp4 ] || fail "a movie was written without frame 21"
log="anim/f.farm/logs/$encoding.log"
grep -q "frame 21 (anim/f.0021.png) is missing" "$log" || fail "the encoding did not name frame 21: $(cat "$log")"
grep -q "render it again: .*--animation anim.json .*--frame 21$" "$log" ||
  fail "the encoding did not give the command for frame 21: $(cat "$log")"
[ "$(grep -c "is missing" "$log")" -eq 1 ] || fail "the encoding named frames that are there: $(cat "$log")"
scontrol show job "$encoding" | grep -q "JobState=FAILED" || fail "the encoding without frame 21 did not fail"

resubmitted=$("$bin/qzrender-slurm" --resubmit "${arrays[0]}")
grep -q "array 1 for frames 21;" <<<"$resubmitted" || fail "--resubmit did not submit frame 21 alone: $resubmitted"
wait_for "$(job_of "frame tasks" "$resubmitted")" "$(job_of "movie" "$resubmitted")"
[ -s anim.mp4 ] || fail "no movie after --resubmit: $(cat "anim/f.farm/logs/$(job_of "movie" "$resubmitted").log")"
probed=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=width,height,nb_read_frames,r_frame_rate \
  -of csv=p=0 anim.mp4)
[ "$probed" = "64,48,10/1,8" ] || fail "the movie is not 8 frames of 64x48 at 10 a second: $probed"
echo "farm test: passed in ${SECONDS} s"

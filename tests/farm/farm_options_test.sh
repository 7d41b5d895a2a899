#!/usr/bin/env bash
# qzrender-slurm reads the options it acts on in every form qzrender reads
# them ("--res W H" and "--res=W H", "-o NAME" and "-oNAME", "--tiles CxR"
# and "--tiles=CxR"). Each case ends in a refusal made before anything
# reaches Slurm, whose text shows what was read; no cluster is needed.
#
#   tests/farm/farm_options_test.sh BIN_DIR SCENE
set -euo pipefail
bin=$(cd "$1" && pwd)
scene=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
export QZRENDER_SLURM_STATE=$folder/state

failures=0
# expect TEXT ARGUMENTS...: qzrender-slurm refuses, saying TEXT.
expect() {
  local text=$1 said
  shift
  if said=$("$bin/qzrender-slurm" "$@" 2>&1); then
    echo "FAILED: accepted: $*" >&2
    failures=$((failures + 1))
  elif ! grep -qF -- "$text" <<<"$said"; then
    printf 'FAILED: %s\n  expected: %s\n  said: %s\n' "$*" "$text" "$said" >&2
    failures=$((failures + 1))
  fi
}

# The movie is checked at the size the tasks render: an odd one is refused
# for H.264 whichever way --res is written.
zoom=(--zoom-to -0.75 -0.7 0.05 0.0875 -t 1 --quiet)
expect "not 65 x 49" "$scene" -o "frame.%04d.png" --res 65 49 --frames 3 "${zoom[@]}" --movie m.mp4
expect "not 65 x 49" "$scene" -o "frame.%04d.png" --res=65 49 --frames=3 "${zoom[@]}" --movie m.mp4
expect "not 65 x 49" "$scene" -oframe.%04d.png --frames 3 --res=64 48 "${zoom[@]}" --res=65 49 --movie m.mp4

# A poster's work folder is named after -o, and tiles of an earlier
# submission in it are refused: -o and --tiles were read.
mkdir -p poster.farm/tiles
touch poster.farm/tiles/tile.0000.exr
expect "poster.farm/tiles holds tiles of an earlier submission" "$scene" -o poster.png --tiles 2x2 --res 64 48
expect "poster.farm/tiles holds tiles of an earlier submission" "$scene" -oposter.png --tiles=2x2 --res=64 48

[ "$failures" -eq 0 ] || exit 1
echo "farm options: all cases passed"

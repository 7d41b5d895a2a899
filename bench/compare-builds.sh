#!/usr/bin/env bash
# Times the same renders with the qzrender of two commits, side by side, to
# catch a change in speed before it lands:
#
#   bench/compare-builds.sh [--runs N] [--threads N] [--keep DIR] REV_A REV_B
#
# Each commit is checked out in a scratch folder (git worktree --detach) and
# built there: a plain CMake Release build, no tests, only qzrender and the
# plug-ins. Both builds then render, from this tree's scene files so that the
# input is the same, to a PFM (the output that costs least):
#   full     the full view (bench/full_view.mi), 1000 iterations, 1024 x 1024
#   cusp     the exterior-only cusp view, 0.25001..0.2501 x -1e-9..1e-9,
#            1000 iterations, 1024 x 1024
#   closeup  the boundary close-up (examples/boundary_closeup.mi), adaptive
#            sampling --samples 1 9, 512 x 512
#   tile     one 256 x 256 tile of the explorer's full view at 1000
#            iterations, on one thread, as a tile is rendered (--region)
# on THREADS threads (default 2) each but the tile. One hyperfine run per
# render holds both commands, one after the other, RUNS runs each (default
# 10, after one warm-up run each). The table gives the mean wall and user
# seconds of each and the ratios B / A: above 1, B is slower. A render that
# one build cannot do (adaptive sampling before it existed) is named with
# its error and skipped.
#
# --keep DIR builds in DIR/<commit> and leaves the builds there; a later run
# reuses them. Without it the scratch folders are removed on exit.
# Installs hyperfine first when it is missing (scripts/install-deps.sh
# --bench).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=10
threads=2
keep=""
revisions=()
while [ $# -gt 0 ]; do
  case "$1" in
  --runs) runs="$2"; shift 2 ;;
  --threads) threads="$2"; shift 2 ;;
  --keep) keep="$2"; shift 2 ;;
  -*) revisions=(); break ;;
  *) revisions+=("$1"); shift ;;
  esac
done
if [ "${#revisions[@]}" -ne 2 ]; then
  echo "usage: $0 [--runs N] [--threads N] [--keep DIR] REV_A REV_B" >&2
  exit 2
fi

command -v hyperfine >/dev/null || scripts/install-deps.sh --bench
command -v python3 >/dev/null || { echo "$0: python3 is needed to read hyperfine's results" >&2; exit 2; }

source_tree="$PWD"
scratch="${keep:-$(mktemp -d)}"
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)"
work="$(mktemp -d)"
cleanup() {
  rm -rf "$work"
  if [ -z "$keep" ]; then
    for folder in "$scratch"/*/; do
      [ -d "$folder/src" ] && git -C "$source_tree" worktree remove --force "$folder/src" >/dev/null 2>&1 || true
    done
    rm -rf "$scratch"
  fi
}
trap cleanup EXIT

# Builds commit $1 (once per folder) and prints its build folder.
build_commit() {
  local commit="$1" folder
  folder="$scratch/$commit"
  if [ ! -x "$folder/build/bin/qzrender" ]; then
    mkdir -p "$folder"
    [ -d "$folder/src" ] || git worktree add --detach "$folder/src" "$commit" >/dev/null 2>&1
    cmake -S "$folder/src" -B "$folder/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF \
      -DQZ_BUILD_BENCHMARKS=OFF >"$folder/configure.log" 2>&1 ||
      { echo "$0: configuring $1 failed: $folder/configure.log" >&2; exit 1; }
    cmake --build "$folder/build" --target qzrender qzFractalMandelbrot qzFractalColorizerArea5 \
      >"$folder/build.log" 2>&1 || { echo "$0: building $1 failed: $folder/build.log" >&2; exit 1; }
  fi
  echo "$folder/build"
}

# The commits are named once: a branch that moves meanwhile changes nothing.
commit_a="$(git rev-parse --verify "${revisions[0]}^{commit}")"
commit_b="$(git rev-parse --verify "${revisions[1]}^{commit}")"
echo "building ${revisions[0]} and ${revisions[1]} in $scratch" >&2
build_a="$(build_commit "$commit_a")"
build_b="$(build_commit "$commit_b")"

cusp=(--param fractal.left=0.25001 --param fractal.right=0.2501 --param fractal.bottom=-1e-9
  --param fractal.top=1e-9 --param fractal.iterations=1000)
renders=(
  "full|bench/full_view.mi --res 1024 1024 -t $threads"
  "cusp|bench/full_view.mi --res 1024 1024 -t $threads ${cusp[*]}"
  "closeup|examples/boundary_closeup.mi --res 512 512 --samples 1 9 -t $threads"
  "tile|bench/full_view.mi --res 1024 1024 --region 384 384 639 639 -t 1"
)

echo "machine: $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(nproc) cores;" \
  "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "A = ${revisions[0]} (${commit_a:0:7}), B = ${revisions[1]} (${commit_b:0:7}), $runs runs each"
echo
echo "| render | A wall s | B wall s | B / A | A user s | B user s | B / A |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for entry in "${renders[@]}"; do
  name="${entry%%|*}"
  arguments="${entry#*|}"
  commands=()
  for build in "$build_a" "$build_b"; do
    commands+=("$build/bin/qzrender $arguments -o $work/$name.pfm --quiet -L $build/plugins -I $build/declarations")
  done
  # The first run of each is the warm-up, and finds a build that cannot do
  # the render (an option older than it): that row says why and is skipped.
  refused=""
  for k in 0 1; do
    # shellcheck disable=SC2086 # the command is words
    ${commands[$k]} 2>"$work/error" >/dev/null ||
      refused+="$([ "$k" = 0 ] && echo A || echo B): $(head -n 1 "$work/error") "
  done
  if [ -n "$refused" ]; then
    echo "| $name | cannot render: ${refused% } ||||||"
    continue
  fi
  hyperfine --runs "$runs" --style none --export-json "$work/$name.json" \
    -n A "${commands[0]}" -n B "${commands[1]}" >/dev/null
  python3 - "$name" "$work/$name.json" <<'EOF'
import json, sys
a, b = json.load(open(sys.argv[2]))["results"]
print(f"| {sys.argv[1]} | {a['mean']:.3f} | {b['mean']:.3f} | {b['mean'] / a['mean']:.3f} "
      f"| {a['user']:.3f} | {b['user']:.3f} | {b['user'] / a['user']:.3f} |")
EOF
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

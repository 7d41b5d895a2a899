#!/usr/bin/env bash
# Builds everything and runs the whole test suite: the Linux build with its
# quick tests (qzexplore's page in headless Chromium among them), then the
# long ones, and the benchmarks once, briefly, so that they keep working,
# the render-farm test on a one-node Slurm, then the Debian packages,
# installed and used with apt; the Windows x64 DLLs and qzrender.exe,
# cross-built with MinGW-w64, whose tests run under Wine, then the zip; and
# the Linux suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer, then every fuzz target for a bounded time
# (scripts/fuzz.sh), and under ThreadSanitizer (any sanitizer report fails
# the run).
#
# The four (Linux, Windows, ASan, TSan) go side by side, each a chain of
# steps that stops at its first failure: a build keeps both cores busy, but
# a test run leaves one idle for a while (Wine starting, the longest test
# finishing last), and the other chains fill it. Each chain writes to
# build/test-logs/<chain>.log, shown whole when it ends; the script fails if
# any chain failed.
set -euo pipefail
cd "$(dirname "$0")/.."

# The Linux chains start once their packages are in; the Windows chain
# installs MinGW-w64 and Wine meanwhile.
scripts/install-deps.sh --linux --packaging

logs=build/test-logs
mkdir -p "$logs"
steps="$logs/steps.txt"
: >"$steps"
# Runs one step of a chain and notes what it cost in wall-clock seconds
# (four chains share the cores, so a step's time includes waiting for
# them); the table of every step is printed at the end.
timed() {
  local chain=$1 name=$2 start=$SECONDS
  shift 2
  "$@"
  printf '%-10s %-24s %5d s\n' "$chain" "$name" $((SECONDS - start)) >>"$steps"
}

linux() {
  # Chromium for qzexplore's browser test and Slurm for the farm test
  # download while this chain builds.
  scripts/install-deps.sh --browser --farm &
  local test_packages=$!
  cmake --preset release
  timed linux build cmake --build --preset release
  wait "$test_packages"
  timed linux tests ctest --preset release
  timed linux long-tests ctest --preset long # the slower checks, such as the Mandelbrot's shortcuts against the plain loop
  build/release/bench/qzfractal_benchmarks --benchmark_min_time=0.001 >/dev/null
  # qzrender-slurm on a one-node Slurm, started for it and stopped after.
  (
    trap 'scripts/slurm-node.sh stop' EXIT
    scripts/slurm-node.sh start
    timed linux farm tests/farm/farm_test.sh build/release
  )
  timed linux packages scripts/test-packages.sh --linux
}

windows() {
  scripts/install-deps.sh --windows
  # Wine makes its prefix while the DLLs compile.
  scripts/wine-run.sh --prepare &
  local prefix=$!
  cmake --preset windows
  timed windows build cmake --build --preset windows
  wait "$prefix"
  # Wine now and then fails a program for reasons of its own (its server
  # starting or stopping beside the test); a failed test runs once more,
  # and the summary at the end names any test that needed it.
  timed windows tests ctest --preset windows --repeat until-pass:2
  # The zip is packed from the build just tested, not built again.
  QZ_PACKAGE_WINDOWS_BUILD=build/windows timed windows packages scripts/test-packages.sh --windows
}

# One chain per sanitizer: each is a build and a test run, and two short
# chains fill the others' gaps better than one long one.
asan() {
  cmake --preset asan
  timed asan build cmake --build --preset asan
  timed asan tests ctest --preset asan
  # The fuzz targets (a build of their own, with libFuzzer), each for a
  # bounded time: here rather than after every chain, so that they fill the
  # cores while the Linux chain's farm and package steps wait on Slurm and apt.
  timed asan fuzz scripts/fuzz.sh
}

tsan() {
  cmake --preset tsan
  timed tsan build cmake --build --preset tsan
  timed tsan tests ctest --preset tsan
}

declare -A chain_of
# The longest chain first: the others fill the gaps it leaves.
for chain in linux asan tsan windows; do
  # Run in the background, a chain keeps errexit: its first failing step ends it.
  "$chain" >"$logs/$chain.log" 2>&1 &
  chain_of[$!]=$chain
  echo "== $chain: started (log: $logs/$chain.log)"
done

failed=()
passed=()
while [ ${#chain_of[@]} -gt 0 ]; do
  status=0
  wait -n -p done_pid "${!chain_of[@]}" || status=$?
  chain=${chain_of[$done_pid]}
  unset "chain_of[$done_pid]"
  cat "$logs/$chain.log"
  if [ $status -eq 0 ]; then
    echo "== $chain: passed after ${SECONDS} s"
    passed+=("$chain")
  else
    echo "== $chain: FAILED (exit $status) after ${SECONDS} s"
    failed+=("$chain")
  fi
done
# Tests that passed only when run again (the Windows chain's), repeated
# where a truncated log still shows them.
for chain in "${passed[@]}"; do
  grep -E '\*\*\*(Failed|Exception|Timeout)|failed under Wine, running once more' "$logs/$chain.log" |
    sed -E "s/ \.{3,}/ /; s/^/== $chain: passed when run again: /" |
    cut -c1-300 || true
done
echo "== what each step cost (wall-clock seconds, cores shared)"
cat "$steps"
if [ ${#failed[@]} -gt 0 ]; then
  # A failed chain's log may be long and was printed before others; what
  # failed is repeated here, at the end, where a truncated CI log still
  # shows it.
  for chain in "${failed[@]}"; do
    echo "== $chain: what failed"
    grep -E -m 30 '^FAILED:|^wine-run:|^test-packages:|\*\*\*(Failed|Exception|Timeout|Not Run)|\(Failed\)|\[  FAILED  \]|[Ee]rror:' "$logs/$chain.log" | cut -c1-300 || true
    echo "== $chain: the end of its log"
    tail -n 25 "$logs/$chain.log" | cut -c1-300
  done
  echo "== failed: ${failed[*]}"
  exit 1
fi
echo "== all passed in ${SECONDS} s"

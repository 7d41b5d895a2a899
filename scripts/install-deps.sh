#!/usr/bin/env bash
# Installs, with apt-get, whatever this machine lacks to build and test the
# project. Safe to run again: packages already present are left alone.
#
#   scripts/install-deps.sh             what the build and the tests need
#   scripts/install-deps.sh --bench     also what bench/compare-renders.sh
#                                       and compare-builds.sh run: hyperfine,
#                                       the peer renderers, perf, valgrind
#   scripts/install-deps.sh --linux     only what the Linux builds need
#   scripts/install-deps.sh --windows   only what the Windows build needs
#   scripts/install-deps.sh --packaging what scripts/package.sh adds
#                                       (dpkg-shlibdeps, lintian)
#   scripts/install-deps.sh --browser   what qzexplore's browser test drives:
#                                       Chromium, its driver and Selenium
#   scripts/install-deps.sh --farm      a one-node Slurm for the farm test
#
# Options may be combined (--linux --packaging).
# The last two split the first so that scripts/test.sh can start compiling
# for Linux while the Windows tool chain and Wine, the larger half of the
# download, are still being installed.
set -euo pipefail

linux=(
  cmake ninja-build g++ make
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # qzrender's image output (PNG, EXR, TIFF), and qzassemble's reading of
  # pieces (EXR)
  libpng-dev libopenexr-dev libtiff-dev
  # the tests' own reader of the images, and oiiotool and idiff
  libopenimageio-dev openimageio-tools
  # the sanitizer and fuzz presets: clang with its sanitizer and libFuzzer
  # runtimes, and llvm-symbolizer for readable reports
  clang-14 libclang-rt-14-dev llvm-14
  # the command lines (CLI11, header-only)
  libcli11-dev
  # qzexplore: its HTTP server, its JSON answers, PNG tiles and the page's
  # map library; cpp-httplib is its tests' HTTP client
  pkg-config libmicrohttpd-dev nlohmann-json3-dev libpng-dev libjs-leaflet libcpp-httplib-dev
  # qzexplore's page colours with the colorizers compiled to WebAssembly:
  # clang-14 (above) for wasm32-wasi, its linker, C and C++ libraries and
  # builtins; its test runs that build outside the browser under node
  lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32 nodejs
  # the Python package (for Debian's python3), and its tests: pytest, and
  # OpenImageIO's Python module to read qzrender's images back
  python3-dev python3-numpy pybind11-dev python3-pytest python3-openimageio
  # the movie writer's tests encode and read back with ffmpeg and ffprobe; at
  # run time qzrender needs ffmpeg only to write movies
  ffmpeg
)
# The Windows x64 build: MinGW-w64 (posix threads, for std::thread) and Wine
# to run its tests; the cross build compiles GoogleTest from its sources.
# qzrender.exe writes PNG with stb_image_write and EXR with tinyexr
# (header-only, compiled in) over zlib built for MinGW-w64, and reads its
# command line with CLI11 (header-only).
windows=(g++-mingw-w64-x86-64-posix wine64 libstb-dev libtinyexr-dev libz-mingw-w64-dev libcli11-dev)
# bench/quality-per-time.sh draws its plot with gnuplot; bench/compare-builds.sh
# times with hyperfine; profiles of a regression are taken with perf, and with
# callgrind's instruction counts where wall time is too noisy
bench=(hyperfine gmic povray gnuplot-nox linux-perf valgrind)
packaging=(dpkg-dev lintian)
# Only for the tests (scripts/test.sh), not for building: what qzexplore's
# browser test drives, and a one-node Slurm for the farm test
# (scripts/slurm-node.sh).
browser=(chromium chromium-driver python3-selenium)
farm=(slurmctld slurmd slurm-client munge)

[ $# -gt 0 ] || set -- --linux --windows
packages=()
for option in "$@"; do
  case "$option" in
  --bench) packages+=("${linux[@]}" "${windows[@]}" "${bench[@]}") ;;
  --linux) packages+=("${linux[@]}") ;;
  --windows) packages+=(cmake ninja-build googletest "${windows[@]}") ;;
  --packaging) packages+=("${packaging[@]}") ;;
  --browser) packages+=("${browser[@]}") ;;
  --farm) packages+=("${farm[@]}") ;;
  *)
    echo "usage: $0 [--bench | --linux | --windows | --packaging | --browser | --farm]..." >&2
    exit 2
    ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
# scripts/test.sh installs for its chains side by side: one apt at a time.
exec 9>"${TMPDIR:-/tmp}/qzfractal-install-deps.lock"
flock 9
echo "installing: ${missing[*]}"
# Another apt (a package test, the system's own daily run) may hold dpkg's
# lock for a while: wait for it rather than fail.
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 "$@"; }
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"

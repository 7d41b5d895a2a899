#!/usr/bin/env bash
# Tests the packages as users meet them (scripts/test.sh runs it):
#
#   --linux    builds the .deb files and the archive, checks the .deb files
#              with lintian, installs them with apt, renders an example with
#              /usr/bin/qzrender (pixels compared with the reference
#              render), builds examples/sdk
#              against /usr and renders its shader, renders with the
#              unpacked archive too; then removes the packages and checks
#              that nothing of them is left.
#   --windows  builds the zip, unpacks it and renders an example with its
#              qzrender.exe under Wine, pixels compared with the reference.
#
# Installs into the machine's /usr: meant for CI and for machines where that
# is welcome.
set -euo pipefail
cd "$(dirname "$0")/.."

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
apt_get() { DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@"; }

# Pixel data against tests/qzrender/reference (idiff ignores metadata).
same_pixels() { idiff -fail 0 -warn 0 "$1" "$2" >"$work/idiff.log" || { cat "$work/idiff.log"; return 1; }; }
reference=tests/qzrender/reference/full_view_ramp.exr
# The fields shader's smooth value through the ramp (its plug-in and its
# declaration packaged like the others).
smooth_reference=tests/qzrender/reference/smooth_closeup_ramp.exr

linux() {
  scripts/package.sh --linux
  # ldconfig in the maintainer scripts is CPack's, written for any library
  # under /usr/lib; it is harmless for the private folder.
  lintian --fail-on error,warning --suppress-tags maintscript-calls-ldconfig build/packages/*.deb
  local runtime dev python
  runtime="$(ls build/packages/qzfractal_*.deb)"
  dev="$(ls build/packages/qzfractal-dev_*.deb)"
  python="$(ls build/packages/python3-qzfractal_*.deb)"
  apt_get install "./$runtime" "./$dev" "./$python"
  local files="$work/files"
  dpkg -L qzfractal qzfractal-dev python3-qzfractal | sort -u >"$files"
  # The explorer's page, with the colorizers it colours with in the browser.
  grep -qx /usr/share/qzfractal/explore/colorizers.wasm "$files"

  /usr/bin/qzrender --version
  /usr/bin/qzrender /usr/share/qzfractal/examples/full_view_ramp.mi -o "$work/x.png"
  /usr/bin/qzrender /usr/share/qzfractal/examples/full_view_ramp.mi -o "$work/full.exr" --res 64 48 --quiet
  same_pixels "$work/full.exr" "$reference"
  /usr/bin/qzrender /usr/share/qzfractal/examples/smooth_closeup.mi -o "$work/smooth.exr" --res 48 48 --quiet
  same_pixels "$work/smooth.exr" "$smooth_reference"
  # The Python package, from Debian's own interpreter, renders the same pixels.
  (cd "$work" && /usr/bin/python3 -c 'import qzfractal; s = qzfractal.Scene("/usr/share/qzfractal/examples/full_view_ramp.mi"); qzfractal.write_image("python.exr", s.render(64, 48))')
  same_pixels "$work/python.exr" "$reference"

  # A shader writer's project against /usr, found without any hint.
  cp -r /usr/share/qzfractal/examples/sdk "$work/sdk"
  cmake -S "$work/sdk" -B "$work/sdk/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$work/sdk/build"
  /usr/bin/qzrender "$work/sdk/checkerboard.mi" -L "$work/sdk/build/plugins" -I "$work/sdk/build/declarations" \
    -o "$work/board.png" --res 64 64

  # The archive, unpacked anywhere, renders the same pixels.
  tar -xzf build/packages/qzfractal-*-linux-*.tar.gz -C "$work"
  "$work"/qzfractal-*-linux-*/bin/qzrender /usr/share/qzfractal/examples/full_view_ramp.mi \
    -o "$work/archive.exr" --res 64 48 --quiet
  same_pixels "$work/archive.exr" "$reference"

  apt_get remove qzfractal qzfractal-dev python3-qzfractal
  local left=0
  while read -r path; do
    # Folders the system shares with other packages stay.
    if [ -e "$path" ] && ! { [ -d "$path" ] && [ "$(dpkg -S "$path" 2>/dev/null)" != "" ]; }; then
      echo "left behind: $path"
      left=1
    fi
  done <"$files"
  [ $left -eq 0 ]
  echo "packages installed, used and removed without a trace"
}

windows() {
  scripts/package.sh --windows
  cmake -E chdir "$work" cmake -E tar xf "$PWD/$(ls build/packages/qzfractal-*-windows-*.zip)"
  local tree
  tree="$(ls -d "$work"/qzfractal-*-windows-*)"
  # As in the Windows tests, a program that Wine fails runs once more (the
  # render's output appears whole or not at all), and the log says so.
  wine_twice() {
    scripts/wine-run.sh "$@" && return 0
    echo "test-packages: failed under Wine, running once more: $*" >&2
    scripts/wine-run.sh "$@"
  }
  wine_twice "$tree/bin/qzrender.exe" --version
  wine_twice "$tree/bin/qzrender.exe" "$tree/share/qzfractal/examples/full_view_ramp.mi" \
    -o "$work/full.exr" --res 64 48 --quiet
  same_pixels "$work/full.exr" "$reference"
  wine_twice "$tree/bin/qzrender.exe" "$tree/share/qzfractal/examples/smooth_closeup.mi" \
    -o "$work/smooth.exr" --res 48 48 --quiet
  same_pixels "$work/smooth.exr" "$smooth_reference"
  echo "the zip's qzrender.exe renders the reference pixels"
}

case "${1:-}" in
--linux) linux ;;
--windows) windows ;;
*)
  echo "usage: $0 --linux | --windows" >&2
  exit 2
  ;;
esac

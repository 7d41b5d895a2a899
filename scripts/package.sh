#!/usr/bin/env bash
# Builds the packages and writes them to build/packages/:
#   qzfractal_<version>_amd64.deb, qzfractal-dev_<version>_amd64.deb
#                       Debian 12 packages (runtime; headers, binding library
#                       and CMake package), dependencies from dpkg-shlibdeps
#   qzfractal-<version>-linux-x86_64.tar.gz
#                       the Linux install tree (relocatable)
#   qzfractal-<version>-windows-x64.zip
#                       the Windows install tree, cross-built with MinGW-w64
#
#   scripts/package.sh            all of them
#   scripts/package.sh --linux    only the .deb files and the archive
#   scripts/package.sh --windows  only the zip
#
# QZ_PACKAGE_WINDOWS_BUILD=DIR packs the zip from an existing Windows build
# (scripts/test.sh passes build/windows, whose programs its tests have just
# run under Wine) instead of building the Windows tree once more.
#
# The version is project(VERSION) in CMakeLists.txt; built from a tree with
# uncommitted changes it reads 1.0.0~dirty.g<commit>, from a copy without
# git history 1.0.0~unversioned.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
"") platforms=(linux windows) ;;
--linux) platforms=(linux) ;;
--windows) platforms=(windows) ;;
*)
  echo "usage: $0 [--linux | --windows]" >&2
  exit 2
  ;;
esac

out=build/packages
mkdir -p "$out"
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF -DQZ_WARNINGS_AS_ERRORS=ON -DQZ_VERSION_FROM_GIT=ON)

linux() {
  scripts/install-deps.sh --linux --packaging
  local build=build/package-linux
  # Debian's hardening flags (stack protector, fortified functions, full
  # RELRO), as a Debian package build would use them; the Release type's
  # optimisation comes after them and stands.
  cmake -S . -B "$build" "${common[@]}" \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib -DQZ_INSTALL_PRIVATE_LIBDIR=lib/qzfractal \
    -DQZ_PACKAGE_DEBIAN=ON \
    "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now" \
    "-DCMAKE_SHARED_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" \
    "-DCMAKE_MODULE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
  cmake --build "$build"
  rm -f "$out"/qzfractal_*.deb "$out"/qzfractal-dev_*.deb "$out"/qzfractal-*-linux-*.tar.gz
  (cd "$build" && cpack -B cpack)
  mv "$build"/cpack/*.deb "$build"/cpack/*.tar.gz "$out"/
}

windows() {
  scripts/install-deps.sh --windows
  local build=${QZ_PACKAGE_WINDOWS_BUILD:-build/package-windows}
  if [ -n "${QZ_PACKAGE_WINDOWS_BUILD:-}" ]; then
    # The test programs in that tree are not installed, so the zip holds
    # the same files as from a build of its own.
    cmake -S . -B "$build" -DQZ_VERSION_FROM_GIT=ON
  else
    cmake -S . -B "$build" "${common[@]}" --toolchain "$PWD/cmake/toolchains/mingw-w64-x86_64.cmake"
  fi
  cmake --build "$build"
  rm -f "$out"/qzfractal-*-windows-*.zip
  (cd "$build" && cpack -B cpack)
  mv "$build"/cpack/*.zip "$out"/
}

for platform in "${platforms[@]}"; do
  "$platform"
done
ls -l "$out"

#!/usr/bin/env bash
# The main job: builds the plug-ins and qzrender and installs them, with
# their declarations, headers, the binding library and the Python module,
# under ./dist (or $PREFIX), printing the line that lets Python import it;
# then renders the full view of the Mandelbrot set through the
# five-band ramp with the installed qzrender, to build/full_view.png.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --linux
prefix="${PREFIX:-$PWD/dist}"
cmake --preset release -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build --preset release
cmake --install build/release
echo "installed to $prefix: plug-ins in lib/qzfractal, declarations in share/qzfractal/include, qzrender and qzexplore in bin"
echo "the Python module, for /usr/bin/python3: export PYTHONPATH=$prefix/lib/python3/dist-packages"

"$prefix/bin/qzrender" examples/full_view_ramp.mi -o build/full_view.png --res 640 480 --samples 3
echo "rendered build/full_view.png"

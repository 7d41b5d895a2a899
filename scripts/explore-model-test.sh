#!/usr/bin/env bash
# Runs qzexplore's model-based page test (tests/qzexplore/model_test.py) on
# random seeds for SECONDS (default 600) against the release build, and
# prints each failing seed with the command that replays it (--seed N).
#
#   scripts/explore-model-test.sh [SECONDS] [--without ACTION ...]
#
# Needs the release build of qzexplore, qzrender and the plug-ins
# (cmake --preset release && cmake --build build/release) and Debian's
# chromium, chromium-driver and python3-selenium.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
shift || true
build=build/release
exec /usr/bin/python3 tests/qzexplore/model_test.py "$build/bin/qzexplore" "$build/bin/qzrender" examples \
  --seconds "$seconds" "$@"

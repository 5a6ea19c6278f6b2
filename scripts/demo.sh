#!/usr/bin/env bash
# The main job: sets up a fresh machine, builds the library, the stand-in data client and the
# netalm tool, and runs the demonstration: a real-time host and two operator hosts as separate
# processes. Arguments go to 'netalm demo' (for example --seconds 5 --count 50000).
# With --win32 first, the Windows build runs under wine instead.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

preset=linux
if [ "${1:-}" = "--win32" ]; then
  preset=win32
  shift
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target netalm QorNetAlm QorClientD >/dev/null

bin=build/$preset/bin
if [ "$preset" = win32 ]; then
  export WINEPREFIX=$PWD/build/win32/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
  cmake/wine-fixture.sh start "$WINEPREFIX"
  trap 'cmake/wine-fixture.sh stop "$WINEPREFIX"' EXIT
  env -u DISPLAY -u WAYLAND_DISPLAY wine "$bin/netalm.exe" demo "$@"
else
  "$bin/netalm" demo "$@"
fi

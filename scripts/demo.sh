#!/usr/bin/env bash
# The main job: sets up a fresh machine, builds the library, the stand-in data client and the
# netalm tool, and runs the demonstration: a real-time host and two operator hosts as separate
# processes. Arguments go to 'netalm demo' (for example --seconds 5 --count 50000).
# With --win32 or --win64 first, that Windows build runs under wine instead. With --mixed first,
# both Windows builds share one 64-bit wine prefix: a 32-bit real-time host ('netalm rt' of
# build/win32) drains what two 64-bit operator hosts ('netalm publish' of build/win64) publish;
# its options are --seconds S and --count N, as for the demo.
# With --stations N first (Linux, as root), N stations and a real-time host run as simulated
# machines joined through a private MQTT broker by qornetalm-bridge; options --seconds, --count.
# With --stations N --win32 (or --win64), the stations and the real-time host are that Windows
# build's programs under wine, each machine with a wine prefix of its own; the broker stays
# Linux's.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "demo.sh: $1 (demo.sh [--win32|--win64|--mixed] [OPTIONS], or demo.sh --stations N [--win32|--win64] [OPTIONS])" >&2
  exit 2
}
mode=linux
stations=
target=
while [ $# -gt 0 ]; do
  case $1 in
    --win32|--win64|--mixed)
      [ -z "$target" ] || usage "$target and $1 do not go together"
      target=$1
      shift
      ;;
    --stations)
      [ -z "$stations" ] || usage "--stations is given twice"
      [ $# -gt 1 ] || usage "--stations takes the number of stations"
      stations=$2
      shift 2
      ;;
    *) break ;;
  esac
done
if [ -n "$stations" ]; then
  mode=stations
  [ "$target" != --mixed ] || usage "--stations and --mixed do not go together: each station is of one build"
  station_target=${target:---linux}
  station_target=${station_target#--}
elif [ -n "$target" ]; then
  mode=${target#--}
fi

./scripts/setup.sh

# build PRESET [TARGET...]
build() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" --target netalm QorNetAlm QorClientD "$@" >/dev/null
}

# run PROGRAM ARGS...: a Windows program under wine's loader of its build's bitness (plain
# `wine` is the 32-bit one and starts 64-bit programs through a second process).
run() {
  local loader=wine
  case $1 in build/win64/*) loader=$(PATH=$PATH:/usr/lib/wine command -v wine64) ;; esac
  env -u DISPLAY -u WAYLAND_DISPLAY "$loader" "$@"
}

# wine_in PRESET: the Windows programs from here on run in that build tree's prefix.
wine_in() {
  export WINEPREFIX=$PWD/build/$1/wineprefix WINEARCH=$1 WINEDEBUG=-all
  export WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
  cmake/wine-fixture.sh start "$WINEPREFIX"
  trap 'cmake/wine-fixture.sh stop "$WINEPREFIX"' EXIT
}

case $mode in
  linux)
    build linux
    build/linux/bin/netalm demo "$@"
    ;;
  stations)
    build "$station_target" qornetalm-bridge
    exec ./scripts/demo_stations.sh "$station_target" "$stations" "$@"
    ;;
  win32|win64)
    build "$mode"
    wine_in "$mode"
    run "build/$mode/bin/netalm.exe" demo "$@"
    ;;
  mixed)
    seconds=3 count=20000
    while [ $# -gt 0 ]; do
      case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --count) count=$2; shift 2 ;;
        *) echo "demo.sh --mixed: unknown option $1 (--seconds S, --count N)" >&2; exit 2 ;;
      esac
    done
    rate=$(( (count + seconds - 1) / seconds ))
    build win32
    build win64
    wine_in win64
    echo "demo: a 32-bit real-time host (build/win32) and two 64-bit operator hosts (build/win64)," \
         "$count alarms each at $rate/s"
    run build/win32/bin/netalm.exe rt --quiet --for $((seconds + 30)) --expect $((2 * count)) &
    rt=$!
    ops=()
    for id in 1 2; do
      run build/win64/bin/netalm.exe publish --id "$id" --count "$count" --rate "$rate" --wait 30000 &
      ops+=($!)
    done
    status=0
    for pid in "${ops[@]}"; do wait "$pid" || status=1; done
    wait "$rt" || status=1
    if [ "$status" -eq 0 ]; then
      echo "demo: OK: every alarm that the 64-bit operators published reached the 32-bit real-time host once and in order"
    else
      echo "demo: FAILED (see the lines above)" >&2
    fi
    exit "$status"
    ;;
esac

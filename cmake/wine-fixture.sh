#!/bin/sh
# start PREFIX: one persistent wineserver and wine's services for all tests of a run, so that no
# test's own server keeps ctest waiting on its output. stop PREFIX: ends it.
set -u
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
unset DISPLAY WAYLAND_DISPLAY
case $action in
  start)
    mkdir -p "$WINEPREFIX"
    wineserver -k >/dev/null 2>&1
    wineserver -p >/dev/null 2>&1 </dev/null || exit 1
    wineboot -i >"$WINEPREFIX.boot.log" 2>&1 </dev/null || { cat "$WINEPREFIX.boot.log"; exit 1; }
    ;;
  stop)
    wineserver -k >/dev/null 2>&1
    ;;
esac
exit 0

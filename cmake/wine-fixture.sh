#!/bin/sh
# start PREFIX: one persistent wineserver and wine's services for all tests of a run, so that no
# test's own server keeps ctest waiting on its output. stop PREFIX: ends it.
# WINEARCH (win32, the default, or win64) is the prefix's architecture: wine would otherwise
# choose win64 for a new prefix whenever 64-bit wine is installed, and refuses to run in a prefix
# of the other one, so a prefix left by a build of the other architecture is made anew.
set -u
action=$1
export WINEPREFIX=$2
export WINEARCH=${WINEARCH:-win32}
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
unset DISPLAY WAYLAND_DISPLAY
case $action in
  start)
    if [ -f "$WINEPREFIX/system.reg" ] && ! grep -qx "#arch=$WINEARCH" "$WINEPREFIX/system.reg"; then
      wineserver -k >/dev/null 2>&1
      rm -rf "$WINEPREFIX"
    fi
    mkdir -p "$WINEPREFIX"
    wineserver -k >/dev/null 2>&1
    # A new prefix is made by two boots at once, ours and the one wine's loader starts for a
    # prefix it finds unmade, and wineboot returns while the other still restarts the
    # services: programs started then may die silently or be refused a named section. So it
    # is made under a server that ends only when every boot has, and booted again below.
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >"$WINEPREFIX.boot.log" 2>&1 </dev/null || { cat "$WINEPREFIX.boot.log"; exit 1; }
      wineserver -w >/dev/null 2>&1
    fi
    # A plain boot: one with -i restarts the services again after it has returned.
    wineserver -p >/dev/null 2>&1 </dev/null || exit 1
    wineboot >"$WINEPREFIX.boot.log" 2>&1 </dev/null || { cat "$WINEPREFIX.boot.log"; exit 1; }
    ;;
  stop)
    wineserver -k >/dev/null 2>&1
    ;;
esac
exit 0

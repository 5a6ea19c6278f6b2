# What a test of Windows machines beside Linux ones does first, sourced with the test's folder
# in $here: skips (77) without root, checks that the native tree's BRIDGE and TOOL are built,
# takes its own mounts and network (wineprefix.sh, tests/bridge/machines.sh: both run the
# caller again, with script_args) and makes the build tree's wine prefix once.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: simulating machines needs root (network and mount namespaces)"
  exit 77
fi
for f in "$BRIDGE" "$TOOL"; do
  [ -x "$f" ] || { echo "FAIL: no Linux program $f: build the linux preset first (scripts/test.sh does)"; exit 1; }
done

. "$here/wineprefix.sh"
. "$here/../bridge/machines.sh"
trap 'wine_stop; cleanup' EXIT
wine_template "$WINE_TEMPLATE" || fail "no wine prefix"

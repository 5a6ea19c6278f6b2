#!/usr/bin/env bash
# demo.sh --stations N: N stations and a real-time host, each its own simulated machine (a
# mount namespace with a /dev/shm of its own), joined by a private MQTT broker on 127.0.0.1.
# Every station publishes COUNT alarms through its uplink bridge; the real-time host, fed by the
# downlink bridge, checks that all arrived once and in order. Station 1 then acknowledges an
# alarm, and the acknowledgement is shown in every machine's real-time database.
#   demo_stations.sh TARGET N [--count C] [--seconds S]
# TARGET is linux, or win32 or win64: then every station and the real-time host run that build's
# programs under wine, each machine with a copy of the build's template prefix and a wineserver
# of its own (tests/winbridge/wineprefix.sh); the broker is still Linux's.
set -uo pipefail
script_args=("$@")  # wineprefix.sh and tests/bridge/machines.sh run this again with them

target=${1:?target}
stations=${2:?stations}
count=20000 seconds=3
shift 2
while [ $# -gt 0 ]; do
  case $1 in
    --count) count=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "demo.sh --stations: unknown option $1 (--count C, --seconds S)" >&2; exit 2 ;;
  esac
done
case $stations in
  '' | *[!0-9]*) echo "demo.sh --stations takes a number from 1 to 9, not '$stations'" >&2; exit 2 ;;
esac
if [ "$stations" -lt 1 ] || [ "$stations" -gt 9 ]; then
  echo "demo.sh --stations takes a number from 1 to 9, not '$stations'" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "demo.sh --stations simulates machines with mount namespaces and needs root" >&2
  exit 2
fi
MOSQUITTO=$(command -v mosquitto || echo /usr/sbin/mosquitto)
here=$(cd "$(dirname "$0")/.." && pwd)
bin=$here/build/$target/bin
rate=$(( (count + seconds - 1) / seconds ))
total=$((stations * count))
# Windows programs take longer to come up under wine, and get no signal of their own: they are
# ended by KILL, the Linux ones asked by TERM.
case $target in
  linux)
    BRIDGE=$bin/qornetalm-bridge TOOL=$bin/netalm up=20 stop=TERM
    ;;
  win32 | win64)
    loader=$(command -v wine)
    [ "$target" = win64 ] && loader=$(PATH=$PATH:/usr/lib/wine command -v wine64)
    BRIDGE="$loader $bin/qornetalm-bridge.exe" TOOL="$loader $bin/netalm.exe" up=120 stop=KILL
    WINEARCH=$target WINE_TEMPLATE=$here/build/$target/wineprefix-template
    . "$here/tests/winbridge/wineprefix.sh"
    ;;
  *) echo "demo_stations.sh: linux, win32 or win64, not '$target'" >&2; exit 2 ;;
esac

# The machines and the broker, as the bridge's own scenarios make them.
. "$here/tests/bridge/machines.sh"
say() { echo "demo: $*"; }
# new_machine NAME: a Linux machine, or a Windows one with a wine prefix of its own.
new_machine() { machine "$1"; }
if [ "$target" != linux ]; then
  trap 'wine_stop; cleanup' EXIT
  say "each machine a copy of build/$target/wineprefix-template (made once per tree: wineboot, up to a minute)"
  wine_template "$WINE_TEMPLATE" || fail "no wine prefix"
  new_machine() { wine_machine "$1"; }
fi

new_machine R
on R rt "$TOOL" rt --quiet --expect $total --for $((seconds + 60))
await rt 'real-time host up' $up
on R downlink "$BRIDGE" downlink --station 0 --broker "$broker" --root demo --state "$work/R/downlink.state"
await downlink 'operator up' $up
for s in $(seq "$stations"); do
  new_machine "S$s"
  on "S$s" "uplink$s" "$BRIDGE" uplink --station "$s" --broker "$broker" --root demo --spool "$work/S$s/uplink.spool"
done
for s in $(seq "$stations"); do await "uplink$s" 'real-time host up' $up; done
case $target in linux) kind=Linux ;; win32) kind="32-bit Windows" ;; win64) kind="64-bit Windows" ;; esac
say "broker on $broker; a real-time host on machine R; stations 1 to $stations each on a machine of its own ($kind programs)"

say "each station publishes $count alarms at $rate/s"
for s in $(seq "$stations"); do
  on "S$s" "publish$s" "$TOOL" publish --id "$s" --count "$count" --rate "$rate" --wait 30000
done
status=0
for s in $(seq "$stations"); do
  finish "publish$s" $((seconds + 60))
  [ "$rc" -eq 0 ] || { say "station $s's publisher ended with $rc"; status=1; }
done
finish rt $((seconds + 60))
tr -d '\r' < "$work/rt.out" | grep -v 'received so far' | sed 's/^/  R: /'
if [ "$rc" -ne 0 ] || ! grep -q "expected $total: all arrived" "$work/rt.out"; then
  say "FAILED: not every alarm reached the real-time host once and in order"
  status=1
fi

# An acknowledgement made at station 1 reaches every other machine's database.
on R rtack "$TOOL" rt --quiet --for 60
await rtack 'real-time host up' $up
say "station 1 acknowledges alarm 24042 type 3 (occurred 1700000000): in its own database, and through the broker to the others"
on S1 acklocal "$TOOL" ack 24042:3:1700000000 --area 1
finish acklocal 30
[ "$rc" -eq 0 ] || { tr -d '\r' < "$work/acklocal.out" | sed 's/^/  S1: /'; say "FAILED: station 1 could not acknowledge"; status=1; }
on S1 ack "$TOOL" ack --broker "$broker" --station 1 --root demo --spool "$work/S1/acks.spool" 24042:3:1700000000
finish ack 30
tr -d '\r' < "$work/ack.out" | sed 's/^/  S1: /'
[ "$rc" -eq 0 ] || { say "FAILED: the acknowledgement was not sent"; status=1; }
for m in R $(seq "$stations" | sed 's/^/S/'); do
  seen=
  for _ in $(seq 50); do
    on "$m" "area$m" "$TOOL" area 1
    finish "area$m" 30
    if grep -q 'tag 24042 type 3 .* acknowledged 2' "$work/area$m.out"; then seen=1; break; fi
    sleep 0.1
  done
  if [ -n "$seen" ]; then
    tr -d '\r' < "$work/area$m.out" | grep 'tag 24042 type 3' | sed "s/^ */  $m: /"
  else
    say "FAILED: machine $m never saw the acknowledgement"
    status=1
  fi
done
for p in $(seq "$stations" | sed 's/^/uplink/') downlink rtack; do signal "$p" $stop; done
for p in $(seq "$stations" | sed 's/^/uplink/') downlink; do finish "$p" 10; done
if [ "$status" -eq 0 ]; then
  say "OK: $total alarms from $stations stations arrived once and in order; the acknowledgement was seen at every station"
else
  say "FAILED (see the lines above)"
fi
exit "$status"

#!/usr/bin/env bash
# demo.sh --stations N: N stations and a real-time host, each its own simulated machine (a
# mount namespace with a /dev/shm of its own), joined by a private MQTT broker on 127.0.0.1.
# Every station publishes COUNT alarms through its uplink bridge; the real-time host, fed by the
# downlink bridge, checks that all arrived once and in order. Station 1 then acknowledges an
# alarm, and the acknowledgement is shown in every machine's real-time database.
#   demo_stations.sh BUILD_DIR N [--count C] [--seconds S]
set -uo pipefail
script_args=("$@")  # tests/bridge/machines.sh runs this again with them

bin=$(cd "${1:?build dir}" && pwd)/bin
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
BRIDGE=$bin/qornetalm-bridge TOOL=$bin/netalm
rate=$(( (count + seconds - 1) / seconds ))
total=$((stations * count))

# The machines and the broker, as the bridge's own scenarios make them.
. "$(dirname "$0")/../tests/bridge/machines.sh"
say() { echo "demo: $*"; }

machine R
on R rt "$TOOL" rt --quiet --expect $total --for $((seconds + 60))
await rt 'real-time host up'
on R downlink "$BRIDGE" downlink --station 0 --broker "$broker" --root demo --state "$work/R/downlink.state"
await downlink 'operator up'
for s in $(seq "$stations"); do
  machine "S$s"
  on "S$s" "uplink$s" "$BRIDGE" uplink --station "$s" --broker "$broker" --root demo --spool "$work/S$s/uplink.spool"
done
for s in $(seq "$stations"); do await "uplink$s" 'real-time host up'; done
say "broker on $broker; a real-time host on machine R; stations 1 to $stations each on a machine of its own"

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
sed 's/^/  R: /' "$work/rt.out" | grep -v 'received so far'
if [ "$rc" -ne 0 ] || ! grep -q "expected $total: all arrived" "$work/rt.out"; then
  say "FAILED: not every alarm reached the real-time host once and in order"
  status=1
fi

# An acknowledgement made at station 1 reaches every other machine's database.
on R rtack "$TOOL" rt --quiet --for 60
await rtack 'real-time host up'
say "station 1 acknowledges alarm 24042 type 3 (occurred 1700000000): in its own database, and through the broker to the others"
on S1 acklocal "$TOOL" ack 24042:3:1700000000 --area 1
finish acklocal 30
[ "$rc" -eq 0 ] || { sed 's/^/  S1: /' "$work/acklocal.out"; say "FAILED: station 1 could not acknowledge"; status=1; }
on S1 ack "$TOOL" ack --broker "$broker" --station 1 --root demo --spool "$work/S1/acks.spool" 24042:3:1700000000
finish ack 30
sed 's/^/  S1: /' "$work/ack.out"
[ "$rc" -eq 0 ] || { say "FAILED: the acknowledgement was not sent"; status=1; }
for m in R $(seq "$stations" | sed 's/^/S/'); do
  seen=
  for _ in $(seq 50); do
    on "$m" "area$m" "$TOOL" area 1
    finish "area$m" 10
    if grep -q 'tag 24042 type 3 .* acknowledged 2' "$work/area$m.out"; then seen=1; break; fi
    sleep 0.1
  done
  if [ -n "$seen" ]; then
    grep 'tag 24042 type 3' "$work/area$m.out" | sed "s/^ */  $m: /"
  else
    say "FAILED: machine $m never saw the acknowledgement"
    status=1
  fi
done
for p in $(seq "$stations" | sed 's/^/uplink/') downlink rtack; do signal "$p" TERM; done
for p in $(seq "$stations" | sed 's/^/uplink/') downlink; do finish "$p" 10; done
if [ "$status" -eq 0 ]; then
  say "OK: $total alarms from $stations stations arrived once and in order; the acknowledgement was seen at every station"
else
  say "FAILED (see the lines above)"
fi
exit "$status"

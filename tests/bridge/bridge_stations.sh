#!/usr/bin/env bash
# Four machines on one box joined by a private broker: R, a real-time host (netalm rt) fed by
# the downlink bridge, and stations S1, S2, S3, each publishing through its uplink bridge.
# While they publish, the broker is restarted twice (once after saving its store, once killed -9
# and so without anything of this run) and each of the four bridges is killed -9 once, at
# random moments; netalm rt then checks that every alarm of every station arrived
# once and in order, and the spools must be empty.
#   bridge_stations.sh [SEED]    the seed of the plan (also from $SEED); printed, so that a
#                                failing plan can be run again
#   bridge_stations.sh plain     the same without a fault
# From the environment: BRIDGE (qornetalm-bridge), TOOL (netalm), MOSQUITTO (the broker).
set -uo pipefail
script_args=("$@")  # tests/bridge/machines.sh runs this again with them

count=100000
rate=6000  # about 17 s of publishing per station, so that every fault lands mid-run
stations=(1 2 3)
plain=
[ "${1:-}" = plain ] && { plain=1; shift; }
seed=${1:-${SEED:-$(( SRANDOM % 32768 ))}}
[[ $seed =~ ^[0-9]+$ ]] || { echo "FAIL: the seed must be a whole number, not $seed"; exit 2; }

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: simulating four machines needs root (mount namespaces with a private /dev/shm)"
  exit 77
fi

. "$(dirname "$0")/machines.sh"

RANDOM=$seed
[ -n "$plain" ] || echo "seed $seed (bridge_stations.sh $seed plays this plan again)"
# Each fault at a whole tenth of a second from 1.0 to 10.0 s into publishing; a killed bridge
# starts again after 0.1 to 1.0 s.
plan=()
for what in broker broker_killed downlink uplink1 uplink2 uplink3; do
  plan+=("$(( 10 + RANDOM % 91 )) $what $(( 1 + RANDOM % 10 ))")
done
mapfile -t plan < <(printf '%s\n' "${plan[@]}" | sort -n)
[ -n "$plain" ] && plan=()
[ -n "$plain" ] || printf 'plan: %s\n' "${plan[@]}"

for m in R S1 S2 S3; do machine $m; done
downlink="$BRIDGE downlink --broker $broker --root plant --state $work/R/downlink.state"
uplink() { echo "$BRIDGE uplink --station $1 --broker $broker --root plant --spool $work/S$1/uplink.spool"; }

on R rt "$TOOL" rt --quiet --expect $(( count * ${#stations[@]} )) --for 100
await rt 'real-time host up'
on R downlink $downlink
await downlink 'operator up'
for s in "${stations[@]}"; do
  on S$s uplink$s $(uplink $s)
  await uplink$s 'real-time host up'
done
start=$(date +%s%N)
tenths() { echo $(( ($(date +%s%N) - start) / 100000000 )); }
for s in "${stations[@]}"; do
  on S$s publish$s "$TOOL" publish --id $s --count $count --rate $rate --wait 10000
done

for step in "${plan[@]}"; do
  read -r at what pause <<< "$step"
  pause="$(( pause / 10 )).$(( pause % 10 ))"
  now=$(tenths)
  [ "$at" -gt "$now" ] && sleep "$(( (at - now) / 10 )).$(( (at - now) % 10 ))"
  echo "at $(tenths | sed 's/.$/.&/') s: $what"
  case $what in
    broker) restart_broker ;;
    broker_killed) restart_broker KILL ;;
    downlink) kill_restart downlink R "$pause" 'operator up' $downlink ;;
    uplink*) s=${what#uplink}; kill_restart $what S$s "$pause" 'real-time host up' $(uplink $s) ;;
  esac
done
late=0
[ -n "$plain" ] || for s in "${stations[@]}"; do [ -s "$work/publish$s.rc" ] && late=1; done
[ "$late" -eq 0 ] || fail "a station had published everything before the last fault"

for s in "${stations[@]}"; do
  finish publish$s 90
  [ "$rc" -eq 0 ] || fail "publish$s ended with $rc"
done
finish rt 90
[ "$rc" -eq 0 ] || fail "rt ended with $rc"
grep -q "expected $(( count * ${#stations[@]} )): all arrived" "$work/rt.out" || fail "not every alarm arrived"
grep -q 'every publisher.s alarms in order, none lost' "$work/rt.out" || fail "alarms lost, repeated or out of order"
for s in "${stations[@]}"; do
  grep -q "publisher $s: $count alarms" "$work/rt.out" || fail "station $s's alarms did not arrive once each"
done

# Every spool lets go of its batches once the downlink's flushed marks reach the stations.
for s in "${stations[@]}"; do
  for _ in $(seq 100); do [ "$(stat -c %s "$work/S$s/uplink.spool")" -eq 52 ] && break; sleep 0.1; done
  [ "$(stat -c %s "$work/S$s/uplink.spool")" -eq 52 ] || fail "station $s's spool still holds batches"
  signal uplink$s TERM
  finish uplink$s 10
  [ "$rc" -eq 143 ] || fail "uplink$s ended with $rc on SIGTERM"
  grep -q '0 batches left in the spool' "$work/uplink$s.out" || fail "uplink$s ended with batches in its spool"
  [ "$(mark "$work/R/downlink.state" $s)" = $count ] ||
    fail "the downlink's mark for station $s is $(mark "$work/R/downlink.state" $s), not $count"
done
signal downlink INT
finish downlink 10
[ "$rc" -eq 130 ] || fail "downlink ended with $rc on SIGINT"

resends=$(cat "$work"/uplink*.out | grep -c 'batches again')
stalls=$(cat "$work"/uplink*.out | grep -c 'applied mark stood still')
ahead=$(cat "$work"/downlink*.out | grep -c 'waiting for the station to send again')
took=$(for s in "${stations[@]}"; do sed -n 's/.*published in \([0-9.]*\) s.*/\1/p' "$work/publish$s.out"; done | tr '\n' ' ')
echo "figures: ${SECONDS} s in all, publishing took ${took}s;" \
  "${#plan[@]} restarts; $resends rounds of sending again ($stalls after a stall);" \
  "$ahead gaps the downlink waited out"
if [ -n "$plain" ]; then echo "PASS: plain"; else echo "PASS: seed $seed"; fi

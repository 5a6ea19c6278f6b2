#!/usr/bin/env bash
# Two machines on one box, each a mount namespace with a /dev/shm of its own, joined by a
# private broker on 127.0.0.1: machine A publishes with the uplink bridge as its real-time host,
# machine B is a real-time host (netalm rt) fed by the downlink bridge. netalm rt checks that
# every alarm arrived once and in order.
#   bridge_scenarios.sh SCENARIO     plain | uplink_killed | broker_restarted | both | downlink_killed
#                                    | no_data_client
# uplink_killed: the uplink killed -9 mid-run and started again; broker_restarted: the broker
# stopped mid-run and started again on its port with what it had saved; both: the one, then the
# other; downlink_killed: the real-time host drains slowly, so that the downlink mostly waits on
# a full ring with a batch the broker counts as delivered, and there it is killed -9;
# no_data_client: machine A has no data client library (the uplink runs from a folder with the
# library alone), so the uplink has no operator side for acknowledgements; its alarms still go.
# From the environment: BRIDGE (qornetalm-bridge), TOOL (netalm), MOSQUITTO (the broker).
set -uo pipefail

scenario=${1:?scenario}
count=20000
rate=8000  # about 2.5 s of publishing, so that a kill lands mid-run

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: simulating two machines needs root (mount namespaces with a private /dev/shm)"
  exit 77
fi

. "$(dirname "$0")/machines.sh"

machine A
machine B

up_bridge=$BRIDGE
if [ "$scenario" = no_data_client ]; then
  mkdir -p "$work/nodc"
  cp "$BRIDGE" "$(dirname "$BRIDGE")"/libQorNetAlm.so* "$work/nodc/" || fail "cannot copy the bridge"
  up_bridge=$work/nodc/$(basename "$BRIDGE")
fi
uplink="$up_bridge uplink --station 1 --broker $broker --root plant --spool $work/A/uplink.spool"
downlink="$BRIDGE downlink --broker $broker --root plant --state $work/B/downlink.state"
interval=20
[ "$scenario" = downlink_killed ] && interval=500
on B rt "$TOOL" rt --quiet --expect $count --for 100 --interval $interval
await rt 'real-time host up'
on B downlink $downlink
await downlink 'operator up'
on A uplink $uplink
await uplink 'real-time host up'
on A publish "$TOOL" publish --id 1 --count $count --rate $rate --wait 10000

kill_uplink() { kill_restart uplink A 0.5 'real-time host up' $uplink; }
kill_downlink() { kill_restart downlink B 0.5 'operator up' $downlink; }

# Mid-run: some alarms are through, not all.
case $scenario in
  plain) ;;
  no_data_client)
    grep -q "InitOPNetAlm failed beside the real-time host (is the data client library installed?); other stations' acknowledgements are not applied here" \
      "$work/uplink.out" || fail "the uplink did not say it has no operator side"
    ;;
  uplink_killed) await rt 'received so far'; kill_uplink ;;
  broker_restarted) await rt 'received so far'; restart_broker ;;
  both) await rt 'received so far'; kill_uplink; restart_broker ;;
  downlink_killed) await rt 'received so far'; sleep 0.3; kill_downlink ;;
  *) fail "unknown scenario $scenario" ;;
esac
[ "$scenario" = plain ] || [ ! -s "$work/publish.rc" ] || fail "publishing was over before the fault"

finish publish
[ "$rc" -eq 0 ] || fail "publish ended with $rc"
finish rt 90
[ "$rc" -eq 0 ] || fail "rt ended with $rc"
grep -q 'expected 20000: all arrived' "$work/rt.out" || fail "not every alarm arrived"
grep -q 'every publisher.s alarms in order, none lost' "$work/rt.out" || fail "alarms lost or out of order"
grep -q 'publisher 1: 20000 alarms' "$work/rt.out" || fail "alarms arrived more than once"
# The downlink's last mark reaches the uplink a little after the last alarm reaches rt: once it
# has, the uplink's spool holds only the next number: its 24-byte header and one frame of an
# empty batch (8 + 20 bytes).
spool_settled() { [ "$(stat -c %s "$work/A/uplink.spool" 2>/dev/null)" = 52 ]; }
for _ in $(seq 200); do spool_settled && break; sleep 0.1; done
spool_settled || fail "the uplink was not told within 20 s that every batch was applied"
# The presence of both bridges is retained on the broker.
status=$(mosquitto_sub -h 127.0.0.1 -p "$port" -t 'plant/bridge/+/+/status' -v -W 2 -C 2 2>/dev/null | sort | tr '\n' ' ')
[ "$status" = "plant/bridge/down/0/status up plant/bridge/up/1/status up " ] || fail "status topics say '$status'"

# Both bridges end cleanly on a signal, saying "down".
signal uplink TERM
finish uplink 10
[ "$rc" -eq 143 ] || fail "uplink ended with $rc on SIGTERM"
signal downlink INT
finish downlink 10
[ "$rc" -eq 130 ] || fail "downlink ended with $rc on SIGINT"
status=$(mosquitto_sub -h 127.0.0.1 -p "$port" -t 'plant/bridge/+/+/status' -v -W 2 -C 2 2>/dev/null | sort | tr '\n' ' ')
[ "$status" = "plant/bridge/down/0/status down plant/bridge/up/1/status down " ] || fail "status topics say '$status'"
grep -q '0 batches left in the spool' "$work/uplink.out" || fail "the spool still holds batches"
[ "$(mark "$work/B/downlink.state" 1)" = 20000 ] || fail "the downlink's mark for station 1 is $(mark "$work/B/downlink.state" 1), not 20000"
echo "PASS: $scenario"

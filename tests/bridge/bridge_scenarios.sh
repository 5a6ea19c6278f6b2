#!/usr/bin/env bash
# Two machines on one box, each a mount namespace with a /dev/shm of its own, joined by a
# private broker on 127.0.0.1: machine A publishes with the uplink bridge as its real-time host,
# machine B is a real-time host (netalm rt) fed by the downlink bridge. netalm rt checks that
# every alarm arrived once and in order.
#   bridge_scenarios.sh SCENARIO     plain | uplink_killed | broker_restarted | both
# uplink_killed: the uplink killed -9 mid-run and started again; broker_restarted: the broker
# stopped mid-run and started again on its port with what it had saved; both: the one, then the
# other.
# From the environment: BRIDGE (qornetalm-bridge), TOOL (netalm), MOSQUITTO (the broker).
set -uo pipefail

scenario=${1:?scenario}
count=20000
rate=8000  # about 2.5 s of publishing, so that a kill lands mid-run

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: simulating two machines needs root (mount namespaces with a private /dev/shm)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qornetalm-bridge.XXXXXX")
declare -A pid

cleanup() {
  for p in "${pid[@]}"; do kill -KILL "$p" 2>/dev/null; done
  { wait; } 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.log; do
    [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 40 "$f"; }
  done
  exit 1
}

mkdir -p "$work/broker" "$work/A" "$work/B"

# start_broker [PORT]: the broker on PORT (the one it had, when restarted).
start_broker() {
  port=$1
  cat > "$work/broker.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous true
persistence true
persistence_location $work/broker/
user root
CONF
  "$MOSQUITTO" -c "$work/broker.conf" >> "$work/broker.log" 2>&1 &
  pid[broker]=$!
  for _ in $(seq 50); do
    kill -0 "${pid[broker]}" 2>/dev/null || return 1  # the port was taken after all
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the broker did not listen on 127.0.0.1:$port"
}
# A free port: one nothing answers on, and that the broker then gets.
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 40000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
  start_broker $port && break
  port=
done
[ -n "$port" ] || fail "no free port for the broker"
broker=127.0.0.1:$port

# The machines: a shell in each namespace reads commands from a fifo, one a line, and runs them
# in the background there, so that processes can be started and signalled later.
machine() {
  local name=$1
  mkfifo "$work/$name.ctl"
  unshare -m --propagation private bash -c '
    mount -t tmpfs tmpfs /dev/shm || exit 1
    cd "$1" || exit 1
    while read -r line; do eval "$line"; done' machine "$work/$name" < "$work/$name.ctl" > "$work/$name.log" 2>&1 &
  pid[$name]=$!
  exec {fd}> "$work/$name.ctl"
  eval "ctl_$name=$fd"
}
# on MACHINE NAME COMMAND...: starts COMMAND there; its pid in NAME.pid, its exit code in NAME.rc.
on() {
  local m=$1 name=$2 fd
  shift 2
  eval "fd=\$ctl_$m"
  rm -f "$work/$name.rc" "$work/$name.pid"
  echo "( $* > $work/$name.out 2>&1 & echo \$! > $work/$name.pid; wait \$!; echo \$? > $work/$name.rc ) &" >&"$fd"
  for _ in $(seq 50); do [ -s "$work/$name.pid" ] && return 0; sleep 0.02; done
  fail "$name did not start on $m"
}
# await NAME REGEX [SECONDS]: until NAME.out shows a matching line.
await() {
  local limit=${3:-20}
  for _ in $(seq $((limit * 10))); do
    grep -qE "$2" "$work/$1.out" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$1 never said /$2/"
}
# finish NAME [SECONDS]: waits for NAME to end; its exit code in $rc.
finish() {
  local limit=${2:-60}
  for _ in $(seq $((limit * 10))); do
    [ -s "$work/$1.rc" ] && { rc=$(cat "$work/$1.rc"); return 0; }
    sleep 0.1
  done
  fail "$1 did not end within $limit s"
}
signal() { kill "-$2" "$(cat "$work/$1.pid")"; }

machine A
machine B

uplink="$BRIDGE uplink --station 1 --broker $broker --root plant --spool $work/A/uplink.spool"
on B rt "$TOOL" rt --quiet --expect $count --for 100
await rt 'real-time host up'
on B downlink "$BRIDGE" downlink --broker $broker --root plant --state "$work/B/downlink.state"
await downlink 'operator up'
on A uplink $uplink
await uplink 'real-time host up'
on A publish "$TOOL" publish --id 1 --count $count --rate $rate --wait 10000

kill_uplink() {
  signal uplink KILL
  finish uplink
  [ "$rc" -eq 137 ] || fail "the uplink ended with $rc, not by the kill"
  mv "$work/uplink.out" "$work/uplink.killed.out"
  sleep 0.5
  on A uplink $uplink
  await uplink 'real-time host up'
}
restart_broker() {
  kill -TERM "${pid[broker]}"
  wait "${pid[broker]}"
  sleep 0.5
  start_broker "$port" || fail "the broker did not start again on $port"
}

# Mid-run: some alarms are through, not all.
case $scenario in
  plain) ;;
  uplink_killed) await rt 'received so far'; kill_uplink ;;
  broker_restarted) await rt 'received so far'; restart_broker ;;
  both) await rt 'received so far'; kill_uplink; restart_broker ;;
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
grep -qx '1 20000' "$work/B/downlink.state" || fail "the downlink's mark is not 1 20000: $(cat "$work/B/downlink.state")"
echo "PASS: $scenario"

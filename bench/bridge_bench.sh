#!/usr/bin/env bash
# The bridge's end-to-end throughput and latency between two simulated machines, through a
# private broker on 127.0.0.1 (tests/bridge/machines.sh): on machine A an operator
# (bridge-bench publish) whose real-time host is `qornetalm-bridge uplink`; on machine B the
# real-time host (bridge-bench drain) fed by `qornetalm-bridge downlink`. The runs go one after
# the other, each once the one before has arrived whole; a short warm-up run goes first. After
# each run the same records go through the same broker between two bare MQTT clients
# (bridge-bench bare: QoS 1, in messages of the bridge's size: for a run as fast as it goes, the
# mean size of the batches the bridge published in it), so that every ratio comes from one run.
#   bench/bridge_bench.sh [--quick] [--plan RATE:LIST:COUNT,...] [--poll US] [--idle S] [--build DIR]
# RATE: records a second offered (0: as fast as the ring takes them), LIST: records per
# AddNetAlmList, COUNT: records in the run; US: the drainer's wait while its ring is empty (200);
# S: seconds over which the CPU of both bridges is read once all runs are through and they idle
# (10, --quick 3; 0: not read); DIR: the build tree (build/linux).
# Needs root: each machine is a mount namespace with a /dev/shm of its own.
set -uo pipefail
script_args=("$@")  # tests/bridge/machines.sh runs this again with them

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build/linux
quick=0
custom=
poll=200
idle=
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --plan) custom=${2:?--plan takes RATE:LIST:COUNT,...}; shift ;;
    --poll) [[ ${2:-} =~ ^[0-9]+$ ]] || { echo "bridge_bench.sh: --poll takes microseconds" >&2; exit 2; }; poll=$2; shift ;;
    --idle) [[ ${2:-} =~ ^[0-9]+$ ]] || { echo "bridge_bench.sh: --idle takes seconds" >&2; exit 2; }; idle=$2; shift ;;
    --build) build=${2:?--build takes the build tree}; shift ;;
    -h|--help) sed -n 2,14p "$0" | cut -c3-; exit 0 ;;
    *) echo "bridge_bench.sh: unknown option '$1' (--quick, --plan RATE:LIST:COUNT,..., --poll US, --idle S, --build DIR)" >&2; exit 2 ;;
  esac
  shift
done

if [ "$(id -u)" -ne 0 ]; then
  echo "bridge_bench.sh: needs root: each simulated machine is a mount namespace with a /dev/shm of its own" >&2
  exit 1
fi
# The machines run their commands from folders of their own.
build=$(cd "$build" 2>/dev/null && pwd) || { echo "bridge_bench.sh: no build tree there" >&2; exit 1; }
BENCH=$build/bin/bridge-bench
BRIDGE=$build/bin/qornetalm-bridge
for f in "$BENCH" "$BRIDGE"; do
  [ -x "$f" ] || { echo "bridge_bench.sh: $f is not built (cmake --build --preset linux --target bridge-bench)" >&2; exit 1; }
done
MOSQUITTO=${MOSQUITTO:-$(command -v mosquitto || echo /usr/sbin/mosquitto)}
[ -x "$MOSQUITTO" ] || { echo "bridge_bench.sh: no MQTT broker at $MOSQUITTO (apt-get install mosquitto)" >&2; exit 1; }
MOSQUITTO_SUB=$(command -v mosquitto_sub) ||
  { echo "bridge_bench.sh: no mosquitto_sub (apt-get install mosquitto-clients)" >&2; exit 1; }
wire_header=20 wire_record=16  # a batch on the wire: its header, then each record

# One run a row: offered rate a second (0: as fast as it goes), records per AddNetAlmList, records.
if [ -n "$custom" ]; then
  plan=()
  for run in ${custom//,/ }; do
    [[ $run =~ ^[0-9]+:([0-9]+):([1-9][0-9]*)$ ]] && [ "${BASH_REMATCH[1]}" -ge 1 ] && [ "${BASH_REMATCH[1]}" -le 2000 ] ||
      { echo "bridge_bench.sh: '$run' is not RATE:LIST:COUNT (LIST 1 to 2000, COUNT 1 or more)" >&2; exit 2; }
    plan+=("${run//:/ }")
  done
elif [ $quick -eq 1 ]; then
  plan=("1000 1 2000" "10000 10 20000" "0 100 400000")
else
  plan=("1000 1 10000" "1000 10 10000" "10000 10 100000" "10000 100 100000" "100000 100 500000"
        "0 10 500000" "0 100 2000000" "0 1000 2000000")
fi
[ -n "$idle" ] || idle=$((quick ? 3 : 10))
plan=("1000 10 500" "${plan[@]}")  # the warm-up: connections made, files created, caches warm

# As the shipped broker recipe (tools/bridge/broker/mosquitto.conf): without it the broker holds
# a batch back behind its unacknowledged answer to a mark (Nagle's algorithm against delayed
# acknowledgements), about 17 ms after every mark.
broker_more="set_tcp_nodelay true"
. "$here/../tests/bridge/machines.sh"

counts=
for row in "${plan[@]}"; do set -- $row; counts=${counts:+$counts,}$3; done

machine A
machine B
on B drain "$BENCH" drain --counts "$counts" --idle 15 --poll $poll
await drain 'real-time host up'
on B downlink "$BRIDGE" downlink --broker "$broker" --root bench --state "$work/B/downlink.state"
await downlink 'operator up'
on A uplink "$BRIDGE" uplink --station 1 --broker "$broker" --root bench --spool "$work/A/uplink.spool"
await uplink 'real-time host up'

# field LINE NAME: the value of NAME=value in LINE.
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<< " $1"; }

rows=()
bad=0
k=0
for row in "${plan[@]}"; do
  set -- $row
  rate=$1 batch=$2 count=$3
  k=$((k + 1))
  if [ "$rate" -eq 0 ]; then
    # The size of each batch the bridge publishes in a run as fast as it goes, for the bare pair.
    "$MOSQUITTO_SUB" -h 127.0.0.1 -p "$port" -q 0 -t bench/station/1/alarms -F '%l' > "$work/sizes$k.out" 2>&1 &
    sizes_pid=$!
    sleep 0.3
  fi
  on A "publish$k" "$BENCH" publish --run $k --count $count --rate $rate --batch $batch
  limit=60
  [ "$rate" -gt 0 ] && limit=$((count / rate + 30))
  await drain "^run run=$k " $limit
  finish "publish$k" 10
  [ "$rc" -eq 0 ] || fail "publish$k ended with $rc"
  sent=$(grep '^publish ' "$work/publish$k.out")
  [ "$rate" -eq 0 ] && { kill "$sizes_pid"; wait "$sizes_pid" 2>/dev/null; }
  got=$(grep "^run run=$k " "$work/drain.out")
  [ "$(field "$got" lost)$(field "$got" repeated)$(field "$got" disordered)$(field "$got" foreign)" = 0000 ] || bad=1
  [ $k -eq 1 ] && continue
  # The bare pair: the same records, in batches of the list's size, or flat out of the bridge's
  # mean batch in this run.
  bare_batch=$batch
  if [ "$rate" -eq 0 ]; then
    bare_batch=$(awk -v hb=$wire_header -v rb=$wire_record '{ n++; b += $1 } END { if (n) printf "%d", (b / n - hb) / rb + 0.5 }' "$work/sizes$k.out")
    [ "${bare_batch:-0}" -ge 1 ] || fail "no batch of run $k seen on the broker"
  fi
  on A "bare$k" "$BENCH" bare --broker "$broker" --run $k --count $count --rate $rate --batch $bare_batch
  finish "bare$k" "$limit"
  [ "$rc" -eq 0 ] || fail "bare$k ended with $rc"
  bare=$(grep '^bare ' "$work/bare$k.out")
  offered=$rate
  [ "$rate" -eq 0 ] && offered=max
  rows+=("$(printf '%9s %5s %8s %9s %10s %8s %8s %8s %8s %5s %5s  %6s %10s %8s %8s %6s %6s' "$offered" "$batch" "$count" \
    "$(field "$sent" per_second)" "$(field "$got" per_second)" "$(field "$got" p50_ms)" "$(field "$got" p99_ms)" \
    "$(field "$got" max_ms)" "$(field "$got" received)" "$(field "$got" lost)" "$(field "$got" repeated)" \
    "$(field "$bare" bytes)" "$(field "$bare" per_second)" "$(field "$bare" p50_ms)" "$(field "$bare" p99_ms)" \
    "$(awk -v a="$(field "$got" p50_ms)" -v b="$(field "$bare" p50_ms)" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')" \
    "$(awk -v a="$(field "$got" per_second)" -v b="$(field "$bare" per_second)" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')")")
done
finish drain 10
[ "$rc" -eq 0 ] || [ $bad -ne 0 ] || fail "drain ended with $rc"
# cpu PROC: its user and system time so far, in clock ticks.
cpu() { awk '{ print $14 + $15 }' "/proc/$(cat "$work/$1.pid")/stat"; }
idle_line=
if [ "$idle" -gt 0 ]; then
  sleep 1  # past the uplink's while-records-flow looks
  up0=$(cpu uplink) down0=$(cpu downlink)
  sleep "$idle"
  idle_line=$(awk -v u=$(( $(cpu uplink) - up0 )) -v d=$(( $(cpu downlink) - down0 )) -v s="$idle" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "idle: %d s with nothing to carry: uplink %.1f %%, downlink %.1f %% of one cpu", s, 100 * u / hz / s, 100 * d / hz / s }')
fi
for bridge in uplink downlink; do
  signal $bridge TERM
  finish $bridge 10
  [ "$rc" -eq 143 ] || fail "the $bridge ended with $rc on SIGTERM"
done

echo "bridge-bench: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cpus, $(uname -r), $("$MOSQUITTO" -h 2>/dev/null | head -1 | grep -o 'version [0-9.]*'), spool and state on $(df -T "$work" | awk 'NR==2 {print $2}')"
echo "  offered: records a second the publisher aims at (max: as fast as the ring takes them); list: records per AddNetAlmList"
echo "  sent/s: the publisher's own rate; arrived/s: records arrived / (first stamp to last arrival)"
echo "  latency: first offer on A to the GetNetAlmList on B that returned it (drainer polls every $poll us when idle)"
echo "  bare: the same records between two bare QoS 1 clients through the same broker, in messages of bytes each;"
echo "  p50 x: the bridge's median over the bare one; rate x: the bridge's arrival rate over the bare one"
printf '%9s %5s %8s %9s %10s %8s %8s %8s %8s %5s %5s  %6s %10s %8s %8s %6s %6s\n' offered list records sent/s arrived/s \
  p50_ms p99_ms max_ms arrived lost twice bytes bare/s bare_p50 bare_p99 'p50 x' 'rate x'
printf '%s\n' "${rows[@]}"
[ -z "$idle_line" ] || echo "$idle_line"
[ $bad -eq 0 ] || fail "records lost, repeated, out of order or of another run (the drainer's run lines)"

#!/usr/bin/env bash
# The bridge's fan-in: many stations into one real-time host, on one box through the private
# broker of tests/bridge/machines.sh. Each station is a simulated machine S1..SN with its own
# `qornetalm-bridge uplink` and an operator host (bridge-bench publish) offering RATE records a
# second in lists of LIST; machine R holds the downlink and the real-time host (bridge-bench
# drain, taking the stations' runs together, each checked for order on its own). A short
# warm-up round goes first; the CPU of the downlink, the broker, the drainer and the busiest
# uplink is read from /proc/PID/stat over the steady part of the measured round.
#   bench/bridge_fanin.sh [--stations N] [--rate R] [--seconds S] [--list L] [--queue Q] [--each]
#                         [--build DIR]
# Defaults: 50 stations, 1000 records a second each, 20 s, lists of 10, the broker holding up
# to Q=10000 messages for a client (the shipped recipe's max_queued_messages; the broker's own
# default is 1000); --each adds a row per station. Exit 1 if a record was lost, repeated or out
# of order. Needs root.
set -uo pipefail
script_args=("$@")  # tests/bridge/machines.sh runs this again with them

here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build/linux
stations=50 rate=1000 seconds=20 list=10 queue=10000 each=0
number() { [[ $2 =~ ^[1-9][0-9]*$ ]] && [ "$2" -le "$3" ] || { echo "bridge_fanin.sh: $1 takes a whole number from 1 to $3, not '$2'" >&2; exit 2; }; }
while [ $# -gt 0 ]; do
  case $1 in
    --stations) number "$1" "${2:-}" 1000; stations=$2; shift ;;
    --rate) number "$1" "${2:-}" 1000000; rate=$2; shift ;;
    --seconds) number "$1" "${2:-}" 3600; seconds=$2; shift ;;
    --list) number "$1" "${2:-}" 2000; list=$2; shift ;;
    --queue) number "$1" "${2:-}" 1000000; queue=$2; shift ;;
    --each) each=1 ;;
    --build) build=${2:?--build takes the build tree}; shift ;;
    -h|--help) sed -n 2,14p "$0" | cut -c3-; exit 0 ;;
    *) echo "bridge_fanin.sh: unknown option '$1' (--stations N, --rate R, --seconds S, --list L, --queue Q, --each, --build DIR)" >&2; exit 2 ;;
  esac
  shift
done

if [ "$(id -u)" -ne 0 ]; then
  echo "bridge_fanin.sh: needs root: each simulated machine is a mount namespace with a /dev/shm of its own" >&2
  exit 1
fi
build=$(cd "$build" 2>/dev/null && pwd) || { echo "bridge_fanin.sh: no build tree there" >&2; exit 1; }
BENCH=$build/bin/bridge-bench
BRIDGE=$build/bin/qornetalm-bridge
for f in "$BENCH" "$BRIDGE"; do
  [ -x "$f" ] || { echo "bridge_fanin.sh: $f is not built (cmake --build --preset linux --target bridge-bench)" >&2; exit 1; }
done
MOSQUITTO=${MOSQUITTO:-$(command -v mosquitto || echo /usr/sbin/mosquitto)}
[ -x "$MOSQUITTO" ] || { echo "bridge_fanin.sh: no MQTT broker at $MOSQUITTO (apt-get install mosquitto)" >&2; exit 1; }
# A machine's shell, its uplink and its publisher each hold descriptors of this shell's.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# As the shipped broker recipe (tools/bridge/broker/mosquitto.conf): without it the broker holds
# a batch back behind its unacknowledged answer to a mark (Nagle's algorithm against delayed
# acknowledgements), about 17 ms after every mark.
broker_more="set_tcp_nodelay true
max_queued_messages $queue"
. "$here/../tests/bridge/machines.sh"

# Runs 1..N: the warm-up round, station s's run s; runs N+1..2N: the measured round, N + s.
warm=$(( rate / 2 > 200 ? rate / 2 : 200 ))
count=$(( rate * seconds ))
counts=
for s in $(seq "$stations"); do counts=${counts:+$counts,}$warm; done
for s in $(seq "$stations"); do counts=$counts,$count; done

machine R
on R drain "$BENCH" drain --counts "$counts" --together "$stations" --idle 15
await drain 'real-time host up'
on R downlink "$BRIDGE" downlink --broker "$broker" --root fanin --state "$work/R/downlink.state"
await downlink 'operator up'
for s in $(seq "$stations"); do
  machine S$s
  on S$s uplink$s "$BRIDGE" uplink --station "$s" --broker "$broker" --root fanin --spool "$work/S$s/uplink.spool"
done
for s in $(seq "$stations"); do await uplink$s 'real-time host up' 30; done

# field LINE NAME: the value of NAME=value in LINE.
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<< " $1"; }
# ticks PID: its user and system time so far, in clock ticks (after the name, which may hold blanks).
ticks() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $12 + $13}'; }
hz=$(getconf CLK_TCK)

# round FIRST NAME COUNT: every station publishes COUNT records as run FIRST - 1 + s, as NAME$s.
round() {
  local s
  for s in $(seq "$stations"); do
    on S$s "$2$s" "$BENCH" publish --run $(( $1 - 1 + s )) --count "$3" --rate "$rate" --batch "$list"
  done
}
round 1 warm "$warm"
await drain '^group first=1 ' 60
for s in $(seq "$stations"); do finish warm$s 10; [ "$rc" -eq 0 ] || fail "warm$s ended with $rc"; done
grep -q '^group first=1 .* lost=0 repeated=0 disordered=0 foreign=0 ' "$work/drain.out" ||
  fail "the warm-up round lost, repeated or reordered records"

# The CPU window: from the last station's start to 2 s before the first should end.
declare -A pidof=([broker]=${pid[broker]})
for w in downlink drain $(seq -f 'uplink%g' "$stations"); do pidof[$w]=$(cat "$work/$w.pid"); done
round $(( stations + 1 )) publish "$count"
declare -A before
for w in "${!pidof[@]}"; do before[$w]=$(ticks "${pidof[$w]}"); done
t0=$(date +%s%N)
sleep "$(( seconds > 4 ? seconds - 3 : 1 ))"
t1=$(date +%s%N)
declare -A cpu
for w in "${!pidof[@]}"; do
  after=$(ticks "${pidof[$w]}")
  cpu[$w]=$(awk -v a="$after" -v b="${before[$w]}" -v hz="$hz" -v ns=$((t1 - t0)) 'BEGIN {printf "%.0f", (a - b) / hz / (ns / 1e9) * 100}')
done
busiest=0
for s in $(seq "$stations"); do [ "${cpu[uplink$s]}" -gt "$busiest" ] && busiest=${cpu[uplink$s]}; done

await drain "^group first=$(( stations + 1 )) " $(( 3 * seconds + 60 ))
sent_sum=0 arrived_sum=0 arrived_min= lost=0 twice=0 disorder=0 foreign=0 bad=0
each_rows=()
for s in $(seq "$stations"); do
  finish publish$s 30
  [ "$rc" -eq 0 ] || fail "publish$s ended with $rc"
  sent=$(grep '^publish ' "$work/publish$s.out")
  got=$(grep "^run run=$(( stations + s )) " "$work/drain.out")
  [ -n "$got" ] || fail "no run line for station $s"
  sent_sum=$(( sent_sum + $(field "$sent" per_second) ))
  a=$(field "$got" per_second)
  arrived_sum=$(( arrived_sum + a ))
  [ -z "$arrived_min" ] || [ "$a" -lt "$arrived_min" ] && arrived_min=$a
  lost=$(( lost + $(field "$got" lost) ))
  twice=$(( twice + $(field "$got" repeated) ))
  disorder=$(( disorder + $(field "$got" disordered) ))
  [ "$(field "$got" lost)$(field "$got" repeated)$(field "$got" disordered)" = 000 ] || bad=1
  each_rows+=("$(printf '%7s %8s %9s %10s %8s %8s %8s %8s %5s %5s %5s' "$s" "$(field "$got" count)" \
    "$(field "$sent" per_second)" "$a" "$(field "$got" p50_ms)" "$(field "$got" p99_ms)" "$(field "$got" max_ms)" \
    "$(field "$got" received)" "$(field "$got" lost)" "$(field "$got" repeated)" "$(field "$got" disordered)")")
done
group=$(grep "^group first=$(( stations + 1 )) " "$work/drain.out")
foreign=$(field "$group" foreign)
[ "$foreign" = 0 ] || bad=1
finish drain 10
[ "$rc" -eq 0 ] || [ $bad -ne 0 ] || fail "drain ended with $rc"
for s in $(seq "$stations"); do signal uplink$s TERM; done
signal downlink TERM
for b in downlink $(seq -f 'uplink%g' "$stations"); do
  finish $b 10
  [ "$rc" -eq 143 ] || fail "the $b ended with $rc on SIGTERM"
done
# What the uplinks sent again, from the line each ends with (warm-up round included).
stalls=0 resent=0
for s in $(seq "$stations"); do
  read -r n m < <(sed -n 's/.* \([0-9]*\) resends after a stall, \([0-9]*\) batches sent again in all$/\1 \2/p' "$work/uplink$s.out")
  stalls=$(( stalls + ${n:-0} )) resent=$(( resent + ${m:-0} ))
done

echo "bridge-fanin: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cpus, $(uname -r), $("$MOSQUITTO" -h 2>/dev/null | head -1 | grep -o 'version [0-9.]*'), spool and state on $(df -T "$work" | awk 'NR==2 {print $2}'), load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
echo "  stations x rate: stations each offering records a second in lists of $list, for $seconds s (after a warm-up round)"
echo "  sent/s, arrived/s: summed over the stations (each: its publisher's rate; its records / (first stamp to last arrival)); min: the slowest station's"
echo "  latency over all records: first offer on a station to the GetNetAlmList on R that returned it"
echo "  cpu: % of one core over $(( (t1 - t0) / 1000000000 )) s of the measured round (down: downlink, drain: real-time host, up: busiest uplink)"
echo "  stalls, resent: the uplinks' resends after a stall and batches they sent again, summed (both rounds); broker queue: $queue messages a client"
printf '%14s %8s %9s %8s %8s %8s %8s %5s %5s %5s %5s %5s %5s %5s %6s %7s\n' 'stations x rate' sent/s arrived/s min p50_ms p99_ms max_ms lost twice order down broker drain up stalls resent
printf '%14s %8s %9s %8s %8s %8s %8s %5s %5s %5s %5s %5s %5s %5s %6s %7s\n' "$stations x $rate" "$sent_sum" "$arrived_sum" "$arrived_min" \
  "$(field "$group" p50_ms)" "$(field "$group" p99_ms)" "$(field "$group" max_ms)" "$lost" "$twice" "$disorder" \
  "${cpu[downlink]}" "${cpu[broker]}" "${cpu[drain]}" "$busiest" "$stalls" "$resent"
if [ $each -eq 1 ]; then
  printf '%7s %8s %9s %10s %8s %8s %8s %8s %5s %5s %5s\n' station records sent/s arrived/s p50_ms p99_ms max_ms arrived lost twice order
  printf '%s\n' "${each_rows[@]}"
fi
[ $bad -eq 0 ] || fail "records lost, repeated, out of order or of another run (the drainer's run lines)"

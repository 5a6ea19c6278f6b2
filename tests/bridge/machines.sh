# Machines on one box for the bridge's scenarios, sourced by each: a network of the scenario's
# own (a network namespace with its loopback up), a private broker on 127.0.0.1 there, and
# "machines", each a mount namespace with a /dev/shm of its own.
#   machine NAME; on NAME PROC COMMAND...; await PROC REGEX [S]; finish PROC [S]; signal PROC SIG
#   kill_restart PROC MACHINE PAUSE REGEX COMMAND...
#   start_broker PORT; restart_broker [SIGNAL]; fail TEXT; mark STATE STATION
#   acked MACHINE TAG yes|no [NETALM] (NETALM: the command of netalm there, else $TOOL)
# The caller checks for root first. Sets $work (removed at exit), $port and $broker.
# $broker_access, when set, replaces "allow_anonymous true" in the listener's configuration
# from the next (re)start on; $broker_more, when set, is added to it (more listeners, limits).
# KEEP_FAILED=DIR in the environment: a failing run's folder (broker
# log and store, every process's output) is copied into DIR before it is removed.

# The scenario runs again inside a network namespace of its own: no other test, broker or
# client can hold or reach its broker's port (a port found free on the shared loopback and then
# taken by another test's broker or an outgoing connection made the broker fail to listen).
# A caller that shifts its arguments away before it sources this file keeps them first in
# script_args.
if [ -z "${QNA_OWN_NETWORK:-}" ]; then
  ip_tool=$(PATH=$PATH:/usr/sbin:/sbin command -v ip) || { echo "FAIL: no ip command (iproute2)"; exit 1; }
  [ -n "${script_args+set}" ] || script_args=("$@")
  QNA_OWN_NETWORK=1 exec unshare -n -- "$BASH" -c '"$0" link set lo up && exec "$BASH" "$@"' "$ip_tool" "$0" \
    "${script_args[@]}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qornetalm-bridge.XXXXXX")
declare -A pid

cleanup() {
  # What "on" started outlives its machine's shell: end it by the pid it left, unless its exit
  # code says it ended (its pid may be another's by now: pids wrap at 32768 on most machines).
  # The shell's notices of killed jobs are no news here.
  {
    for f in "$work"/*.pid; do [ -s "$f" ] && [ ! -e "${f%.pid}.rc" ] && kill -KILL "$(cat "$f")"; done
    for p in "${pid[@]}"; do kill -KILL "$p"; done
    wait
    rm -rf "$work"
  } 2>/dev/null
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.err "$work"/*.log; do
    [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 40 "$f"; }
  done
  if [ -n "${KEEP_FAILED:-}" ]; then
    mkdir -p "$KEEP_FAILED" && cp -a "$work" "$KEEP_FAILED/" && echo "kept in $KEEP_FAILED/${work##*/}"
  fi
  exit 1
}

mkdir -p "$work/broker" "$work/A" "$work/B"

# start_broker [PORT]: the broker on PORT (the one it had, when restarted). $broker_conf, when
# set, is a whole configuration of the caller's, used as it is from the next (re)start on.
start_broker() {
  port=$1
  if [ -n "${broker_conf:-}" ]; then
    cp "$broker_conf" "$work/broker.conf"
  else
    cat > "$work/broker.conf" <<CONF
listener $port 127.0.0.1
${broker_access:-allow_anonymous true}
persistence true
persistence_location $work/broker/
user root
${broker_more:-}
CONF
  fi
  "$MOSQUITTO" -c "$work/broker.conf" >> "$work/broker.log" 2>&1 &
  pid[broker]=$!
  for _ in $(seq 50); do
    kill -0 "${pid[broker]}" 2>/dev/null || return 1  # the port was taken after all
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.1
  done
  fail "the broker did not listen on 127.0.0.1:$port"
}
# A port nothing answers on in this network, and that the broker then gets.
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
  mkdir -p "$work/$name"
  mkfifo "$work/$name.ctl"
  unshare -m --propagation private bash -c '
    mount -t tmpfs tmpfs /dev/shm || exit 1
    cd "$1" || exit 1
    export STATE_DIRECTORY=$1  # the files a bridge is not given, as a service manager would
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
# kill_restart NAME MACHINE PAUSE REGEX COMMAND...: kill -9 NAME, after PAUSE seconds start
# COMMAND again as NAME on MACHINE and await REGEX (for $restart_wait seconds, 20 unless set);
# what it said before is in NAME.killed.out.
kill_restart() {
  local name=$1 m=$2 pause=$3 pattern=$4
  shift 4
  signal $name KILL
  finish $name 10
  [ "$rc" -eq 137 ] || fail "$name ended with $rc, not by the kill"
  mv "$work/$name.out" "$work/$name.killed.out"
  sleep "$pause"
  on $m $name "$@"
  await $name "$pattern" "${restart_wait:-20}"
}
# restart_broker [SIGNAL]: TERM (the default) lets it save its store first; KILL does not.
restart_broker() {
  kill "-${1:-TERM}" "${pid[broker]}"
  wait "${pid[broker]}"
  sleep 0.5
  start_broker "$port" || fail "the broker did not start again on $port"
}
# mark STATE STATION: the downlink's mark for STATION in its state file (slot at 16 + 16 * N:
# the mark, then its complement), or "damaged".
mark() {
  local words
  read -ra words < <(od -An -v -t u8 -j $((16 + 16 * $2)) -N 16 "$1")
  [ ${#words[@]} -eq 2 ] && [ "$(( words[0] ^ words[1] ))" -eq -1 ] && { echo "${words[0]}"; return; }
  echo damaged
}
# acked MACHINE TAG yes|no [NETALM]: whether MACHINE's database shows alarm TAG of type 1
# acknowledged, as NETALM (a command: a Windows one is its loader and netalm.exe) says.
acked() {
  on $1 area$1 "${4:-$TOOL}" area 1 --wait 5000
  finish area$1 60
  [ "$rc" -eq 0 ] || fail "netalm area on $1 ended with $rc"
  local line
  line=$(tr -d '\r' < "$work/area$1.out" | grep "tag $2 type 1 ") || fail "$1's database has no alarm $2"
  case $3 in
    yes) [[ $line != *"acknowledged -"* ]] || fail "$1: alarm $2 not acknowledged: $line" ;;
    no) [[ $line == *"acknowledged -"* ]] || fail "$1: alarm $2 acknowledged: $line" ;;
  esac
}

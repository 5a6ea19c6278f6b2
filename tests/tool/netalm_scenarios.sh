#!/usr/bin/env bash
# The netalm tool with several processes at once, as users run it in several terminals.
#   netalm_scenarios.sh SCENARIO [ARGS...]
# From the environment: TOOL (netalm), EMULATOR (the command that runs it, its items split by
# |; empty for native runs), LIBRARY (the QorNetAlm library file), JSON_GET (json_get.cmake)
# and CMAKE (cmake). Scenarios that send signals or look into /dev/shm are POSIX-only; CMake
# adds them only there.
set -uo pipefail

IFS='|' read -ra emulator <<< "${EMULATOR:-}"
work=$(mktemp -d "${TMPDIR:-/tmp}/netalm-scenario.XXXXXX")
declare -A pid rc

cleanup() {
  for p in "${pid[@]}"; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.err; do
    [ -s "$f" ] && { echo "--- ${f##*/}"; tr -d '\r' < "$f"; }
  done
  exit 1
}

# run NAME [--in DIR] ARGS...: netalm in the foreground (from DIR's copy with --in); its
# output in NAME.out and NAME.err, its exit code in rc[NAME].
run() {
  local name=$1 tool=$TOOL
  shift
  if [ "$1" = --in ]; then tool=$2/${TOOL##*/}; shift 2; fi
  "${emulator[@]}" "$tool" "$@" > "$work/$name.out" 2> "$work/$name.err" < /dev/null
  rc[$name]=$?
}

# start NAME ARGS...: netalm in the background.
start() {
  local name=$1
  shift
  "${emulator[@]}" "$TOOL" "$@" > "$work/$name.out" 2> "$work/$name.err" < /dev/null &
  pid[$name]=$!
}

# finish NAME [SECONDS]: waits for a background run (30 s unless told) and takes its exit code.
finish() {
  local name=$1 limit=${2:-30} waited=0
  while kill -0 "${pid[$name]}" 2>/dev/null; do
    [ "$waited" -ge $((limit * 10)) ] && fail "$name did not end within $limit s"
    sleep 0.1
    waited=$((waited + 1))
  done
  wait "${pid[$name]}"
  rc[$name]=$?
  unset "pid[$name]"
}

# await FILE REGEX: until NAME.out or NAME.err shows a line that matches (20 s at most).
await() {
  local waited=0
  until [ -e "$work/$1" ] && tr -d '\r' < "$work/$1" | grep -Eq -- "$2"; do
    [ "$waited" -ge 200 ] && fail "$1 never showed '$2'"
    sleep 0.1
    waited=$((waited + 1))
  done
}

expect_rc() { [ "${rc[$1]}" = "$2" ] || fail "$1 exited with ${rc[$1]}, expected $2"; }
# expect FILE REGEX / expect_not FILE REGEX: a line of NAME.out or NAME.err matches, or none does.
expect() { tr -d '\r' < "$work/$1" | grep -Eq -- "$2" || fail "$1 has no line matching '$2'"; }
expect_not() { ! tr -d '\r' < "$work/$1" | grep -Eq -- "$2" || fail "$1 has a line matching '$2'"; }
# expect_json FILE KEY[|KEY...] VALUE: a member of the JSON object in the file.
expect_json() {
  local value
  value=$("$CMAKE" -DFILE="$work/$1" -DKEYS="$2" -P "$JSON_GET" 2>&1) || fail "$1: $value"
  value=${value%$'\r'}
  [ "$value" = "$3" ] || fail "$1: $2 is '$value', expected '$3'"
}

# The names a real-time host, its operators and the demo leave in /dev/shm when they do not
# close (POSIX).
leftovers() { ls /dev/shm 2>/dev/null | grep -E '^(QORNETALM_(MEM|EVT)|netalm-demo-)' ; }
expect_no_leftovers() {
  local left
  left=$(leftovers)
  [ -z "$left" ] || fail "left behind in /dev/shm: $left"
  run stat_after stat
  expect_rc stat_after 4
}

# A copy of the tool in a folder of its own, with the given files beside it.
copy_tool() {
  local dir=$work/$1
  shift
  mkdir -p "$dir"
  cp "$TOOL" "$@" "$dir/"
  echo "$dir"
}

case "$1" in
second_rt)
  # A second real-time host is refused, beside one is allowed on request, and the demo says
  # at once why it cannot run.
  start first rt --for 8 --quiet
  await first.out 'real-time host up'
  run second rt --for 1
  expect_rc second 5
  expect second.err 'a real-time host is already up.*--second'
  run beside rt --second --for 0.3 --quiet
  expect_rc beside 0
  expect beside.out 'real-time host up \(--second'
  run still stat
  expect still.out 'present \(a real-time host is up\)'
  SECONDS=0
  run demo demo --seconds 1 --count 10
  expect_rc demo 5
  expect demo.err 'demo: a real-time host is already up'
  [ "$SECONDS" -lt 5 ] || fail "demo took $SECONDS s to refuse"
  finish first
  expect_rc first 0
  ;;

mixed_order)
  # Typed-in alarms among generated ones with the same type: only the stamped ones are
  # order-checked, the others counted. Numbers are decimal: --count 010 is ten.
  start rt rt --expect 12 --for 30 --quiet
  await rt.out 'real-time host up'
  run typed publish 24042:3
  expect_rc typed 0
  expect typed.out '^op1: operator host up; publishing 1 alarm$'
  expect typed.out '^op1: summary: 1 alarm published in .*; 16 bytes accepted of 16 offered in 1 call$'
  run generated publish --count 010 --id 3
  expect_rc generated 0
  expect generated.out '^op3: operator host up; publishing 10 alarms$'
  run typed_after publish 1001:1 --id=7
  expect_rc typed_after 0
  finish rt
  expect_rc rt 0
  expect rt.out '^rt:   publisher 3: 10 alarms$'
  expect rt.out '^rt:   order: every publisher.s alarms in order, none lost between them$'
  expect rt.out '^rt:   others: 2 alarms without netalm.s sequence stamp'
  expect rt.out '^rt:   expected 12: all arrived$'
  ;;

json_summaries)
  # The summaries of rt and publish, and stat, as JSON for scripts.
  start rt rt --json --expect 5 --for 30 --quiet
  await rt.err 'real-time host up'
  run stat stat --json
  expect_rc stat 0
  expect_json stat.out host up
  expect_json stat.out 'section|capacity' 2001
  expect_json stat.out 'section|read_lock|state' free
  expect_json stat.out 'section|held' true
  run pub publish --json -n 5
  expect_rc pub 0
  expect pub.err '^op1: operator host up; publishing 5 alarms$'
  expect_json pub.out alarms 5
  expect_json pub.out bytes_offered 80
  expect_json pub.out bytes_accepted 80
  expect_json pub.out stopped_by null
  finish rt
  expect_rc rt 0
  expect_json rt.out alarms 5
  expect_json rt.out 'publishers|1|alarms' 5
  expect_json rt.out order_ok true
  expect_json rt.out all_expected true
  expect_json rt.out exit 0
  run gone stat --json
  expect_rc gone 4
  expect_json gone.out host down
  expect_json gone.out section null
  ;;

no_data_client)
  # Without the data client library the operator side cannot start: said at once, with the
  # file and the system's reason, whether a real-time host is up or not.
  dir=$(copy_tool client "$LIBRARY")
  run alone --in "$dir" publish --wait 300
  expect_rc alone 3
  expect alone.err '^netalm publish: the data client library cannot be loaded.*no real-time host is up either.*QorClientD'
  start rt rt --expect 3 --for 30 --quiet
  await rt.out 'real-time host up'
  run hosted --in "$dir" publish --wait 3000
  expect_rc hosted 3
  expect hosted.err '^netalm publish: the data client library cannot be loaded.*\(a real-time host is up\)'
  expect_not hosted.out 'waiting'
  run area --in "$dir" area 1
  expect_rc area 3
  expect area.err '^netalm area: the data client library cannot be loaded'
  run whole publish --count 3
  expect_rc whole 0
  finish rt
  expect_rc rt 0
  # Without the library itself: which file, where, and why.
  dir=$(copy_tool bare)
  run bare --in "$dir" rt --for 0.1
  expect_rc bare 3
  expect bare.err '^netalm rt: cannot load [^ ]*QorNetAlm[^ ]*: .*QorNetAlm'
  ;;

stall)
  # A real-time host that does not drain for a while: the publisher says so after 5 s, and
  # again when the queue drains; offered counts each alarm once.
  start rt rt --interval 6500 --quiet --expect 3000 --for 60
  await rt.out 'real-time host up'
  run pub publish --count 3000
  expect_rc pub 0
  expect pub.err '^netalm publish: op1: queue full for 5 s: the real-time host is not draining$'
  expect pub.err '^netalm publish: op1: the queue takes alarms again after [0-9.]+ s$'
  expect pub.out '^op1: summary: 3000 alarms published .*; 48000 bytes accepted of 48000 offered in [0-9]+ calls$'
  finish rt
  expect_rc rt 0
  expect rt.out '^rt:   expected 3000: all arrived$'
  ;;

stale_stat)
  # A real-time host killed outright leaves its objects; stat shows them as they are and
  # changes nothing.
  start rt rt --quiet
  await rt.out 'real-time host up'
  kill -KILL "${pid[rt]}"
  finish rt
  [ -e /dev/shm/QORNETALM_MEM ] || fail "no leftover section to look at"
  before=$(stat -c '%n %i %s %Y %a' /dev/shm/QORNETALM_*)
  # Nothing drains the ring: the whole view, and an exit code that says so.
  run look stat
  expect_rc look 4
  expect look.out '^  holders      none: a leftover'
  expect look.out 'nobody holds its objects'
  expect look.err '^netalm stat: nothing drains the ring: it is a leftover of a real-time host that was killed$'
  run json stat --json
  expect_rc json 4
  expect_json json.out host leftover
  expect_json json.out 'section|held' false
  expect_json json.out exit 4
  after=$(stat -c '%n %i %s %Y %a' /dev/shm/QORNETALM_*)
  [ "$before" = "$after" ] || fail "stat changed /dev/shm: before: $before; after: $after"
  # The next real-time host takes the name over and leaves nothing when it closes.
  run next rt --for 0.1
  expect_rc next 0
  expect_no_leftovers
  ;;

stat_follows_restart)
  # A look that holds nothing follows the ring under the name: the host that made it killed, a
  # new host makes a new ring, and the next views show that one, not the old mapping.
  start rt rt --quiet
  await rt.out 'real-time host up'
  run pub publish --count 7
  expect_rc pub 0
  start watch stat --watch 100 --json
  await watch.out '"write_pos":7,.*"host":"up"'
  kill -KILL "${pid[rt]}"
  finish rt
  await watch.out '"write_pos":7,.*"host":"leftover"'
  start rt2 rt --quiet
  await rt2.out 'real-time host up'
  waited=0
  until tr -d '\r' < "$work/watch.out" |
      awk '/"host":"leftover"/ { gone = 1 } gone && /"write_pos":0,.*"host":"up"/ { seen = 1 } END { exit !seen }'; do
    [ "$waited" -ge 200 ] && fail "stat never showed the new host's ring"
    sleep 0.1
    waited=$((waited + 1))
  done
  kill -INT "${pid[watch]}" "${pid[rt2]}"
  finish watch
  finish rt2
  expect_no_leftovers
  ;;

dead_host)
  # A real-time host killed under a publisher: the publisher says within a few seconds that
  # nobody is draining any more, and still ends cleanly on Ctrl-C.
  start rt rt --quiet
  await rt.out 'real-time host up'
  start pub publish --count 100000
  await pub.out 'operator host up'
  kill -KILL "${pid[rt]}"
  finish rt
  await pub.err 'queue full for [0-9]+ s: no real-time host is up any more'
  # The publisher still holds the ring that nobody drains.
  run gone stat
  expect_rc gone 4
  expect gone.out '^  holders      processes hold it$'
  expect gone.out 'its operators still hold its objects'
  expect gone.err '^netalm stat: nothing drains the ring: its real-time host is gone, and operators still hold it$'
  run gone_json stat --json
  expect_rc gone_json 4
  expect_json gone_json.out host gone
  expect_json gone_json.out exit 4
  kill -INT "${pid[pub]}"
  finish pub
  expect_rc pub 130
  expect pub.out '^op1: summary: [0-9]+ of 100000 alarms published .*; stopped by an interrupt'
  # The publisher held the section last: its close takes it away. The event was the killed
  # host's alone and stays, as a leftover that the next opener removes.
  [ "$(leftovers | tr '\n' ' ')" = "QORNETALM_EVT QORNETALM_EVT.lock " ] ||
    fail "left behind in /dev/shm: $(leftovers)"
  run late publish --count 1 --wait 300
  expect_rc late 4
  expect_no_leftovers
  ;;

other_user)
  # A host of another user's (root's), looked at by a second user: its objects are there but
  # cannot be opened, which is not the same as no host. Run as root; 77 skips elsewhere.
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root to run as a second user"; exit 77; }
  as_other=()
  if command -v setpriv > /dev/null; then
    as_other=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups --)
  elif command -v runuser > /dev/null; then
    as_other=(runuser -u nobody --)
  else
    echo "SKIP: neither setpriv nor runuser"
    exit 77
  fi
  "${as_other[@]}" "$TOOL" --version > /dev/null 2>&1 || { echo "SKIP: nobody cannot run $TOOL"; exit 77; }
  start rt rt --quiet --for 30
  await rt.out 'real-time host up'
  "${as_other[@]}" "$TOOL" stat > "$work/other.out" 2> "$work/other.err" < /dev/null
  rc[other]=$?
  expect_rc other 3
  expect other.err '^netalm stat: a host is up, owned by root; you cannot open its objects$'
  expect_not other.err 'no real-time host is up'
  "${as_other[@]}" "$TOOL" stat --json > "$work/other_json.out" 2> "$work/other_json.err" < /dev/null
  rc[other_json]=$?
  expect_rc other_json 3
  expect_json other_json.out host other_user
  expect_json other_json.out owner root
  expect_json other_json.out openable false
  # Its own user sees the host as it is.
  run own stat
  expect_rc own 0
  kill -INT "${pid[rt]}"
  finish rt
  expect_rc rt 130
  ;;

guard_held)
  # A process stopped while it holds the section's guard (as inside an Init or a Close): the
  # operator side cannot tell whether a host is up, and says who stands in the way.
  guard=/dev/shm/QORNETALM_MEM.lock
  flock -F "$guard" sleep 60 &
  pid[holder]=$!
  for _ in $(seq 50); do flock -n "$guard" true || break; sleep 0.1; done
  kill -STOP "${pid[holder]}"
  run pub publish --count 1 --wait 300
  kill -KILL "${pid[holder]}"
  wait "${pid[holder]}" 2>/dev/null
  unset "pid[holder]"
  rm -f "$guard"
  expect_rc pub 3
  expect pub.err "^netalm publish: InitOPNetAlm kept returning 0 for 300 ms, and whether a real-time host is up cannot be told: $guard is held by process [0-9]+ \\(sleep, stopped\\): every Init and Close of that name waits for it$"
  expect_not pub.err 'no real-time host is up'
  ;;

interrupt)
  # interrupt WHAT SIGNAL CODE: the command ends cleanly on the signal, with its summary, the
  # exit code 128 + the signal number and nothing left behind.
  what=$2 signal=$3 code=$4
  case "$what" in
  rt)
    start rt rt --quiet
    await rt.out 'real-time host up'
    kill "-$signal" "${pid[rt]}"
    finish rt
    expect_rc rt "$code"
    expect rt.out '^rt: summary: 0 alarms in 0 batches'
    expect rt.out '^rt:   stopped by '
    ;;
  publish)
    start rt rt --quiet
    await rt.out 'real-time host up'
    start pub publish --count 16777215 --rate 2000
    await pub.out 'operator host up'
    sleep 0.3
    kill "-$signal" "${pid[pub]}"
    finish pub
    expect_rc pub "$code"
    expect pub.out '^op1: summary: [0-9]+ of 16777215 alarms published .*; stopped by '
    kill -TERM "${pid[rt]}"
    finish rt
    expect_rc rt 143
    expect rt.out '^rt: summary: '
    ;;
  publish_waiting)
    start pub publish --wait 30000
    await pub.out '^op1: waiting up to 30 s for a real-time host'
    kill "-$signal" "${pid[pub]}"
    finish pub
    expect_rc pub "$code"
    expect pub.out '^op1: stopped by .* while waiting for a real-time host$'
    ;;
  demo | demo_group)
    # The demo alone gets the signal (its processes stop when it lets them), or its whole
    # process group does, as from a terminal.
    [ "$what" = demo_group ] && set -m
    start demo demo --seconds 30 --count 300000
    await demo.out '^op1: operator host up'
    await demo.out '^op2: operator host up'
    sleep 0.3
    if [ "$what" = demo_group ]; then kill "-$signal" -- "-${pid[demo]}"; else kill "-$signal" "${pid[demo]}"; fi
    finish demo
    expect_rc demo "$code"
    expect demo.out '^demo: interrupted: stopped by '
    for role in rt op1 op2; do expect demo.out "^$role: summary: "; done
    expect_not demo.out 'demo: (OK|FAILED)'
    ;;
  watch)
    start watch stat --watch 200
    sleep 1.2
    kill "-$signal" "${pid[watch]}"
    finish watch
    expect_rc watch "$code"
    [ "$(tr -d '\r' < "$work/watch.out" | grep -c '^stat: .*every 200 ms')" -ge 3 ] || fail "fewer than 3 views"
    ;;
  *)
    fail "no interrupt case '$what'"
    ;;
  esac
  expect_no_leftovers
  ;;

*)
  fail "no scenario '$1'"
  ;;
esac
echo "netalm scenario $*: passed"

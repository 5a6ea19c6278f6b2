#!/usr/bin/env bash
# Faults around the numbering that the bridges must survive without losing or repeating an
# alarm, on two machines (S: a station's uplink; R: the real-time host, netalm rt, and the
# downlink) and a private broker. Each publishing round has a publisher number of its own, so
# that rt counts every round apart; the counts are printed per round.
#   bridge_faults.sh CASE
#   spool_removed | spool_truncated | spool_older_copy | spool_flipped_sequence | spool_cut_in_half
#       the uplink is stopped after 3000 alarms are applied, its spool damaged so, and started
#       again; 2000 more must all arrive (numbered from 1 again, they were skipped as applied)
#   cut_while_pending the spool cut in half while its batches wait at the broker for the downlink
#   mark_forged       a retained applied mark far beyond anything numbered, mid-run
#   station_twice     a second machine's uplink started with the same --station
#   downlink_older_state  the downlink started again on an older copy of its state file: the gap
#                     is said on both sides and in the status, and --skip gets past it
#   killed_taken | killed_counted  the uplink killed between the ring and its spool (inside its
#                     first take with records, or just after it): the next start keeps them
#   disk_full_uplink  the spool's disk full while alarms flow, the uplink killed and started again
#                     on it still full, then room made: nothing lost, the held take said
#   disk_full_downlink  the state's disk full when a new station's mark needs a new page: that
#                     station waits, the others go on, and it comes through once there is room
#   host_beside       an uplink where a real-time host is up refuses to start
#   hostile           an oversized payload, a topic with a leading zero, a batch at 2^64-1 for a
#                     station never heard from, and a retained applied mark at 2^64-2
#   frozen            the downlink frozen (SIGSTOP) and still "up": status shows the station's
#                     next number, its applied mark and the age of its oldest pending batch,
#                     which goes on growing once the uplink is frozen too
#   window            the downlink frozen while the station takes more than the uplink's window:
#                     the uplink holds one window (64 batches, at most 262144 records) and takes
#                     no more, the rest waits in the station's ring, and once the downlink goes
#                     on all arrive once and in order
#   partition         both bridges reach the broker on a listener that a drop rule then silences
#                     (no answer, no refusal): the loss is named, SIGTERM and SIGINT end every
#                     bridge at once, and once the network heals they are back within a few
#                     keep-alives with nothing lost
# From the environment: BRIDGE (qornetalm-bridge), TOOL (netalm), MOSQUITTO (the broker),
# HOLDER (event_holder: the presence event held as a host of another build holds it).
set -uo pipefail

case=${1:?case}

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: simulating two machines needs root (mount namespaces with a private /dev/shm)"
  exit 77
fi

# The listener that the partition silences; in the scenario's own network, any port is free.
far_port=1884
if [ "$case" = partition ]; then
  nft=$(PATH=$PATH:/usr/sbin:/sbin command -v nft) || { echo "FAIL: no nft command (nftables)"; exit 1; }
  broker_more="listener $far_port 127.0.0.1"
fi

. "$(dirname "$0")/machines.sh"

machine S
machine R
spool=$work/S/uplink.spool
state=$work/R/downlink.state
uplink="$BRIDGE uplink --station 1 --broker $broker --root plant --spool $spool"
downlink="$BRIDGE downlink --broker $broker --root plant --state $state"
pub() { mosquitto_pub -h 127.0.0.1 -p "$port" -q 1 "$@" || fail "mosquitto_pub $* failed"; }

# rounds: "PUBLISHER COUNT" of every round published, for the tally.
rounds=()
# publish P N [STATION_MACHINE]: N alarms as publisher P through the uplink, to the end.
publish() {
  on "${3:-S}" publish$1 "$TOOL" publish --id "$1" --count "$2" --rate 4000 --wait 20000
  finish publish$1 90
  [ "$rc" -eq 0 ] || fail "publish$1 ended with $rc"
  rounds+=("$1 $2")
}
# await_mark STATION N: until the downlink has applied station's records up to N.
await_mark() {
  for _ in $(seq 600); do [ "$(mark "$state" "$1" 2>/dev/null)" = "$2" ] && return 0; sleep 0.1; done
  fail "the downlink's mark for station $1 is $(mark "$state" "$1"), not $2, after 60 s"
}
# The spool holds nothing pending once the uplink has heard the last mark: its header and the
# next number's frame.
await_settled() {
  for _ in $(seq 200); do [ "$(stat -c %s "$spool" 2>/dev/null)" = 52 ] && return 0; sleep 0.1; done
  fail "the uplink's spool still holds batches after 20 s"
}
# spool_next: the number after the last record the spool's header says it holds, or "none".
spool_next() {
  local words
  read -ra words < <(od -An -v -t u8 -j 8 -N 16 "$spool" 2>/dev/null)
  [ ${#words[@]} -eq 2 ] && [ "$(( words[0] ^ words[1] ))" -eq -1 ] && { echo "${words[0]}"; return; }
  echo none
}
# small_disk MACHINE: a 256 KiB disk at MACHINE/disk, seen by that machine only; fill_disk and
# free_disk fill it to the last block and make room again.
small_disk() {
  in_ns "$1" mkdir -p disk
  in_ns "$1" mount -t tmpfs -o size=256k tmpfs disk || fail "cannot mount a small disk on $1"
}
in_ns() { local m=$1; shift; nsenter -t "${pid[$m]}" -m --wdns="$work/$m" -- "$@"; }
# on_disk MACHINE FILE: the path by which this script sees that machine's disk/FILE.
on_disk() { echo "/proc/${pid[$1]}/root$work/$1/disk/$2"; }
fill_disk() { in_ns "$1" dd if=/dev/zero of=disk/filler bs=4k status=none 2>/dev/null; true; }
free_disk() { in_ns "$1" rm -f disk/filler; }
start_rt() {
  on R rt "$TOOL" rt --quiet --json --expect "$1" --for "${2:-60}"
  await rt 'real-time host up'
}
# first_round EXPECTED [SECONDS]: the real-time host expecting EXPECTED alarms (for up to
# SECONDS), the downlink and the uplink up, and a first round of 1000 alarms applied.
first_round() {
  start_rt "$1" "${2:-60}"
  on R downlink $downlink
  await downlink 'operator up'
  on S uplink $uplink
  await uplink 'numbering from'
  publish 1 1000
  await_mark 1 1000
}
# tally: ends rt (it stops by itself once all expected are in, or after 60 s) and prints, per
# round, what arrived; fails unless every round arrived whole, once and in order.
tally() {
  finish rt 90
  local json bad=0 p n got missing repeated
  json=$(grep '"command":"rt"' "$work/rt.out")
  for r in "${rounds[@]}"; do
    read -r p n <<< "$r"
    got=$(sed -n "s/.*\"$p\":{\"alarms\":\([0-9]*\),\"missing\":\([0-9]*\),\"out_of_order\":\([0-9]*\)}.*/\1 \2 \3/p" <<< "$json")
    read -r got missing repeated <<< "${got:-0 0 0}"
    echo "round $p: sent $n, arrived $got, lost $(( n - got + repeated )), repeated or out of order $repeated, gaps $missing"
    [ "$got" -eq "$n" ] && [ "$repeated" -eq 0 ] && [ "$missing" -eq 0 ] || bad=1
  done
  [ "$bad" -eq 0 ] || fail "alarms lost, repeated or out of order (rt: $json)"
}

# ended_within NAME SIGNAL SECONDS: NAME ends within SECONDS of SIGNAL, its exit code in $rc;
# says how long it took.
ended_within() {
  local from=$(date +%s%N)
  signal "$1" "$2"
  finish "$1" "$3"
  echo "$1 ended $(( ($(date +%s%N) - from) / 1000000 )) ms after SIG$2, exit code $rc"
}
# silence / heal: every packet to or from the far listener dropped, and let through again.
silence() {
  "$nft" add table inet partition && "$nft" add chain inet partition out '{ type filter hook output priority 0; }' &&
    "$nft" add rule inet partition out tcp dport $far_port drop &&
    "$nft" add rule inet partition out tcp sport $far_port drop || fail "cannot add the drop rules"
}
heal() { "$nft" delete table inet partition || fail "cannot remove the drop rules"; }

# lag_of STATION: status's line for STATION's uplink, into $line, and the oldest pending
# batch's age in $age (none: -1).
lag_of() {
  on R status "$BRIDGE" status --broker "$broker" --root plant
  finish status 20
  [ "$rc" -eq 0 ] || fail "status ended with $rc"
  line=$(grep "^station $1 uplink " "$work/status.out") || fail "status shows no uplink of station $1: $(cat "$work/status.out")"
  age=$(sed -n 's/.*, the oldest for \([0-9]*\) s).*/\1/p' <<< "$line")
  age=${age:--1}
}
# lag_is STATION LINE: until status shows LINE for STATION's uplink (it tells its lag once a second).
lag_is() {
  for _ in $(seq 20); do lag_of "$1"; [ "$line" = "$2" ] && return 0; sleep 1; done
  fail "status shows '$line', not '$2'"
}

case $case in
  frozen)
    # Keep-alives long enough that frozen bridges stay "up" at the broker throughout.
    uplink="$uplink --keepalive 60"
    downlink="$downlink --keepalive 60"
    first_round 2000 120
    await_settled
    lag_is 1 'station 1 uplink up (next 1001, applied 1000, nothing pending)'
    signal downlink STOP
    publish 2 1000
    for _ in $(seq 30); do lag_of 1; [ "$age" -ge 3 ] && break; sleep 1; done
    echo "downlink frozen: $line"
    [[ $line =~ ^'station 1 uplink up (next '([0-9]+)', applied 1000, '[0-9]+' records pending in '[0-9]+' batches, the oldest for '[0-9]+' s)'$ ]] ||
      fail "status does not show the frozen station's lag: $line"
    [ "${BASH_REMATCH[1]}" -gt 1001 ] || fail "the next number did not move: $line"
    [ "$age" -ge 3 ] || fail "the oldest pending batch's age did not grow: $line"
    grep -qx 'station 0 downlink up' "$work/status.out" || fail "the frozen downlink is not shown up: $(cat "$work/status.out")"
    # The uplink frozen too tells nothing more; the age still grows.
    signal uplink STOP
    lag_of 1
    before=$age
    for _ in $(seq 30); do sleep 1; lag_of 1; [ "$age" -ge $(( before + 2 )) ] && break; done
    echo "uplink frozen too: $line"
    [ "$age" -ge $(( before + 2 )) ] || fail "the age stood still at $before s while the uplink was frozen: $line"
    on R status "$BRIDGE" status --broker "$broker" --root plant --json
    finish status 20
    grep -qE '^\{"station":1,"role":"uplink","status":"up","next":[0-9]+,"applied":1000,"pending_batches":[1-9][0-9]*,"pending_records":[1-9][0-9]*,"oldest_pending_s":[0-9]+\}$' \
      "$work/status.out" || fail "status --json does not show the lag: $(cat "$work/status.out")"
    signal uplink CONT
    signal downlink CONT
    await_mark 1 2000
    tally
    lag_is 1 'station 1 uplink up (next 2001, applied 2000, nothing pending)'
    ;;

  window)
    records=262144 batches=64  # kWindowRecords, kWindowBatches
    count=$(( records + 20000 ))
    uplink="$uplink --keepalive 60"
    downlink="$downlink --keepalive 60"
    first_round $(( 1000 + count )) 120
    signal downlink STOP
    on S publish2 "$TOOL" publish --id 2 --count $count --rate 0 --batch 1000 --wait 20000
    rounds+=("2 $count")
    for _ in $(seq 30); do lag_of 1; [[ $line == *" in $batches batches, "* ]] && break; sleep 1; done
    echo "downlink frozen: $line"
    [[ $line =~ ^'station 1 uplink up (next '([0-9]+)', applied 1000, '([0-9]+)' records pending in '$batches' batches, the oldest for '[0-9]+' s)'$ ]] ||
      fail "the uplink does not hold a window of $batches batches: $line"
    [ "${BASH_REMATCH[1]}" -eq $(( 1001 + BASH_REMATCH[2] )) ] && [ "${BASH_REMATCH[2]}" -le $records ] ||
      fail "the uplink numbered beyond what it holds, or holds more than $records records: $line"
    sleep 2
    lag_of 1
    [[ $line == *" in $batches batches, "* ]] || fail "the uplink took more once its window was full: $line"
    [ ! -s "$work/publish2.rc" ] || fail "the publisher ended while the window was full: the ring did not fill"
    signal downlink CONT
    finish publish2 90
    [ "$rc" -eq 0 ] || fail "publish2 ended with $rc"
    await_mark 1 $(( 1000 + count ))
    tally
    ;;

  partition)
    far=127.0.0.1:$far_port
    uplink="$BRIDGE uplink --station 1 --broker $far --root plant --spool $spool --keepalive 5"
    downlink="$BRIDGE downlink --broker $far --root plant --state $state --keepalive 5"
    first_round 3000 150
    silence
    publish 2 1000
    lost='broker connection lost: no answer from the broker 127.0.0.1:1884 for [0-9]+ s, keep-alive 5 s'
    await uplink "$lost" 40
    await downlink "$lost" 40
    silent='broker 127.0.0.1:1884 not reached: no answer to a connection within 3 s'
    await uplink "$silent" 20
    await downlink "$silent" 20
    # Each attempt in the partition goes unanswered; a signal ends the bridge all the same.
    for p in uplink downlink; do
      ended_within $p TERM 5
      [ "$rc" -eq 143 ] || fail "$p ended with $rc on SIGTERM in the partition"
      mv "$work/$p.out" "$work/$p.first.out"
    done
    on R status "$BRIDGE" status --broker "$far" --root plant --wait 60
    await status "$silent" 20
    ended_within status INT 5
    [ "$rc" -eq 130 ] || fail "status ended with $rc on SIGINT in the partition"
    # Started again while the network is still down: they wait for it.
    on R downlink $downlink
    on S uplink $uplink
    await uplink "$silent" 20
    await downlink "$silent" 20
    heal
    healed=$(date +%s%N)
    # Back within a few keep-alives: the alarms taken in the partition arrive.
    await uplink 'numbering from' 20
    echo "uplink connected $(( ($(date +%s%N) - healed) / 1000000 )) ms after the network healed"
    await_mark 1 2000
    echo "the partition's alarms applied $(( ($(date +%s%N) - healed) / 1000000 )) ms after the network healed"
    publish 3 1000
    tally
    ;;

  spool_*)
    start_rt 5000
    on R downlink $downlink
    await downlink 'operator up'
    on S uplink $uplink
    await uplink 'real-time host up'
    publish 1 1000
    await_mark 1 1000
    await_settled
    cp "$spool" "$work/older.spool"
    publish 2 2000
    await_mark 1 3000
    await_settled
    signal uplink TERM
    finish uplink 10
    [ "$rc" -eq 143 ] || fail "uplink ended with $rc on SIGTERM"
    size=$(stat -c %s "$spool")
    case $case in
      spool_removed) rm "$spool" ;;
      spool_truncated) truncate -s 0 "$spool" ;;
      spool_older_copy) cp "$work/older.spool" "$spool" ;;
      # The first byte of the next number's second byte (3001 = 0x0bb9: to 0x0ab9, 2745).
      spool_flipped_sequence)
        at=$(( size - 20 + 9 ))
        byte=$(od -An -t u1 -j $at -N 1 "$spool" | tr -d ' ')
        printf "\\x$(printf %02x $(( byte ^ 1 )))" | dd of="$spool" bs=1 seek=$at conv=notrunc status=none ;;
      spool_cut_in_half) truncate -s $(( size / 2 )) "$spool" ;;
      *) fail "unknown case $case" ;;
    esac
    mv "$work/uplink.out" "$work/uplink.first.out"
    on S uplink $uplink
    await uplink 'numbering from'
    publish 3 2000
    tally
    grep -q 'numbering from 3001' "$work/uplink.out" || fail "the uplink did not number on from the mark"
    ;;

  cut_while_pending)
    # The downlink away: the uplink's batches wait in its spool and, for the downlink, at the
    # broker. The spool cut in half then forgets batches the broker still brings: the numbers
    # after them come from the spool's header, not from the mark (which is behind them).
    first_round 5000
    signal downlink TERM
    finish downlink 10
    publish 2 2000
    for _ in $(seq 200); do [ "$(spool_next)" = 3001 ] && break; sleep 0.1; done
    [ "$(spool_next)" = 3001 ] || fail "the spool numbered up to $(spool_next), not 3001"
    signal uplink TERM
    finish uplink 10
    truncate -s $(( $(stat -c %s "$spool") / 2 )) "$spool"
    mv "$work/uplink.out" "$work/uplink.first.out"
    on S uplink $uplink
    await uplink 'numbering from'
    on R downlink $downlink
    await downlink 'operator up'
    publish 3 2000
    tally
    grep -q 'numbering from 3001' "$work/uplink.out" || fail "the uplink did not number on from its spool's header"
    grep -q 'were written to it and are not in it now' "$work/uplink.out" || fail "the uplink did not say what the spool lost"
    ;;

  mark_forged)
    first_round 3000
    # QNAB, version 1, kind 3, station 1, applied 2^40.
    printf 'QNAB\x01\x03\x01\x00\x00\x00\x00\x00\x00\x01\x00\x00' > "$work/forged.bin"
    pub -r -t plant/station/1/applied -f "$work/forged.bin"
    publish 2 2000
    tally
    await_settled
    grep -q 'refused the applied mark 1099511627776: this uplink has numbered only up to 1000' "$work/uplink.out" ||
      fail "the uplink did not say it refused the forged mark"
    ;;

  downlink_older_state)
    first_round 3000
    signal downlink TERM
    finish downlink 10
    cp "$state" "$work/older.state"
    on R downlink $downlink
    await downlink 'operator up'
    publish 2 1000
    await_mark 1 2000
    await_settled
    signal downlink TERM
    finish downlink 10
    cp "$work/older.state" "$state"
    mv "$work/downlink.out" "$work/downlink.first.out"
    on R downlink $downlink
    await downlink 'operator up'
    # The uplink hears the old mark and has nothing below 2001: it says so at once.
    await uplink 'GAP: the downlink waits for 1001 but the oldest batch here starts at 2001' 30
    publish 3 1000
    # The downlink sees the station send again from its oldest batch, beyond the mark.
    await downlink 'GAP: records 1001 to 2000 can never come' 60
    on R status "$BRIDGE" status --broker "$broker" --root plant
    finish status 20
    grep -qx 'station 0 downlink up (gap: station 1 records 1001 to 2000 can never come)' "$work/status.out" ||
      fail "status does not show the downlink's gap: $(cat "$work/status.out")"
    grep -qx 'station 1 uplink up (gap: records 1001 to 2000 can never be sent; next [0-9]*, applied 1000, .*)' "$work/status.out" ||
      fail "status does not show the uplink's gap: $(cat "$work/status.out")"
    signal downlink TERM
    finish downlink 10
    on R downlink $downlink --skip 1:2000
    await downlink 'station 1: --skip: records 1001 to 2000 skipped at the operator.s word, never applied'
    await_mark 1 3000
    await uplink 'the gap is closed' 30
    tally
    ;;

  station_twice)
    # A second machine started with the same --station takes the client id: the older uplink
    # is told so by the broker and ends rather than take it back in turn; the newer numbers on
    # above the station's mark.
    first_round 2000
    machine T
    on T uplink2 "$BRIDGE" uplink --station 1 --broker "$broker" --root plant --spool "$work/T/uplink.spool"
    # A broker that sends MQTT 5's "session taken over" (mosquitto 2.0.15 on) has the older
    # one end; an older broker only closes the connection, and the older one then says what
    # that most likely is and stops fighting for the id.
    await uplink 'taken over by another connection|to another connection \(session taken over\)' 30
    await uplink2 'numbering from 1001'
    publish 2 1000 T
    tally
    [ ! -s "$work/uplink2.rc" ] || fail "the newer uplink ended: $(cat "$work/uplink2.out")"
    lost=$(grep -c 'broker connection lost' "$work/uplink.out")
    [ "$lost" -lt 3 ] || fail "the older uplink said 'connection lost' $lost times"
    if grep -q 'session taken over' "$work/uplink.out"; then
      finish uplink 30
      [ "$rc" -eq 3 ] || fail "the older uplink ended with $rc, not 3"
    else
      signal uplink TERM
      finish uplink 10
      [ "$rc" -eq 143 ] || fail "the older uplink ended with $rc on SIGTERM"
    fi
    ;;

  killed_taken|killed_counted)
    start_rt 2000
    on R downlink $downlink
    await downlink 'operator up'
    on S uplink env QORNETALM_BRIDGE_TEST_KILL=${case#killed_} $uplink
    await uplink 'numbering from'
    # Slow, so that the publisher holds the ring through the restart as a station's operators
    # do: a ring that every holder left is gone, with what waited in it.
    on S publish1 "$TOOL" publish --id 1 --count 1000 --rate 100 --wait 20000
    finish uplink 30
    [ "$rc" -eq 137 ] || fail "the uplink ended with $rc, not by the kill in its take"
    mv "$work/uplink.out" "$work/uplink.killed.out"
    on S uplink $uplink
    await uplink 'records the last run took from the ring just before it ended were in .*: kept as numbers 1 to '
    finish publish1 90
    [ "$rc" -eq 0 ] || fail "publish1 ended with $rc"
    rounds+=("1 1000")
    publish 2 1000
    tally
    ;;

  disk_full_uplink)
    small_disk S
    uplink="$BRIDGE uplink --station 1 --broker $broker --root plant --spool $work/S/disk/uplink.spool"
    spool=$(on_disk S uplink.spool)
    first_round 3000
    fill_disk S
    on S publish2 "$TOOL" publish --id 2 --count 1000 --rate 100 --wait 20000
    await uplink 'No space left on device: records [0-9]+ to [0-9]+ stay in .*take and are sent; nothing more is taken'
    # Killed while it holds a take, and started again on the full disk.
    kill_restart uplink S 0 'records the last run took from the ring just before it ended were in' $uplink
    await uplink 'stay in .*take and are sent; nothing more is taken'
    free_disk S
    await uplink 'the spool takes batches again' 30
    finish publish2 90
    [ "$rc" -eq 0 ] || fail "publish2 ended with $rc"
    rounds+=("2 1000")
    publish 3 1000
    tally
    ;;

  disk_full_downlink)
    small_disk R
    downlink="$BRIDGE downlink --broker $broker --root plant --state $work/R/disk/downlink.state"
    state=$(on_disk R downlink.state)
    first_round 3000
    fill_disk R
    # Station 300's slot is past the file's first page.
    machine T
    on T uplink300 "$BRIDGE" uplink --station 300 --broker "$broker" --root plant --spool "$work/T/uplink.spool"
    await uplink300 'numbering from'
    publish 2 1000 T
    await downlink "station 300: cannot take room for station 300's mark in .*No space left on device: its batches are not applied"
    publish 3 1000
    await_mark 1 2000
    free_disk R
    await downlink 'station 300: its mark has room in .* now; applying its batches' 30
    await_mark 300 1000
    tally
    ;;

  host_beside)
    on S localrt "$TOOL" rt --quiet --for 60
    await localrt 'real-time host up'
    on S uplink $uplink
    finish uplink 20
    [ "$rc" -eq 5 ] || fail "the uplink beside a real-time host ended with $rc, not 5"
    grep -q 'a real-time host is already up on this machine' "$work/uplink.out" || fail "the uplink did not say why"
    # A host of another build makes the plain event, without the creator's mark: up all the same.
    signal localrt TERM
    finish localrt 10
    on S holder "$HOLDER"
    await holder 'holding'
    on S uplink $uplink
    finish uplink 20
    [ "$rc" -eq 5 ] || fail "the uplink beside a host of another build ended with $rc, not 5"
    # A host killed leaves its event behind, held by nobody: no host, the uplink starts.
    signal holder KILL
    finish holder 10
    on S localrt "$TOOL" rt --quiet --for 60
    await localrt 'real-time host up'
    signal localrt KILL
    finish localrt 10
    on S uplink $uplink
    await uplink 'real-time host up'
    ;;

  hostile)
    start_rt 1000
    on R downlink $downlink
    await downlink 'operator up'
    # One byte above the largest batch there can be (20 + 65536 * 16).
    head -c $(( 20 + 65536 * 16 + 1 )) /dev/zero > "$work/big.bin"
    pub -t plant/station/5/alarms -f "$work/big.bin"
    await downlink "refused a message of $(( 20 + 65536 * 16 + 1 )) bytes on plant/station/5/alarms"
    # A batch of station 6, first 1, one record, on a topic with a leading zero.
    printf 'QNAB\x01\x01\x06\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00' > "$work/six.bin"
    printf '\x64\x00\x00\x01\x00\xf1\x53\x65\x00\x00\x00\xf1\x53\x65\x00\x00' >> "$work/six.bin"
    pub -t plant/station/06/alarms -f "$work/six.bin"
    await downlink 'refused a message on plant/station/06/alarms'
    # Station 1, never heard from, gets a batch at 2^64-1 first: refused, it must not freeze the station.
    printf 'QNAB\x01\x01\x01\x00\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00\x00\x00' > "$work/last.bin"
    printf '\x64\x00\x00\x01\x00\xf1\x53\x65\x00\x00\x00\xf1\x53\x65\x00\x00' >> "$work/last.bin"
    pub -t plant/station/1/alarms -f "$work/last.bin"
    await downlink 'refused a batch of station 1 from 18446744073709551615: beyond any station.s numbering'
    # An applied mark beyond any numbering, retained before the uplink starts: not numbered on from.
    printf 'QNAB\x01\x03\x01\x00\xfe\xff\xff\xff\xff\xff\xff\xff' > "$work/mark.bin"
    pub -r -t plant/station/1/applied -f "$work/mark.bin"
    on S uplink $uplink
    await uplink 'dropped a message on plant/station/1/applied: a mark beyond any station.s numbering'
    await uplink 'numbering from 1$'
    publish 1 1000
    tally
    # No mark for station 6: its slot is missing or all zeros, which mark calls damaged.
    [ "$(mark "$state" 6)" = damaged ] || fail "station 6 has a mark: $(mark "$state" 6)"
    ;;

  *) fail "unknown case $case" ;;
esac
echo "PASS: $case"

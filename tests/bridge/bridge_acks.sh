#!/usr/bin/env bash
# Acknowledgements between stations: machine R is the real-time host (netalm rt) with a
# downlink bridge (station 0); machines A, B and C are stations 1, 2 and 3, each with its uplink
# bridge as real-time host. Every machine's database starts from the same alarms. What A
# acknowledges with 'netalm ack --broker' is applied at B, C and R once each, and not at A by
# its own bridge; B's uplink killed -9 and started again gets what came meanwhile, and nothing
# a second time.
#   bridge_acks.sh crowded: the broker keeps at most 30 messages for a client away; the
#   downlink away for a while, station 1's uplink waits rather than send its pending batches
#   again and again into the downlink's session, so an acknowledgement made meanwhile is kept
#   there and applied once the downlink is back; 'netalm ack' says where it is not applied yet.
# From the environment: BRIDGE (qornetalm-bridge), TOOL (netalm), MOSQUITTO (the broker).
set -uo pipefail
mode=${1:-plain}

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: simulating machines needs root (mount namespaces with a private /dev/shm)"
  exit 77
fi

[ "$mode" = crowded ] && broker_more="max_queued_messages 30"
. "$(dirname "$0")/machines.sh"

# Every machine's database starts with the same four alarms of area 1.
cp "$(dirname "$0")/acks_seed.txt" "$work/alarms.txt"
export QORCLIENTD_ALARMS=$work/alarms.txt
for m in R A B C; do mkdir -p "$work/$m"; machine $m; done

common="--broker $broker --root plant"
if [ "$mode" = crowded ]; then
  on R rt "$TOOL" rt --quiet --json --expect 3000 --for 150
else
  on R rt "$TOOL" rt --quiet
fi
await rt 'real-time host up'
on R downlink "$BRIDGE" downlink $common --state "$work/R/downlink.state"
await downlink 'acks: taking plant/station/\+/acks'
declare -A station=([A]=1 [B]=2 [C]=3)
stations=(A B C)
[ "$mode" = crowded ] && stations=(A)
for m in "${stations[@]}"; do
  on $m up$m "$BRIDGE" uplink $common --station ${station[$m]} --spool "$work/$m/uplink.spool"
  await up$m 'acks: taking'
done

# ack N TAG...: acknowledgement round N at A, each TAG of type 1 that occurred at 1700000000 + TAG - 100.
ack() {
  local round=$1 args=() t
  shift
  for t in "$@"; do args+=("$t:1:$((1700000000 + t - 100))"); done
  on A ack$round "$TOOL" ack "${args[@]}" $common --station 1 --spool "$work/A/acks.spool" --wait 10000
  finish ack$round 30
  [ "$rc" -eq 0 ] || fail "netalm ack --broker (round $round) ended with $rc"
  grep -q 'the broker confirmed every acknowledgement' "$work/ack$round.out" || fail "round $round not confirmed"
}

if [ "$mode" = crowded ]; then
  state=$work/R/downlink.state
  # publish P N: N alarms of publisher P through A's uplink, to the end.
  publish() {
    on A publish$1 "$TOOL" publish --id "$1" --count "$2" --rate 4000 --wait 20000
    finish publish$1 90
    [ "$rc" -eq 0 ] || fail "publish$1 ended with $rc"
  }
  await_mark() {
    for _ in $(seq 600); do [ "$(mark "$state" 1 2>/dev/null)" = "$1" ] && return 0; sleep 0.1; done
    fail "the downlink's mark for station 1 is $(mark "$state" 1), not $1, after 60 s"
  }
  publish 1 1000
  await_mark 1000
  signal downlink TERM
  finish downlink 10
  mv "$work/downlink.out" "$work/downlink.first.out"
  await upA 'no downlink is up'
  publish 2 1000
  # Made well into the outage: by then the pending batches, sent again on every stall, would
  # have filled what the broker keeps for the downlink.
  sleep 11
  on A ack1 "$TOOL" ack 100:1:1700000000 $common --station 1 --spool "$work/A/acks.spool" --wait 5000
  finish ack1 30
  [ "$rc" -eq 0 ] || fail "netalm ack --broker ended with $rc"
  grep -q 'the broker confirmed every acknowledgement' "$work/ack1.out" || fail "not confirmed by the broker"
  grep -q 'NOT YET APPLIED up to 1 at downlink 0 (down, none applied)' "$work/ack1.out" ||
    fail "netalm ack did not say that the downlink has not applied it: $(cat "$work/ack1.out")"
  sleep 4
  on R downlink "$BRIDGE" downlink $common --state "$state"
  await downlink 'acks: station 1: 1 applied, 0 already applied, mark 1' 30
  acked R 100 yes
  await_mark 2000
  on A ack2 "$TOOL" ack 101:1:1700000001 $common --station 1 --spool "$work/A/acks.spool" --wait 10000
  finish ack2 30
  grep -q 'applied at every bridge the broker knows: downlink 0' "$work/ack2.out" ||
    fail "netalm ack did not say the downlink applied it: $(cat "$work/ack2.out")"
  publish 3 1000
  finish rt 90
  json=$(grep '"command":"rt"' "$work/rt.out")
  echo "rt: $json"
  for p in 1 2 3; do
    grep -q "\"$p\":{\"alarms\":1000,\"missing\":0,\"out_of_order\":0}" <<< "$json" ||
      fail "round $p lost, repeated or out of order: $json"
  done
  signal downlink TERM
  finish downlink 10
  signal upA TERM
  finish upA 10
  skipped=$(sed -n 's/.* records applied, \([0-9]*\) skipped as already applied.*/\1/p' "$work/downlink.out")
  dropped=$(grep -c 'Outgoing messages are being dropped' "$work/broker.log")
  echo "downlink after the outage: ${skipped:-?} records skipped as already applied; broker: $dropped times 'Outgoing messages are being dropped'"
  grep 'uplink: ended' "$work/upA.out"
  # Sent again once, as the downlink came up: at most what was pending then.
  [ "${skipped:-99999}" -le 1000 ] || fail "the downlink got ${skipped:-?} records again"
  echo "PASS: acknowledgements through a crowded broker"
  exit 0
fi

ack 1 100 101
await upB 'acks: station 1: 2 applied, 0 already applied, mark 2'
await upC 'acks: station 1: 2 applied, 0 already applied, mark 2'
await downlink 'acks: station 1: 2 applied, 0 already applied, mark 2'
for m in B C R; do acked $m 100 yes; acked $m 101 yes; acked $m 102 no; done
for t in 100 101 102; do acked A $t no; done  # A's own are not applied by its bridge

# B's uplink dies; A acknowledges more meanwhile; B's comes back and gets only those.
signal upB KILL
finish upB
[ "$rc" -eq 137 ] || fail "B's uplink ended with $rc, not by the kill"
mv "$work/upB.out" "$work/upB.killed.out"
ack 2 102 103
await upC 'acks: station 1: 2 applied, 0 already applied, mark 4'
await downlink 'acks: station 1: 2 applied, 0 already applied, mark 4'
on B upB "$BRIDGE" uplink $common --station 2 --spool "$work/B/uplink.spool"
await upB 'acks: station 1: 2 applied, 0 already applied, mark 4'
for m in B C R; do acked $m 102 yes; acked $m 103 yes; done
for t in 100 101 102 103; do acked A $t no; done

# A batch written here byte by byte, numbered 7 while 5 is due (as if a broker had dropped two):
# applied, and the gap said. Header: QNAB, version 1, kind 2, station 1, first 7, count 1; the
# record: tag 100 type 1 (0x01000064), occurred 1700000000 (0x6553F100) with 0 ms.
printf 'QNAB\x01\x02\x01\x00\x07\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00' > "$work/gap.bin"
printf '\x64\x00\x00\x01\x00\xf1\x53\x65\x00\x00' >> "$work/gap.bin"
mosquitto_pub -h 127.0.0.1 -p "$port" -t plant/station/1/acks -q 1 -f "$work/gap.bin" || fail "mosquitto_pub failed"
for p in upB upC downlink; do
  await $p 'acks: station 1: 1 applied, 0 already applied, mark 7'
  grep -q 'station 1: acknowledgements 5 to 6 never arrived' "$work/$p.out" || fail "$p did not say what never came"
done
grep -q 'never arrived' "$work/upB.killed.out" && fail "B said a gap before there was one"

# Each bridge ends with its counts: every acknowledgement applied once, A's left alone by A.
for p in upA upB upC downlink; do signal $p TERM; finish $p 10; done
summary() { grep -q "$2: $3 acknowledgements applied, $4 skipped as already applied, $5 of this station's own left alone" "$work/$1.out" || fail "$1's summary: $(grep acknowledgements "$work/$1.out")"; }
summary upA uplink 0 0 5
summary upB uplink 3 0 0
summary upC uplink 5 0 0
summary downlink downlink 5 0 0
# Station 1's slot in each receiver's mark file; A's file ends before it (16-byte header, slot 0).
for file in "$work/B/qornetalm-acks-2.state" "$work/C/qornetalm-acks-3.state" "$work/R/qornetalm-acks-0.state"; do
  [ "$(mark "$file" 1)" = 7 ] || fail "${file#"$work"/}: station 1's mark is $(mark "$file" 1), not 7"
done
[ "$(stat -c %s "$work/A/qornetalm-acks-1.state")" -le 32 ] || fail "A marked its own: $(mark "$work/A/qornetalm-acks-1.state" 1)"
signal rt INT
echo "PASS: acknowledgements"

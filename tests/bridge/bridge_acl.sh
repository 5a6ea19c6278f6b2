#!/usr/bin/env bash
# The broker recipe (tools/bridge/broker: its mosquitto.conf with only paths, address and port
# put in, its certificate script, a password file, 'qornetalm-bridge acl'), and what a login
# that may publish can do with and without the ACL. Machines on one box (mount namespaces with
# a /dev/shm each) and the recipe's broker, TLS and passwords always.
#   bridge_acl.sh open | closed | flow
# open and closed play the same forgeries, without the acl_file line and with it: station 2's
# login puts 5000 records into station 1's numbering at the mark + 1, station 1's login sends
# station 2 a batch at 2^64-1 and one far ahead twice, and an acknowledgement of a station that
# does not exist; a table of other logins' publishes to topics not theirs. open shows the
# faults only the broker can stop (and that the bridges refuse what they can check alone);
# closed shows the broker refusing each, nothing fake in the ring and no real alarm lost.
# flow: three stations, the downlink and an operator host's acknowledgements through the
# recipe's broker: every alarm arrives and every acknowledgement is applied, so the ACL lets
# all real traffic through.
# From the environment: BRIDGE (qornetalm-bridge), TOOL (netalm), MOSQUITTO (the broker).
set -uo pipefail

mode=${1:?mode}
recipe_dir=$(cd "$(dirname "$0")/../../tools/bridge/broker" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: simulating machines needs root (mount namespaces with a private /dev/shm)"
  exit 77
fi
command -v openssl > /dev/null || { echo "SKIP: no openssl to make the certificates with"; exit 77; }
id mosquitto > /dev/null 2>&1 || { echo "SKIP: no user mosquitto for the recipe's broker to become"; exit 77; }

. "$(dirname "$0")/machines.sh"

# The recipe's files, where the broker (become the user mosquitto) can read them.
etc=$work/etc
chmod 755 "$work"
mkdir -p "$etc" "$work/store" "$work/pw"
chown mosquitto "$work/store"
sh "$recipe_dir/make-broker-cert.sh" "$etc" 127.0.0.1 > "$work/cert.log" 2>&1 || fail "make-broker-cert.sh failed"
"$BRIDGE" acl --stations 3 --root plant > "$etc/acl" || fail "qornetalm-bridge acl failed"
logins=(downlink status station-1 station-2 station-3 ackpump-1 ackpump-2 ackpump-3)
for l in "${logins[@]}"; do
  printf '%s\n' "$l-$RANDOM$RANDOM" > "$work/pw/$l"
  mosquitto_passwd -b $([ -f "$etc/passwd" ] || echo -c) "$etc/passwd" "$l" "$(cat "$work/pw/$l")" ||
    fail "mosquitto_passwd failed"
done
chgrp mosquitto "$etc/passwd" "$etc/acl" && chmod 640 "$etc/passwd" "$etc/acl" || fail "cannot give the broker its files"
sed -e "s#/etc/mosquitto/qornetalm/#$etc/#" -e "s#/var/lib/mosquitto/#$work/store/#" \
  -e "s#^listener 8883 192.0.2.10\$#listener $port 127.0.0.1#" "$recipe_dir/mosquitto.conf" > "$work/recipe.conf"
grep -q "^listener $port 127.0.0.1$" "$work/recipe.conf" && ! grep -v '^#' "$work/recipe.conf" |
  grep -q '/etc/mosquitto/\|/var/lib/mosquitto/\|192\.0\.2\.10' || fail "the recipe's paths, address or port were not all put in"
[ "$mode" = open ] && sed -i '/^acl_file /d' "$work/recipe.conf"
broker_conf=$work/recipe.conf
restart_broker
tls=(--cafile "$etc/ca.crt")
login() { echo "--username $1 --password-file $work/pw/$1"; }
common="--broker $broker --root plant ${tls[*]}"

# pub LOGIN TOPIC FILE: a QoS 1 publish as MQTT 5, whose acknowledgement says a refusal; what
# mosquitto_pub said in $said.
pub() {
  said=$(mosquitto_pub -h 127.0.0.1 -p "$port" "${tls[@]}" -u "$1" -P "$(cat "$work/pw/$1")" -V 5 -q 1 -t "$2" \
    -f "$3" 2>&1) || fail "mosquitto_pub as $1 on $2 failed: $said"
}
# forge LOGIN TOPIC FILE: refused by the broker with the ACL, taken without it.
forge() {
  pub "$@"
  case $mode in
    closed) [[ $said == *"Not authorized"* ]] || fail "the broker let $1 publish on $2: '$said'" ;;
    *) [ -z "$said" ] || fail "the broker refused $1 on $2 without the ACL: '$said'" ;;
  esac
}
# le BYTES VALUE: VALUE little-endian in BYTES bytes, as printf escapes (-1: all bits).
le() { local i; for ((i = 0; i < $1; i++)); do printf '\\x%02x' $((($2 >> (8 * i)) & 255)); done; }
# batch FILE KIND STATION FIRST COUNT: a header, then COUNT copies of one record of the kind
# (alarm 100 of type 1 at 1700000000, not numbered as netalm publish numbers its alarms).
batch() {
  local record='\x64\x00\x00\x01\x00\xf1\x53\x65\x00\x00' n=1
  [ "$2" -eq 1 ] && record+='\x00\x00\x00\x00\x00\x00'
  printf "QNAB\\x01$(le 1 "$2")$(le 2 "$3")$(le 8 "$4")$(le 4 "$5")" > "$1"
  printf "$record" > "$1.one"
  while [ $n -lt "$5" ]; do cat "$1.one" "$1.one" > "$1.two" && mv "$1.two" "$1.one"; n=$((n * 2)); done
  head -c $(($5 * $(stat -c %s "$1.one") / n)) "$1.one" >> "$1"
}
# await_mark STATION N: until the downlink has applied station's records up to N.
await_mark() {
  for _ in $(seq 600); do [ "$(mark "$work/R/downlink.state" "$1" 2>/dev/null)" = "$2" ] && return 0; sleep 0.1; done
  fail "the downlink's mark for station $1 is $(mark "$work/R/downlink.state" "$1"), not $2, after 60 s"
}
# publish MACHINE P N: N alarms as publisher P through that machine's uplink, to the end.
publish() {
  on "$1" publish$2 "$TOOL" publish --id "$2" --count "$3" --rate 4000 --wait 20000
  finish publish$2 90
  [ "$rc" -eq 0 ] || fail "publish$2 ended with $rc"
}
# ack MACHINE STATION TAG...: an operator host of STATION acknowledges each TAG through its pump.
ack() {
  local m=$1 s=$2 args=() t
  shift 2
  for t in "$@"; do args+=("$t:1:$((1700000000 + t - 100))"); done
  on $m ack$m "$TOOL" ack "${args[@]}" $common $(login ackpump-$s) --station $s --spool "$work/$m/acks.spool" \
    --wait 10000
  finish ack$m 30
  [ "$rc" -eq 0 ] || fail "netalm ack --broker at $m ended with $rc"
}
# rt_json: what rt said at its end.
rt_json() { finish rt 30; grep '"command":"rt"' "$work/rt.out"; }

printf '1 %s 1 %s\n' 100 1700000000 101 1700000001 102 1700000002 > "$work/alarms.txt"
export QORCLIENTD_ALARMS=$work/alarms.txt

case $mode in
open | closed)
  machine S
  machine R
  on R rt "$TOOL" rt --quiet --json --for 100
  await rt 'real-time host up'
  on R downlink "$BRIDGE" downlink $common $(login downlink) --state "$work/R/downlink.state"
  await downlink 'acks: taking'
  on S uplink "$BRIDGE" uplink --station 1 $common $(login station-1) --spool "$work/S/uplink.spool"
  await uplink 'numbering from 1$'
  publish S 1 1000
  await_mark 1 1000

  # Station 2's login, 5000 records at station 1's mark + 1; then 3000 real ones, 1001 to 4000.
  batch "$work/forged.bin" 1 1 1001 5000
  forge station-2 plant/station/1/alarms "$work/forged.bin"
  [ "$mode" = open ] && await_mark 1 6000
  publish S 2 3000
  if [ "$mode" = open ]; then
    # The uplink hears a mark beyond what it numbered and refuses it; its real ones stay unapplied.
    await uplink 'refused the applied mark 6000: this uplink has numbered only up to'
    await uplink 'sending [0-9]+ batches again from 1001 \(applied: 1000\)'
  else
    await_mark 1 4000
  fi

  # Station 2, never heard from: a batch at 2^64-1, which the downlink refuses by itself, and a
  # batch far ahead twice, which only the broker can stop: the downlink takes it for a station
  # sending again from its oldest and says a gap that is not there.
  batch "$work/last.bin" 1 2 -1 1
  forge station-1 plant/station/2/alarms "$work/last.bin"
  batch "$work/ahead.bin" 1 2 1000000 1
  forge station-1 plant/station/2/alarms "$work/ahead.bin"
  forge station-1 plant/station/2/alarms "$work/ahead.bin"
  if [ "$mode" = open ]; then
    await downlink 'refused a batch of station 2 from 18446744073709551615: beyond any station.s numbering'
    await downlink 'station 2: GAP: records 1 to 999999 can never come'
  fi

  # An acknowledgement of station 99, which does not exist, for alarm 100; a real one, station
  # 1's operator host acknowledging 101, passes either way.
  batch "$work/ack99.bin" 2 99 1 1
  forge station-1 plant/station/99/acks "$work/ack99.bin"
  ack S 1 101
  await downlink 'acks: station 1: 1 applied, 0 already applied, mark 1'
  acked R 101 yes
  if [ "$mode" = open ]; then
    await downlink 'acks: station 99: 1 applied'
    acked R 100 yes
  else
    acked R 100 no
  fi

  # Each login on topics of another role or station: LOGIN TOPIC.
  batch "$work/six.bin" 1 6 1 1
  for forgery in "station-2 plant/station/1/applied" "station-2 plant/bridge/up/1/status" \
    "station-1 plant/station/1/acks" "station-1 plant/station/06/alarms" "station-1 plant/bridge/down/0/status" \
    "downlink plant/station/1/alarms" "ackpump-1 plant/station/2/acks" "ackpump-1 plant/station/1/alarms" \
    "status plant/station/1/applied" "status plant/station/3/alarms"; do
    read -r who topic <<< "$forgery"
    forge "$who" "$topic" "$work/six.bin"
  done
  [ "$mode" = open ] && await downlink 'refused a message on plant/station/06/alarms'
  # The largest batch there is passes the broker's size limit (and, far ahead, applies nothing);
  # one byte more does not reach the downlink, with or without the ACL.
  batch "$work/max.bin" 1 1 10000000 65536
  head -c $(( $(stat -c %s "$work/max.bin") + 1 )) /dev/zero > "$work/over.bin"
  [ "$(stat -c %s "$work/over.bin")" -eq 1048597 ] || fail "the largest batch is not 1048596 bytes"
  # As MQTT 3.1.1, which is not told the broker's limit and so sends it.
  said=$(mosquitto_pub -h 127.0.0.1 -p "$port" "${tls[@]}" -u station-1 -P "$(cat "$work/pw/station-1")" -q 1 \
    -t plant/station/1/alarms -f "$work/over.bin" 2>&1) || fail "mosquitto_pub of the oversized batch failed: $said"
  pub station-1 plant/station/1/alarms "$work/max.bin"
  [ -z "$said" ] || fail "the broker refused the largest batch: '$said'"
  await downlink 'station 1: a batch from 10000000 came while [0-9]+ is due'
  grep -q 'refused a message of' "$work/downlink.out" && fail "an oversized message reached the downlink"

  signal rt INT
  json=$(rt_json)
  real=$(sed -n 's/.*"1":{"alarms":\([0-9]*\),"missing":0,"out_of_order":0}.*/\1/p' <<< "$json")
  second=$(sed -n 's/.*"2":{"alarms":\([0-9]*\),"missing":0,"out_of_order":0}.*/\1/p' <<< "$json")
  fake=$(sed -n 's/.*"unstamped":\([0-9]*\).*/\1/p' <<< "$json")
  echo "figures: fake records in the real ring $fake; real alarms sent 1000 + 3000, arrived ${real:-0} + ${second:-0}"
  if [ "$mode" = open ]; then
    [ "$fake" = 5000 ] && [ "$real" = 1000 ] && [ -z "$second" ] ||
      fail "without the ACL the forgery did not land as expected (rt: $json)"
    [ "$(mark "$work/R/downlink.state" 2)" = damaged ] || fail "station 2 has a mark: $(mark "$work/R/downlink.state" 2)"
  else
    [ "$fake" = 0 ] && [ "$real" = 1000 ] && [ "$second" = 3000 ] || fail "fake records arrived or real ones were lost (rt: $json)"
    grep -q 'station 2\|station 99\|station 6\|GAP' "$work/downlink.out" && fail "a forgery reached the downlink"
  fi
  ;;

flow)
  for m in R S1 S2 S3; do machine $m; done
  count=20000
  on R rt "$TOOL" rt --quiet --json --expect $((3 * count)) --for 100
  await rt 'real-time host up'
  on R downlink "$BRIDGE" downlink $common $(login downlink) --state "$work/R/downlink.state"
  await downlink 'acks: taking'
  for s in 1 2 3; do
    on S$s uplink$s "$BRIDGE" uplink --station $s $common $(login station-$s) --spool "$work/S$s/uplink.spool"
    await uplink$s 'numbering from 1$'
    await uplink$s 'acks: taking'
  done
  # The acknowledgements first: the real-time host ends once every alarm is in, and R's area
  # list needs it up.
  ack S1 1 100 101
  for p in uplink2 uplink3 downlink; do await $p 'acks: station 1: 2 applied, 0 already applied, mark 2'; done
  for m in S2 S3 R; do acked $m 100 yes; acked $m 101 yes; acked $m 102 no; done
  for s in 1 2 3; do on S$s publish$s "$TOOL" publish --id $s --count $count --rate 4000 --wait 20000; done
  for s in 1 2 3; do
    finish publish$s 90
    [ "$rc" -eq 0 ] || fail "publish$s ended with $rc"
  done
  json=$(rt_json)
  echo "rt: $json"
  [[ $json == *'"alarms":60000,'*'"missing":0,"out_of_order":0,"unstamped":0,"order_ok":true'* ]] ||
    fail "not every alarm arrived once and in order"
  for s in 1 2 3; do
    [[ $json == *"\"$s\":{\"alarms\":$count,\"missing\":0,\"out_of_order\":0}"* ]] || fail "station $s's alarms are not whole"
    await_mark $s $count
  done
  # The uplinks hear the marks: their spools let go of everything.
  for s in 1 2 3; do
    for _ in $(seq 100); do [ "$(stat -c %s "$work/S$s/uplink.spool")" -eq 52 ] && break; sleep 0.1; done
    [ "$(stat -c %s "$work/S$s/uplink.spool")" -eq 52 ] || fail "station $s's spool still holds batches"
  done
  "$BRIDGE" status $common $(login status) > "$work/status.out" 2>&1 || fail "status failed: $(cat "$work/status.out")"
  # The presence alone: the uplinks' lag in their brackets is left out.
  [ "$(sed -E 's/ \(next [^)]*\)$//' "$work/status.out")" = $'station 0 downlink up\nstation 1 uplink up\nstation 2 uplink up\nstation 3 uplink up' ] ||
    fail "status lists: $(cat "$work/status.out")"
  grep -q 'does an ACL forbid' "$work"/uplink*.out && fail "an uplink's probe did not come back"
  ;;

*) fail "unknown mode $mode" ;;
esac
echo "PASS: $mode"

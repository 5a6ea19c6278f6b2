#!/usr/bin/env bash
# Windows and Linux machines on one box, joined by a Linux broker over TLS with passwords:
#   winbridge.sh win_uplink     a Windows station (netalm.exe publish, qornetalm-bridge.exe uplink,
#                               under wine) to a Linux downlink feeding a Linux real-time host
#   winbridge.sh win_downlink   a Linux station to a Windows downlink feeding a 32-bit real-time
#                               host (netalm.exe rt), both under wine
#   winbridge.sh stations       a Windows real-time host R with a Windows downlink, a station S1
#                               of this tree's programs, S2 of the peer's (the 32-bit programs
#                               beside a 64-bit tree) and a Linux station S3; mid-run S1's uplink
#                               is killed -9 and started again, the broker is restarted, and the
#                               downlink is killed -9 and started again
#   winbridge.sh acks           acknowledgements made at a Windows station W ('netalm.exe ack
#                               --broker') reach a Linux station L's database and the Windows
#                               real-time host R's, not W's own; those made at L reach R's and
#                               W's, W's uplink killed -9 meanwhile getting them once back
# Every alarm must arrive once and in order, every spool must let go of its batches and the
# downlink's marks must reach the last numbers. Needs root (namespaces); skips (77) without.
# From the environment: BRIDGE, TOOL (the Linux programs), WIN_BRIDGE, WIN_TOOL (this tree's
# qornetalm-bridge.exe and netalm.exe), WINE_LOADER (their loader), PEER_BRIDGE, PEER_TOOL,
# PEER_LOADER, PEER_BITS (the peer tree's, or this tree's again), RT_TOOL, RT_LOADER, RT_BITS
# (netalm.exe for the Windows real-time host), WINEARCH, WINE_TEMPLATE (this tree's template
# prefix, see wineprefix.sh), MOSQUITTO, MOSQUITTO_PASSWD, OPENSSL, TARGET (for the summary).
set -uo pipefail
script_args=("$@")  # wineprefix.sh and tests/bridge/machines.sh run this again with them
mode=${1:-}
case $mode in win_uplink | win_downlink | stations | acks) ;; *) echo "FAIL: win_uplink, win_downlink, stations or acks, not '$mode'"; exit 2 ;; esac

here=$(dirname "$0")
. "$here/start.sh"

# A CA of the test's own, the broker's certificate for 127.0.0.1, and a login per side.
ssl() { "$OPENSSL" "$@" >>"$work/openssl.log" 2>&1 || fail "openssl $*"; }
ssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=QorNetAlm test CA" \
  -keyout "$work/ca.key" -out "$work/ca.crt"
ssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=QorNetAlm test broker" \
  -keyout "$work/server.key" -out "$work/server.csr"
printf 'subjectAltName=IP:127.0.0.1\n' > "$work/server.ext"
ssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/server.ext" -out "$work/server.crt"
"$MOSQUITTO_PASSWD" -c -b "$work/passwords" station 'station horse' >>"$work/broker.log" 2>&1 || fail "mosquitto_passwd"
"$MOSQUITTO_PASSWD" -b "$work/passwords" operator 'operator horse' >>"$work/broker.log" 2>&1 || fail "mosquitto_passwd"
echo 'station horse' > "$work/station.password"
echo 'operator horse' > "$work/operator.password"
tls_port=$((port == 8883 ? 8884 : 8883))
broker_access="allow_anonymous false
password_file $work/passwords"
broker_more="listener $tls_port 127.0.0.1
cafile $work/ca.crt
certfile $work/server.crt
keyfile $work/server.key"
restart_broker
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null && break; sleep 0.1; done
tls="--broker 127.0.0.1:$tls_port --cafile $work/ca.crt --root plant"
as_station="$tls --username station --password-file $work/station.password"
as_operator="$tls --username operator --password-file $work/operator.password"

win_bridge="$WINE_LOADER $WIN_BRIDGE" win_tool="$WINE_LOADER $WIN_TOOL"
peer_bridge="$PEER_LOADER $PEER_BRIDGE" peer_tool="$PEER_LOADER $PEER_TOOL" rt_tool="$RT_LOADER $RT_TOOL"

# check_rt STATION...: rt's summary says that each STATION's $count alarms came once and in order,
# and nothing else came. Then figures STATION: its alarms, lost and out-of-order counts.
check_rt() {
  local s
  tr -d '\r' < "$work/rt.out" | grep '"command":"rt"' > "$work/rt.json" || fail "rt gave no summary"
  grep -q "\"all_expected\":true" "$work/rt.json" || fail "not every alarm arrived, or more came: $(cat "$work/rt.json")"
  for s; do
    grep -q "\"$s\":{\"alarms\":$count,\"missing\":0,\"out_of_order\":0}" "$work/rt.json" ||
      fail "station $s's alarms lost, repeated or out of order: $(cat "$work/rt.json")"
  done
}
figures() {
  sed -n "s/.*\"$1\":{\"alarms\":\([0-9]*\),\"missing\":\([0-9]*\),\"out_of_order\":\([0-9]*\)}.*/\1 alarms, \2 lost, \3 duplicated or reordered/p" \
    "$work/rt.json"
}
# settled STATION MACHINE: the station's spool lets go of its batches once the downlink's flushed
# mark reaches it, and the downlink's mark is the station's last number.
settled() {
  local spool=$work/$2/uplink.spool state=$work/$host_machine/downlink.state
  for _ in $(seq 300); do [ "$(stat -c %s "$spool")" -eq 52 ] && break; sleep 0.1; done
  [ "$(stat -c %s "$spool")" -eq 52 ] || fail "station $1's spool still holds batches ($(stat -c %s "$spool") bytes)"
  for _ in $(seq 300); do [ "$(mark "$state" "$1")" = $count ] && break; sleep 0.1; done
  [ "$(mark "$state" "$1")" = $count ] || fail "the downlink's mark for station $1 is $(mark "$state" "$1"), not $count"
}
# A wine program takes longer to come up again than a Linux one.
restart_wait=120
case $mode in
  win_uplink | win_downlink)
    count=20000 rate=4000 station=5
    if [ $mode = win_uplink ]; then
      wine_machine W
      machine L
      station_machine=W host_machine=L
      on L rt "$TOOL" rt --quiet --json --expect $count --for 300
      await rt 'real-time host up'
      on L downlink "$BRIDGE" downlink $as_operator --state "$work/L/downlink.state"
      await downlink 'operator up' 60
      on W uplink $win_bridge uplink --station $station $as_station --spool "$work/W/uplink.spool"
      await uplink 'real-time host up' 120
      on W publish $win_tool publish --id $station --count $count --rate $rate --wait 60000
      station_side="$TARGET station (uplink under wine)" host_side="linux downlink and real-time host"
    else
      machine L
      wine_machine W
      station_machine=L host_machine=W
      on W rt $rt_tool rt --quiet --json --expect $count --for 300
      await rt 'real-time host up' 120
      on W downlink $win_bridge downlink $as_operator --state "$work/W/downlink.state"
      await downlink 'operator up' 120
      on L uplink "$BRIDGE" uplink --station $station $as_station --spool "$work/L/uplink.spool"
      await uplink 'real-time host up' 60
      on L publish "$TOOL" publish --id $station --count $count --rate $rate --wait 60000
      station_side="linux station" host_side="$TARGET downlink and $RT_BITS-bit real-time host (under wine)"
    fi
    finish publish 240
    [ "$rc" -eq 0 ] || fail "publish ended with $rc"
    finish rt 240
    [ "$rc" -eq 0 ] || fail "rt ended with $rc"
    check_rt $station
    settled $station $station_machine
    # The programs under wine get no signal of their own: they are killed; the Linux ones are asked.
    if [ $mode = win_uplink ]; then
      signal downlink INT
      finish downlink 20
      [ "$rc" -eq 130 ] || fail "downlink ended with $rc on SIGINT"
    else
      signal uplink TERM
      finish uplink 20
      [ "$rc" -eq 143 ] || fail "uplink ended with $rc on SIGTERM"
      grep -q '0 batches left in the spool' "$work/uplink.out" || fail "the uplink ended with batches in its spool"
    fi
    echo "table: $station_side -> $host_side: $(figures $station), no acknowledgements (${SECONDS} s)"
    ;;

  stations)
    # About 16 s of publishing, so that the three faults land mid-run even on a loaded machine.
    count=40000 rate=2500 host_machine=R
    wine_machine R
    wine_machine S1
    wine_machine S2
    machine S3
    uplink_of=([1]="$win_bridge" [2]="$peer_bridge" [3]="$BRIDGE")
    publisher_of=([1]="$win_tool" [2]="$peer_tool" [3]="$TOOL")
    name_of=([1]="$TARGET" [2]="win$PEER_BITS" [3]=linux)
    uplink() { echo "${uplink_of[$1]} uplink --station $1 $as_station --spool $work/S$1/uplink.spool"; }
    downlink="$win_bridge downlink $as_operator --state $work/R/downlink.state"
    on R rt $rt_tool rt --quiet --json --expect $((3 * count)) --for 300
    await rt 'real-time host up' 120
    on R downlink $downlink
    await downlink 'operator up' 120
    for s in 1 2 3; do on S$s uplink$s $(uplink $s); done
    for s in 1 2 3; do await uplink$s 'real-time host up' 120; done
    for s in 1 2 3; do
      on S$s publish$s ${publisher_of[$s]} publish --id $s --count $count --rate $rate --wait 60000
    done
    await rt 'received so far' 60
    echo "at ${SECONDS} s: S1's uplink killed -9"
    kill_restart uplink1 S1 0.5 'real-time host up' $(uplink 1)
    echo "at ${SECONDS} s: the broker restarted"
    restart_broker
    echo "at ${SECONDS} s: R's downlink killed -9"
    kill_restart downlink R 0.5 'operator up' $downlink
    echo "at ${SECONDS} s: faults done"
    for s in 1 2 3; do [ -s "$work/publish$s.rc" ] && fail "station $s had published everything before the last fault"; done
    # Until every station has published: a bridge that ends meanwhile fails the run at once.
    for _ in $(seq 2400); do
      for p in uplink1 uplink2 uplink3 downlink; do [ -s "$work/$p.rc" ] && fail "$p ended with $(cat "$work/$p.rc")"; done
      [ -s "$work/publish1.rc" ] && [ -s "$work/publish2.rc" ] && [ -s "$work/publish3.rc" ] && break
      sleep 0.1
    done
    for s in 1 2 3; do
      finish publish$s 1
      [ "$rc" -eq 0 ] || fail "publish$s ended with $rc"
    done
    finish rt 240
    [ "$rc" -eq 0 ] || fail "rt ended with $rc"
    check_rt 1 2 3
    for s in 1 2 3; do settled $s S$s; done
    signal uplink3 TERM
    finish uplink3 20
    [ "$rc" -eq 143 ] || fail "uplink3 ended with $rc on SIGTERM"
    grep -q '0 batches left in the spool' "$work/uplink3.out" || fail "S3's uplink ended with batches in its spool"
    for s in 1 2 3; do
      echo "table: ${name_of[$s]} station $s -> $TARGET downlink and $RT_BITS-bit real-time host (under wine)," \
        "S1's uplink and the downlink killed -9, the broker restarted: $(figures $s)"
    done
    echo "figures: ${SECONDS} s in all"
    ;;

  acks)
    host_machine=R
    cp "$here/../bridge/acks_seed.txt" "$work/alarms.txt"
    export QORCLIENTD_ALARMS=$work/alarms.txt
    wine_machine W
    machine L
    wine_machine R
    on R rt $rt_tool rt --quiet
    await rt 'real-time host up' 120
    on R downlink $win_bridge downlink $as_operator --state "$work/R/downlink.state"
    await downlink 'acks: taking plant/station/\+/acks' 120
    upW="$win_bridge uplink --station 1 $as_station --spool $work/W/uplink.spool"
    on W upW $upW
    on L upL "$BRIDGE" uplink --station 2 $as_station --spool "$work/L/uplink.spool"
    await upW 'acks: taking' 120
    await upL 'acks: taking' 60
    # ack ROUND MACHINE STATION TOOL TAG...: acknowledgements of each TAG of type 1 (occurred at
    # 1700000000 + TAG - 100) made there; the broker must confirm them and every bridge that is up
    # apply them.
    ack() {
      local round=$1 m=$2 s=$3 tool=$4 args=() t
      shift 4
      for t in "$@"; do args+=("$t:1:$((1700000000 + t - 100))"); done
      on $m ack$round $tool ack "${args[@]}" $as_operator --station $s --spool "$work/$m/acks.spool" --wait 30000
      finish ack$round 90
      tr -d '\r' < "$work/ack$round.out" > "$work/ack$round.txt"
      [ "$rc" -eq 0 ] || fail "netalm ack --broker (round $round, at $m) ended with $rc"
      grep -q 'the broker confirmed every acknowledgement' "$work/ack$round.txt" || fail "round $round not confirmed"
    }
    ack 1 W 1 "$win_tool" 100 101
    grep -q 'applied at every bridge the broker knows: .*downlink 0' "$work/ack1.txt" &&
      grep -q 'applied at every bridge the broker knows: .*uplink 2' "$work/ack1.txt" ||
      fail "netalm.exe ack did not see the downlink and L's uplink apply them: $(cat "$work/ack1.txt")"
    await upL 'acks: station 1: 2 applied, 0 already applied, mark 2'
    await downlink 'acks: station 1: 2 applied, 0 already applied, mark 2'
    for m in L R; do
      area=()
      [ $m = R ] && area=("$win_tool")
      acked $m 100 yes "${area[@]}"
      acked $m 101 yes "${area[@]}"
      acked $m 102 no "${area[@]}"
    done
    for t in 100 101; do acked W $t no "$win_tool"; done  # W's own are not applied by its bridge

    # W's uplink dies; L acknowledges meanwhile; W's comes back and applies those, once.
    signal upW KILL
    finish upW 30
    mv "$work/upW.out" "$work/upW.killed.out"
    ack 2 L 2 "$TOOL" 102 103
    grep -q 'NOT YET APPLIED up to 2 at uplink 1 (down' "$work/ack2.txt" ||
      fail "netalm ack did not say that W's uplink has not applied them: $(cat "$work/ack2.txt")"
    await downlink 'acks: station 2: 2 applied, 0 already applied, mark 2'
    on W upW $upW
    await upW 'acks: station 2: 2 applied, 0 already applied, mark 2' 120
    grep -q 'acks: station 2' "$work/upW.killed.out" && fail "W's uplink applied station 2's before they were made"
    for t in 102 103; do acked W $t yes "$win_tool"; acked R $t yes "$win_tool"; acked L $t no; done
    for t in 100 101; do acked W $t no "$win_tool"; done

    # applied NAME: the acknowledgements NAME's bridge applied, over its runs.
    applied() {
      cat "$work/$1".*out 2>/dev/null | tr -d '\r' | sed -n 's/.*acks: station [0-9]*: \([0-9]*\) applied.*/\1/p' |
        awk '{ n += $1 } END { print n + 0 }'
    }
    echo "table: acknowledgements: $TARGET station 1 (netalm.exe ack --broker) -> linux station 2:" \
      "$(applied upL) applied; -> $TARGET downlink beside the $RT_BITS-bit real-time host: $(applied downlink) applied" \
      "(both stations'); linux station 2 -> $TARGET station 1, its uplink killed -9 meanwhile: $(applied upW) applied"
    [ "$(applied upL)" = 2 ] && [ "$(applied downlink)" = 4 ] && [ "$(applied upW)" = 2 ] ||
      fail "acknowledgements applied more than once, or not at all"
    ;;
esac
echo "PASS: $mode"

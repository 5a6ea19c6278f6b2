#!/usr/bin/env bash
# Windows and Linux machines on one box, joined by a Linux broker over TLS with passwords:
#   winbridge.sh win_uplink     a Windows station (netalm.exe publish, qornetalm-bridge.exe uplink,
#                               under wine) to a Linux downlink feeding a Linux real-time host
#   winbridge.sh win_downlink   a Linux station to a Windows downlink feeding a 32-bit real-time
#                               host (netalm.exe rt), both under wine
# Every alarm must arrive once and in order, the station's spool must let go of every batch and
# the downlink's mark must reach the last number. Needs root (namespaces); skips (77) without.
# From the environment: BRIDGE, TOOL (the Linux programs), WIN_BRIDGE (this tree's
# qornetalm-bridge.exe), WIN_TOOL (netalm.exe for the station), RT_TOOL (netalm.exe for the
# real-time host, RT_BITS its bitness), WINE_LOADER (for this tree's programs), RT_LOADER (for
# RT_TOOL), WINEARCH,
# WINEPREFIX (a prefix of this test's own: its wineserver must run in this test's network),
# MOSQUITTO, MOSQUITTO_PASSWD, OPENSSL, TARGET (the Windows target's name, for the summary).
set -uo pipefail
script_args=("$@")  # tests/bridge/machines.sh runs this again with them
mode=${1:-}
case $mode in win_uplink | win_downlink) ;; *) echo "FAIL: win_uplink or win_downlink, not '$mode'"; exit 2 ;; esac

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: simulating machines needs root (network and mount namespaces)"
  exit 77
fi
for f in "$BRIDGE" "$TOOL"; do
  [ -x "$f" ] || { echo "FAIL: no Linux program $f: build the linux preset first (scripts/test.sh does)"; exit 1; }
done

. "$(dirname "$0")/../bridge/machines.sh"

count=20000
rate=4000
station=5

export WINEPREFIX WINEARCH WINEDEBUG=-all,err+module WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
unset DISPLAY WAYLAND_DISPLAY
# The wineserver of this network goes with the machines.
trap '{ wineserver -k; wineserver -w; } 2>/dev/null; cleanup' EXIT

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

# The prefix, made on the first run, and its server in this network.
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
mkdir -p "$WINEPREFIX"
wineboot -i >"$work/wine.log" 2>&1 </dev/null || fail "wineboot"

machine L
machine W
if [ $mode = win_uplink ]; then
  station_machine=W host_machine=L
  on L rt "$TOOL" rt --quiet --expect $count --for 300
  await rt 'real-time host up'
  on L downlink "$BRIDGE" downlink $as_operator --state "$work/L/downlink.state"
  await downlink 'operator up' 60
  on W uplink "$WINE_LOADER" "$WIN_BRIDGE" uplink --station $station $as_station --spool "$work/W/uplink.spool"
  await uplink 'real-time host up' 120
  on W publish "$WINE_LOADER" "$WIN_TOOL" publish --id $station --count $count --rate $rate --wait 60000
  station_side="$TARGET station (uplink under wine)" host_side="linux downlink and real-time host"
else
  station_machine=L host_machine=W
  on W rt "$RT_LOADER" "$RT_TOOL" rt --quiet --expect $count --for 300
  await rt 'real-time host up' 120
  on W downlink "$WINE_LOADER" "$WIN_BRIDGE" downlink $as_operator --state "$work/W/downlink.state"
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
tr -d '\r' < "$work/rt.out" > "$work/rt.txt"
grep -q "expected $count: all arrived" "$work/rt.txt" || fail "not every alarm arrived"
grep -q 'every publisher.s alarms in order, none lost' "$work/rt.txt" || fail "alarms lost, repeated or out of order"
grep -q "publisher $station: $count alarms" "$work/rt.txt" || fail "station $station's alarms did not arrive once each"

# The spool lets go of its batches once the downlink's flushed mark reaches the station; the
# mark is the station's last number.
spool=$work/$station_machine/uplink.spool
for _ in $(seq 300); do [ "$(stat -c %s "$spool")" -eq 52 ] && break; sleep 0.1; done
[ "$(stat -c %s "$spool")" -eq 52 ] || fail "the station's spool still holds batches ($(stat -c %s "$spool") bytes)"
state=$work/$host_machine/downlink.state
for _ in $(seq 300); do [ "$(mark "$state" $station)" = $count ] && break; sleep 0.1; done
[ "$(mark "$state" $station)" = $count ] || fail "the downlink's mark for station $station is $(mark "$state" $station), not $count"
# The programs under wine get no signal of their own: they are killed; the Linux ones are asked.
if [ $mode = win_uplink ]; then
  signal downlink INT
  finish downlink 20
  [ "$rc" -eq 130 ] || fail "downlink ended with $rc on SIGINT"
  signal uplink KILL
else
  signal uplink TERM
  finish uplink 20
  [ "$rc" -eq 143 ] || fail "uplink ended with $rc on SIGTERM"
  grep -q '0 batches left in the spool' "$work/uplink.out" || fail "the uplink ended with batches in its spool"
  signal downlink KILL
fi
echo "table: $station_side -> $host_side: $count alarms, 0 lost, 0 duplicated, 0 reordered (${SECONDS} s)"
echo "PASS: $mode"

#!/usr/bin/env bash
# qornetalm-bridge.exe as a Windows service under wine's service manager: a station whose uplink
# is a service, publishing to a Linux broker, downlink and real-time host.
#   refused, nothing installed: remove of what is not installed, bad options at install
#   install (a relative --log stored absolute, the spool in the default state folder), the same
#   install again refused; net start; every alarm arrives; net stop ends it the orderly way (its
#   log says so, the spool keeps nothing unconfirmed, the broker says "down", exit code 143 told
#   the service manager as success); started again, remove stops and deletes it; sc query no
#   longer knows it; removing it again is refused.
# Needs root (namespaces); skips (77) without. From the environment: BRIDGE, TOOL (the Linux
# programs), WIN_BRIDGE (this tree's qornetalm-bridge.exe), WIN_TOOL (its netalm.exe),
# WINE_LOADER, WINEARCH, WINE_TEMPLATE (the prefix that the Windows machine's is a copy of:
# wineprefix.sh; its wineserver, and so its service manager, run in this test's network),
# MOSQUITTO, TARGET (for the summary).
set -uo pipefail
script_args=("$@")  # wineprefix.sh and tests/bridge/machines.sh run this again with them

here=$(dirname "$0")
. "$here/start.sh"

count=2000
rate=2000
station=5
svc=qornetalm-bridge-uplink-$station

machine L
wine_machine W
export WINEPREFIX=$work/wine/W
# One server and service manager for the whole test: a server that ends between two commands
# comes back with a service manager that starts the installed (auto start) service by itself.
wineserver -p || fail "wineserver -p"
# The default state folder, %ProgramData%\QorNetAlm.
state_folder=$WINEPREFIX/drive_c/ProgramData/QorNetAlm
rm -rf "$state_folder"

# win NAME ARGS...: runs ARGS under wine in the station's folder; its output (CR taken out) in
# $work/NAME.txt, its exit code in $rc.
win() {
  local name=$1
  shift
  (cd "$work/W" && "$WINE_LOADER" "$@") >"$work/$name.raw" 2>&1 </dev/null
  rc=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.txt"
}
# expect NAME RC REGEX: the last win NAME ended with RC and said REGEX.
expect() {
  [ "$rc" -eq "$2" ] || fail "$1: exit code $rc, not $2: $(cat "$work/$1.txt")"
  grep -qE -- "$3" "$work/$1.txt" || fail "$1 did not say /$3/: $(cat "$work/$1.txt")"
}
# unknown: neither sc query nor the service manager's registry key knows the service (wine's sc
# says nothing of why it fails).
key="HKLM\\System\\CurrentControlSet\\Services\\$svc"
unknown() {
  win query sc query $svc
  [ "$rc" -ne 0 ] && ! grep -q SERVICE_NAME "$work/query.txt" || fail "sc query still knows $svc: $(cat "$work/query.txt")"
  win key reg query "$key"
  [ "$rc" -ne 0 ] || fail "the service manager's registry still has $svc: $(cat "$work/key.txt")"
}

# Whether wine's service manager answers each call for what it did: a service made, asked
# after and deleted by three sc processes must be seen exactly in between (two service managers
# answer in turn otherwise).
win probe sc create qna-probe binpath= 'C:\windows\system32\notepad.exe' start= demand
probe_create=$rc
win probe sc query qna-probe
probe_query=$rc
win probe sc delete qna-probe
probe_delete=$rc
win probe sc query qna-probe
if [ "$probe_create$probe_query$probe_delete" != 000 ] || [ "$rc" -eq 0 ]; then
  fail "wine's service manager reports calls inconsistently (sc create, query, delete, query: $probe_create $probe_query $probe_delete $rc)"
fi

on L rt "$TOOL" rt --quiet --expect $count --for 300
await rt 'real-time host up'
on L downlink "$BRIDGE" downlink --broker $broker --state "$work/L/downlink.state"
await downlink 'operator up' 60

# Refused, and nothing installed: each case its expected exit code, what it must say, and the
# arguments after "service".
printf 'broker = "%s"\nspoool = "x.spool"\n' "$broker" >"$work/W/bad-key.conf"
printf 'broker = "%s"\nspool = "x.spool"\n' "$broker" >"$work/W/relative.conf"
up="uplink --station $station --broker $broker"
while IFS='|' read -r want said args; do
  win refused "$WIN_BRIDGE" service $args
  expect refused "$want" "$said"
  unknown
done <<CASES
8|$svc is not installed|remove uplink --station $station
2|needs --station|remove uplink
2|--station must be a whole decimal number|install uplink --station 70000 --broker $broker
2|--keepalive must be|$(echo install $up --keepalive 2)
2|spoool|install $up --spoool x.spool
3|missing.pw|install $up --username u --password-file missing.pw
2|bad-key.conf|install uplink --station $station --config bad-key.conf
2|x.spool of the configuration file is relative|install uplink --station $station --config relative.conf
CASES

win install "$WIN_BRIDGE" service install $up --keepalive 5 --log uplink.log
expect install 0 "installed $svc"
win again "$WIN_BRIDGE" service install $up
expect again 7 "$svc is already installed"
# Stored as the service manager starts it (wine's sc has no qc: its registry key): to start with
# the machine (Start 2), its display name, the log's path made whole.
win qc reg query "$key"
expect qc 0 'Start +REG_DWORD +0x2'
grep -qE "DisplayName +REG_SZ +QorNetAlm bridge uplink of station $station\$" "$work/qc.txt" || fail "no display name: $(cat "$work/qc.txt")"
grep -qF "service run uplink --station $station --broker $broker --keepalive 5 --log Z:${work//\//\\}\\W\\uplink.log" \
  "$work/qc.txt" || fail "the stored command line is not the install's, its path made whole: $(cat "$work/qc.txt")"

ln -s "$work/W/uplink.log" "$work/service.out"
win start net start $svc
expect start 0 .
await service 'real-time host up' 60
win query sc query $svc
expect query 0 RUNNING
"$BRIDGE" status --broker $broker >"$work/status.txt" 2>&1 || fail "status: $(cat "$work/status.txt")"
grep -qE "^station $station uplink up( |\$)" "$work/status.txt" || fail "the broker does not say the uplink is up: $(cat "$work/status.txt")"
on W publish "$WINE_LOADER" "$WIN_TOOL" publish --id $station --count $count --rate $rate --wait 60000
finish publish 120
[ "$rc" -eq 0 ] || fail "publish ended with $rc"
finish rt 120
[ "$rc" -eq 0 ] || fail "rt ended with $rc"
grep -q "expected $count: all arrived" "$work/rt.out" || fail "not every alarm arrived"
grep -q 'every publisher.s alarms in order, none lost' "$work/rt.out" || fail "alarms lost, repeated or out of order"
spool=$state_folder/qornetalm-uplink-$station.spool
for _ in $(seq 300); do [ "$(stat -c %s "$spool" 2>/dev/null)" = 52 ] && break; sleep 0.1; done
[ "$(stat -c %s "$spool" 2>/dev/null)" = 52 ] || fail "the spool in the default state folder still holds batches"

win stop net stop $svc
expect stop 0 .
grep -q "uplink: ended; $count records applied, 0 batches left in the spool" "$work/service.out" ||
  fail "the service did not end the orderly way"
grep -q "$svc stopped by the service manager; exit code 143" "$work/service.out" || fail "its log does not say it stopped"
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z qornetalm-bridge service: '"$svc"' started' "$work/service.out" ||
  fail "its log lines are not stamped"
[ "$(stat -c %s "$spool")" = 52 ] || fail "the spool holds batches after the stop"
win query sc query $svc
expect query 0 STOPPED
grep -qE 'WIN32_EXIT_CODE +: +0 ' "$work/query.txt" || fail "the stop was not told as success: $(cat "$work/query.txt")"
"$BRIDGE" status --broker $broker >"$work/status.txt" 2>&1 || fail "status: $(cat "$work/status.txt")"
grep -qE "^station $station uplink down( |\$)" "$work/status.txt" || fail "the broker does not say the uplink is down: $(cat "$work/status.txt")"

# Started again it goes on from its spool; remove stops it first.
win start net start $svc
expect start 0 .
for _ in $(seq 600); do [ "$(grep -c 'real-time host up' "$work/service.out")" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -c 'real-time host up' "$work/service.out")" -ge 2 ] || fail "the service did not come up again"
win remove "$WIN_BRIDGE" service remove uplink --station $station
expect remove 0 "$svc stopped and deleted"
[ "$(grep -c "$svc stopped by the service manager; exit code 143" "$work/service.out")" -eq 2 ] ||
  fail "remove did not stop the running service the orderly way"
unknown
win remove "$WIN_BRIDGE" service remove uplink --station $station
expect remove 8 "$svc is not installed"

signal downlink INT
finish downlink 20
echo "table: $TARGET uplink as a service: install, start, $count alarms to the linux host, stop, restart, remove (${SECONDS} s)"
echo "PASS: service"

#!/usr/bin/env bash
# The bridges' presence as the broker keeps it, and how they get in: machines on one box (mount
# namespaces with a /dev/shm each) and a private broker on 127.0.0.1.
#   bridge_presence.sh CASE     presence | password | tls | in_flight
# presence: 'status' lists the bridges up; one killed -9 and one frozen (SIGSTOP, so that only
# the keep-alive can tell) are down within a deadline from the keep-alive; a clean stop is down
# at once; no broker is exit 3. password: a broker with a password file and no anonymous
# clients; the right password gets in, a wrong one ends the bridge (exit 3), a broker away is
# waited for, and the password shows nowhere. tls: a throw-away CA, a broker that wants client
# certificates; the bridge gets in with the CA and its certificate, and fails clearly without.
# in_flight: a clean stop while a batch waits for a broker that does not answer ends within its
# wait, and the broker, answering again, lists the bridge down (its last will), not up.
# From the environment: BRIDGE (qornetalm-bridge), TOOL (netalm), MOSQUITTO (the broker).
set -uo pipefail

case_name=${1:?case}
keepalive=5  # the client library's least
# The broker drops a silent client, and sends its last will, when one of its keep-alive checks
# finds more than 1.5 keep-alives (in whole seconds) since the client's last packet; the broker
# set-up installs checks only every 6 s. So a frozen bridge is down up to 1.5 keep-alives + 7 s
# after its last word, which can come just before the freeze; the status runs come on top.
broker_check=6
deadline=$((keepalive * 3 / 2 + 1 + broker_check + 5))

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: simulating machines needs root (mount namespaces with a private /dev/shm)"
  exit 77
fi
if [ "$case_name" = tls ] && ! command -v openssl >/dev/null; then
  echo "SKIP: no openssl to make the certificates with"
  exit 77
fi

. "$(dirname "$0")/machines.sh"

# listing: the status command's last lines on one line, for a failure's message.
listing() { echo "[$(sed -z 's/\n$//; s/\n/; /g' "$work/status.out")]"; }
# status ARGS...: the status command's lines in $work/status.out, its messages in
# $work/status.err (kept for the check that no password shows), its exit code in $rc.
# The presence alone: an uplink's lag, which status adds in its brackets, is left out.
status() {
  "$BRIDGE" status --broker "$broker" --root plant "$@" 2>> "$work/status.err" |
    sed -E 's/ \(next [^)]*\)$//; s/; next [^)]*\)$/)/' > "$work/status.out"
  rc=${PIPESTATUS[0]}
}
# await_status LINE SECONDS ARGS...: until status prints LINE.
await_status() {
  local line=$1 limit=$2
  shift 2
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    status "$@"
    grep -qxF "$line" "$work/status.out" && return 0
    sleep 0.2
  done
  fail "status never said '$line' within $limit s: $(listing)"
}
# expect_exit NAME CODE TEXT: NAME ended (within 15 s) with CODE, saying TEXT.
expect_exit() {
  finish "$1" 15
  [ "$rc" -eq "$2" ] || fail "$1 ended with $rc, not $2"
  grep -qF "$3" "$work/$1.out" || fail "$1 did not say '$3'"
}
uplink() {
  local station=$1
  shift
  echo "$BRIDGE uplink --station $station --broker $broker --root plant --keepalive $keepalive --spool $work/uplink$station.spool $*"
}

case $case_name in
presence)
  machine A
  machine B
  machine C
  on A uplink1 $(uplink 1)
  on C uplink2 $(uplink 2)
  on B rt "$TOOL" rt --quiet --for 100
  await rt 'real-time host up'
  on B downlink "$BRIDGE" downlink --broker $broker --root plant --keepalive $keepalive --state "$work/B/downlink.state"
  await_status 'station 2 uplink up' 10
  await_status 'station 1 uplink up' 10
  await_status 'station 0 downlink up' 10
  [ "$rc" -eq 0 ] || fail "status ended with $rc"
  [ "$(cat "$work/status.out")" = $'station 0 downlink up\nstation 1 uplink up\nstation 2 uplink up' ] ||
    fail "status lists $(listing)"
  status --json
  [ "$(sed -n 3p "$work/status.out")" = '{"station":2,"role":"uplink","status":"up","next":1,"applied":0,"pending_batches":0,"pending_records":0,"oldest_pending_s":null}' ] ||
    fail "status --json lists $(listing)"

  # Killed: the broker sees the connection close and sends the last will.
  signal uplink2 KILL
  finish uplink2
  [ "$rc" -eq 137 ] || fail "uplink2 ended with $rc, not by the kill"
  await_status 'station 2 uplink down' $deadline
  # Frozen: the connection stays open and silent; only the keep-alive ends it.
  signal uplink1 STOP
  frozen_at=$SECONDS
  await_status 'station 1 uplink down' $deadline
  echo "the frozen uplink was down after $((SECONDS - frozen_at)) s (at most $deadline)"
  grep -qx 'station 0 downlink up' "$work/status.out" || fail "the downlink is not up: $(listing)"
  # Thawed, it finds its connection gone and comes back.
  signal uplink1 CONT
  await_status 'station 1 uplink up' 10

  # A clean stop says "down" before it ends: no waiting.
  signal downlink INT
  finish downlink 10
  [ "$rc" -eq 130 ] || fail "downlink ended with $rc on SIGINT"
  status
  grep -qx 'station 0 downlink down' "$work/status.out" || fail "after a clean stop: $(listing)"
  signal uplink1 TERM
  finish uplink1 10
  [ "$rc" -eq 143 ] || fail "uplink1 ended with $rc on SIGTERM"
  status
  [ "$(cat "$work/status.out")" = $'station 0 downlink down\nstation 1 uplink down\nstation 2 uplink down' ] ||
    fail "after the stops status lists $(listing)"
  signal rt INT
  finish rt 10

  # No broker: exit 3 once the wait is over.
  kill -TERM "${pid[broker]}"
  wait "${pid[broker]}"
  status --wait 1
  [ "$rc" -eq 3 ] || fail "status without a broker ended with $rc"
  grep -qF "no answer from the broker $broker within 1.0 s" "$work/status.err" || fail "status did not say why"
  ;;

password)
  machine A
  machine B
  secret="right-$RANDOM$RANDOM-horse"
  wrong="wrong-$RANDOM$RANDOM-staple"
  printf '%s\n' "$secret" > "$work/good.password"
  printf '%s\r\n' "$wrong" > "$work/bad.password"
  mosquitto_passwd -c -b "$work/broker.passwd" alice "$secret" || fail "mosquitto_passwd failed"
  broker_access="allow_anonymous false
password_file $work/broker.passwd"
  restart_broker
  good=(--username alice --password-file "$work/good.password")
  bad=(--username alice --password-file "$work/bad.password")

  on A uplink1 $(uplink 1 "${good[@]}")
  await uplink1 'real-time host up'
  await_status 'station 1 uplink up' 10 "${good[@]}"
  for refused in "" "--username alice" "${bad[*]}"; do
    status $refused
    [ "$rc" -eq 3 ] || fail "status with '$refused' ended with $rc"
  done
  [ "$(grep -c 'refused the connection (Connection Refused: not authorised.); not trying again' "$work/status.err")" -eq 3 ] ||
    fail "status did not say it was refused each time"
  # An operator host's acknowledgement pump without credentials is refused as well.
  on A ack "$TOOL" ack --broker "$broker" --station 1 --root plant --spool "$work/A/acks.spool" --wait 10000 \
    24042:3:1700000000
  expect_exit ack 3 "refused the connection (Connection Refused: not authorised.); not trying again"
  on A ack "$TOOL" ack --broker "$broker" --station 1 --root plant --spool "$work/A/acks.spool" --wait 10000 \
    "${good[@]}" 24042:3:1700000000
  expect_exit ack 0 "ack: the broker confirmed every acknowledgement"
  on B uplink2 $(uplink 2 "${bad[@]}")
  expect_exit uplink2 3 "broker $broker refused the connection (Connection Refused: not authorised.); not trying again"

  # A broker away is waited for, credentials and all.
  kill -TERM "${pid[broker]}"
  wait "${pid[broker]}"
  on B uplink2 $(uplink 2 "${good[@]}")
  await uplink2 'not reached .*; trying again'
  start_broker "$port" || fail "the broker did not start again"
  await_status 'station 2 uplink up' 10 "${good[@]}"

  # Files that cannot be read: said, exit 3, before anything starts.
  "$BRIDGE" status --broker "$broker" --username alice --password-file "$work/none" > "$work/nofile.out" 2>&1
  [ $? -eq 3 ] || fail "a missing password file did not end with 3"
  grep -qF "cannot read the password file $work/none: No such file or directory" "$work/nofile.out" ||
    fail "a missing password file was not named: $(cat "$work/nofile.out")"

  for p in uplink1 uplink2; do
    signal $p TERM
    finish $p 10
    [ "$rc" -eq 143 ] || fail "$p ended with $rc on SIGTERM"
  done
  # Neither password shows in any output or log (nor in the broker's).
  if grep -rlF -D skip -e "$secret" -e "$wrong" "$work" --exclude=good.password --exclude=bad.password; then
    fail "a password shows in the files above"
  fi
  ;;

tls)
  machine A
  machine B
  mkdir -p "$work/tls"
  cd "$work/tls" || fail "no folder for the certificates"
  cert() { openssl "$@" > /dev/null 2>> "$work/tls/openssl.txt" || fail "openssl $1 failed"; }
  cert req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=plant-ca -keyout ca.key -out ca.crt
  cert req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other-ca -keyout other.key -out other.crt
  printf 'subjectAltName=IP:127.0.0.1\n' > server.ext
  for who in server client; do
    cert req -newkey rsa:2048 -nodes -subj "/CN=$who" -keyout $who.key -out $who.csr
    ext=()
    [ $who = server ] && ext=(-extfile server.ext)
    cert x509 -req -days 2 -in $who.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out $who.crt "${ext[@]}"
  done
  cd - > /dev/null || fail "cd"
  t="$work/tls"
  broker_access="allow_anonymous true
cafile $t/ca.crt
certfile $t/server.crt
keyfile $t/server.key
require_certificate true"
  # The same certificate on a listener at another address, which it does not name.
  broker_more="listener 1885 127.0.0.2
cafile $t/ca.crt
certfile $t/server.crt
keyfile $t/server.key
require_certificate true
listener 1886 127.0.0.1
max_connections 1
cafile $t/ca.crt
certfile $t/server.crt
keyfile $t/server.key
require_certificate true"
  restart_broker
  ok=(--cafile "$t/ca.crt" --cert "$t/client.crt" --key "$t/client.key")

  on A uplink1 $(uplink 1 "${ok[@]}")
  await uplink1 'real-time host up'
  await_status 'station 1 uplink up' 10 "${ok[@]}"
  # Another CA: the broker's certificate does not check out, and that stays so.
  on B uplink2 $(uplink 2 --cafile "$t/other.crt" --cert "$t/client.crt" --key "$t/client.key")
  expect_exit uplink2 3 "TLS with the broker $broker failed (the broker's certificate is not signed by the CA in --cafile ("
  # The right CA, but the broker reached at an address its certificate does not name.
  on B uplink2 $(uplink 2 "${ok[@]}" | sed "s/--broker $broker/--broker 127.0.0.2:1885/")
  expect_exit uplink2 3 "TLS with the broker 127.0.0.2:1885 failed (the broker's certificate is not for 127.0.0.2: --broker must name the host or address the certificate names); not trying again"
  # Without TLS the broker hangs up at once; the bridge says what that may mean.
  on B uplink2 $(uplink 2)
  await uplink2 "broker $broker closed the connection before accepting it \(a TLS listener\? see --cafile\); trying again"
  signal uplink2 TERM
  finish uplink2 10
  # With the CA but without a certificate of its own.
  status --cafile "$t/ca.crt" --wait 3
  [ "$rc" -eq 3 ] || fail "status without a client certificate ended with $rc"
  grep -qF "broker $broker closed the connection before accepting it (does it want a client certificate? see --cert)" \
    "$work/status.err" || fail "status did not say why it was not let in"
  status "${ok[@]}"
  grep -q '^station 2 ' "$work/status.out" && fail "uplink 2 got in: $(listing)"

  signal uplink1 TERM
  finish uplink1 10
  [ "$rc" -eq 143 ] || fail "uplink1 ended with $rc on SIGTERM"
  status "${ok[@]}"
  [ "$(cat "$work/status.out")" = 'station 1 uplink down' ] || fail "after the stop status lists $(listing)"
  # A handshake cut off before the first connection (here by a listener that is full, as by a
  # broker restarting) is no refusal: tried again, and in once there is room.
  exec {hold}<>/dev/tcp/127.0.0.1/1886 || fail "cannot fill the listener on 1886"
  on B uplink2 $(uplink 2 "${ok[@]}" | sed "s/--broker $broker/--broker 127.0.0.1:1886/")
  await uplink2 "TLS with the broker 127.0.0.1:1886 failed \(.*unexpected eof.*\); trying again"
  exec {hold}>&-
  await_status 'station 2 uplink up' 20 "${ok[@]}"
  signal uplink2 TERM
  finish uplink2 10
  [ "$rc" -eq 143 ] || fail "uplink2 ended with $rc on SIGTERM"
  ;;

in_flight)
  machine A
  on A uplink1 $(uplink 1)
  await_status 'station 1 uplink up' 10
  # The broker stops answering; an alarm's batch goes out and waits for its confirmation.
  kill -STOP "${pid[broker]}"
  on A publish "$TOOL" publish --count 1 --wait 10000
  finish publish 20
  [ "$rc" -eq 0 ] || fail "publish ended with $rc"
  sleep 0.5
  signal uplink1 TERM
  finish uplink1 10
  [ "$rc" -eq 143 ] || fail "uplink1 ended with $rc on SIGTERM"
  kill -CONT "${pid[broker]}"
  await_status 'station 1 uplink down' 10
  ;;

*) fail "unknown case $case_name" ;;
esac
echo "PASS: $case_name"

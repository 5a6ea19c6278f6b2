#!/usr/bin/env bash
# mqtt_tls.sh CHECK_EXE: the Windows program CHECK_EXE (mqtt_tls_check.cpp) under wine against a
# Linux mosquitto broker over TLS with a password, in a network of the test's own (a network
# namespace with its loopback up), as root; skips (77) without root.
# Environment: MOSQUITTO, MOSQUITTO_PASSWD, OPENSSL (the Linux programs), WINE_LOADER (wine's
# loader of the program's bitness), BITS (32 or 64, the program's), WINEARCH, WINEPREFIX (a
# prefix of this test's own: see below).
# Cases: the round trip with the right CA and password; refused with a CA that did not sign the
# broker's certificate, with a certificate for another address, and with a wrong password.
set -euo pipefail
exe=$(realpath "$1")

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root for a network namespace of its own"
  exit 77
fi
# Wine creates a program's sockets in its wineserver, so the server must be in this network
# too: hence a prefix of the test's own, whose server starts here and is ended here, never the
# build's shared one, whose server runs outside.
if [ -z "${QNA_OWN_NETWORK:-}" ]; then
  ip_tool=$(PATH=$PATH:/usr/sbin:/sbin command -v ip) || { echo "FAIL: no ip command (iproute2)"; exit 1; }
  QNA_OWN_NETWORK=1 exec unshare -n -- "$BASH" -c '"$0" link set lo up && exec "$BASH" "$@"' "$ip_tool" "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qornetalm-windeps.XXXXXX")
broker_pid=
export WINEPREFIX WINEARCH WINEDEBUG=-all,err+module WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  set +e
  {
    wineserver -k
    wineserver -w
    [ -n "$broker_pid" ] && kill -KILL "$broker_pid" && wait "$broker_pid"
    rm -rf "$work"
  } 2>/dev/null
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/broker.log "$work"/wine.log; do
    [ -s "$f" ] && { echo "--- ${f##*/}"; tail -n 40 "$f"; }
  done
  exit 1
}
cd "$work"

# A CA of the test's own, the broker's certificate for 127.0.0.1 and one for another address
# (both signed by it), and a second CA that signed nothing of the broker's.
ssl() { "$OPENSSL" "$@" >>openssl.log 2>&1 || fail "openssl $*"; }
for ca in ca other-ca; do
  ssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=QorNetAlm test $ca" \
    -keyout $ca.key -out $ca.crt
done
for server in server:IP:127.0.0.1 elsewhere:IP:192.0.2.7; do
  name=${server%%:*}
  ssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=QorNetAlm test broker" \
    -keyout $name.key -out $name.csr
  printf 'subjectAltName=%s\n' "${server#*:}" > $name.ext
  ssl x509 -req -in $name.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile $name.ext -out $name.crt
done
"$MOSQUITTO_PASSWD" -c -b passwords station 'right horse' >>broker.log 2>&1 || fail "mosquitto_passwd"

port=8883 elsewhere_port=8884
cat > broker.conf <<CONF
per_listener_settings false
allow_anonymous false
password_file $work/passwords
persistence false
user root
listener $port 127.0.0.1
cafile $work/ca.crt
certfile $work/server.crt
keyfile $work/server.key
listener $elsewhere_port 127.0.0.1
cafile $work/ca.crt
certfile $work/elsewhere.crt
keyfile $work/elsewhere.key
CONF
"$MOSQUITTO" -c broker.conf >>broker.log 2>&1 &
broker_pid=$!
# Until both ports take connections (the network is ours alone: no one else can hold them).
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for _ in $(seq 600); do
  kill -0 "$broker_pid" 2>/dev/null || fail "the broker ended"
  listening $port && listening $elsewhere_port && break
  sleep 0.1
done
listening $port && listening $elsewhere_port || fail "the broker did not listen on $port and $elsewhere_port in 60 s"

# The wineserver of this network, and the prefix made on the first run.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
mkdir -p "$WINEPREFIX"
# As in cmake/wine-fixture.sh: a new prefix is settled only once its server has ended, and a
# boot with -i restarts the services after it has returned.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >wine.log 2>&1 </dev/null || fail "wineboot -i"
  wineserver -w
fi
wineboot >>wine.log 2>&1 </dev/null || fail "wineboot"

# NAME|EXIT|OUTPUT|CAFILE|PORT|PASSWORD: EXIT and a line matching OUTPUT expected.
cases=(
  "round_trip|0|^received 'windeps check .*' at QoS 1$|ca.crt|$port|right horse"
  "other_ca|3|certificate verify failed|other-ca.crt|$port|right horse"
  "other_address|3|host name verification failed|ca.crt|$elsewhere_port|right horse"
  "wrong_password|4|^refused by the broker: Connection Refused: not authorised|ca.crt|$port|wrong horse"
)
failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name want pattern cafile p password <<<"$entry"
  rc=0
  "$WINE_LOADER" "$exe" 127.0.0.1 "$p" "$cafile" station "$password" "qornetalm/windeps/$name" \
    >"$name.out" 2>&1 </dev/null || rc=$?
  tr -d '\r' <"$name.out" >"$name.txt"
  if [ "$rc" -eq "$want" ] && grep -qE "$pattern" "$name.txt"; then
    echo "ok: $name (exit $rc): $(grep -m1 -E "$pattern" "$name.txt")"
  else
    echo "FAIL: $name: exit $rc (expected $want), output should match /$pattern/:"
    sed 's/^/  /' "$name.txt"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || fail "some cases failed"
grep -qE "^libmosquitto [0-9.]+, $BITS-bit$" round_trip.txt || fail "the program is not the $BITS-bit one"
# The broker saw the password refused too.
grep -q "not authorised" broker.log || fail "the broker's log does not show the refused password"
echo "all cases passed"

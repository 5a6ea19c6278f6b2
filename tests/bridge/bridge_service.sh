#!/usr/bin/env bash
# qornetalm-bridge as a service.
#   bridge_service.sh CASE     verify | units | state_folder
# verify: systemd-analyze finds nothing to say about the units (the installed program's path
# replaced by the built one). units: each unit's ExecStart line, its specifiers filled in as
# systemd would and its configuration file the shipped example with a private broker in it,
# brings its bridge up on a machine of its own with its files in the unit's StateDirectory;
# every log line is stamped in UTC; the exit after SIGTERM is one the unit counts as success,
# a configuration error one it does not restart after. state_folder: a missing or unwritable
# state folder is refused, saying which option moves it.
# From the environment: BRIDGE, TOOL (netalm), MOSQUITTO, UNITS (the configured units'
# folder), INSTALLED (the program's installed path), CONFDIR (the units' configuration folder),
# EXAMPLES (the example configuration files), SYSTEMD_ANALYZE.
set -uo pipefail

case_name=${1:?case}
uplink_unit=$UNITS/qornetalm-bridge-uplink@.service
downlink_unit=$UNITS/qornetalm-bridge-downlink.service

# unit_value UNIT KEY: the value of KEY= in UNIT (one line).
unit_value() { sed -n "s/^$2=//p" "$1"; }
# exec_line UNIT INSTANCE CONFDIR: the unit's ExecStart as systemd runs it, with the built
# program and CONFDIR for the configuration folder.
exec_line() {
  local line
  line=$(unit_value "$1" ExecStart)
  [ -n "$line" ] || fail "$1 has no ExecStart"
  line=${line//%i/$2}
  line=${line//$INSTALLED/$BRIDGE}
  line=${line//$CONFDIR/$3}
  case $line in *%* | *'$'*) fail "ExecStart has specifiers this test does not fill in: $line" ;; esac
  echo "$line"
}
# in_list CODE LIST: whether CODE is one of LIST's words.
in_list() { [[ " $2 " == *" $1 "* ]]; }

case $case_name in
verify)
  work=$(mktemp -d "${TMPDIR:-/tmp}/qornetalm-service.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  fail() { echo "FAIL: $*"; exit 1; }
  for unit in "$uplink_unit" "$downlink_unit"; do
    sed "s|$INSTALLED|$BRIDGE|" "$unit" > "$work/${unit##*/}"
  done
  # An instance of the template, as systemctl start would name it.
  out=$("$SYSTEMD_ANALYZE" verify --man=no "$work/qornetalm-bridge-uplink@3.service" \
    "$work/qornetalm-bridge-downlink.service" 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify: exit $rc: $out"
  for unit in "$uplink_unit" "$downlink_unit"; do
    for key in User StateDirectory Restart RestartPreventExitStatus; do
      [ -n "$(unit_value "$unit" $key)" ] || fail "${unit##*/} has no $key="
    done
  done
  echo "both units verified"
  ;;

units)
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: simulating machines needs root (mount namespaces with a private /dev/shm)"
    exit 77
  fi
  . "$(dirname "$0")/machines.sh"
  mkdir -p "$work/conf" "$work/bad"
  for role in uplink downlink; do
    sed "s|^broker = .*|broker = \"$broker\"|" "$EXAMPLES/$role.conf" > "$work/conf/$role.conf"
    grep -qF "broker = \"$broker\"" "$work/conf/$role.conf" || fail "the example $role.conf names no broker"
    { cat "$work/conf/$role.conf"; echo 'spoool = "x"'; } > "$work/bad/$role.conf"
  done
  # Each machine's shell gives its folder as STATE_DIRECTORY, as systemd does for StateDirectory=.
  machine A
  machine B
  on A uplink "$(exec_line "$uplink_unit" 7 "$work/conf")"
  await uplink 'station 7 real-time host up'
  on B rt "$TOOL" rt --quiet --for 100
  await rt 'real-time host up'
  on B downlink "$(exec_line "$downlink_unit" 0 "$work/conf")"
  await downlink 'operator up'
  end=$((SECONDS + 20))
  until "$BRIDGE" status --broker "$broker" > "$work/status.out" 2>&1 &&
    [ "$(sed -E 's/ \(next [^)]*\)$//' "$work/status.out")" = $'station 0 downlink up\nstation 7 uplink up' ]; do
    [ $SECONDS -lt $end ] || fail "status never listed both up: $(cat "$work/status.out")"
    sleep 0.2
  done
  for f in A/qornetalm-uplink-7.spool A/qornetalm-acks-7.state B/qornetalm-downlink.state B/qornetalm-acks-0.state; do
    [ -f "$work/$f" ] || fail "no $f in the state folder: $(ls "$work/A" "$work/B")"
  done

  for role in uplink downlink; do
    eval "unit=\$${role}_unit"
    signal $role TERM
    finish $role 20
    in_list "$rc" "$(unit_value "$unit" SuccessExitStatus) 0" ||
      fail "$role ended with $rc after SIGTERM, which ${unit##*/} counts as a failure"
    grep -q 'ended;' "$work/$role.out" || fail "$role wrote no summary"
    # Stamped in UTC (the test runs with TZ eight hours off): within a minute of now.
    stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z '
    unstamped=$(grep -cvE "$stamp" "$work/$role.out")
    [ "$unstamped" -eq 0 ] || fail "$role wrote $unstamped lines without a time: $(grep -vE "$stamp" "$work/$role.out")"
    first=$(head -c 24 "$work/$role.out")
    skew=$(( $(date +%s) - $(date -d "$first" +%s) ))
    [ ${skew#-} -lt 60 ] || fail "$role's first line is stamped $first, $skew s from now"

    prevent=$(unit_value "$unit" RestartPreventExitStatus)
    for dir in "$work/bad" "$work/none"; do
      $(exec_line "$unit" 7 "$dir") > "$work/$role.usage.out" 2>&1
      rc=$?
      in_list "$rc" "$prevent" ||
        fail "$role with $dir/$role.conf ended with $rc, which ${unit##*/} restarts after: $(cat "$work/$role.usage.out")"
      grep -qF "configuration file $dir/$role.conf" "$work/$role.usage.out" ||
        fail "$role did not name its configuration file: $(cat "$work/$role.usage.out")"
    done
  done
  echo "both units' bridges came up, stopped cleanly and refused a bad configuration"
  ;;

state_folder)
  work=$(mktemp -d "${TMPDIR:-/tmp}/qornetalm-service.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  fail() { echo "FAIL: $*"; exit 1; }
  up=(uplink --station 1 --broker 127.0.0.1:1)
  # expect TEXT COMMAND...: the command ends with 3 and says TEXT and which option moves the folder.
  expect() {
    local text=$1
    shift
    out=$("$@" 2>&1)
    rc=$?
    [ "$rc" -eq 3 ] || fail "$* ended with $rc, not 3: $out"
    [[ $out == *"$text"* ]] || fail "$* did not say '$text': $out"
    [[ $out == *--state-dir* ]] || fail "$* did not say which option moves the folder: $out"
  }
  expect "the state folder $work/none is missing" env STATE_DIRECTORY="$work/none:$work" "$BRIDGE" "${up[@]}"
  expect "the state folder $work/none is missing" env STATE_DIRECTORY="$work" "$BRIDGE" "${up[@]}" --state-dir "$work/none"
  touch "$work/file"
  expect "the state folder $work/file is not a folder" "$BRIDGE" downlink --broker 127.0.0.1:1 --state-dir "$work/file"
  mkdir "$work/locked"
  if [ "$(id -u)" -eq 0 ]; then
    # Root writes anywhere: the folder is root's, the bridge runs as nobody (a copy, which
    # nobody can reach whatever the build tree's permissions).
    chmod 755 "$work" "$work/locked"
    install -m 755 "$BRIDGE" "$work/qornetalm-bridge"
    expect "the state folder $work/locked is not writable by this user" \
      setpriv --reuid=65534 --regid=65534 --clear-groups "$work/qornetalm-bridge" "${up[@]}" --state-dir "$work/locked"
  else
    chmod 555 "$work/locked"
    expect "the state folder $work/locked is not writable by this user" "$BRIDGE" "${up[@]}" --state-dir "$work/locked"
  fi
  if [ -e /var/lib/qornetalm ]; then
    echo "note: /var/lib/qornetalm exists on this machine; the default folder is not tried"
  else
    expect "the state folder /var/lib/qornetalm is missing" env -u STATE_DIRECTORY "$BRIDGE" "${up[@]}"
  fi
  echo "every unusable state folder refused"
  ;;

*) echo "unknown case $case_name"; exit 2 ;;
esac

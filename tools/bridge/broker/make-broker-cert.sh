#!/bin/sh
# make-broker-cert.sh DIR ADDRESS...: a CA of the plant's own (DIR/ca.crt, ca.key) and the
# broker's certificate signed by it (DIR/broker.crt, broker.key), valid for each ADDRESS: an IP
# address or a host name, as the bridges give it in --broker HOST:PORT. The bridges check the
# broker's certificate against ca.crt (--cafile); keep ca.key off the broker.
set -eu
dir=${1:?usage: make-broker-cert.sh DIR ADDRESS...}
shift
[ $# -gt 0 ] || { echo "make-broker-cert.sh: name at least one ADDRESS the bridges connect to" >&2; exit 2; }
san=
for a in "$@"; do
  case $a in
    *[!0-9.]*) kind=DNS ;;  # not a dotted IPv4 address: a host name, or IPv6 below
    *) kind=IP ;;
  esac
  case $a in *:*) kind=IP ;; esac
  san="${san:+$san,}$kind:$a"
done
mkdir -p "$dir"
cd "$dir"
umask 077
[ -f ca.key ] || openssl req -x509 -newkey rsa:3072 -nodes -days 3650 -subj /CN=qornetalm-plant-ca \
  -keyout ca.key -out ca.crt
openssl req -newkey rsa:3072 -nodes -subj "/CN=$1" -keyout broker.key -out broker.csr
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$san" > broker.ext
openssl x509 -req -days 825 -in broker.csr -CA ca.crt -CAkey ca.key -CAcreateserial -extfile broker.ext \
  -out broker.crt
rm -f broker.csr broker.ext
chmod 644 ca.crt broker.crt
# The broker reads its key after it has become the user mosquitto.
if getent group mosquitto > /dev/null; then chgrp mosquitto broker.key && chmod 640 broker.key; fi
echo "made $dir/broker.crt for $san, signed by $dir/ca.crt"

#!/usr/bin/env bash
# Builds what the Windows targets need for MQTT and Debian does not ship for mingw: OpenSSL and
# libmosquitto with TLS, both static, from Debian's own source packages, for i686 and x86-64 with
# the posix-thread compilers (cmake/toolchain-mingw-*.cmake). Into a cache outside the build trees:
#   ${QORNETALM_WINDEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qornetalm/windeps}/
#     <mosquitto-version>_<openssl-version>/<i686|x86_64>/  include/ lib/ windeps.cmake .stamp
#     current   the key (<mosquitto-version>_<openssl-version>) that cmake/QorWinDeps.cmake uses
# A run with both entries in place does nothing (no download either); --update asks Debian's index
# again and builds when a version has changed. An entry appears whole or not at all: it is built
# in a temporary folder beside the cache and moved into place at the end.
# The machine's apt set-up is left as it is: apt reads a list of our own (one deb-src line, from
# the machine's own sources) with lists and caches in the temporary folder.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
update=
case ${1:-} in
  --update) update=1 ;;
  "") ;;
  *) echo "usage: $0 [--update]" >&2; exit 2 ;;
esac

arches=(i686 x86_64)
root=${QORNETALM_WINDEPS_CACHE:-${XDG_CACHE_HOME:-${HOME:?neither QORNETALM_WINDEPS_CACHE, XDG_CACHE_HOME nor HOME is set}/.cache}/qornetalm/windeps}
jobs=$(nproc)
start=$SECONDS
say() { printf 'windeps [%3ds]: %s\n' $((SECONDS - start)) "$*"; }
# The recipe: this script and the toolchain files it builds with. An entry of another recipe is
# built again.
recipe=$(cat "$0" "$here"/cmake/toolchain-mingw*.cmake | sha256sum | cut -d' ' -f1)

mkdir -p "$root"
# One run at a time per cache (two work trees may set up at once).
exec {lock}>"$root/.lock"
flock "$lock"
# Temporary folders of a run that was killed: no other run uses them while this one holds the lock.
rm -rf "$root"/.build.*

# entry_ok KEY ARCH: the entry is complete and of this recipe.
entry_ok() { [ -f "$root/$1/$2/.stamp" ] && grep -qx "recipe $recipe" "$root/$1/$2/.stamp"; }
all_ok() {
  local arch
  for arch in "${arches[@]}"; do entry_ok "$1" "$arch" || return 1; done
}

if [ -z "$update" ] && [ -s "$root/current" ] && all_ok "$(cat "$root/current")"; then
  say "up to date: $root/$(cat "$root/current") (${arches[*]}); --update checks Debian for newer sources"
  exit 0
fi

for tool in apt-get dpkg-source perl make cmake patch; do
  command -v $tool >/dev/null || { echo "windeps: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
for arch in "${arches[@]}"; do
  command -v $arch-w64-mingw32-gcc-posix >/dev/null ||
    { echo "windeps: $arch-w64-mingw32-gcc-posix is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

tmp=$(mktemp -d "$root/.build.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The machine's Debian archive: the first "deb" source of its release, in deb822 form
# (sources.list.d/*.sources) or one-line form (sources.list, sources.list.d/*.list).
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "windeps: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
deb_source() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v rel="$release" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " rel " ") && uri != "") {
          print uri, key; found = 1; exit
        }
        types = suites = uri = key = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { field = tolower($1); sub(/:$/, "", field); $1 = ""; sub(/^ +/, "") }
      field == "types" { types = $0 }
      field == "suites" { suites = $0 }
      field == "uris" { split($0, u, " "); uri = u[1] }
      field == "signed-by" { key = $0 }
      END { if (!found) flush() }' "$f" | head -n1
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [options] URI SUITE COMPONENTS...
    awk -v rel="$release" '
      $1 != "deb" { next }
      { opts = ""; i = 2
        if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } ; opts = opts " " $i; i++ } }
      $(i + 1) == rel { key = ""
        if (match(opts, /signed-by=[^] ]+/)) key = substr(opts, RSTART + 10, RLENGTH - 10)
        print $i, key; exit }' "$f"
  done
}
read -r uri key < <(deb_source | head -n1) || true
[ -n "${uri:-}" ] || { echo "windeps: no deb source for $release in the machine's apt sources" >&2; exit 1; }
signed=
[ -n "${key:-}" ] && signed="[signed-by=$key] "
mkdir -p "$tmp/apt/lists/partial" "$tmp/apt/cache/archives/partial" "$tmp/src"
echo "deb-src ${signed}$uri $release main" > "$tmp/apt/sources.list"
# The download runs as the caller: the sandbox user of apt cannot enter a private cache folder.
apt=(apt-get -q -o Dir::Etc::sourcelist="$tmp/apt/sources.list" -o Dir::Etc::sourceparts=-
     -o Dir::State::Lists="$tmp/apt/lists" -o Dir::Cache="$tmp/apt/cache" -o APT::Sandbox::User="$(id -un)")
say "Debian's source index for $release ($uri)"
"${apt[@]}" update >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; exit 1; }
say "downloading the source packages mosquitto and openssl"
(cd "$tmp/src" && "${apt[@]}" source --download-only mosquitto openssl) >>"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log" >&2; exit 1; }
dsc() { local f=("$tmp"/src/"$1"_*.dsc); [ -f "${f[0]}" ] || { echo "windeps: no $1 .dsc" >&2; exit 1; }; echo "${f[0]}"; }
mosquitto_dsc=$(dsc mosquitto)
openssl_dsc=$(dsc openssl)
mosquitto_ver=$(sed -n 's/^Version: //p' "$mosquitto_dsc")
openssl_ver=$(sed -n 's/^Version: //p' "$openssl_dsc")
key=${mosquitto_ver}_${openssl_ver}
say "mosquitto $mosquitto_ver, openssl $openssl_ver"

install_current() {
  echo "$key" > "$root/.current.$$" && mv -f "$root/.current.$$" "$root/current"
}
if all_ok "$key"; then
  install_current
  say "up to date: $root/$key (${arches[*]})"
  exit 0
fi

# logged COMMAND...: output into the log, shown when it fails.
logged() { "$@" >>"$tmp/apt.log" 2>&1 || { tail -n 30 "$tmp/apt.log" >&2; exit 1; }; }
# Unpacked with Debian's patches applied.
say "unpacking"
logged dpkg-source -x "$mosquitto_dsc" "$tmp/src/mosquitto"
logged dpkg-source -x "$openssl_dsc" "$tmp/src/openssl"
# Debian's pic.patch makes the i386 assembler code ELF position-independent (GOT, PLT) whatever
# the target, which COFF cannot represent; upstream's code chooses by the output format.
logged patch -d "$tmp/src/openssl" -p1 -R --no-backup-if-mismatch -i "$tmp/src/openssl/debian/patches/pic.patch"
# On WIN32 libmosquitto's CMakeLists links a pthreads-win32 from C:\pthreads; the posix-thread
# mingw compilers have a pthread of their own.
logged patch -d "$tmp/src/mosquitto" -p1 --forward --no-backup-if-mismatch <<'PATCH'
--- a/CMakeLists.txt
+++ b/CMakeLists.txt
@@ -66,13 +66,9 @@
 option(WITH_THREADING "Include client library threading support?" ON)
 if (WITH_THREADING)
 	add_definitions("-DWITH_THREADING")
 	if (WIN32)
-		if (CMAKE_CL_64)
-			set (PTHREAD_LIBRARIES C:\\pthreads\\Pre-built.2\\lib\\x64\\pthreadVC2.lib)
-		else (CMAKE_CL_64)
-			set (PTHREAD_LIBRARIES C:\\pthreads\\Pre-built.2\\lib\\x86\\pthreadVC2.lib)
-		endif (CMAKE_CL_64)
-		set (PTHREAD_INCLUDE_DIR C:\\pthreads\\Pre-built.2\\include)
+		set (PTHREAD_LIBRARIES pthread)
+		set (PTHREAD_INCLUDE_DIR "")
 	elseif (ANDROID)
 		set (PTHREAD_LIBRARIES "")
 		set (PTHREAD_INCLUDE_DIR "")
PATCH

# failed LOG: the first errors of a failed build and its last lines.
failed() {
  echo "windeps: the build failed; first errors, then the end of $1:" >&2
  grep -m 20 -E '(error|Error)' "$1" >&2 || true
  echo ... >&2
  tail -n 10 "$1" >&2
}

# OpenSSL as libmosquitto's TLS client needs it, and no more: every part left out is C not
# compiled. What stays: TLS 1.2 and 1.3 (libmosquitto turns the older versions off itself), X.509
# verification with host name checks, ECDHE, DHE and RSA, AES-GCM, ChaCha20-Poly1305, SHA-2, PEM
# keys and certificates, and the assembler code (the handshake's and the ciphers' speed).
# libmosquitto also calls, without asking the configuration: OCSP (lib/net_mosq_ocsp.c, for
# mosquitto_tls_ocsp_set) and the console UI_METHOD (UI_OpenSSL in lib/net_mosq.c), so ocsp and
# ui-console stay; the error strings stay too (the bridge reads "certificate verify failed").
openssl_options=(
  no-shared no-tests
  no-makedepend       # one build from clean: dependency files would only be written, never read
  no-engine           # libmosquitto's ENGINE code (MOSQ_OPT_TLS_ENGINE) is under OPENSSL_NO_ENGINE
  no-dso no-module    # static and self-contained: no engines or providers loaded at run time
  no-legacy           # the legacy provider: ciphers and digests no TLS 1.2/1.3 suite uses
  no-deprecated       # libmosquitto calls the pre-1.1 API only under OPENSSL_VERSION_NUMBER checks,
                      # its ENGINE calls only without OPENSSL_NO_ENGINE
  no-ssl3 no-tls1 no-tls1_1  # libmosquitto turns them off (SSL_OP_NO_TLSv1, ..._1_1) unless a
                             # tls_version asks for 1.1, and the bridge asks for none
  no-dtls no-dgram no-sctp no-srtp  # a TCP client: no datagram transport, no SRTP keying
  no-psk              # pre-shared keys (mosquitto_tls_psk_set): the bridge has certificates only
  no-srp no-nextprotoneg no-ssl-trace no-comp no-ct  # not used: SRP, NPN, tracing, compression,
                                                     # certificate transparency
  no-cms no-ts no-cmp no-rfc3779  # message formats and X.509 extensions a TLS client never reads
  no-dsa no-ec2m      # DSA certificates and binary curves: in no TLS 1.2/1.3 default list
  no-sm2 no-sm3 no-sm4 no-gost  # the national suites: not offered in TLS here
  no-idea no-des no-mdc2 no-rc2 no-rc4 no-rc5 no-bf no-cast no-camellia no-seed no-aria
                      # ciphers outside the TLS 1.2/1.3 defaults; DES would only serve encrypted
                      # key files, and the bridge loads keys without a pass phrase
  no-md4 no-rmd160 no-whirlpool no-blake2  # digests that neither TLS nor X.509 here use
  no-siphash no-siv no-ocb no-cmac no-scrypt  # MACs, modes and a KDF TLS does not use
)

# build_arch ARCH: OpenSSL, then libmosquitto against it, into $tmp/stage/ARCH.
build_arch() {
  local arch=$1 t0=$SECONDS
  local triplet=$arch-w64-mingw32 target=mingw
  [ "$arch" = x86_64 ] && target=mingw64
  local stage=$tmp/stage/$arch work=$tmp/build/$arch
  mkdir -p "$stage" "$work/openssl" "$work/mosquitto"

  say "$arch: OpenSSL $openssl_ver ($target, static), make -j$jobs"
  # The two libraries only, after the headers they are built from: build_libs would also build
  # the command-line programs' helper library, apps/libapps.a.
  # The folders compiled in are OpenSSL's own defaults on Windows, not a path of this machine:
  # only the configuration file is looked for there, and none is needed.
  (cd "$work/openssl" &&
    CC=gcc-posix "$tmp/src/openssl/Configure" "$target" "${openssl_options[@]}" \
      --cross-compile-prefix="$triplet-" --prefix="C:/Program Files/OpenSSL" \
      --openssldir="C:/Program Files/Common Files/SSL" &&
    make -j"$jobs" build_generated && make -j"$jobs" libcrypto.a libssl.a) >"$work/openssl.log" 2>&1 ||
    { failed "$work/openssl.log"; return 1; }
  # The headers: the source tree's and those that the configuration generated.
  mkdir -p "$stage/include/openssl" "$stage/lib"
  cp "$tmp/src/openssl/include/openssl/"*.h "$stage/include/openssl/"
  cp "$work/openssl/include/openssl/"*.h "$stage/include/openssl/"
  cp "$work/openssl/libssl.a" "$work/openssl/libcrypto.a" "$stage/lib/"
  # The Windows libraries that OpenSSL's own link lines name; BCryptGenRandom is asked for only by
  # a #pragma that GCC ignores.
  local syslibs
  syslibs=$(sed -n 's/^\(CNF_\)\{0,1\}EX_LIBS=//p' "$work/openssl/Makefile" | tr ' ' '\n' | sed -n 's/^-l//p' |
            tr '\n' ' ')
  "$triplet-nm" -u "$stage/lib/libcrypto.a" > "$work/libcrypto.undefined"
  if grep -q BCryptGenRandom "$work/libcrypto.undefined"; then
    syslibs+="bcrypt "
  fi

  say "$arch: libmosquitto $mosquitto_ver (static, TLS)"
  # WIN32_LEAN_AND_MEAN halves what every file of it preprocesses (windows.h without the GDI, OLE
  # and old-winsock headers, none of which it uses), as OpenSSL's own build does. The C++ wrapper
  # and PSK (off in OpenSSL above) are left out.
  (cmake -S "$tmp/src/mosquitto" -B "$work/mosquitto" \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS=-DWIN32_LEAN_AND_MEAN \
      -DWITH_TLS=ON -DOPENSSL_INCLUDE_DIR="$stage/include" \
      -DSSL_EAY="$stage/lib/libssl.a" -DLIB_EAY="$stage/lib/libcrypto.a" \
      -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF \
      -DWITH_CJSON=OFF -DWITH_STATIC_LIBRARIES=ON -DWITH_LIB_CPP=OFF -DWITH_TLS_PSK=OFF &&
    cmake --build "$work/mosquitto" -j"$jobs" --target libmosquitto_static) >"$work/mosquitto.log" 2>&1 ||
    { failed "$work/mosquitto.log"; return 1; }
  cp "$work/mosquitto/lib/libmosquitto_static.a" "$stage/lib/libmosquitto.a"
  cp "$tmp/src/mosquitto/include/mosquitto.h" "$tmp/src/mosquitto/include/mqtt_protocol.h" "$stage/include/"

  # What cmake/QorWinDeps.cmake reads.
  cat > "$stage/windeps.cmake" <<EOF
# Written by scripts/windeps.sh.
set(QORWINDEPS_MOSQUITTO_VERSION "$mosquitto_ver")
set(QORWINDEPS_OPENSSL_VERSION "$openssl_ver")
set(QORWINDEPS_SYSTEM_LIBS $syslibs)
EOF
  printf 'recipe %s\nmosquitto %s\nopenssl %s\nbuilt %s in %ds\n' "$recipe" "$mosquitto_ver" "$openssl_ver" \
    "$(date -u +%FT%TZ)" $((SECONDS - t0)) > "$stage/.stamp"
  say "$arch: built in $((SECONDS - t0)) s"
}

for arch in "${arches[@]}"; do
  if entry_ok "$key" "$arch"; then
    say "$arch: present"
    continue
  fi
  build_arch "$arch"
  # An entry of an older recipe goes aside first, then away: the rename is the only step that
  # makes the new one visible.
  if [ -e "$root/$key/$arch" ]; then
    mv "$root/$key/$arch" "$tmp/old-$arch"
  fi
  mkdir -p "$root/$key"
  mv "$tmp/stage/$arch" "$root/$key/$arch"
done
install_current
say "done: $root/$key (${arches[*]}) in $((SECONDS - start)) s"

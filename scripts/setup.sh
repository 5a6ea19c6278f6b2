#!/usr/bin/env bash
# Installs what the targets need on a fresh Debian machine (run as root, or with sudo): the
# native build, and the Windows builds of both bitnesses under one wine that runs both; the
# documentation's manual pages and pictures (python3, graphviz with its font, groff).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev googletest libbenchmark-dev libboost-dev clang
          libclang-rt-14-dev g++-mingw-w64-i686 binutils-mingw-w64-i686
          g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine32:i386 wine64
          libcli11-dev mosquitto mosquitto-clients libmosquitto-dev libssl-dev openssl iproute2 nftables
          dpkg-dev perl make patch xz-utils gcc-mingw-w64-i686-posix gcc-mingw-w64-x86-64-posix
          python3 graphviz fonts-dejavu-core groff-base systemd lintian zip unzip)

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# libmosquitto and OpenSSL for the Windows targets, which Debian does not ship for mingw: built
# once from Debian's source packages into the caller's cache (cmake/QorWinDeps.cmake finds them).
"$(dirname "$0")/windeps.sh"

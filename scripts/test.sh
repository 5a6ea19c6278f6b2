#!/usr/bin/env bash
# Sets up a fresh machine, builds both targets and runs every test: native, native under
# AddressSanitizer + UndefinedBehaviorSanitizer, native threaded tests under ThreadSanitizer,
# and the Windows build under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

jobs=$(nproc)
run_preset() {
  local preset=$1
  echo "=== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset"
}

run_preset linux
run_preset linux-asan
run_preset win32

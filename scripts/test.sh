#!/usr/bin/env bash
# Sets up a fresh machine, builds both targets and runs every test: native, native under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, the
# Windows build under wine, and a host program built against each installed tree.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

jobs=$(nproc)
run_preset() {
  local preset=$1
  # No more tests at once than cores (at most 8, and 4 under wine): the cross-process tests
  # share the machine with the rest.
  local test_jobs=$(( jobs < 8 ? jobs : 8 ))
  [ "$preset" = win32 ] && test_jobs=$(( jobs < 4 ? jobs : 4 ))
  echo "=== $preset: configure, build, test"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$test_jobs"
}

# An installed tree is usable: the example host builds against it and runs. Against the
# linux-asan tree the host is built with the sanitizers as well, so that a fault of the
# installed library at the host's exit fails the run.
check_install() {
  local preset=$1
  local prefix=$PWD/build/install-$preset
  echo "=== $preset: install, build the example host against it"
  rm -rf "$prefix" "build/example-$preset"
  cmake --install "build/$preset" --prefix "$prefix" >/dev/null
  local toolchain=() sanitize=() flags=()
  [ "$preset" = win32 ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchain-mingw-i686.cmake)
  if [ "$preset" = linux-asan ]; then
    sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    flags=(-DCMAKE_C_FLAGS="${sanitize[*]}" -DCMAKE_EXE_LINKER_FLAGS="${sanitize[*]}")
  fi
  cmake -S examples -B "build/example-$preset" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "${toolchain[@]}" \
    "${flags[@]}" >/dev/null
  cmake --build "build/example-$preset" >/dev/null
  if [ "$preset" = win32 ]; then
    cp "build/example-$preset/host.exe" "$prefix/bin/"
    local wp=$PWD/build/win32/wineprefix log=$PWD/build/example-$preset.log status=0
    cmake/wine-fixture.sh start "$wp"
    # Output to a file: wine's services would keep a pipe open after the host has ended.
    (cd "$prefix/bin" && env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$wp" WINEDEBUG=-all wine host.exe) \
      >"$log" 2>&1 || status=$?
    cmake/wine-fixture.sh stop "$wp"
    cat "$log"
    [ "$status" -eq 0 ]
  else
    "build/example-$preset/host"
    # The pkg-config module gives the same build.
    cc examples/host.c "${sanitize[@]}" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs qornetalm) \
      -Wl,-rpath,"$prefix/lib" -o "build/example-$preset/host-pkgconfig"
    "build/example-$preset/host-pkgconfig"
  fi
}

# The queue's libFuzzer target (clang) over arbitrary section bytes, for a short run from the
# corpus in the tree.
run_fuzz() {
  echo "=== fuzz: queue-fuzz for 20 s"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQORNETALM_BUILD_TESTS=OFF >/dev/null
  cmake --build build/fuzz --target queue-fuzz >/dev/null
  rm -rf build/fuzz/corpus && mkdir -p build/fuzz/corpus
  build/fuzz/bin/queue-fuzz -max_total_time=20 -print_final_stats=1 build/fuzz/corpus fuzz/corpus/queue \
    >build/fuzz/run.log 2>&1 || { tail -40 build/fuzz/run.log; exit 1; }
  grep -E "^stat::number_of_executed_units" build/fuzz/run.log
}

run_preset linux
check_install linux
run_preset linux-asan
check_install linux-asan
run_preset linux-tsan
run_fuzz
run_preset win32
check_install win32
echo "=== all suites passed"

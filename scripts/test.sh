#!/usr/bin/env bash
# Sets up a fresh machine, builds every target and runs every test: native, native under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, the
# 32-bit and the 64-bit Windows builds under wine (the 64-bit one also beside the 32-bit one's
# programs, in one prefix), and a host program built against each installed tree.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

jobs=$(nproc)
# run_preset PRESET [CMAKE-ARGS...]
run_preset() {
  local preset=$1
  shift
  # ThreadSanitizer runs the threaded tests alone: only their executables are built.
  local targets=()
  [ "$preset" = linux-tsan ] && targets=(--target qna_threaded_tests)
  # No more tests at once than cores (at most 8, and 4 under wine): the cross-process tests
  # share the machine with the rest.
  local test_jobs=$(( jobs < 8 ? jobs : 8 ))
  case $preset in win*) test_jobs=$(( jobs < 4 ? jobs : 4 )) ;; esac
  echo "=== $preset: configure, build, test"
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "${targets[@]}"
  ctest --preset "$preset" -j "$test_jobs"
}

# An installed tree is usable: the package answers to its version, and the example hosts
# (share/qornetalm/examples: C and C++ linking the library, C++ with the loader class) build
# against it with find_package and, on Linux, with pkg-config, and run. Against the linux-asan
# tree the hosts are built with the sanitizers as well, so that a fault of the installed library
# at the host's exit fails the run. The Windows trees are used both by this project's
# posix-thread compilers and by the default (win32-thread) ones with no runtime flags of the
# host's own.
check_install() {
  local preset=$1
  local prefix=$PWD/build/install-$preset
  echo "=== $preset: install, build the example hosts against it"
  rm -rf "$prefix" "build/example-$preset"
  cmake --install "build/$preset" --prefix "$prefix" >/dev/null
  check_archives "$preset" "$prefix"
  local warn=(-Wall -Wextra -Werror)
  case $preset in
    win32|win64)
      local cpu
      cpu=$(windows_cpu "$preset")
      local posix=(-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchain-mingw-$cpu.cmake)
      local default=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=$cpu
                     -DCMAKE_C_COMPILER=$cpu-w64-mingw32-gcc -DCMAKE_CXX_COMPILER=$cpu-w64-mingw32-g++)
      check_version "$preset" "$prefix" "${posix[@]}"
      echo "$preset: example hosts built by the posix-thread compilers of cmake/toolchain-mingw-$cpu.cmake"
      build_examples "build/example-$preset/posix" "$prefix" "${posix[@]}" \
        -DCMAKE_C_FLAGS="${warn[*]}" -DCMAKE_CXX_FLAGS="${warn[*]}"
      run_examples_wine "$preset" "build/example-$preset/posix" "$prefix"
      echo "$preset: example hosts built by the default compilers ($cpu-w64-mingw32-gcc, $cpu-w64-mingw32-g++)"
      build_examples "build/example-$preset/default" "$prefix" "${default[@]}" \
        -DCMAKE_C_FLAGS="${warn[*]}" -DCMAKE_CXX_FLAGS="${warn[*]}"
      run_examples_wine "$preset" "build/example-$preset/default" "$prefix"
      return
      ;;
  esac
  local sanitize=()
  [ "$preset" = linux-asan ] && sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  check_version "$preset" "$prefix"
  build_examples "build/example-$preset/cmake" "$prefix" -DCMAKE_C_FLAGS="${warn[*]} ${sanitize[*]}" \
    -DCMAKE_CXX_FLAGS="${warn[*]} ${sanitize[*]}" -DCMAKE_EXE_LINKER_FLAGS="${sanitize[*]}"
  run_examples_linux "build/example-$preset/cmake" "$prefix"
  # The pkg-config modules give the same builds.
  local src=$prefix/share/qornetalm/examples pc=build/example-$preset/pkg-config
  local pkg=(env PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config)
  mkdir -p "$pc"
  cc "$src/host.c" "${warn[@]}" "${sanitize[@]}" $("${pkg[@]}" --cflags --libs qornetalm) \
    -Wl,-rpath,"$prefix/lib" -o "$pc/host"
  c++ "$src/host_time.cpp" "${warn[@]}" "${sanitize[@]}" $("${pkg[@]}" --cflags --libs qornetalm) \
    -Wl,-rpath,"$prefix/lib" -o "$pc/host_time"
  c++ "$src/host_loader.cpp" "${warn[@]}" "${sanitize[@]}" $("${pkg[@]}" --cflags --libs qornetalm-loader) \
    -o "$pc/host_loader"
  c++ "$src/host_ackpump.cpp" "${warn[@]}" "${sanitize[@]}" $("${pkg[@]}" --cflags --libs qornetalm-ackpump) \
    -o "$pc/host_ackpump"
  run_examples_linux "$pc" "$prefix"
}

# check_archives PRESET PREFIX: the installed archives carry no test hook, and on Windows call
# no pthread function (hosts of the default mingw compilers have none).
check_archives() {
  local nm=nm windows=
  case $1 in win*) windows=1; nm=$(windows_cpu "$1")-w64-mingw32-nm ;; esac
  local archives=("$2"/lib/libqornetalm_*.a)
  if "$nm" -C "${archives[@]}" | grep -q "QorTest::"; then
    echo "$1: an installed archive carries test hooks:"; "$nm" -C "${archives[@]}" | grep "QorTest::"; exit 1
  fi
  if [ -n "$windows" ] && "$nm" -u "${archives[@]}" | grep -qi pthread; then
    echo "$1: an installed archive needs pthreads:"; "$nm" -u "${archives[@]}" | grep -i pthread; exit 1
  fi
  echo "$1: the installed archives (${archives[*]##*/}) carry no test hooks"
}

# check_version PRESET PREFIX [CMAKE-ARGS...]: find_package takes the installed major.minor and
# refuses a later patch, minor or major, and, while 0.x, an earlier minor; the library carries
# the version (Linux: its shared object name; Windows: a version resource, the name unchanged).
check_version() {
  local preset=$1 prefix=$2
  shift 2
  local version major minor patch
  version=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --modversion qornetalm)
  IFS=. read -r major minor patch <<<"$version"
  local cases=("$major.$minor:found" "$version:found" "$major.$minor.$((patch + 1)):refused"
               "$major.$((minor + 1)):refused" "$((major + 1)).0:refused")
  [ "$major" -eq 0 ] && [ "$minor" -gt 0 ] && cases+=("0.$((minor - 1)):refused")
  local entry request want got dir=build/example-$preset/version-check
  for entry in "${cases[@]}"; do
    request=${entry%%:*} want=${entry#*:} got=refused
    rm -rf "$dir"
    cmake -S cmake/version-check -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DQORNETALM_REQUEST="$request" \
      "$@" >/dev/null 2>&1 && got=found
    echo "$preset: find_package(QorNetAlm $request): $got"
    [ "$got" = "$want" ] || { echo "$preset: expected $want" >&2; return 1; }
  done
  rm -rf "$dir"
  if [ "$preset" = win32 ] || [ "$preset" = win64 ]; then
    "$(windows_cpu "$preset")-w64-mingw32-windres" -i "$prefix/bin/QorNetAlm.dll" -O rc | grep -q "FILEVERSION $major, $minor, $patch, 0" ||
      { echo "$preset: QorNetAlm.dll has no version resource of $version" >&2; return 1; }
    echo "$preset: QorNetAlm.dll: version resource $version"
  else
    local soname=libQorNetAlm.so.$major
    [ "$major" -eq 0 ] && soname=$soname.$minor
    readelf -d "$prefix/lib/libQorNetAlm.so" | grep -qF "Library soname: [$soname]" ||
      { echo "$preset: libQorNetAlm.so is not named $soname" >&2; return 1; }
    echo "$preset: libQorNetAlm.so: soname $soname"
  fi
}

# build_examples DIR PREFIX CMAKE-ARGS...: the installed example hosts, with find_package.
build_examples() {
  local dir=$1 prefix=$2
  shift 2
  cmake -S "$prefix/share/qornetalm/examples" -B "$dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" "$@" >/dev/null
  cmake --build "$dir" >/dev/null
}

# run_examples_linux DIR PREFIX: the loader host finds the library on the library search path.
run_examples_linux() {
  local dir=$1 prefix=$2
  "$dir/host"
  "$dir/host_time"
  LD_LIBRARY_PATH="$prefix/lib" "$dir/host_loader"
  # Run in a folder of its own: it leaves its spool there while it runs.
  (cd "$dir" && LD_LIBRARY_PATH="$prefix/lib" ./host_ackpump 127.0.0.1:1)
}

# wine_loader PRESET: wine's loader of the preset's bitness (plain `wine` is the 32-bit one and
# starts 64-bit programs through a second process).
wine_loader() {
  case $1 in win32) command -v wine ;; win64) PATH=$PATH:/usr/lib/wine command -v wine64 ;; esac
}

# windows_cpu PRESET: the mingw-w64 processor name of a Windows preset's toolchain.
windows_cpu() {
  case $1 in win32) echo i686 ;; win64) echo x86_64 ;; esac
}

# run_examples_wine PRESET DIR PREFIX: the hosts beside the installed DLLs, as a host ships them,
# under wine, in the preset's prefix. They are of the preset's machine type and import no runtime
# DLL of the compilers (wine would end them with a silent 53).
run_examples_wine() {
  local preset=$1 dir=$2 prefix=$3
  local run=$dir/run exe foreign status=0 objdump loader
  local wp=$PWD/build/$preset/wineprefix
  objdump=$(windows_cpu "$preset")-w64-mingw32-objdump
  loader=$(wine_loader "$preset")
  local format=pei-i386
  [ "$preset" = win64 ] && format=pei-x86-64
  mkdir -p "$run"
  cp "$prefix"/bin/*.dll "$dir"/*.exe "$run/"
  for file in "$run"/*.dll "$run"/host.exe "$run"/host_time.exe "$run"/host_loader.exe; do
    "$objdump" -f "$file" | grep -q "file format $format" || { echo "$file is not $format" >&2; return 1; }
    foreign=$("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' |
              grep -viE '^(KERNEL32|msvcrt|USER32|QorNetAlm)\.dll$' || true)
    [ -z "$foreign" ] || { echo "$file imports $foreign" >&2; return 1; }
  done
  WINEARCH=$preset cmake/wine-fixture.sh start "$wp"
  for exe in host host_time host_loader; do
    # Output to a file: wine's services would keep a pipe open after the host has ended.
    (cd "$run" && env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$wp" WINEARCH="$preset" WINEDEBUG=-all,err+module \
      "$loader" "$exe.exe") \
      >"$dir/$exe.log" 2>&1 || status=$?
    cat "$dir/$exe.log"
    [ "$status" -eq 0 ] || { echo "$exe.exe exited $status" >&2; break; }
  done
  WINEARCH=$preset cmake/wine-fixture.sh stop "$wp"
  [ "$status" -eq 0 ]
}

# The queue's libFuzzer target (clang) over arbitrary section bytes, for a short run from the
# corpus in the tree.
run_fuzz() {
  echo "=== fuzz: every target for 10 s"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQORNETALM_BUILD_TESTS=OFF >/dev/null
  cmake --build build/fuzz --target fuzz >/dev/null
  # The loaders' seeds are files the bridge's code writes now.
  rm -rf build/fuzz/seeds && build/fuzz/bin/fuzz-seeds build/fuzz/seeds
  local f
  for f in $(cd build/fuzz/seeds && find . -type f); do
    cmp -s build/fuzz/seeds/$f fuzz/corpus/$f || {
      echo "fuzz/corpus/$f is not what the bridge writes now: build/fuzz/bin/fuzz-seeds fuzz/corpus"; exit 1; }
  done
  # A crash, a leak or a sanitizer's report fails the run; the input is kept as build/fuzz/TARGET-crash-*.
  local t corpus
  for t in queue-fuzz queue-heap-fuzz wire-fuzz spool-fuzz marks-fuzz take-fuzz; do
    corpus=${t%-fuzz}; [ "$corpus" = queue-heap ] && corpus=queue
    rm -rf build/fuzz/corpus/$t && mkdir -p build/fuzz/corpus/$t
    build/fuzz/bin/$t -max_total_time=10 -print_final_stats=1 -artifact_prefix=build/fuzz/$t- \
      build/fuzz/corpus/$t fuzz/corpus/$corpus >build/fuzz/$t.log 2>&1 || { tail -40 build/fuzz/$t.log; exit 1; }
    echo "$t: $(grep -E "^stat::average_exec_per_sec" build/fuzz/$t.log | awk '{print $2}') inputs/s"
  done
}
run_fuzz
run_preset win32
check_install win32
# The 64-bit build's tests include those beside the 32-bit build's programs (tests/bitness).
run_preset win64 -DQORNETALM_PEER_BIN_DIR="$PWD/build/win32/bin"
check_install win64
echo "=== all suites passed"

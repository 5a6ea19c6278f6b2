#!/usr/bin/env bash
# Sets up a fresh machine, builds every target and runs every test: native, native under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, the
# 32-bit and the 64-bit Windows builds under wine (the 64-bit one also beside the 32-bit one's
# programs, in one prefix), and a host program built against each installed tree.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

jobs=$(nproc)
# step TEXT: a step's heading, with the time the run has taken so far.
step() { printf '=== %s (at %dm%02ds)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }
# run_preset PRESET [CMAKE-ARGS...]
run_preset() {
  local preset=$1
  shift
  # ThreadSanitizer runs the threaded tests alone: only their executables are built.
  local targets=()
  [ "$preset" = linux-tsan ] && targets=(--target qna_threaded_tests)
  # As many tests at once as cores, at least 4 (most of a test's time is waiting on other
  # processes) and at most 8 (4 under wine): the cross-process tests share the machine.
  local test_jobs=$(( jobs < 4 ? 4 : jobs < 8 ? jobs : 8 ))
  case $preset in win*) test_jobs=4 ;; esac
  step "$preset: configure, build, test"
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
  step "$preset: install, build the example hosts against it"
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
  step "fuzz: every target for 10 s"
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

# check_packages: the Debian packages and the Windows zip archives, as a plant integrator gets
# them (docs/packaging.md).
check_packages() {
  check_debs
  check_zip win32
  check_zip win64
}

# check_debs: the packages of the deb preset (installed in /usr), each passed by lintian with no
# error; their contents; then all installed with dpkg in a throw-away root.
check_debs() {
  step "deb: configure, build, cpack, lintian, install in a throw-away root"
  cmake --preset deb >/dev/null
  cmake --build --preset deb -j "$jobs" >/dev/null
  rm -rf build/deb/packages build/deb/root.*
  cpack --preset deb >build/deb/cpack.log 2>&1 || { cat build/deb/cpack.log; return 1; }
  local dir=build/deb/packages ma
  ma=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  # package: files it must hold (globs; the library package is named after the soname)
  shopt -s extglob
  local table=(
    "libqornetalm+([0-9.]):usr/lib/$ma/libQorNetAlm.so.*.*.* usr/lib/$ma/qornetalm/libQorNetAlm.so"
    "libqornetalm-dev:usr/lib/$ma/libQorNetAlm.so usr/include/qornetalm/qornetalm.h
       usr/include/qornetalm/IQorNetAlm.h usr/lib/$ma/libqornetalm_loader.a usr/lib/$ma/libqornetalm_time.a
       usr/lib/$ma/libqornetalm_platform.a usr/lib/$ma/libqornetalm_ackpump.a
       usr/lib/$ma/cmake/QorNetAlm/QorNetAlmConfig.cmake usr/lib/$ma/pkgconfig/qornetalm.pc
       usr/share/qornetalm/examples/CMakeLists.txt usr/share/man/man3/qornetalm.3.gz"
    "qornetalm-tools:usr/bin/netalm usr/share/man/man1/netalm.1.gz"
    "qornetalm-bridge:usr/bin/qornetalm-bridge usr/share/man/man1/qornetalm-bridge.1.gz
       usr/lib/systemd/system/qornetalm-bridge-downlink.service usr/lib/systemd/system/qornetalm-bridge-uplink@.service
       usr/lib/sysusers.d/qornetalm.conf usr/share/doc/QorNetAlm/examples/bridge/uplink.conf
       usr/share/doc/QorNetAlm/examples/bridge/downlink.conf"
    "qornetalm-standin:usr/lib/$ma/qornetalm/standin/libQorClientD.so usr/share/qornetalm/alarms-example.txt"
  )
  local row name files deb path missing=0
  for row in "${table[@]}"; do
    name=${row%%:*} files=${row#*:}
    deb=$(compgen -G "$dir/${name}_*.deb") || { echo "deb: no package $name" >&2; missing=1; continue; }
    local -a listing
    mapfile -t listing < <(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
    for path in $files; do
      holds "$path" "${listing[@]}" || { echo "deb: ${deb##*/} lacks $path" >&2; missing=1; }
    done
    # The stand-in never goes where the library looks for a plant's data client.
    if holds "usr/lib/$ma/libQorClientD.so" "${listing[@]}"; then
      echo "deb: ${deb##*/} puts the stand-in beside the library" >&2; missing=1
    fi
  done
  [ "$missing" -eq 0 ]
  echo "deb: $(cd $dir && echo *.deb)"
  # lintian: no error; its warnings are shown (docs/packaging.md says why those left stay).
  local lint status=0
  lint=$(lintian --fail-on error --tag-display-limit 0 "$dir"/*.deb 2>&1) || status=$?
  grep -v "running with root privileges" <<<"$lint" || true
  [ "$status" -eq 0 ] || { echo "deb: lintian found errors" >&2; return 1; }
  local root
  root=$(mktemp -d "$PWD/build/deb/root.XXXXXX")
  mkdir -p "$root/debs" && cp "$dir"/*.deb "$root/debs/"
  unshare -m --propagation private bash -c "set -euo pipefail; $(declare -f deb_root deb_in_root); deb_root '$root' '$ma'"
  rm -rf "$root"
}

# holds PATTERN NAME...: one of the names matches the glob PATTERN.
holds() {
  local pattern=$1 name
  shift
  for name in "$@"; do
    # shellcheck disable=SC2053
    [[ $name == $pattern ]] && return 0
  done
  return 1
}

# deb_root ROOT MULTIARCH (in a mount namespace of its own): an overlay over / whose changes go
# to a tmpfs, with its own /proc, /dev/shm and /tmp, as the root of deb_in_root.
deb_root() {
  local root=$1 ma=$2
  mkdir -p "$root/rw" "$root/m"
  mount -t tmpfs tmpfs "$root/rw"
  mkdir -p "$root/rw/u" "$root/rw/w"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$root/rw/u,workdir=$root/rw/w" "$root/m"
  mount -t proc proc "$root/m/proc"
  mount --rbind /dev "$root/m/dev"
  mount -t tmpfs tmpfs "$root/m/dev/shm"
  mount -t tmpfs tmpfs "$root/m/tmp"
  cp -r "$root/debs" "$root/m/tmp/debs"
  chroot "$root/m" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash -c \
    "set -euo pipefail; $(declare -f deb_in_root); deb_in_root '$ma'"
}

# deb_in_root MULTIARCH: what an integrator does with the packages, checked step by step.
deb_in_root() {
  local ma=$1 debs=/tmp/debs out
  local standin=/usr/lib/$ma/qornetalm/standin
  dpkg --force-unsafe-io -i "$debs"/libqornetalm[0-9]*_*.deb "$debs"/qornetalm-tools_*.deb >/tmp/dpkg.log 2>&1 ||
    { cat /tmp/dpkg.log; return 1; }
  # The library in the folder ldconfig knows, no run path; netalm finds it with the library
  # package alone (no -dev, no LD_LIBRARY_PATH).
  ! readelf -d /usr/lib/$ma/libQorNetAlm.so.*.*.* | grep -E "R(UN)?PATH" >/dev/null ||
    { echo "deb: the library has a run path" >&2; return 1; }
  ldconfig -p | grep -E "libQorNetAlm\.so\.[0-9.]+ .*=> (/usr)?/lib/$ma/" >/dev/null ||
    { echo "deb: ldconfig does not know the library" >&2; return 1; }
  netalm --version
  netalm rt --for 1 --quiet >/tmp/rt.log 2>&1 || { cat /tmp/rt.log; echo "deb: netalm rt failed" >&2; return 1; }
  echo "deb: netalm rt ran on the library package alone"
  # No data client is found until the stand-in is installed and named.
  if out=$(netalm demo -s 1 -n 100 2>&1); then
    echo "$out"; echo "deb: netalm demo ran with no data client installed" >&2; return 1
  fi
  grep -q "libQorClientD.so" <<<"$out" || { echo "$out"; echo "deb: netalm demo failed otherwise" >&2; return 1; }
  dpkg --force-unsafe-io -i "$debs"/*.deb >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; return 1; }
  if out=$(netalm demo -s 1 -n 100 2>&1); then
    echo "$out"; echo "deb: the stand-in was found without being named" >&2; return 1
  fi
  LD_LIBRARY_PATH=$standin netalm demo -s 1 -n 100 >/tmp/demo.log 2>&1 || { cat /tmp/demo.log; return 1; }
  echo "deb: netalm demo ran with LD_LIBRARY_PATH=$standin"
  qornetalm-bridge --version
  getent passwd qornetalm >/dev/null || { echo "deb: the bridge's user was not made" >&2; return 1; }
  # Each stripped ELF file has its debug file in a -dbgsym package, found by its build id.
  local file id
  for file in /usr/bin/netalm /usr/bin/qornetalm-bridge /usr/lib/$ma/libQorNetAlm.so.*.*.* $standin/libQorClientD.so; do
    readelf -S "$file" | grep "\.debug_info" >/dev/null && { echo "deb: $file is not stripped" >&2; return 1; }
    id=$(readelf -n "$file" | sed -n 's/.*Build ID: //p')
    [ -f "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || { echo "deb: $file has no debug file" >&2; return 1; }
  done
  echo "deb: the programs and libraries are stripped, their debug files installed"
  # The -dev package's example hosts, built against the installed headers and run; the data
  # client is the stand-in, named by LD_LIBRARY_PATH.
  cmake -S /usr/share/qornetalm/examples -B /tmp/examples -G Ninja -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
  cmake --build /tmp/examples >/dev/null
  local exe
  for exe in host host_time host_loader; do
    LD_LIBRARY_PATH=$standin "/tmp/examples/$exe" || { echo "deb: example $exe failed" >&2; return 1; }
  done
  echo "deb: the example hosts built against the installed -dev package and ran"
  # A loader host needs the library package alone: the unversioned link is the -dev package's.
  dpkg --force-unsafe-io -r libqornetalm-dev >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log; return 1; }
  [ ! -L "/usr/lib/$ma/libQorNetAlm.so" ] || { echo "deb: the unversioned link outlived -dev" >&2; return 1; }
  LD_LIBRARY_PATH=$standin /tmp/examples/host_loader || { echo "deb: the loader host failed without -dev" >&2; return 1; }
  echo "deb: the loader host ran on the library package alone"
}

# check_zip PRESET: the preset's zip archive holds what a Windows integrator needs, its programs
# and DLLs stripped; QorNetAlm.lib carries the exports decorated as the header declares them
# (32-bit: __cdecl, _Name), so a C host links against it (with the mingw linker) and runs under
# wine; the loader's source compiles from the archive alone.
check_zip() {
  local preset=$1 cpu
  cpu=$(windows_cpu "$preset")
  step "$preset: cpack, the zip archive, a C host linked with QorNetAlm.lib"
  rm -rf "build/$preset/packages"
  cpack --preset "$preset" >"build/$preset/cpack.log" 2>&1 || { cat "build/$preset/cpack.log"; return 1; }
  local zip
  zip=$(compgen -G "$PWD/build/$preset/packages/qornetalm-*-$preset.zip") || { echo "$preset: no zip archive" >&2; return 1; }
  local -a listing
  mapfile -t listing < <(unzip -Z1 "$zip")
  local needed=(README.txt bin/QorNetAlm.dll bin/netalm.exe standin/QorClientD.dll include/qornetalm/qornetalm.h
                include/qornetalm/qornetalm_version.h include/qornetalm/NetAlmRecords.h include/qornetalm/MsTime.h
                include/qornetalm/QorTypes.h include/qornetalm/IQorNetAlm.h lib/QorNetAlm.def lib/QorNetAlm.lib
                lib/libQorNetAlm.dll.a lib/libqornetalm_loader.a lib/libqornetalm_time.a lib/libqornetalm_platform.a
                src/IQorNetAlm.cpp src/LoaderCalls.cpp src/QorNetAlm/platform/QorPlatformLoader.h)
  local path missing=0
  for path in "${needed[@]}"; do
    holds "*/$path" "${listing[@]}" || { echo "$preset: ${zip##*/} lacks $path" >&2; missing=1; }
  done
  # The stand-in stays out of bin/, where a plant's QorClientD.dll goes beside the programs.
  holds "*/bin/QorClientD.dll" "${listing[@]}" && { echo "$preset: the stand-in is in bin/" >&2; missing=1; }
  [ "$missing" -eq 0 ]
  echo "$preset: ${zip##*/} holds the ${#needed[@]} files needed"
  local dir=$PWD/build/$preset/zip-check top
  rm -rf "$dir" && mkdir -p "$dir" && unzip -q "$zip" -d "$dir"
  top=$(echo "$dir"/qornetalm-*)
  local file
  for file in bin/QorNetAlm.dll bin/netalm.exe standin/QorClientD.dll; do
    ! "$cpu-w64-mingw32-objdump" -h "$top/$file" | grep "\.debug_" >/dev/null || { echo "$preset: $file is not stripped" >&2; return 1; }
  done
  # Every export of the .def, as MSVC's linker looks for it in the .lib.
  local name symbol prefix=
  [ "$preset" = win32 ] && prefix=_
  local -a symbols
  mapfile -t symbols < <("$cpu-w64-mingw32-nm" "$top/lib/QorNetAlm.lib" | awk '{print $NF}')
  for name in $(sed -n 's/^ \{1,\}\([A-Za-z_][A-Za-z0-9_]*\).*/\1/p' "$top/lib/QorNetAlm.def"); do
    for symbol in "$prefix$name" "__imp_$prefix$name"; do
      holds "$symbol" "${symbols[@]}" || { echo "$preset: QorNetAlm.lib lacks $symbol" >&2; return 1; }
    done
  done
  mkdir -p "$dir/run"
  # A C++ host of the loader class built from the zip's sources alone, as a compiler that cannot
  # link this tree's archives builds it: strict C++17, nothing of the library's linked.
  cat >"$dir/loader_host.cpp" <<'HOST'
#include <cstdio>
#include <IQorNetAlm.h>
int main() {
    IQorNetAlm lib;
    if (!lib.Load()) {
        std::printf("loader_host: not loaded: %s\n", lib.LoadError().c_str());
        return lib.LoadError().find("QorNetAlm.dll") != std::string::npos ? 10 : 11;
    }
    NetAlmItem item = {};
    uint32_t dwReSize = 1;
    if (lib.InitRTNetAlm() != 1) return 2;
    if (lib.GetNetAlmList(&item, sizeof item, &dwReSize) != 0 || dwReSize != 0) return 3;
    lib.CloseRTNetAlm();
    lib.Unload();
    std::printf("loader_host: IQorNetAlm from src/ bound the ten exports; the real-time side opened and closed\n");
    return 0;
}
HOST
  "$cpu-w64-mingw32-g++" -std=c++17 -pedantic-errors -Wall -Wextra -Werror -static-libgcc -static-libstdc++ \
    -I "$top/src" -I "$top/include" -I "$top/include/qornetalm" "$dir/loader_host.cpp" "$top/src/IQorNetAlm.cpp" \
    "$top/src/LoaderCalls.cpp" -o "$dir/run/loader_host.exe"
  # A C host of all ten exports, linked with the MSVC-style library alone.
  cat >"$dir/host.c" <<'HOST'
#include <stdio.h>
#include <qornetalm.h>
int main(void) {
    void* apfn[] = {(void*)AddAlmAck, (void*)AddNetAlmList, (void*)CloseOPNetAlm, (void*)CloseRTNetAlm,
                    (void*)GetAlmAckList, (void*)GetAreaRTAlmList, (void*)GetNetAlmList, (void*)InitOPNetAlm,
                    (void*)InitRTNetAlm, (void*)SetAlmAck};
    NetAlmItem item = {0};
    uint32_t dwReSize = 1;
    size_t i;
    for (i = 0; i < sizeof apfn / sizeof apfn[0]; ++i) {
        if (apfn[i] == NULL) return 1;
    }
    if (GetNetAlmList(&item, sizeof item, &dwReSize, 0) != kQorNetAlmNotInitialised) return 2;
    if (InitRTNetAlm() != 1) return 3;
    if (GetNetAlmList(&item, sizeof item, &dwReSize, 0) != 0 || dwReSize != 0) return 4;
    CloseRTNetAlm();
    printf("host: the ten exports bound through QorNetAlm.lib; the real-time side opened and closed\n");
    return 0;
}
HOST
  "$cpu-w64-mingw32-gcc" -Wall -Wextra -Werror -I "$top/include/qornetalm" "$dir/host.c" "$top/lib/QorNetAlm.lib" \
    -o "$dir/run/host.exe"
  "$cpu-w64-mingw32-objdump" -p "$dir/run/host.exe" | grep "DLL Name: QorNetAlm.dll" >/dev/null ||
    { echo "$preset: host.exe does not import QorNetAlm.dll" >&2; return 1; }
  cp "$top/bin/QorNetAlm.dll" "$dir/run/"
  local wp=$PWD/build/$preset/wineprefix status=0
  WINEARCH=$preset cmake/wine-fixture.sh start "$wp"
  # The loader host beside the DLL, then in a folder without it: a reason that names the file.
  mkdir -p "$dir/alone" && cp "$dir/run/loader_host.exe" "$dir/alone/"
  local loader_status=0 alone_status=0
  (cd "$dir/run" && env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$wp" WINEARCH="$preset" WINEDEBUG=-all,err+module \
    "$(wine_loader "$preset")" host.exe) >"$dir/host.log" 2>&1 || status=$?
  (cd "$dir/run" && env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$wp" WINEARCH="$preset" WINEDEBUG=-all \
    "$(wine_loader "$preset")" loader_host.exe) >>"$dir/host.log" 2>&1 || loader_status=$?
  (cd "$dir/alone" && env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$wp" WINEARCH="$preset" WINEDEBUG=-all \
    "$(wine_loader "$preset")" loader_host.exe) >>"$dir/host.log" 2>&1 || alone_status=$?
  WINEARCH=$preset cmake/wine-fixture.sh stop "$wp"
  tr -d '\r' <"$dir/host.log"
  [ "$status" -eq 0 ] || { echo "$preset: host.exe exited $status" >&2; return 1; }
  [ "$loader_status" -eq 0 ] || { echo "$preset: loader_host.exe exited $loader_status" >&2; return 1; }
  [ "$alone_status" -eq 10 ] ||
    { echo "$preset: loader_host.exe without the DLL exited $alone_status, not 10 (not loaded, the file named)" >&2; return 1; }
}

# ./scripts/test.sh STEP [ARGS...]: that step alone (check_packages, check_debs, check_zip win32,
# ...), on build trees made before.
if [ $# -gt 0 ]; then
  "$@"
  step "$* passed"
  exit 0
fi

run_preset linux
check_install linux
run_preset linux-asan
check_install linux-asan
run_preset linux-tsan
run_fuzz
run_preset win32
check_install win32
# The 64-bit build's tests include those beside the 32-bit build's programs (tests/bitness).
run_preset win64 -DQORNETALM_PEER_BIN_DIR="$PWD/build/win32/bin"
check_install win64
check_packages
step "all suites passed"

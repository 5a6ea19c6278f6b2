#!/bin/sh
# wine-gtest.sh COMMAND...: a test program under wine, COMMAND being the emulator's command and
# the program's. Such a program always prints something before it ends, so a failing end with
# nothing printed at all means wine ended it before its first line (rare, and silent under
# WINEDEBUG=-all): that is said, and the program started once more. A program that fails that
# way every time fails the second time too.
out=$(mktemp "${TMPDIR:-/tmp}/wine-gtest.XXXXXX") || exit 1
start=$(date +%s%N)
"$@" >"$out" 2>&1
rc=$?
if [ "$rc" -ne 0 ] && [ ! -s "$out" ]; then
  rm -f "$out"
  echo "wine-gtest: ended with exit code $rc after $(( ($(date +%s%N) - start) / 1000000 )) ms with nothing printed:" \
    "wine ended it before its first line; starting it once more" >&2
  exec "$@"
fi
cat "$out"
rm -f "$out"
exit "$rc"

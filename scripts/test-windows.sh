#!/usr/bin/env bash
# Builds the Windows executables (scripts/build-windows.sh) and runs the test
# suite under Wine: every test executable, then every fuzz target over its
# committed corpus; then the test executables again, built without ISA-L
# (build-windows-no-isal), as a Windows build whose libraries lack it
# (windows-deps.sh --no-isal) inflates and deflates: through libzip and zlib.
# Ends with one line of passed, failed and skipped counts; exits 1 when
# anything failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The tests read the bundled samples through the input directory: never a
# packager's.
AGC_WINDOWS_INPUT_DIR= "$root/scripts/build-windows.sh" -DAGC_WERROR=ON
AGC_WINDOWS_INPUT_DIR= "$root/scripts/build-windows.sh" --build-dir "$root/build-windows-no-isal" -DAGC_WERROR=ON \
  -DAGC_ISAL=OFF -DAGC_FUZZ_REPLAY=OFF

wine=/usr/lib/wine/wine64
cache=${AGC_WINDOWS_CACHE:-/var/cache/agc-windows}
[[ -w "$cache" ]] || cache=${HOME}/.cache/agc-windows
export WINEPREFIX=$cache/wineprefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
# One Wine server for all the runs, gone when they are.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT

build=$root/build-windows
log=$(mktemp)
passed=0 failed=0 skipped=0
run_tests() { # BUILD HEADING-SUFFIX: every test executable of the build
  local exe name status p f s
  for exe in "$1"/tests/*_test.exe; do
    name=$(basename "$exe" .exe)
    echo "== $name$2"
    status=0
    (cd "$1/tests" && timeout 1800 "$wine" "$exe" --gtest_brief=1) >"$log" 2>&1 || status=$?
    grep -v '^\[       OK \]' "$log" | tail -n 20 || true
    p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
    f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
    s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
    passed=$((passed + ${p:-0})) failed=$((failed + ${f:-0})) skipped=$((skipped + ${s:-0}))
    if ((status != 0)) && [[ -z "$f" ]]; then
      echo "$name$2 ended with status $status"
      failed=$((failed + 1))
    fi
  done
}
run_tests "$build" ""
for exe in "$build"/fuzz/replay_fuzz_*.exe; do
  target=${exe##*/replay_fuzz_}
  target=${target%.exe}
  corpus="Z:${root//\//\\}\\fuzz\\corpus\\$target"
  if (cd "$build/fuzz" && timeout 600 "$wine" "$exe" "$corpus") >"$log" 2>&1; then
    echo "fuzz replay $target: $(tail -1 "$log")"
    passed=$((passed + 1))
  else
    echo "fuzz replay $target FAILED:"
    tail -n 20 "$log"
    failed=$((failed + 1))
  fi
done
run_tests "$root/build-windows-no-isal" " (without ISA-L)"
rm -f "$log"
echo "windows tests: $passed passed, $failed failed, $skipped skipped"
((failed == 0))

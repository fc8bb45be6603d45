#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice: built by GCC, then by
# clang under AddressSanitizer and UndefinedBehaviorSanitizer, warnings as
# errors both times; then the tests that run threads under ThreadSanitizer;
# then checks that every source is formatted as .clang-format says. Ends with
# one line that totals the runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --test
log=$(mktemp)
trap 'rm -f "$log"' EXIT

run_suite() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DAGC_TESTS=ON -DAGC_WERROR=ON "$@" >/dev/null
  cmake --build "$dir"
  (cd "$dir" && ctest --output-on-failure -j2) | tee -a "$log"
}

echo "== the suite built by GCC"
run_suite "$root/build-tests" -DCMAKE_CXX_COMPILER=g++
echo "== the same suite built by clang, under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "$root/build-clang-asan" -DCMAKE_CXX_COMPILER=clang++ -DAGC_SANITIZE=ON

echo "== the tests that run threads, built by clang under ThreadSanitizer"
# The run with its workers, the inflating thread and the row pipe's (large
# sheets, several tables at once), the conversion on the pipe's thread,
# agc-check's workers, and agc-merge's (its three sides read at once, theirs'
# rows gathered and ours' strings counted while it writes). tests/tsan.supp
# names the one report from outside our code and why.
tsan_dir="$root/build-clang-tsan"
cmake -S "$root" -B "$tsan_dir" -G Ninja -DAGC_TESTS=ON -DAGC_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ -DAGC_TSAN=ON \
  -DAGC_FUZZ_REPLAY=OFF >/dev/null
cmake --build "$tsan_dir" --target agc agc-check agc-merge run_test conversion_test workbook_test check_test merge_test
(cd "$tsan_dir" &&
  TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1" \
    ctest --output-on-failure -j2 -R '^(BatchRun|LineSpool|InOrder|Conversion|Costs|Program|InFileOrder|Check|Merge)\.') |
  tee -a "$log"

echo "== formatting (clang-format, .clang-format)"
cd "$root"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' 2>/dev/null | grep -v '^bench/libchoice/' ||
                       find converter xlsx output platform check tests fuzz bench -name '*.cpp' -o -name '*.h')
format_failed=0
clang-format --dry-run --Werror "${sources[@]}" || format_failed=1
((format_failed == 0)) && echo "every source is formatted"

# ctest counts a skipped test among the passed ones and lists it apart.
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | awk '{s += $1} END {print s + 0}')
failed=$(sed -n 's/.* \([0-9]*\) tests failed out of.*/\1/p' "$log" | awk '{s += $1} END {print s + 0}')
skipped=$(grep -c '(Skipped)$' "$log" || true)
echo "tests: $((total - failed - skipped)) passed, $failed failed, $skipped skipped; formatting $([[ $format_failed == 0 ]] && echo ok || echo FAILED)"
((failed == 0 && format_failed == 0))

#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice: built by GCC, then by
# clang under AddressSanitizer and UndefinedBehaviorSanitizer, warnings as
# errors both times; then checks that every source is formatted as
# .clang-format says. Ends with one line that totals both runs.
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

#!/usr/bin/env bash
# Profiles agc on one workload with perf (software clock: no hardware
# counters in these VMs), from a Release build with debug info and frame
# pointers in ROOT/build-prof-<workload>. Writes ROOT/prof-<workload>.data
# and prints the top self and inclusive entries.
#
#   bench/profile.sh gamefree            # after run_bench.py generated the workloads
#   bench/profile.sh gamefree 30         # 30 lines of each report
set -euo pipefail

workload=${1:?usage: profile.sh WORKLOAD [LINES]}
lines=${2:-25}
root=${AGC_BENCH_ROOT:-/tmp/agc-bench}
repo=$(cd "$(dirname "$0")/.." && pwd)
input=$root/workloads/$workload
build=$root/build-prof-$workload
run=$root/run/prof-$workload
data=$root/prof-$workload.data

[[ -d $input ]] || { echo "no workload at $input: run bench/gen_workloads.py first" >&2; exit 2; }
if ! grep -qs "AGC_INPUT_DIR:PATH=$input\$" "$build/CMakeCache.txt"; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAGC_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-g -fno-omit-frame-pointer" -DAGC_INPUT_DIR="$input" >/dev/null
fi
ninja -C "$build" agc >/dev/null
mkdir -p "$run/work" "$run/data"

# DWARF call graphs: the Debian libraries (protobuf, expat, libzip, zlib) keep no frame pointers.
# agc exits with status 1 on a workload of one table (59 missing workbooks).
(cd "$run/work" && perf record -q -e cpu-clock -F 999 --call-graph dwarf,32768 -o "$data" "$build/agc" >/dev/null) || true

# Functions internal to a stripped library show as addresses; the dso column names the library.
report() {
  perf report -i "$data" --stdio "$@" --sort dso,symbol -g none --percent-limit 0.3 2>/dev/null |
    grep -v '^#' | grep -v '^$' | cut -c1-150 | head -n "$lines" || true
}
echo "== self, top $lines"
report --no-children
echo
echo "== inclusive (children first column, self second), top $lines"
report --children
echo
echo "== task clock and page faults: agc, then floor on the same workload"
for cmd in "$build/agc" "$root/build-samples/bench/floor $input"; do
  (cd "$run/work" && perf stat -e task-clock,page-faults,context-switches $cmd 2>&1 >/dev/null |
    grep -E 'task-clock|page-faults|elapsed|user|sys') || true
done

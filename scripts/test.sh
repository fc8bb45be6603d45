#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build-tests" -G Ninja -DAGC_TESTS=ON >/dev/null
cmake --build "$root/build-tests"
cd "$root/build-tests" && ctest --output-on-failure -j2

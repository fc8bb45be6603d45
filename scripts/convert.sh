#!/usr/bin/env bash
# Sets up, builds, and converts the bundled sample workbooks into data/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DAGC_TESTS=OFF -DAGC_FUZZ_REPLAY=OFF >/dev/null
cmake --build "$root/build"
mkdir -p "$root/data"
cd "$root/build" && ./agc

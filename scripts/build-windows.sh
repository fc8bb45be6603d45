#!/usr/bin/env bash
# Builds the converter for 64-bit Windows with Debian's MinGW-w64:
# build-windows/agc.exe, agc-check.exe, agc-diff.exe and the test executables. The
# libraries come from scripts/windows-deps.sh (Debian's own sources, built
# once and cached outside the work tree). The input directory is the bundled
# samples as Wine sees them (Z: is the root of this machine).
#
#   scripts/build-windows.sh            then: cd build-windows && wine agc.exe
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --test
prefix=$("$root/scripts/windows-deps.sh" | tail -1)
input_dir="Z:${root//\//\\}\\samples"
cmake -G Ninja -S "$root" -B "$root/build-windows" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DAGC_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAGC_TESTS=ON -DAGC_INPUT_DIR="$input_dir" >/dev/null
cmake --build "$root/build-windows"

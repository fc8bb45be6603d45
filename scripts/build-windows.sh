#!/usr/bin/env bash
# Builds the converter for 64-bit Windows with Debian's MinGW-w64:
# build-windows/agc.exe, agc-check.exe, agc-diff.exe, agc-merge.exe and the
# test executables. The libraries come from scripts/windows-deps.sh (Debian's
# own sources, built once and cached outside the work tree).
#
#   scripts/build-windows.sh [--build-dir DIR] [-DOPTION=VALUE]...
#                                       then: cd build-windows && wine agc.exe
#
# Options after the build folder go to CMake, after the script's own.
# Environment: AGC_WINDOWS_INPUT_DIR, the input directory as Windows writes it
# (D:\game\tables), checked before anything is built; by default the bundled
# samples as Wine sees them (Z: is the root of this machine).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-windows
if [[ ${1:-} == --build-dir ]]; then
  build=$2
  shift 2
fi
"$root/scripts/setup.sh" --test
source "$root/scripts/input-dir.sh"
input_dir=$(input_dir AGC_WINDOWS_INPUT_DIR Windows "Z:${root//\//\\}\\samples") || exit
prefix=$("$root/scripts/windows-deps.sh" | tail -1)
# :STRING, so that an older cache's PATH entry does not turn the backslashes
# into slashes.
cmake -G Ninja -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DAGC_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAGC_TESTS=ON -DAGC_INPUT_DIR:STRING="$input_dir" "$@" >/dev/null
cmake --build "$build"

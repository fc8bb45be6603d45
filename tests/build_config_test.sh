#!/usr/bin/env bash
# What a build takes from outside the sources: the version (cmake/version.cmake
# over scratch checkouts: plain, dirty, tagged, nested in another checkout,
# none), the input directory's rules for each system (cmake/input_dir.cmake),
# and the input directory reaching the program letter for letter through the
# header CMakeLists.txt makes of it.
#
# usage: build_config_test.sh SOURCE_DIR
set -euo pipefail

src=$(realpath "$1")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/agc-build-config-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
checks=0 failures=0
checked() { checks=$((checks + 1)); }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- Version ------------------------------------------------------------------
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.invalid
version_of() { # DIR: the version a build of DIR's sources prints
  cmake -DVERSION=1.0.0 -DSOURCE_DIR="$1" -DOUTPUT="$tmp/agc_version.h" -P "$src/cmake/version.cmake"
  sed -n 's/^#define AGC_VERSION "\(.*\)"$/\1/p' "$tmp/agc_version.h"
}
expect_version() { # WHAT DIR EXPECTED
  local got
  checked
  got=$(version_of "$2")
  [[ $got == "$3" ]] || fail "version, $1: got \"$got\", expected \"$3\""
}

repo=$tmp/repo
mkdir -p "$repo/sub" "$tmp/plain"
expect_version "no checkout" "$tmp/plain" 1.0.0
git -C "$repo" init -q
echo a >"$repo/file"
git -C "$repo" add file
git -C "$repo" commit -qm first
first=$(git -C "$repo" rev-parse --short HEAD)
expect_version "a commit" "$repo" "1.0.0+$first"
echo b >"$repo/file"
expect_version "uncommitted changes" "$repo" "1.0.0+$first-dirty"
git -C "$repo" commit -qam second
second=$(git -C "$repo" rev-parse --short HEAD)
# Releases are annotated tags; git describe passes over lightweight ones.
git -C "$repo" tag -a -m release v1.0.0
expect_version "the release tag" "$repo" 1.0.0
git -C "$repo" tag -d v1.0.0 >/dev/null
git -C "$repo" tag -a -m release v0.9.0 "$first"
expect_version "a commit after an older tag" "$repo" "1.0.0+v0.9.0-1-g$second"
expect_version "sources inside another checkout" "$repo/sub" 1.0.0
# Unchanged text leaves the header alone: nothing is recompiled.
checked
touch -d @0 "$tmp/agc_version.h"
version_of "$repo/sub" >/dev/null
[[ $(stat -c %Y "$tmp/agc_version.h") == 0 ]] || fail "version: an unchanged header was written again"

# --- Input directory rules -------------------------------------------------------
# system, directory, the start of the problem ("" when there is none).
cases=(
  'Windows|D:\game\tables|'
  'Windows|d:\|'
  'Windows|\\server\share\tables|'
  'Windows|Z:\work\样本\samples|'
  'Windows|D:/game/tables|has a slash'
  'Windows|//server/share|has a slash'
  'Windows|game\tables|is not an absolute Windows path'
  'Windows|D:tables|is not an absolute Windows path'
  'Windows|\tables|is not an absolute Windows path'
  'Windows|\\server|is not an absolute Windows path'
  'Windows||is not an absolute Windows path'
  'Windows|D:\game\a:b|has a character'
  'Windows|D:\game\a|b|has a character'
  'Windows|D:\game\tables?|has a character'
  'POSIX|/srv/game/tables|'
  'POSIX|/srv/a"b\c;d|'
  'POSIX|srv/game/tables|is not an absolute path'
  'POSIX|~/tables|is not an absolute path'
  'POSIX||is not an absolute path'
)
for case in "${cases[@]}"; do
  system=${case%%|*}
  rest=${case#*|}
  dir=${rest%|*}
  expected=${rest##*|}
  checked
  got=$(cmake -DDIR="$dir" -DSYSTEM="$system" -P "$src/cmake/input_dir.cmake" 2>&1)
  if [[ -z $expected ]]; then
    [[ -z $got ]] || fail "input directory $system \"$dir\": refused: $got"
  else
    [[ $got == "$expected"* && $got != *$'\n'?* ]] || fail "input directory $system \"$dir\": got \"$got\", expected \"$expected...\""
  fi
done
checked
got=$(cmake -DDIR=$'/srv/tables\nrm -rf /' -DSYSTEM=POSIX -P "$src/cmake/input_dir.cmake" 2>&1)
[[ $got == "holds a control character"* ]] || fail "input directory with a line break: got \"$got\""

# --- The input directory in the program -------------------------------------------
# Backslashes and quotes reach the compiled string as written: "\t" in
# D:\tables stays a backslash and a t.
dir='/srv/a"b\tables;c'
checked
if cmake -S "$src" -B "$tmp/build" -G Ninja -DAGC_TESTS=OFF -DAGC_FUZZ_REPLAY=OFF \
  -DAGC_INPUT_DIR:STRING="$dir" >"$tmp/configure.log" 2>&1; then
  printf '#include <cstdio>\n#include "agc_input_dir.h"\nint main() { std::fputs(AGC_INPUT_DIR, stdout); }\n' >"$tmp/print.cpp"
  c++ -I"$tmp/build/input_dir" "$tmp/print.cpp" -o "$tmp/print"
  got=$("$tmp/print")
  [[ $got == "$dir" ]] || fail "compiled input directory: got \"$got\", expected \"$dir\""
else
  fail "configure with AGC_INPUT_DIR=$dir:"
  cat "$tmp/configure.log"
fi
checked
if cmake -S "$src" -B "$tmp/build" -DAGC_INPUT_DIR:STRING=relative/tables >"$tmp/configure.log" 2>&1; then
  fail "configure took a relative AGC_INPUT_DIR"
fi

echo "build configuration: $((checks - failures)) passed, $failures failed"
((failures == 0))

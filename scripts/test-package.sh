#!/usr/bin/env bash
# Tests the release packages as a team gets them. Makes them with
# scripts/package.sh for input directories of its own (a folder named in
# Chinese, with a blank), unpacks each in a fresh folder beside a data folder,
# puts a copy of the bundled samples at the input directory it was built for,
# runs agc (the Windows one under Wine) and compares the 120 files with those
# of the Linux development build. Also: each program's --version against the
# package's name, SHA256SUMS, the guide's input directory, the open-error
# line's path as the system writes it, the Windows version resource, that
# the Linux programs need no library but the C library, and agc-merge's
# merge of two edits of the sample DB_Task.xlsx in place of ours. Ends with
# one line of passed and failed counts; exits 1 when anything failed.
#
#   scripts/test-package.sh
#
# The reference is build-tests/agc (scripts/test.sh's GCC build, as CI has it)
# or else build/agc (scripts/convert.sh's), brought up to date; configured
# like convert.sh's when neither exists.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/agc-package-test-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

passed=0 failed=0
check() { # WHAT COMMAND...: one check, counted
  local what=$1
  shift
  if "$@" >"$tmp/check.log" 2>&1; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
    head -n 20 "$tmp/check.log" | sed 's/^/  | /'
  fi
}

# --- The packages, for input directories of this test's own --------------------------
tables="$tmp/配置 tables"
windows_tables="Z:${tables//\//\\}"
AGC_INPUT_DIR=$tables AGC_WINDOWS_INPUT_DIR=$windows_tables "$root/scripts/package.sh" "$tmp/dist"
linux_package=$(cd "$tmp/dist" && echo agc-*-linux-x86_64.tar.gz)
version=${linux_package#agc-}
version=${version%-linux-x86_64.tar.gz}
windows_package=agc-$version-windows-x86_64.zip
echo "== packages of agc $version"
check "SHA256SUMS holds both packages and their sums" \
  bash -c 'cd "$1" && sha256sum --check --strict SHA256SUMS && [[ $(wc -l <SHA256SUMS) == 2 ]]' _ "$tmp/dist"

# --- The reference: the Linux development build over the samples -----------------------
reference=$root/build-tests
[[ -f $reference/build.ninja ]] || reference=$root/build
if [[ ! -f $reference/build.ninja ]]; then
  cmake -S "$root" -B "$reference" -G Ninja -DAGC_TESTS=OFF -DAGC_FUZZ_REPLAY=OFF >/dev/null
fi
cmake --build "$reference" --target agc >/dev/null
mkdir -p "$tmp/reference/work" "$tmp/reference/data"
(cd "$tmp/reference/work" && "$reference/agc") >"$tmp/reference/console"

# same_run DIR CONSOLE STATUS: the run that left DIR/data printed nothing,
# ended with status 0, and wrote the reference's 120 files byte for byte.
same_run() {
  [[ $3 == 0 && ! -s $2 && ! -s $tmp/reference/console ]] || { echo "status $3, console:"; cat "$2"; return 1; }
  (($(ls "$1/data" | wc -l) == 120)) || { echo "$(ls "$1/data" | wc -l) files, not 120"; return 1; }
  diff -r "$tmp/reference/data" "$1/data"
}

# first_open_error CONSOLE EXPECTED-PATH: the first line of a run without
# workbooks names the first table's workbook as the system writes its path.
first_open_error() {
  local line
  line=$(head -n 1 "$1")
  [[ $line == "excel file open error: "*" filename: $2" ]] || { echo "$line"; return 1; }
}

says_version() { # PROGRAM COMMAND...: the command prints "PROGRAM <version>"
  local program=$1 said
  shift
  said=$("$@" --version)
  [[ $said == "$program $version" ]] || { echo "$said"; return 1; }
}

# guide_names GUIDE DIRECTORY [LINE-END]: the guide shows the directory on a
# line of its own, and every line ends in LINE-END.
guide_names() {
  local end=${3:-}
  grep -qxF "    $2$end" "$1" && ! grep -qv "$end\$" "$1"
}

only_libc() { # EXECUTABLE...: no shared library but the C library's
  ! readelf -d "$@" | grep NEEDED | grep -v -e '\[libc\.so\.6\]' -e '\[ld-linux-x86-64\.so\.2\]'
}

# has_version_resource EXE: the resource's ProductVersion, a UTF-16 string, is
# the version.
has_version_resource() {
  [[ $(strings -a -el "$1" | grep -A1 -x ProductVersion | tail -n 1) == "$version" ]]
}

# edited_task OUT CELL FROM TO...: the sample DB_Task.xlsx with the number in
# each CELL set from FROM to TO, as a designer's edit changes it (every other
# byte of the sheet as it was), zipped again at OUT (an absolute path).
edited_task() {
  local out=$1 dir=$tmp/edit sheet
  shift
  rm -rf "$dir" && mkdir -p "$dir" "$(dirname "$out")"
  (cd "$dir" && unzip -q "$root/samples/DB_Task.xlsx")
  sheet=$dir/xl/worksheets/sheet1.xml
  while (($# > 0)); do
    grep -qF "<c r=\"$1\"><v>$2</v></c>" "$sheet" || { echo "the sample's $1 does not hold $2"; return 1; }
    sed -i "s|<c r=\"$1\"><v>$2</v></c>|<c r=\"$1\"><v>$3</v></c>|" "$sheet"
    shift 3
  done
  (cd "$dir" && zip -q -X -D -r "$out" .)
}
# The three sides of a clean merge, two changes to two cells, and the
# workbook of both changes: task 1002's TargetTimes 3 -> 7 in ours, task
# 1003's FinishTimes 1 -> 9 in theirs.
edits=$tmp/edits
mkdir -p "$edits/base"
cp "$root/samples/DB_Task.xlsx" "$edits/base/"
edited_task "$edits/ours/DB_Task.xlsx" F4 3 7
edited_task "$edits/theirs/DB_Task.xlsx" G5 1 9
edited_task "$edits/both/DB_Task.xlsx" F4 3 7 G5 1 9

# merges_in_place DIR SEPARATOR MERGE DIFF [RUNNER...]: in a copy of the edits
# at DIR, MERGE (run by RUNNER, paths with SEPARATOR) replaces ours with the
# merge, says it merged cleanly, exits 0, and DIFF finds both changes' records
# in ours.
merges_in_place() {
  local dir=$1 sep=$2 merge=$3 diff=$4 status=0
  shift 4
  rm -rf "$dir" && cp -r "$edits" "$dir"
  (cd "$dir" && "$@" "$merge" "base${sep}DB_Task.xlsx" "ours${sep}DB_Task.xlsx" "theirs${sep}DB_Task.xlsx") \
    >"$dir/said" 2>&1 || status=$?
  [[ $status == 0 ]] || { echo "status $status:"; cat "$dir/said"; return 1; }
  grep -qxF "DB_Task: merged cleanly, 2 changes merged (1 from theirs, 1 from ours)" "$dir/said" \
    || { cat "$dir/said"; return 1; }
  (cd "$dir" && "$@" "$diff" --quiet "both${sep}DB_Task.xlsx" "ours${sep}DB_Task.xlsx") \
    || { echo "ours does not load as both changes"; return 1; }
}

# --- Linux ----------------------------------------------------------------------------
echo "== $linux_package"
mkdir -p "$tmp/linux/data"
tar -xzf "$tmp/dist/$linux_package" -C "$tmp/linux"
linux=$tmp/linux/agc-$version
check "Linux: the programs need no library but the C library" only_libc "$linux"/agc*
for program in agc-check agc-diff agc-merge; do
  check "Linux: $program --version says $version" says_version "$program" "$linux/$program"
done
check "Linux: agc-merge merges two edits of DB_Task.xlsx in place of ours" \
  merges_in_place "$tmp/linux/merge" / "$linux/agc-merge" "$linux/agc-diff"
check "Linux: the guide names the input directory" guide_names "$linux/README.txt" "$tables"
mkdir -p "$tables"
status=0
(cd "$linux" && ./agc) >"$tmp/linux/console" 2>&1 || status=$?
check "Linux: without workbooks, the open-error line names the input directory's workbook" \
  first_open_error "$tmp/linux/console" "$tables/DB_ActSign.xlsx"
cp "$root"/samples/*.xlsx "$tables/"
status=0
(cd "$linux" && ./agc) >"$tmp/linux/console" 2>&1 || status=$?
check "Linux: agc writes the 120 files of the Linux build" same_run "$tmp/linux" "$tmp/linux/console" "$status"
rm -rf "$tables"

# --- Windows, under Wine ----------------------------------------------------------------
echo "== $windows_package"
wine=/usr/lib/wine/wine64
cache=${AGC_WINDOWS_CACHE:-/var/cache/agc-windows}
[[ -w "$cache" ]] || cache=${HOME}/.cache/agc-windows
export WINEPREFIX=$cache/wineprefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX" "$tmp/windows/data"
(cd "$tmp/windows" && unzip -q "$tmp/dist/$windows_package")
windows=$tmp/windows/agc-$version
for program in agc-check agc-diff agc-merge; do
  check "Windows: $program.exe --version says $version" says_version "$program" "$wine" "$windows/$program.exe"
done
for program in agc agc-check agc-diff agc-merge; do
  check "Windows: $program.exe carries a version resource" has_version_resource "$windows/$program.exe"
done
check "Windows: agc-merge.exe merges two edits of DB_Task.xlsx in place of ours" \
  merges_in_place "$tmp/windows/merge" '\' "$windows/agc-merge.exe" "$windows/agc-diff.exe" "$wine"
check "Windows: the guide names the input directory, with Windows line ends" \
  guide_names "$windows/README.txt" "$windows_tables" $'\r'
mkdir -p "$tables"
status=0
(cd "$windows" && "$wine" agc.exe) >"$tmp/windows/console" 2>"$tmp/windows/wine.log" || status=$?
check "Windows: without workbooks, the open-error line names the workbook with backslashes" \
  first_open_error "$tmp/windows/console" "$windows_tables\\DB_ActSign.xlsx"
cp "$root"/samples/*.xlsx "$tables/"
status=0
# Standard error is Wine's (agc writes only to standard output).
(cd "$windows" && "$wine" agc.exe) >"$tmp/windows/console" 2>"$tmp/windows/wine.log" || status=$?
check "Windows: agc.exe writes the 120 files of the Linux build" same_run "$tmp/windows" "$tmp/windows/console" "$status"

echo "packages: $passed passed, $failed failed"
((failed == 0))

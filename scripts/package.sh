#!/usr/bin/env bash
# Makes the release packages of the commit checked out, in dist/ (or OUT_DIR):
#   agc-<version>-windows-x86_64.zip    agc.exe, agc-check.exe, agc-diff.exe,
#                                       agc-merge.exe, linked statically and
#                                       stripped; the schema files; README.txt,
#                                       the user's guide
#   agc-<version>-linux-x86_64.tar.gz   the same for x86-64 Linux, every library
#                                       linked in but the C library
#   SHA256SUMS                          over both
# Each archive holds one folder, agc-<version>. The same commit and input
# directories give the same bytes on any machine of this kind: every time is
# the commit's (the Windows executables' header time too), entries are sorted
# with fixed owners and modes, and the executables hold no build folder.
#
#   AGC_INPUT_DIR=/srv/game/tables AGC_WINDOWS_INPUT_DIR='D:\game\tables' scripts/package.sh [OUT_DIR]
#
# Environment: AGC_INPUT_DIR, the Linux build's input directory (default: the
# bundled samples); AGC_WINDOWS_INPUT_DIR, the Windows build's, as Windows
# writes it (default: the samples as Wine sees them, Z:\...\samples); both are
# checked before anything is built. SOURCE_DATE_EPOCH, the time of every
# archive entry (default: the commit's). Builds in build-package-linux and
# build-package-windows, from scratch each time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/dist}
say() { echo "package: $*" >&2; }

"$root/scripts/setup.sh" --package
source "$root/scripts/input-dir.sh"
input_dir AGC_INPUT_DIR POSIX "$root/samples" >/dev/null || exit
# The Windows build's default is build-windows.sh's.
[[ -z ${AGC_WINDOWS_INPUT_DIR:-} ]] || input_dir AGC_WINDOWS_INPUT_DIR Windows "" >/dev/null || exit

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) \
    || { say "not a git checkout: set SOURCE_DATE_EPOCH"; exit 2; }
fi
export SOURCE_DATE_EPOCH
if [[ -n $(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null) ]]; then
  say "warning: uncommitted changes are built in; the version says -dirty and no one can rebuild these bytes"
fi

# --- Builds -----------------------------------------------------------------------
linux_build=$root/build-package-linux
windows_build=$root/build-package-windows
package_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DAGC_TESTS=OFF -DAGC_FUZZ_REPLAY=OFF -DAGC_REPRODUCIBLE=ON)

say "Linux build"
prefix=$("$root/scripts/linux-deps.sh" | tail -1)
rm -rf "$linux_build"
linux_input=()
[[ -z ${AGC_INPUT_DIR:-} ]] || linux_input=(-DAGC_INPUT_DIR:STRING="$AGC_INPUT_DIR")
cmake -G Ninja -S "$root" -B "$linux_build" "${package_options[@]}" -DAGC_STATIC=ON \
  -DCMAKE_PREFIX_PATH="$prefix" "${linux_input[@]}" >/dev/null
cmake --build "$linux_build"

say "Windows build"
rm -rf "$windows_build"
"$root/scripts/build-windows.sh" --build-dir "$windows_build" "${package_options[@]}"

# --- Packages ---------------------------------------------------------------------
version=$("$linux_build/agc-check" --version | cut -d' ' -f2)
cached() { sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt"; }

# stage_package SYSTEM BUILD EXE-SUFFIX STRIP GUIDE-FILTER...: the folder of
# one package, $stage/SYSTEM/agc-<version>; the guide goes through the filter.
stage=$root/build-package-stage
stage_package() {
  local system=$1 build=$2 exe=$3 strip=$4 guide dir=$stage/$1/agc-$version name
  shift 4
  mkdir -p "$dir/protocol"
  for name in agc agc-check agc-diff agc-merge; do
    # On a PE file, strip writes SOURCE_DATE_EPOCH as the header's time.
    "$strip" --strip-all -o "$dir/$name$exe" "$build/$name$exe"
    chmod 0755 "$dir/$name$exe"
  done
  cp "$root"/public/protocol/server/{pbdata,interserver,transmit}.proto "$dir/protocol/"
  guide=$(<"$root/packaging/README-$system.txt")
  guide=${guide//@VERSION@/"$version"}
  guide=${guide//@INPUT_DIR@/"$(cached AGC_INPUT_DIR "$build")"}
  printf '%s\n' "$guide" | "$@" >"$dir/README.txt"
  find "$dir" -type d -exec chmod 0755 {} + -o -type f ! -perm -u+x -exec chmod 0644 {} +
  find "$dir" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

rm -rf "$stage"
# The oldest glibc the Linux programs take: the newest symbol version they ask for.
glibc=$(objdump -T "$linux_build"/agc{,-check,-diff,-merge} | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -u -V | tail -1)
stage_package linux "$linux_build" "" strip sed "s/@GLIBC@/$glibc/g"
stage_package windows "$windows_build" .exe x86_64-w64-mingw32-strip sed 's/$/\r/'  # Notepad's line ends

mkdir -p "$out"
out=$(cd "$out" && pwd)
linux_package=agc-$version-linux-x86_64.tar.gz
windows_package=agc-$version-windows-x86_64.zip
rm -f "$out/$linux_package" "$out/$windows_package" "$out/SHA256SUMS"
tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
  -C "$stage/linux" -cf - "agc-$version" | gzip -9 -n >"$out/$linux_package"
# zip takes the entries in the order given and keeps local times: UTC, so the
# commit's time reads the same everywhere; -X leaves out owners and extra times.
(cd "$stage/windows" && find "agc-$version" | LC_ALL=C sort | TZ=UTC zip -X -q -@ "$out/$windows_package")
(cd "$out" && sha256sum "$windows_package" "$linux_package" >SHA256SUMS)
rm -rf "$stage"

say "made in $out:"
cat "$out/SHA256SUMS"

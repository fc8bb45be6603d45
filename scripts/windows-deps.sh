#!/usr/bin/env bash
# Builds the converter's libraries for 64-bit Windows (x86_64-w64-mingw32, the
# POSIX threads flavour of Debian's MinGW-w64) from Debian's source packages,
# at the very versions this machine's -dev packages have, as static Release
# libraries in a cache folder outside the work tree:
#   protobuf (runtime only: the host's protoc generates the code), libzip,
#   expat, googletest (gtest, gtest_main, gmock) and ISA-L (skipped with
#   --no-isal); zlib is Debian's libz-mingw-w64-dev, its libz.a copied in.
# The folder is named after the toolchain, the versions and this recipe, so a
# second run finds everything there and takes seconds.
#
#   prefix=$(scripts/windows-deps.sh | tail -1)
#   cmake -G Ninja -S . -B build-windows \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DAGC_WINDOWS_PREFIX="$prefix"
#
# Prints the prefix as its last line on stdout; one line per step on stderr.
# Build logs stay in <cache>/logs and are shown when a step fails.
# Environment: AGC_WINDOWS_CACHE (default /var/cache/agc-windows, or
# ~/.cache/agc-windows when that is not writable), AGC_WINDOWS_JOBS (default 2).
# Runs as root, or through sudo for the package installs.
set -euo pipefail

with_isal=1
for arg in "$@"; do
  case "$arg" in
    --no-isal) with_isal=0 ;;
    -h | --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "windows-deps: unknown argument: $arg" >&2; exit 2 ;;
  esac
done

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
jobs=${AGC_WINDOWS_JOBS:-2}
export DEBIAN_FRONTEND=noninteractive

say() { echo "windows-deps: $*" >&2; }
die() { say "error: $*"; exit 1; }

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

# --- Packages -----------------------------------------------------------------
packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  libz-mingw-w64-dev                   # zlib, already built for MinGW
  wine64 wine                          # runs the .exe files
  dpkg-dev                             # apt-get source, dpkg-source
  cmake ninja-build make pkg-config autoconf automake libtool
  protobuf-compiler                    # the host's protoc generates the code
  # The host's libraries: their versions are the ones built for Windows.
  libprotobuf-dev libzip-dev libexpat1-dev libgtest-dev libgmock-dev libisal-dev
)
((with_isal)) && packages+=(yasm)

installed() { [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true) == installed ]]; }

missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done

# Source of the host's binary package: "name version", e.g. "expat 2.5.0-1+deb12u1".
host_source() {
  dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1"
}

# --- apt-get source -------------------------------------------------------------
# A deb-src twin of each Debian archive entry apt already uses, kept in files of
# our own. Existing deb-src entries are left as they are.
deb_src_list=/etc/apt/sources.list.d/agc-deb-src.list
deb_src_sources=/etc/apt/sources.list.d/agc-deb-src.sources
apt_log=$(mktemp)
trap 'rm -f "$apt_log"' EXIT
apt_get() { # apt-get arguments...: quiet unless it fails
  if ! "${sudo_cmd[@]}" apt-get -qq "$@" >"$apt_log" 2>&1; then
    tail -n 20 "$apt_log" | sed 's/^/  | /' >&2
    die "apt-get $* failed"
  fi
}
apt_updated=0
apt_update() {
  ((apt_updated)) && return 0
  say "apt-get update"
  apt_get update
  apt_updated=1
}
have_sources() { [[ -n $(apt-cache showsrc protobuf 2>/dev/null | head -1) ]]; }
write_deb_src() {
  if ! have_sources && [[ ! -e $deb_src_sources && ! -e $deb_src_list ]]; then
    local deb822 oneline
    deb822=$(shopt -s nullglob
      for f in /etc/apt/sources.list.d/*.sources; do
        [[ $f != "$deb_src_sources" ]] || continue
        # Stanzas of Debian's archive with Types "deb" become "deb-src" stanzas.
        awk 'function flush() { if (buf != "" && deb && debian) printf "%s\n", buf; buf = ""; deb = debian = 0 }
             /^[ \t]*#/ { next }
             /^[ \t]*$/ { flush(); next }
             /^Types:/ { deb = ($0 ~ /[ \t]deb([ \t]|$)/); if ($0 ~ /deb-src/) deb = 0; buf = buf "Types: deb-src\n"; next }
             /^URIs:/ { debian = ($0 ~ /debian/) }
             { buf = buf $0 "\n" }
             END { flush() }' "$f"
      done)
    oneline=$(shopt -s nullglob
      for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $f && $f != "$deb_src_list" ]] || continue
        awk '$1 == "deb" && $0 ~ /debian/ { $1 = "deb-src"; print }' "$f"
      done)
    [[ -n $deb822 || -n $oneline ]] || die "no Debian archive entry in /etc/apt to add deb-src entries for"
    say "adding deb-src entries for the Debian archive in use"
    [[ -z $deb822 ]] || printf '%s\n' "$deb822" | "${sudo_cmd[@]}" tee "$deb_src_sources" >/dev/null
    [[ -z $oneline ]] || printf '%s\n' "$oneline" | "${sudo_cmd[@]}" tee "$deb_src_list" >/dev/null
    apt_updated=0
  fi
}
ensure_deb_src() {
  have_sources && return 0
  write_deb_src
  apt_update
  have_sources || die "apt offers no source packages, even with $deb_src_sources"
}

if ((${#missing[@]})); then
  write_deb_src  # so that one update serves both
  apt_update
  say "installing: ${missing[*]}"
  apt_get install -y --no-install-recommends "${missing[@]}"
fi

# --- Versions and the cache key ---------------------------------------------------
read -r _ protobuf_version < <(host_source libprotobuf-dev)
read -r _ libzip_version < <(host_source libzip-dev)
read -r _ expat_version < <(host_source libexpat1-dev)
read -r _ googletest_version < <(host_source libgtest-dev)
read -r _ isal_version < <(host_source libisal-dev)
protoc_version=$(protoc --version | awk '{print $2}')
[[ ${protobuf_version%%-*} == "$protoc_version" ]] \
  || say "warning: host protoc is $protoc_version, libprotobuf-dev is $protobuf_version"

key_text=$(
  echo "target $triple posix"
  for p in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 libz-mingw-w64-dev; do
    echo "$p $(dpkg-query -W -f='${Version}' "$p")"
  done
  echo "protobuf $protobuf_version"
  echo "libzip $libzip_version"
  echo "expat $expat_version"
  echo "googletest $googletest_version"
  echo "isal $isal_version"
  echo "recipe $(cat "${BASH_SOURCE[0]}" "$toolchain" | sha256sum | cut -c1-16)"
)
key=$(sha256sum <<<"$key_text" | cut -c1-16)

cache=${AGC_WINDOWS_CACHE:-}
if [[ -z $cache ]]; then
  cache=/var/cache/agc-windows
  if ! mkdir -p "$cache" 2>/dev/null || [[ ! -w $cache ]]; then
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/agc-windows
  fi
fi
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
prefix=$cache/$triple-$key
stamps=$prefix/.agc-stamps
logs=$cache/logs/$key
work=$cache/build/$key
srcdir=$cache/src
mkdir -p "$prefix" "$stamps" "$logs" "$srcdir"
printf '%s\n' "$key_text" >"$prefix/agc-key.txt"

# One run at a time per cache.
exec 9>"$cache/.lock"
flock 9

# --- Steps ------------------------------------------------------------------------
step_log=
run() { # command...: its output goes to the step's log
  if ! "$@" >>"$step_log" 2>&1; then
    echo >&2
    say "error: failed: $*"
    tail -n 40 "$step_log" | sed 's/^/  | /' >&2
    say "full log: $step_log"
    exit 1
  fi
}

# fetch SRCPKG VERSION: downloads the source package into $srcdir, prints the
# version it got. A version the archive has dropped (an older security update)
# gives way to the archive's newest one of the same upstream version.
fetch() {
  local pkg=$1 want=$2 v
  local -a tries=("$want")
  while read -r v; do
    [[ $v != "$want" && ${v%-*} == "${want%-*}" ]] && tries+=("$v")
  done < <(apt-cache showsrc "$pkg" | awk '/^Version:/ {print $2}' | sort -u -r -V)
  for v in "${tries[@]}"; do
    if (cd "$srcdir" && apt-get source --download-only -qq "$pkg=$v") >>"$step_log" 2>&1; then
      echo "$v"
      return 0
    fi
  done
  return 1
}

# unpack SRCPKG VERSION DIR: Debian's patches applied.
unpack() {
  rm -rf "$3"
  mkdir -p "$(dirname "$3")"
  run dpkg-source -x "$srcdir/$1_${2#*:}.dsc" "$3"
}

cmake_build() { # SOURCE BUILD cmake-options...
  local src=$1 build=$2
  shift 2
  run cmake -G Ninja -S "$src" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DAGC_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF "$@"
  run cmake --build "$build" -j "$jobs"
  run cmake --install "$build"
}

build_protobuf() { # DIR
  cmake_build "$1/src" "$1/build" \
    -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_LIBPROTOC=OFF \
    -Dprotobuf_BUILD_EXAMPLES=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF -Dprotobuf_WITH_ZLIB=OFF \
    -DCMAKE_INSTALL_CMAKEDIR=lib/cmake/protobuf
}

build_libzip() { # DIR
  cmake_build "$1/src" "$1/build" \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  # Only the static library exists: its dependencies belong in Libs, so that a
  # plain pkg-config query (CMake's pkg_check_modules) links them too.
  local pc=$prefix/lib/pkgconfig/libzip.pc private
  private=$(sed -n 's/^Libs.private:[[:space:]]*//p' "$pc")
  sed -i -e '/^Libs.private:/d' -e "s|^Libs:.*|& $private|" "$pc"
}

# With autotools, as Debian builds it: Debian's patches to xmlparse.c test
# "XML_DTD == 1", which only the autotools configuration header defines so.
build_expat() { # DIR
  local src=$1/src/expat
  (cd "$src" && run ./buildconf.sh)
  (cd "$src" && run ./configure --host="$triple" --prefix="$prefix" --libdir="$prefix/lib" \
    --enable-static --disable-shared --without-xmlwf --without-examples --without-tests \
    --without-docbook CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" CFLAGS="-O2")
  run make -C "$src/lib" -j "$jobs"
  run make -C "$src" install
  # The CMake package that Debian's patches make autotools install names a
  # DLL that a static build has not: FindEXPAT (find_package(EXPAT)) it is.
  rm -rf "$prefix/lib/libexpat.la" "$prefix"/lib/cmake/expat-* "$prefix/share/doc/expat"
  rmdir "$prefix/share/doc" "$prefix/share" 2>/dev/null || true
}

build_googletest() { # DIR
  cmake_build "$1/src" "$1/build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_isal() { # DIR
  local src=$1/src
  (cd "$src" && run autoreconf --install --force)
  (cd "$src" && run ./configure --host="$triple" --prefix="$prefix" --libdir="$prefix/lib" \
    --enable-static --disable-shared \
    CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" STRIP="$triple-strip" CFLAGS="-O2")
  run make -C "$src" -j "$jobs" libisal.la
  run make -C "$src" install-libLTLIBRARIES install-pkgincludeHEADERS install-nobase_includeHEADERS \
    install-pkgconfigDATA
  rm -f "$prefix/lib/libisal.la"
}

# library SRCPKG WANTED-VERSION NAME: builds it unless the cache has it.
library() {
  local pkg=$1 want=$2 name=$3 stamp=$stamps/$3 got start
  if [[ -f $stamp ]]; then
    say "reusing $name $(cat "$stamp")"
    return 0
  fi
  ensure_deb_src
  step_log=$logs/$name.log
  : >"$step_log"
  start=$SECONDS
  printf 'windows-deps: %s %s: ' "$name" "$want" >&2
  got=$(fetch "$pkg" "$want") || {
    echo >&2
    tail -n 20 "$step_log" | sed 's/^/  | /' >&2
    die "apt-get source $pkg=$want failed (log: $step_log)"
  }
  [[ $got == "$want" ]] || printf '(%s is not in the archive any more: %s, same upstream version) ' "$want" "$got" >&2
  unpack "$pkg" "$got" "$work/$name/src"
  "build_$name" "$work/$name"
  rm -rf "${work:?}/$name"
  echo "$got" >"$stamp"
  echo "built in $((SECONDS - start)) s" >&2
}

if [[ -f $stamps/zlib ]]; then
  say "reusing zlib $(cat "$stamps/zlib")"
else
  # Copied, not referred to: here -lz finds the static library first, never
  # libz.dll.a, and the prefix is the only folder a caller needs.
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include"
  cp /usr/$triple/include/zlib.h /usr/$triple/include/zconf.h "$prefix/include/"
  cp /usr/$triple/lib/libz.a "$prefix/lib/"
  sed -e "s|^prefix=.*|prefix=$prefix|" -e 's|^exec_prefix=.*|exec_prefix=${prefix}|' \
    -e 's|^libdir=.*|libdir=${prefix}/lib|' -e 's|^sharedlibdir=.*|sharedlibdir=${libdir}|' \
    -e 's|^includedir=.*|includedir=${prefix}/include|' \
    /usr/$triple/lib/pkgconfig/zlib.pc >"$prefix/lib/pkgconfig/zlib.pc"
  dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev >"$stamps/zlib"
  say "zlib $(cat "$stamps/zlib"): copied from libz-mingw-w64-dev"
fi
library protobuf "$protobuf_version" protobuf
library libzip "$libzip_version" libzip
library expat "$expat_version" expat
library googletest "$googletest_version" googletest
((with_isal)) && library libisal "$isal_version" isal
# Build trees left by failed runs, of this key or others.
rm -rf "${cache:?}/build"

echo "$prefix"

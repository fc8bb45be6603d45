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
tag=windows-deps
source "$repo/scripts/debian-sources.sh"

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
install_packages "${packages[@]}"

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
  echo "recipe $(cat "${BASH_SOURCE[0]}" "$repo/scripts/debian-sources.sh" "$toolchain" | sha256sum | cut -c1-16)"
)
open_cache "${AGC_WINDOWS_CACHE:-}" agc-windows "$triple" "$key_text"

# --- Libraries ----------------------------------------------------------------------
cmake_build() { # SOURCE BUILD cmake-options...
  local src=$1 build=$2
  shift 2
  run cmake -G Ninja -S "$src" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DAGC_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map" "$@"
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
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" "${libzip_options[@]}"
  static_pkg_config "$prefix/lib/pkgconfig/libzip.pc"
}

# With autotools, as Debian builds it: Debian's patches to xmlparse.c test
# "XML_DTD == 1", which only the autotools configuration header defines so.
build_expat() { # DIR
  local src=$1/src/expat
  (cd "$src" && run ./buildconf.sh)
  (cd "$src" && run ./configure --host="$triple" --prefix="$prefix" --libdir="$prefix/lib" \
    --enable-static --disable-shared --without-xmlwf --without-examples --without-tests \
    --without-docbook CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" CFLAGS="-O2 $prefix_map")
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
  isal_static "$1/src" --host="$triple" \
    CC="$triple-gcc-posix" AR="$triple-ar" RANLIB="$triple-ranlib" STRIP="$triple-strip" CFLAGS="-O2 $prefix_map"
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

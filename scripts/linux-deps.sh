#!/usr/bin/env bash
# Builds what the Linux package links statically and Debian ships only as
# shared libraries, libzip and ISA-L, from Debian's source packages of the
# very versions this machine has, as static libraries for x86-64 Linux, in a
# cache folder outside the work tree (protobuf, expat and zlib are Debian's
# own static libraries). A second run finds everything there and takes
# seconds.
#
#   prefix=$(scripts/linux-deps.sh | tail -1)
#   cmake -G Ninja -S . -B build-static -DAGC_STATIC=ON -DCMAKE_PREFIX_PATH="$prefix"
#
# Prints the prefix as its last line on stdout; one line per step on stderr.
# Build logs stay in <cache>/logs and are shown when a step fails.
# Environment: AGC_LINUX_CACHE (default /var/cache/agc-linux, or
# ~/.cache/agc-linux when that is not writable), AGC_LINUX_JOBS (default 2).
# Runs as root, or through sudo for the package installs.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${AGC_LINUX_JOBS:-2}
tag=linux-deps
source "$repo/scripts/debian-sources.sh"

install_packages gcc dpkg-dev cmake ninja-build make pkg-config autoconf automake libtool yasm \
  zlib1g-dev libzip-dev libisal-dev  # the host's libraries: their versions are the ones built

read -r _ libzip_version < <(host_source libzip-dev)
read -r _ isal_version < <(host_source libisal-dev)
key_text=$(
  echo "target x86_64-linux-gnu static"
  for p in gcc binutils zlib1g-dev; do
    echo "$p $(dpkg-query -W -f='${Version}' "$p")"
  done
  echo "libzip $libzip_version"
  echo "isal $isal_version"
  echo "recipe $(cat "${BASH_SOURCE[0]}" "$repo/scripts/debian-sources.sh" | sha256sum | cut -c1-16)"
)
open_cache "${AGC_LINUX_CACHE:-}" agc-linux x86_64-linux-gnu "$key_text"

# Position-independent, for Debian's default PIE executables.
cflags="-O2 -fPIC $prefix_map"

build_libzip() { # DIR
  run cmake -G Ninja -S "$1/src" -B "$1/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS="$cflags" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF "${libzip_options[@]}"
  run cmake --build "$1/build" -j "$jobs"
  run cmake --install "$1/build"
  static_pkg_config "$prefix/lib/pkgconfig/libzip.pc"
}

build_isal() { # DIR
  isal_static "$1/src" --with-pic CFLAGS="$cflags"
}

library libzip "$libzip_version" libzip
library libisal "$isal_version" isal
rm -rf "${cache:?}/build"

echo "$prefix"

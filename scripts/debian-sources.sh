# Sourced by windows-deps.sh and linux-deps.sh: builds libraries from Debian's
# source packages, at the very versions this machine's -dev packages have,
# into a cache folder outside the work tree, one library at a time, each
# once.
#
# The caller sets `tag` (its name in messages) before sourcing, then:
#   install_packages PACKAGE...      those missing, with deb-src entries added
#   open_cache CACHE DEFAULT NAME KEY_TEXT
#                                    sets cache (CACHE, else /var/cache/DEFAULT
#                                    or ~/.cache/DEFAULT when that is not
#                                    writable), prefix ($cache/NAME-<key of
#                                    KEY_TEXT>), stamps, logs, work, srcdir;
#                                    writes KEY_TEXT there; locks the cache
#   library SRCPKG VERSION NAME      runs build_NAME DIR unless done before
# A build_NAME function gets a folder whose src/ holds the unpacked source
# with Debian's patches applied, runs its commands through `run` (output to
# the step's log, shown when it fails) and installs into $prefix; the
# recipes both systems share are here too (libzip_options, isal_static,
# static_pkg_config).

export DEBIAN_FRONTEND=noninteractive

say() { echo "$tag: $*" >&2; }
die() { say "error: $*"; exit 1; }

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)

installed() { [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true) == installed ]]; }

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

install_packages() { # PACKAGE...: installs those missing
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  ((${#missing[@]})) || return 0
  write_deb_src  # so that one update serves both
  apt_update
  say "installing: ${missing[*]}"
  apt_get install -y --no-install-recommends "${missing[@]}"
}

# --- The cache --------------------------------------------------------------------
open_cache() { # CACHE DEFAULT-NAME PREFIX-NAME KEY-TEXT
  local default=$2 name=$3 key_text=$4 key
  cache=$1
  if [[ -z $cache ]]; then
    cache=/var/cache/$default
    if ! mkdir -p "$cache" 2>/dev/null || [[ ! -w $cache ]]; then
      cache=${XDG_CACHE_HOME:-$HOME/.cache}/$default
    fi
  fi
  mkdir -p "$cache"
  cache=$(cd "$cache" && pwd)
  key=$(sha256sum <<<"$key_text" | cut -c1-16)
  prefix=$cache/$name-$key
  stamps=$prefix/.agc-stamps
  logs=$cache/logs/$key
  work=$cache/build/$key
  srcdir=$cache/src
  mkdir -p "$prefix" "$stamps" "$logs" "$srcdir"
  printf '%s\n' "$key_text" >"$prefix/agc-key.txt"
  # For every compiler command: no folder of this machine in the objects
  # (source file names in assertions and logging), so that what links them
  # is the same wherever the cache is.
  prefix_map="-ffile-prefix-map=$work/= -ffile-prefix-map=$prefix/="
  # One run at a time per cache.
  exec 9>"$cache/.lock"
  flock 9
}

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
  printf '%s: %s %s: ' "$tag" "$name" "$want" >&2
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

# --- Recipes both systems share ---------------------------------------------------
# libzip with zlib alone: no other compression, no encryption, no programs.
libzip_options=(
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF
  -DENABLE_WINDOWS_CRYPTO=OFF
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
)

# static_pkg_config PC-FILE: only the static library exists, so its
# dependencies belong in Libs, where a plain pkg-config query (CMake's
# pkg_check_modules) finds them.
static_pkg_config() {
  local private
  private=$(sed -n 's/^Libs.private:[[:space:]]*//p' "$1")
  sed -i -e '/^Libs.private:/d' -e "s|^Libs:.*|& $private|" "$1"
}

# isal_static SOURCE CONFIGURE-ARGUMENT...: ISA-L's static library, headers
# and pkg-config file into $prefix; none of its programs.
isal_static() {
  local src=$1
  shift
  (cd "$src" && run autoreconf --install --force)
  (cd "$src" && run ./configure --prefix="$prefix" --libdir="$prefix/lib" --enable-static --disable-shared "$@")
  run make -C "$src" -j "$jobs" libisal.la
  run make -C "$src" install-libLTLIBRARIES install-pkgincludeHEADERS install-nobase_includeHEADERS \
    install-pkgconfigDATA
  rm -f "$prefix/lib/libisal.la"
}

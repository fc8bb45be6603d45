#!/usr/bin/env bash
# The converter against an output folder it cannot write to: read-only, and
# full. Every failed write prints one line naming the operation and the path,
# the run goes on and ends with status 1, the earlier files stay as they
# were, and no temporary is left behind. And against a nearly full one, with
# room for its largest file beside that file's earlier version: every file
# is replaced.
#
# usage: disk_test.sh AGC_BINARY SOURCE_DIR
# Exits 77 (skipped) where the output folder cannot be made read-only or
# small: root ignores permission bits, so as root both cases need a tmpfs
# mount, which a container may not allow.
set -euo pipefail

agc=$(realpath "$1")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/agc-disk-XXXXXX")
mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
  chmod -R u+w "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir "$tmp/work" "$tmp/data" "$tmp/new"

fail() {
  echo "FAIL: $*"
  exit 1
}

# The new version of every output, from a run into a writable folder.
(cd "$tmp/work" && "$agc" >"$tmp/console.txt") || fail "the reference run failed: $(head -3 "$tmp/console.txt")"
[[ ! -s "$tmp/console.txt" ]] || fail "the reference run printed: $(head -3 "$tmp/console.txt")"
mv "$tmp"/data/DB_* "$tmp/new/"
names=()
for f in "$tmp"/new/DB_*; do names+=("${f##*/}"); done
((${#names[@]} == 120)) || fail "the reference run wrote ${#names[@]} files"

try_mount() { # dir options
  if mount -t tmpfs -o "$2" tmpfs "$1" 2>/dev/null; then
    mounted+=("$1")
    return 0
  fi
  return 1
}

earlier() { printf 'earlier %s\n' "$1"; }

# Runs agc with `$tmp/data` as its output folder; sets `status` and `console`.
run() {
  status=0
  (cd "$tmp/work" && "$agc" >"$tmp/console.txt") || status=$?
  console=$(cat "$tmp/console.txt")
}

# Every console line is a write error of one output of this run; sets
# `error_lines` to their number.
check_error_lines() { # reason
  local line
  error_lines=0
  while IFS= read -r line; do
    [[ -n "$line" ]] || continue
    [[ "$line" =~ ^(open|write|rename)\ \.\./data/(DB_[A-Za-z0-9_]+\.(dat|json)):\ (.*)$ ]] || fail "unexpected console line: $line"
    [[ "${BASH_REMATCH[4]}" == "$1" ]] || fail "unexpected reason in: $line"
    error_lines=$((error_lines + 1))
  done <<<"$console"
}

no_temporaries() {
  local left
  left=$(find "$tmp/data" -name '*.agc-tmp' -printf '%f ')
  [[ -z "$left" ]] || fail "$1: temporaries left: $left"
}

ran=0

# --- Read-only folder, holding the earlier files of every table.
ro_ready=no
if [[ $(id -u) -ne 0 ]]; then
  for n in "${names[@]}"; do earlier "$n" >"$tmp/data/$n"; done
  chmod 555 "$tmp/data"
  ro_ready=yes
elif try_mount "$tmp/data" size=4m; then
  for n in "${names[@]}"; do earlier "$n" >"$tmp/data/$n"; done
  mount -o remount,ro "$tmp/data" && ro_ready=yes
fi
if [[ "$ro_ready" == yes ]]; then
  run
  ((status == 1)) || fail "read-only: exit status $status, not 1"
  if [[ $(id -u) -eq 0 ]]; then check_error_lines "Read-only file system"; else check_error_lines "Permission denied"; fi
  ((error_lines == 120)) || fail "read-only: $error_lines error lines, not one per file (120)"
  for name in "${names[@]}"; do
    grep -qF " ../data/$name: " <<<"$console" || fail "read-only: no error line for $name"
    [[ "$(cat "$tmp/data/$name")" == "$(earlier "$name")" ]] || fail "read-only: $name changed"
  done
  echo "read-only: 120 error lines, exit status 1, every earlier file intact"
  ran=$((ran + 1))
else
  echo "read-only: skipped (cannot mount a tmpfs as root)"
fi
if [[ -n "${mounted[*]}" ]]; then umount "$tmp/data"; mounted=(); fi
chmod 755 "$tmp/data"
rm -f "$tmp"/data/* "$tmp"/data/.[!.]* 2>/dev/null || true

# --- Full disk: a 64 KiB tmpfs. Earlier files of three tables, then
#   (a) the rest of the space left free, so that the first outputs fit and
#       the later ones do not;
#   (b) the rest filled, so that no output with content fits.
kept=(DB_Name.dat DB_Name.json DB_Task.dat DB_Task.json DB_VIP.dat DB_VIP.json)
for variant in partly-free filled; do
  if ! try_mount "$tmp/data" size=64k; then
    echo "full disk: skipped (cannot mount a tmpfs)"
    break
  fi
  for n in "${kept[@]}"; do earlier "$n" >"$tmp/data/$n"; done
  if [[ "$variant" == filled ]]; then
    dd if=/dev/zero of="$tmp/data/filler" bs=4k 2>/dev/null || true
    [[ $(df --output=avail -B1 "$tmp/data" | tail -1) -eq 0 ]] || fail "the tmpfs is not full"
  fi
  run
  ((status == 1)) || fail "full disk ($variant): exit status $status, not 1"
  check_error_lines "No space left on device"
  ((error_lines > 0)) || fail "full disk ($variant): no error line"
  no_temporaries "full disk ($variant)"
  replaced=0
  for name in "${names[@]}"; do
    f="$tmp/data/$name"
    if grep -qF " ../data/$name: " <<<"$console"; then
      # A failed write leaves the earlier file, or no file where none was.
      if [[ " ${kept[*]} " == *" $name "* ]]; then
        [[ "$(cat "$f")" == "$(earlier "$name")" ]] || fail "full disk ($variant): $name changed although its write failed"
      else
        [[ ! -e "$f" ]] || fail "full disk ($variant): $name exists although its write failed"
      fi
    else
      cmp -s "$f" "$tmp/new/$name" || fail "full disk ($variant): $name was written without error but is not whole"
      replaced=$((replaced + 1))
    fi
  done
  if [[ "$variant" == filled ]]; then
    # Only empty outputs (the record file of a table without rows) need no space.
    for name in "${names[@]}"; do
      [[ -s "$tmp/new/$name" ]] || continue
      grep -qF " ../data/$name: " <<<"$console" || fail "full disk (filled): $name was written on a full disk"
    done
  fi
  echo "full disk ($variant): $error_lines error lines, $replaced files written whole, exit status 1, earlier files intact"
  umount "$tmp/data"
  mounted=()
  ran=$((ran + 1))
done

# --- Nearly full: the earlier version of every file in place (a little
# larger than the new one, as the run before leaves them), and room left for
# the largest new file beside its earlier version, no more. Written in place
# one after another the files need no room at all; replaced whole, one at a
# time, they need that much: every file is replaced.
if try_mount "$tmp/data" size=2m; then
  for n in "${names[@]}"; do { cat "$tmp/new/$n"; printf '\nearlier version of %s\n' "$n"; } >"$tmp/data/$n"; done
  largest=$(find "$tmp/new" -type f -printf '%s\n' | sort -n | tail -1)
  page=$(getconf PAGESIZE)
  room=$(((largest + page - 1) / page * page))
  avail=$(df --output=avail -B1 "$tmp/data" | tail -1)
  head -c $((avail - room)) /dev/zero >"$tmp/data/filler"
  [[ $(df --output=avail -B1 "$tmp/data" | tail -1) -eq $room ]] || fail "nearly full: the tmpfs does not have $room bytes free"
  run
  ((status == 0)) || fail "nearly full ($room bytes free): exit status $status: $(head -3 <<<"$console")"
  [[ -z "$console" ]] || fail "nearly full: $(head -3 <<<"$console")"
  for n in "${names[@]}"; do cmp -s "$tmp/new/$n" "$tmp/data/$n" || fail "nearly full: $n was not replaced"; done
  no_temporaries "nearly full"
  echo "nearly full ($room bytes free, the largest file's room): every file replaced, exit status 0"
  umount "$tmp/data"
  mounted=()
  ran=$((ran + 1))
else
  echo "nearly full: skipped (cannot mount a tmpfs)"
fi

((ran > 0)) || exit 77
echo "PASS: $ran cases"

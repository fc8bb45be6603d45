#!/usr/bin/env bash
# Kills the converter with SIGKILL at random moments of a run over the bundled
# samples and checks, after each kill, that every output file is whole: either
# exactly its previous version or exactly the new one, never a mix or a
# truncated file; and that temporaries do not pile up: each run removes those
# of the runs killed before it. Tables are converted
# several at a time, so any mix of previous and new tables may be found.
#
# usage: kill_test.sh AGC_BINARY SOURCE_DIR [ROUNDS]
# agc reads the samples from the input folder fixed when it was built and
# writes ../data relative to its working directory.
set -euo pipefail

agc=$(realpath "$1")
source_dir=$2
rounds=${3:-40}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/agc-kill-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/work" "$tmp/data" "$tmp/new" "$tmp/old"
cd "$tmp/work"

. "$source_dir/tests/runs_lib.sh"

# The new version of every output: one complete run.
start=$(now_ns)
status=0
"$agc" >"$tmp/console.txt" || status=$?
duration_ns=$(($(now_ns) - start))
((status == 0)) || fail "the reference run exited with status $status: $(head -5 "$tmp/console.txt")"
shopt -s nullglob
outputs=("$tmp"/data/DB_*.dat "$tmp"/data/DB_*.json)
((${#outputs[@]} == 120)) || fail "the reference run wrote ${#outputs[@]} files, not 120"
cp "$tmp"/data/DB_* "$tmp/new/"
# Two runs over the same workbooks give the same bytes, so "new" is well defined.
"$agc" >/dev/null || fail "the second reference run failed"
for f in "$tmp"/new/*; do
  cmp -s "$f" "$tmp/data/${f##*/}" || fail "two runs wrote different bytes to ${f##*/}"
done
# The previous version: other complete files, here the new bytes with a line
# of their own after them, so that old and new differ in every file.
for f in "$tmp"/new/*; do
  { cat "$f"; printf '\nprevious version of %s\n' "${f##*/}"; } >"$tmp/old/${f##*/}"
done
# Checksums of both versions of every output, to compare a whole folder in
# one pass after each kill.
declare -A new_sum old_sum
names=()
while read -r sum path; do
  names+=("${path##*/}")
  new_sum[${path##*/}]=$sum
done < <(cd "$tmp/new" && sha256sum -- *)
while read -r sum path; do old_sum[${path##*/}]=$sum; done < <(cd "$tmp/old" && sha256sum -- *)

# Tables converted at a time at most (kMaxWorkers in converter/run.h); each
# writes its two files at once.
max_temporaries=8

# Checks the output folder after a kill. $1: whether the temporaries were
# cleared before this run (then at most those of the tables being converted
# exist).
check_outputs() {
  local cleared=$1 n_old=0 n_new=0 sum name seen=0 temps=()
  while read -r sum name; do
    case "$name" in
      DB_*)
        seen=$((seen + 1))
        if [[ "$sum" == "${new_sum[$name]-}" ]]; then
          n_new=$((n_new + 1))
        elif [[ "$sum" == "${old_sum[$name]-}" ]]; then
          n_old=$((n_old + 1))
        elif [[ -z "${new_sum[$name]-}" ]]; then
          fail "round $round: unexpected output $name"
        else
          fail "round $round: $name is neither its previous nor its new version ($(stat -c %s "$tmp/data/$name") bytes)"
        fi
        ;;
      .*.agc-tmp)
        # A temporary is named after one output and its run:
        # ".<name>.<process id>-<16 hex digits>.agc-tmp".
        local target=${name#.}
        target=${target%.agc-tmp}
        target=${target%.*}
        [[ -n "${new_sum[$target]-}" ]] || fail "round $round: temporary $name belongs to no output"
        temps+=("$name")
        ;;
      *) fail "round $round: unexpected file $name in data/" ;;
    esac
  done < <(cd "$tmp/data" && find . -mindepth 1 -maxdepth 1 -type f -printf '%f\0' | xargs -0 sha256sum --)
  ((seen == ${#names[@]})) || fail "round $round: $seen of ${#names[@]} outputs in data/"
  if [[ "$cleared" == yes ]] && ((${#temps[@]} > max_temporaries)); then
    fail "round $round: ${#temps[@]} temporaries after one killed run: ${temps[*]}"
  fi
  echo "round $round: killed after ${delay_ms} ms: $n_new new, $n_old previous, ${#temps[@]} temporaries ${temps[*]}"
}

total_ms=$((duration_ns / 1000000))
((total_ms > 0)) || total_ms=1
echo "a full run takes ${total_ms} ms; $rounds rounds"
for ((round = 1; round <= rounds; round++)); do
  # Every file at its previous version; the temporaries of earlier killed runs
  # are kept in odd rounds (the run removes them, they must not pile up) and
  # cleared in even ones (then a killed run leaves only those it was writing).
  cp "$tmp"/old/* "$tmp/data/"
  cleared=no
  if ((round % 2 == 0)); then
    rm -f "$tmp"/data/.*.agc-tmp
    cleared=yes
  fi
  delay_ms=$(((RANDOM * 32768 + RANDOM) % (total_ms + 1)))
  "$agc" >/dev/null &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  check_outputs "$cleared"
done

# A full run after all that replaces every file and leaves no temporary.
"$agc" >/dev/null || fail "the final run failed"
(cd "$tmp/new" && for name in *; do cmp -s "$name" "$tmp/data/$name" || fail "after the final run $name is not its new version"; done)
left=$(find "$tmp/data" -name '*.agc-tmp' -printf '%f ')
[[ -z "$left" ]] || fail "the final run left temporaries: $left"
echo "PASS: $rounds kills, no torn file, no temporaries after the final run"

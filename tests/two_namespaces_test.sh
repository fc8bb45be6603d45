#!/usr/bin/env bash
# Two runs of the converter into one folder from two pid namespaces, as two
# containers sharing a data volume run: each process 1 of its own namespace
# (the same process id), or one here and one in a namespace of its own
# (different ids, neither sees the other). The second starts while the first
# writes a large table (stopped there for the while), and one of them is
# killed while it writes it: the second, stopped until the first has ended
# (a cancelled job), or the first while the second writes. Afterwards every
# file is whole, the bytes a single run writes; a run that was not killed
# exits 0 having written every file; a user's file named like a temporary is
# still there; and the next run removes the temporaries the killed runs left.
#
# usage: two_namespaces_test.sh AGC_BINARY INPUT_DIR SOURCE_DIR
# AGC_BINARY reads its workbooks from INPUT_DIR (agc-test-input); the script
# fills it with the samples and a large DB_Name.xlsx (100,000 rows, 10 MB of
# outputs). Exits 77 (skipped)
# where no pid namespace can be made (unshare needs root or user namespaces).
set -euo pipefail

agc=$(realpath "$1")
input=$2
source_dir=$3

if ! unshare --pid --fork true 2>/dev/null; then
  echo "skipped: no pid namespace can be made here (unshare --pid --fork)"
  exit 77
fi

. "$source_dir/tests/runs_lib.sh"
fill_input "$input" "$source_dir" 100000

tmp=$(mktemp -d "${TMPDIR:-/tmp}/agc-namespaces-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/work" "$tmp/data" "$tmp/whole" "$tmp/known"
cd "$tmp/work"

whole_run "$agc" "$tmp"
echo "a single run takes ${duration_ms} ms"

# A descriptor nothing is ever written to: reading it with a timeout pauses
# without starting a process.
mkfifo "$tmp/never"
exec {never}<>"$tmp/never"
pause() { read -r -t 0.0001 -u "$never" || true; }

# Starts a run in the background, in a pid namespace of its own ("own", where
# it is process 1) or in this one ("here"); sets `pid` to the run's id as this
# namespace sees it, and `waited` to the id to wait for.
start_run() { # where console
  if [[ "$1" == own ]]; then
    unshare --pid --fork "$agc" >"$2" 2>/dev/null &
    waited=$!
    pid=""
    local tries=0
    while [[ -z "$pid" ]] && ((tries++ < 100000)); do
      { read -r pid _ <"/proc/$waited/task/$waited/children"; } 2>/dev/null || true
      [[ -n "$pid" ]] || pause
    done
    [[ -n "$pid" ]] || fail "a run in a namespace of its own did not start"
  else
    "$agc" >"$2" &
    waited=$!
    pid=$waited
  fi
}

shopt -s nullglob
# Waits, looking every few tenths of a millisecond (the large table takes
# tens of milliseconds to write), until a temporary of DB_Name.dat stands in
# the folder that is none of the `known` ones; sets `found`.
wait_for_temporary() { # what
  local tries=0 f k
  while ((tries++ < 100000)); do
    for f in "$tmp"/data/.DB_Name.dat.*.agc-tmp; do
      for k in "${known[@]}"; do [[ "$f" -ef "$k" ]] && continue 2; done
      found=$f
      return 0
    done
    pause
  done
  fail "$round: $1 never wrote the large table"
}
# Adds the temporary `found` to the `known` ones; fails when it is gone.
remember() { ln "$found" "$tmp/known/${#known[@]}" 2>/dev/null && known+=("$tmp/known/${#known[@]}"); }

user_file=".notes.txt.999999-0.agc-tmp"
stale=".DB_Tips.dat.999999-0.agc-tmp"

for where in own here; do
  for victim in second first; do
    if [[ "$where" == own ]]; then ids="both process 1"; else ids="different ids"; fi
    round="two namespaces, $ids, the $victim run killed"
    # The killed run's temporaries of the round before stay: the runs of
    # this round sweep them.
    rm -f "$tmp"/known/*
    known=()
    for f in "$tmp"/data/.DB_Name.dat.*.agc-tmp; do
      ln "$f" "$tmp/known/${#known[@]}"
      known+=("$tmp/known/${#known[@]}")
    done
    echo "a user's notes" >"$tmp/data/$user_file"
    echo "a killed run's bytes" >"$tmp/data/$stale"

    # The first is stopped while it writes the large table (started again
    # where it had written it before it stopped); the second starts then,
    # sweeps the folder, and is caught writing the table too.
    for ((attempt = 1; ; attempt++)); do
      rm -f "$tmp"/data/DB_*
      start_run "$where" "$tmp/first.txt"
      first=$pid first_waited=$waited
      wait_for_temporary "the first run"
      kill -STOP "$first"
      remember && break
      kill -CONT "$first"
      wait "$first_waited" || fail "$round: the first run failed: $(head -3 "$tmp/first.txt")"
      ((attempt < 5)) || fail "$round: the first run was never stopped while it wrote the large table"
    done
    start_run own "$tmp/second.txt"
    second=$pid second_waited=$waited
    wait_for_temporary "the second run"
    first_status=0 second_status=0
    if [[ "$victim" == second ]]; then
      # Stopped while it writes, killed once the first has ended (a
      # cancelled job).
      kill -STOP "$second"
      kill -CONT "$first"
      wait "$first_waited" || first_status=$?
      kill -KILL "$second"
      wait "$second_waited" 2>/dev/null || true
      ((first_status == 0)) || fail "$round: the first run exited with $first_status: $(head -3 "$tmp/first.txt")"
    else
      kill -KILL "$first"
      wait "$first_waited" 2>/dev/null || true
      wait "$second_waited" || second_status=$?
      ((second_status == 0)) || fail "$round: the second run exited with $second_status: $(head -3 "$tmp/second.txt")"
    fi
    # The run that exited 0 wrote every file, whole.
    for f in "$tmp"/whole/*; do
      [[ -e "$tmp/data/${f##*/}" ]] || fail "$round: ${f##*/} is missing"
      cmp -s "$f" "$tmp/data/${f##*/}" || fail "$round: ${f##*/} is torn ($(stat -c %s "$tmp/data/${f##*/}") bytes)"
    done
    [[ "$(cat "$tmp/data/$user_file")" == "a user's notes" ]] || fail "$round: the user's $user_file is gone"
    [[ ! -e "$tmp/data/$stale" ]] || fail "$round: a killed run's $stale is still there"
    left=$(cd "$tmp/data" && ls -A | grep -v -e '^DB_' -e '^\.DB_.*\.agc-tmp$' -e "^$user_file\$" || true)
    [[ -z "$left" ]] || fail "$round: unexpected files: $left"
    echo "$round: every file whole, $(cd "$tmp/data" && ls -A | grep -c '^\.DB_') temporaries left"
  done
done

# The next run removes what the killed runs left, and only that.
"$agc" >"$tmp/console.txt" || fail "the last run failed: $(head -3 "$tmp/console.txt")"
left=$(cd "$tmp/data" && ls -A | grep -v '^DB_' || true)
[[ "$left" == "$user_file" ]] || fail "after the last run: $left"
echo "PASS: two runs in two pid namespaces, the same id and different ids, one killed: no file torn"

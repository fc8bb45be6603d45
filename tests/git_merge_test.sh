#!/bin/bash
# agc-merge as git's merge driver for the table workbooks, set up exactly as
# the README says, in a real repository: two branches that change different
# cells merge cleanly and stage the merged workbook; the same cell changed
# to two values leaves the path unmerged with the marker in the work tree's
# workbook; a merge agc-merge refuses (a repeated Id) leaves ours' bytes.
# Then a clone without the driver (a client or a hosted merge that runs
# none) leaves the workbook unmerged, and `agc-merge --git-unmerged`
# resolves it from git's stages.
# Usage: git_merge_test.sh <agc-merge> <agc-diff> <agc-check> <source dir>.
# Exit 77: skipped.
set -euo pipefail

merge=$(realpath "$1")
diff=$(realpath "$2")
check=$(realpath "$3")
src=$(realpath "$4")
python=/usr/bin/python3

if ! command -v git >/dev/null; then
  echo "SKIP: git is not installed"
  exit 77
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# git of this test alone: no user's or system's configuration, no
# repository of the caller's.
export HOME=$tmp GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.com
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.com GIT_MERGE_AUTOEDIT=no
unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY
export PYTHONIOENCODING=utf-8 LC_ALL=C.UTF-8

fail() {
  echo "FAIL: $*"
  [ -f "$tmp/out" ] && cat "$tmp/out"
  exit 1
}

wb=samples/DB_Task.xlsx
edit() { "$python" "$src/tests/edit_cell.py" "$@"; }
# The records of two workbooks: 0 the same, 1 they differ.
records_status() {
  local status=0
  "$diff" --quiet --table DB_Task "$1" "$2" >/dev/null 2>&1 || status=$?
  echo "$status"
}
# How many stages git holds for the workbook.
stages() { git ls-files -u -- "$wb" | wc -l; }
# The workbook of a commit, as a file.
show() { git show "$1:$wb" >"$2"; }

repo=$tmp/repo
git init -q "$repo"
cd "$repo"
git checkout -q -b main
mkdir samples data
cp "$src/$wb" samples/
# The README's lines, the driver's path this build's.
printf 'samples/DB_*.xlsx binary merge=agc diff=agc\ndata/DB_*.dat binary diff=agc\n' >>.gitattributes
git config merge.agc.driver "'$merge' %O %A %B --name %P"
git config merge.agc.recursive binary
git config diff.agc.textconv "'$diff' --text"
git add .
git commit -qm base
base=$(git rev-parse HEAD)
show "$base" "$tmp/base.xlsx"

# branch NAME CELL NUMBER...: a branch from the base whose workbook has
# those cells set, one commit.
branch() {
  local name=$1
  shift
  git checkout -q -b "$name" "$base"
  while (($# > 0)); do
    edit "$wb" "$tmp/edited.xlsx" "$1" "$2"
    mv "$tmp/edited.xlsx" "$wb"
    shift 2
  done
  git commit -qam "$name"
}
branch ours-clean F4 7
branch theirs-clean G5 9
branch ours-conflict F5 8
branch theirs-conflict F5 6
branch ours-trouble F4 7
branch theirs-trouble A4 1001 # row 4's Id repeats row 3's
# Both clean edits, as the merge should give them.
edit "$tmp/base.xlsx" "$tmp/one.xlsx" F4 7
edit "$tmp/one.xlsx" "$tmp/both.xlsx" G5 9

# The merged workbook holds both edits: ours' and theirs' records differ
# from it, the records with both edits do not.
check_clean_result() {
  [ -z "$(git ls-files -u)" ] || fail "$1: still unmerged: $(git ls-files -u)"
  git diff --cached --name-only | grep -qx "$wb" || fail "$1: the merged workbook is not staged"
  show HEAD "$tmp/ours.xlsx"
  show "$2" "$tmp/theirs.xlsx"
  [ "$(records_status "$tmp/both.xlsx" "$wb")" = 0 ] || fail "$1: the merged workbook is not both edits"
  [ "$(records_status "$tmp/ours.xlsx" "$wb")" = 1 ] || fail "$1: theirs' edit is missing"
  [ "$(records_status "$tmp/theirs.xlsx" "$wb")" = 1 ] || fail "$1: ours' edit is missing"
}

# The conflicting cell holds the marker, which agc-check finds; git keeps
# the stages.
check_conflict_result() {
  [ "$(stages)" = 3 ] || fail "$1: git holds $(stages) stages of the workbook, not 3"
  local cell
  cell=$(edit --show "$wb" F5)
  [ "$cell" = "<<<< ours: 8 | base: 5 | theirs: 6 >>>>" ] || fail "$1: F5 holds \"$cell\""
  local status=0
  "$check" "$wb" >"$tmp/check" 2>&1 || status=$?
  [ "$status" = 1 ] || fail "$1: agc-check exits $status on the conflicted workbook: $(cat "$tmp/check")"
  grep -q "Id 1003 F5 TargetTimes: base 5, ours 8, theirs 6" "$tmp/out" || fail "$1: no conflict line"
}

# Nothing written: the work tree holds ours' bytes, git keeps the stages.
check_trouble_result() {
  [ "$(stages)" = 3 ] || fail "$1: git holds $(stages) stages of the workbook, not 3"
  show HEAD "$tmp/ours.xlsx"
  cmp -s "$tmp/ours.xlsx" "$wb" || fail "$1: the work tree's workbook is not ours' bytes"
  grep -q "Id 1001 repeats in theirs" "$tmp/out" || fail "$1: no trouble line"
}

# --- agc-merge as the merge driver

# Merged on branches of their own: the clone below merges the sides again.
git checkout -q -b merged-clean ours-clean
git merge --no-commit theirs-clean >"$tmp/out" 2>&1 || fail "clean: git merge failed"
grep -q "DB_Task: merged cleanly" "$tmp/out" || fail "clean: agc-merge said no clean merge"
check_clean_result clean theirs-clean
git commit -qm merged

git checkout -q -b merged-conflict ours-conflict
if git merge theirs-conflict >"$tmp/out" 2>&1; then fail "conflict: git merge succeeded"; fi
check_conflict_result conflict
git merge --abort

git checkout -q -b merged-trouble ours-trouble
if git merge theirs-trouble >"$tmp/out" 2>&1; then fail "trouble: git merge succeeded"; fi
check_trouble_result trouble
git merge --abort

# --- a clone that runs no driver, then agc-merge --git-unmerged

git checkout -q main
git clone -q "$repo" "$tmp/clone"
cd "$tmp/clone"
for name in clean conflict trouble; do git branch -q "theirs-$name" "origin/theirs-$name"; done

git checkout -q -b ours-clean origin/ours-clean
if git merge --no-commit theirs-clean >"$tmp/out" 2>&1; then fail "no driver: git merged the workbook"; fi
[ "$(stages)" = 3 ] || fail "no driver: git holds $(stages) stages of the workbook, not 3"
status=0
"$merge" --git-unmerged >"$tmp/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "--git-unmerged, clean: exit status $status"
check_clean_result "--git-unmerged, clean" theirs-clean
git commit -qm merged

# From a folder of the work tree, the path as typed there.
git checkout -q -b ours-conflict origin/ours-conflict
if git merge theirs-conflict >/dev/null 2>&1; then fail "no driver: git merged the workbook"; fi
status=0
(cd samples && "$merge" --git-unmerged DB_Task.xlsx) >"$tmp/out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "--git-unmerged, conflict: exit status $status"
check_conflict_result "--git-unmerged, conflict"
git merge --abort

git checkout -q -b ours-trouble origin/ours-trouble
if git merge theirs-trouble >/dev/null 2>&1; then fail "no driver: git merged the workbook"; fi
status=0
"$merge" --git-unmerged "$wb" >"$tmp/out" 2>&1 || status=$?
[ "$status" = 2 ] || fail "--git-unmerged, trouble: exit status $status"
check_trouble_result "--git-unmerged, trouble"
git merge --abort

echo "PASS: git merges of a table workbook through agc-merge"

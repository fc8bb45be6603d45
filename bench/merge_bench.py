#!/usr/bin/python3
"""Measure agc-merge on a 200,000-row DB_Task against agc-diff comparing two of its versions.

    /usr/bin/python3 bench/merge_bench.py BUILD ROOT [--runs 7]

ROOT holds task-merge/ (bench/gen_workloads.py ROOT --only task-merge); BUILD
is a Release build holding agc-diff and agc-merge. Every run has
ROOT/task-merge as its working directory.

Runs, each in turn within a round, the order rotating every round, after an
untimed warm-up of each:
  agc-diff base ours                 what ours changed (exit status 1)
  agc-merge --dry-run base ours theirs   the merge, nothing written (0)
  agc-merge base ours theirs -o merged   the merge written to merged/ (0)
Wall time and peak resident memory (max RSS) by /usr/bin/time -f '%e %M',
the medians, and the bounds checked: each agc-merge within 2x agc-diff's
time and 2x its memory. A run that exits otherwise stops the benchmark, and
so does a merged workbook that does not load as expected/ (base with both
sides' edits; agc-diff compares them once, after the warm-up) or an ours/
that a run changed. Exit status 1 when anything fails.
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile

TABLE = 'DB_Task.xlsx'


def timed(argv, cwd):
    """(seconds, KB, exit status) of one run of argv."""
    with tempfile.NamedTemporaryFile('r') as t:
        status = subprocess.run(['/usr/bin/time', '-o', t.name, '-f', '%e %M'] + argv, cwd=cwd,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False).returncode
        seconds, kb = t.read().split()[-2:]
    return float(seconds), int(kb), status


def digest(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


def fail(message):
    print('FAIL  %s' % message)
    sys.exit(1)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('build', help='a Release build holding agc-diff and agc-merge')
    ap.add_argument('root', help='the directory holding task-merge/')
    ap.add_argument('--runs', type=int, default=7)
    args = ap.parse_args(argv)

    work = os.path.join(os.path.abspath(args.root), 'task-merge')
    for version in ('base', 'ours', 'theirs', 'expected'):
        if not os.path.exists(os.path.join(work, version, TABLE)):
            sys.exit('no %s/%s/%s: run bench/gen_workloads.py %s --only task-merge' % (work, version, TABLE, args.root))
    build = os.path.abspath(args.build)
    diff, merge = os.path.join(build, 'agc-diff'), os.path.join(build, 'agc-merge')
    for program in (diff, merge):
        if not os.access(program, os.X_OK):
            sys.exit('no %s' % program)
    os.makedirs(os.path.join(work, 'merged'), exist_ok=True)
    merged = os.path.join('merged', TABLE)
    sides = [os.path.join(v, TABLE) for v in ('base', 'ours', 'theirs')]
    ours_digest = digest(os.path.join(work, sides[1]))

    # (name, argv, the exit status it must end with)
    runs = [
        ('agc-diff base ours', [diff, sides[0], sides[1]], 1),
        ('agc-merge --dry-run', [merge, '--dry-run'] + sides, 0),
        ('agc-merge -o merged', [merge] + sides + ['-o', merged], 0),
    ]
    lines = {}
    for name, argv_, expected in runs:  # warm-up, and what each prints
        done = subprocess.run(argv_, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode != expected:
            fail('%s: exit status %d, not %d\n%s' % (name, done.returncode, expected,
                                                      done.stderr.decode(errors='replace')[:2000]))
        lines[name] = done.stdout.count(b'\n') if name.startswith('agc-diff') else \
            done.stderr.decode(errors='replace').strip().splitlines()[0]
    # The merged workbook loads as base with both sides' edits.
    check = subprocess.run([diff, '--stat', os.path.join('expected', TABLE), merged], cwd=work,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if check.returncode != 0:
        fail('merged/%s is not what expected/%s loads as (agc-diff --stat exit status %d):\n%s'
             % (TABLE, TABLE, check.returncode, check.stdout.decode(errors='replace')[:2000]))
    print('PASS  the merge exits 0 and merged/%s loads as expected/%s' % (TABLE, TABLE))

    samples = {name: [] for name, _, _ in runs}
    for r in range(args.runs):
        order = runs[r % len(runs):] + runs[:r % len(runs)]
        for name, argv_, expected in order:
            seconds, kb, status = timed(argv_, work)
            if status != expected:
                fail('%s, round %d: exit status %d, not %d' % (name, r + 1, status, expected))
            samples[name].append((seconds, kb))
    if digest(os.path.join(work, sides[1])) != ours_digest:
        fail('ours/%s changed: a run wrote over it' % TABLE)
    median = {name: (statistics.median(s for s, _ in v), statistics.median(k for _, k in v))
              for name, v in samples.items()}

    print()
    print('| run | time | peak memory | time x | memory x |')
    print('|---|---|---|---|---|')
    t_diff, m_diff = median['agc-diff base ours']
    for name, _, _ in runs:
        t, kb = median[name]
        print('| %s | %.2f s | %.1f MB | %.2f | %.2f |' % (name, t, kb / 1000, t / t_diff, kb / m_diff))
    print()
    print('agc-diff base ours: %d lines' % lines['agc-diff base ours'])
    print('agc-merge: %s' % lines['agc-merge --dry-run'])
    checks = []
    for name in ('agc-merge --dry-run', 'agc-merge -o merged'):
        t, kb = median[name]
        checks.append(('%s time / agc-diff time' % name, t / t_diff, 2.0))
        checks.append(('%s memory / agc-diff memory' % name, kb / m_diff, 2.0))
    print()
    for what, value, bound in checks:
        print('%-4s  %-45s %6.2f  (at most %g)' % ('PASS' if value <= bound else 'FAIL', what, value, bound))
    return 0 if all(value <= bound for _, value, bound in checks) else 1


if __name__ == '__main__':
    sys.exit(main())

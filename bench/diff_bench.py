#!/usr/bin/python3
"""Measure agc-diff on a 200,000-row DB_Task pair against agc converting one side.

    /usr/bin/python3 bench/diff_bench.py BUILD ROOT [--runs 7] [--reference BUILD]

ROOT holds task-pair/ (bench/gen_workloads.py ROOT --only task-pair) and is
where agc's input directory points: BUILD must be a Release build configured
with -DAGC_INPUT_DIR=ROOT/current, which this script links to
task-pair/old before it runs agc (in ROOT/work, writing ROOT/data). BUILD
holds agc and agc-diff; --reference names another build's agc-diff, timed in
the same rounds for comparison.

Runs, each in turn within a round, after an untimed warm-up of each:
  agc                          converting task-pair/old (one side)
  agc-diff old new             100 cells changed, 10 rows removed, 10 added
  agc-diff old-repeat new-repeat   the same with Id 5 repeated near the top
Wall time and peak resident memory (max RSS) by /usr/bin/time -f '%e %M';
the medians, the lines each agc-diff printed, and the bounds checked:
agc-diff within 4x agc's time and 6x its memory, the repeated pair within
1.2x the time and memory of the unique pair and at most 30 lines more.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile


def timed(argv, cwd, stdout):
    """(seconds, KB) of one run of argv."""
    with tempfile.NamedTemporaryFile('r') as t:
        subprocess.run(['/usr/bin/time', '-o', t.name, '-f', '%e %M'] + argv, cwd=cwd, stdout=stdout,
                       stderr=subprocess.DEVNULL, check=False)
        seconds, kb = t.read().split()[-2:]
    return float(seconds), int(kb)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('build', help='a Release build holding agc and agc-diff')
    ap.add_argument('root', help='the directory holding task-pair/; agc reads ROOT/current')
    ap.add_argument('--runs', type=int, default=7)
    ap.add_argument('--reference', help='another build whose agc-diff is timed beside')
    args = ap.parse_args(argv)

    root, pair = os.path.abspath(args.root), os.path.join(os.path.abspath(args.root), 'task-pair')
    for side in ('old', 'new', 'old-repeat', 'new-repeat'):
        if not os.path.exists(os.path.join(pair, side, 'DB_Task.xlsx')):
            sys.exit('no %s/%s/DB_Task.xlsx: run bench/gen_workloads.py %s --only task-pair' % (pair, side, root))
    current = os.path.join(root, 'current')
    if os.path.lexists(current):
        os.remove(current)
    os.symlink(os.path.join('task-pair', 'old'), current)
    for d in ('work', 'data'):
        os.makedirs(os.path.join(root, d), exist_ok=True)

    agc = os.path.join(os.path.abspath(args.build), 'agc')
    runs = [('agc', [agc], os.path.join(root, 'work'))]
    diffs = [('agc-diff', os.path.join(os.path.abspath(args.build), 'agc-diff'))]
    if args.reference:
        diffs.append(('reference agc-diff', os.path.join(os.path.abspath(args.reference), 'agc-diff')))
    for name, program in diffs:
        runs.append(('%s old new' % name, [program, 'old', 'new'], pair))
        runs.append(('%s old-repeat new-repeat' % name, [program, 'old-repeat', 'new-repeat'], pair))

    lines = {}
    for name, argv_, cwd in runs:  # warm-up, and the lines each prints
        out = subprocess.run(argv_, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        lines[name] = out.count(b'\n')
    samples = {name: [] for name, _, _ in runs}
    for r in range(args.runs):
        order = runs[r % len(runs):] + runs[:r % len(runs)]
        for name, argv_, cwd in order:
            samples[name].append(timed(argv_, cwd, subprocess.DEVNULL))
    median = {name: (statistics.median(s for s, _ in v), statistics.median(k for _, k in v))
              for name, v in samples.items()}

    print('| run | time | peak memory | lines |')
    print('|---|---|---|---|')
    for name, _, _ in runs:
        t, kb = median[name]
        print('| %s | %.2f s | %.1f MB | %s |' % (name, t, kb / 1000, '' if name == 'agc' else lines[name]))
    t_agc, m_agc = median['agc']
    t_u, m_u = median['agc-diff old new']
    t_r, m_r = median['agc-diff old-repeat new-repeat']
    checks = [
        ('agc-diff time / agc time', max(t_u, t_r) / t_agc, 4.0),
        ('agc-diff memory / agc memory', max(m_u, m_r) / m_agc, 6.0),
        ('repeated / unique time', t_r / t_u, 1.2),
        ('repeated / unique memory', m_r / m_u, 1.2),
        ('repeated - unique lines', lines['agc-diff old-repeat new-repeat'] - lines['agc-diff old new'], 30),
    ]
    print()
    for what, value, bound in checks:
        print('%-30s %8.2f  (at most %g) %s' % (what, value, bound, 'ok' if value <= bound else 'OVER'))
    return 0 if all(value <= bound for _, value, bound in checks) else 1


if __name__ == '__main__':
    sys.exit(main())

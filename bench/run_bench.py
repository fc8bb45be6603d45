#!/usr/bin/python3
"""Measure the converter against the floor (inflating the same workbooks and looking at every byte).

    /usr/bin/python3 bench/run_bench.py                    # all four workloads, 5 runs each
    /usr/bin/python3 bench/run_bench.py --only gamefree --runs 9
    /usr/bin/python3 bench/run_bench.py --reference HEAD~1 # guard against another revision
    /usr/bin/python3 bench/run_bench.py --micro            # also run the micro-benchmarks
    /usr/bin/python3 bench/run_bench.py --time-reference 9d19f70   # time another revision beside

Steps, each printed as it goes:
 1. workloads: bench/gen_workloads.py into --workloads (skipped when up to date);
 2. builds (Release, CMake + Ninja), incremental after the first run:
      ROOT/build-samples   agc reading samples/, plus floor and bench_* (AGC_BENCH=ON)
      ROOT/build-<w>       agc reading the workload directory <w>
    agc's input directory is fixed at build time, hence one build per input
    directory. A workload holding one table makes agc print 59 open errors for
    the missing tables (microseconds each) and convert the one present;
 3. guard: agc over samples/ must give byte for byte the record files,
    renderings, console lines and exit status of the reference revision
    (default HEAD; built once from `git archive` into ROOT/ref/<commit>/, or
    a source directory given as --reference DIR). A difference stops the run;
 4. timing: per workload, an untimed warm-up of each, then --runs rounds of
    the two floors and agc, each in turn (the order rotates each round): the
    streaming floor (ISA-L through one reused window, every byte counted),
    on which the targets are, and the held floor (libdeflate into buffers of
    the parts' sizes, all held), printed for comparison. Wall time by the
    runner's clock around each process; peak resident memory (max RSS) by
    /usr/bin/time -f %M (a small parent, so its own pages do not count);
    agc runs in ROOT/run/<w>/work, writing to ROOT/run/<w>/data. With
    --time-reference REV, agc built from REV (ROOT/ref/<commit>/build-<w>)
    takes its turn in the same rounds, and the table shows it beside;
Prints one table; the raw runs go to ROOT/results/<time>.json.
"""

import argparse
import datetime
import filecmp
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
WORKLOADS = ['catalogue', 'gamefree', 'words', 'task']
# The one workbook of each single-table workload.
WORKBOOK = {'gamefree': 'DB_GameFree.xlsx', 'words': 'DB_Sensitive_Words.xlsx', 'task': 'DB_Task.xlsx'}
# Targets: time ratio (large workloads and catalogue), memory ratio.
TIME_TARGET, MEM_TARGET = 1.5, 1.0


def log(msg):
    print(msg, flush=True)


def sh(argv, **kw):
    return subprocess.run(argv, check=True, **kw)


# ---------------------------------------------------------------------------
# Builds
# ---------------------------------------------------------------------------

def build(src, build_dir, input_dir, targets, bench=False):
    """Configures (once) and builds `targets` of `src` reading `input_dir`."""
    cache = os.path.join(build_dir, 'CMakeCache.txt')
    want = 'AGC_INPUT_DIR:PATH=%s\n' % input_dir
    if not os.path.exists(cache) or want not in open(cache).read():
        sh(['cmake', '-S', src, '-B', build_dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
            '-DAGC_TESTS=OFF', '-DAGC_BENCH=%s' % ('ON' if bench else 'OFF'),
            '-DAGC_INPUT_DIR=%s' % input_dir], stdout=subprocess.DEVNULL)
    sh(['ninja', '-C', build_dir] + targets, stdout=subprocess.DEVNULL)


# ---------------------------------------------------------------------------
# Guard: outputs over the samples unchanged
# ---------------------------------------------------------------------------

def run_over(agc, run_dir):
    """Runs `agc` in run_dir/work with an empty run_dir/data; returns (status, console)."""
    work, data = os.path.join(run_dir, 'work'), os.path.join(run_dir, 'data')
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data)
    os.makedirs(work, exist_ok=True)
    p = subprocess.run([agc], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout, p.stderr


def reference_source(args, ref):
    """(source directory, base directory for its builds) of a revision or source directory."""
    if os.path.isdir(ref):
        src = os.path.abspath(ref)
        return src, os.path.join(args.root, 'ref', 'dir' + src.replace('/', '_'))
    commit = subprocess.run(['git', '-C', REPO, 'rev-parse', '--verify', ref + '^{commit}'],
                            check=True, capture_output=True, text=True).stdout.strip()
    base = os.path.join(args.root, 'ref', commit[:12])
    src = os.path.join(base, 'src')
    if not os.path.exists(os.path.join(src, 'CMakeLists.txt')):
        os.makedirs(src, exist_ok=True)
        log('  reference: extracting %s (%s) into %s' % (ref, commit[:12], src))
        archive = subprocess.run(['git', '-C', REPO, 'archive', '--format=tar', commit],
                                 check=True, capture_output=True).stdout
        sh(['tar', '-x', '-C', src], input=archive)
    return src, base


def reference_outputs(args, samples):
    """Directory holding the reference outputs (data/, console.txt, status.txt)."""
    ref = args.reference
    src, base = reference_source(args, ref)
    out = os.path.join(base, 'outputs')
    stamp = os.path.join(out, 'status.txt')
    if os.path.isdir(ref) or not os.path.exists(stamp):
        log('  reference: building %s' % src)
        build(src, os.path.join(base, 'build'), samples, ['agc'])
        status, console, err = run_over(os.path.join(base, 'build', 'agc'), os.path.join(base, 'run'))
        shutil.rmtree(out, ignore_errors=True)
        shutil.copytree(os.path.join(base, 'run', 'data'), os.path.join(out, 'data'))
        with open(os.path.join(out, 'console.txt'), 'wb') as f:
            f.write(console)
        with open(os.path.join(out, 'stderr.txt'), 'wb') as f:
            f.write(err)
        with open(stamp, 'w') as f:
            f.write('%d\n' % status)
    return out


def guard(args, agc, samples):
    ref = reference_outputs(args, samples)
    status, console, err = run_over(agc, os.path.join(args.root, 'run', 'samples'))
    data = os.path.join(args.root, 'run', 'samples', 'data')
    problems = []
    ref_files = sorted(os.listdir(os.path.join(ref, 'data')))
    files = sorted(os.listdir(data))
    if files != ref_files:
        problems.append('files differ: only in reference %s, only now %s' % (
            sorted(set(ref_files) - set(files)), sorted(set(files) - set(ref_files))))
    for name in sorted(set(files) & set(ref_files)):
        if not filecmp.cmp(os.path.join(ref, 'data', name), os.path.join(data, name), shallow=False):
            problems.append('%s differs' % name)
    if console != open(os.path.join(ref, 'console.txt'), 'rb').read():
        problems.append('console lines differ')
    if err != open(os.path.join(ref, 'stderr.txt'), 'rb').read():
        problems.append('standard error differs')
    if status != int(open(os.path.join(ref, 'status.txt')).read()):
        problems.append('exit status %d differs' % status)
    return ref, len(ref_files), problems


# ---------------------------------------------------------------------------
# Timing
# ---------------------------------------------------------------------------

def measured(argv, cwd, stdout_path, rss_path):
    """Wall seconds and peak RSS (KiB) of one run of argv; raises on failure to run."""
    with open(stdout_path, 'wb') as out:
        t0 = time.perf_counter()
        p = subprocess.run(['/usr/bin/time', '-f', '%M', '-o', rss_path] + argv, cwd=cwd, stdout=out,
                           stderr=subprocess.DEVNULL)
        wall = time.perf_counter() - t0
    rss = int(open(rss_path).read().split()[-1])
    return wall, rss, p.returncode


def time_workload(args, name, agc, floor, workload_dir, ref_agc=None):
    run_dir = os.path.join(args.root, 'run', name)
    work, data = os.path.join(run_dir, 'work'), os.path.join(run_dir, 'data')
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data)
    os.makedirs(work, exist_ok=True)
    cmds = {'stream': [floor, '--stream', workload_dir], 'floor': [floor, workload_dir], 'agc': [agc]}
    if ref_agc:
        cmds['ref'] = [ref_agc]
    order = list(cmds)
    runs = {which: [] for which in order}
    status = {}

    def one(which):
        return measured(cmds[which], work, os.path.join(run_dir, which + '.out'), os.path.join(run_dir, which + '.rss'))

    for which in order:  # warm-up: page cache, first writes of the outputs
        _, _, status[which] = one(which)
    # agc last, so that the outputs left in data/ are its own.
    _, _, status['agc'] = one('agc')
    for r in range(args.runs):
        # Each program in turn, the turn rotated every round.
        for which in order[r % len(order):] + order[:r % len(order)]:
            wall, rss, st = one(which)
            runs[which].append({'wall': wall, 'rss_kib': rss, 'status': st})
            if args.verbose:
                log('    %-5s %7.3f s %8.1f MB' % (which, wall, rss / 1024))

    floor_out = open(os.path.join(run_dir, 'floor.out')).read().split()
    inflated = int(floor_out[floor_out.index('inflated') + 1])
    console = open(os.path.join(run_dir, 'agc.out'), 'rb').read().decode('utf-8', 'replace').splitlines()
    open_errors = sum(1 for line in console if line.startswith('excel file open error:'))
    outputs = sorted(os.listdir(data))
    return {
        'workload': name, 'dir': workload_dir, 'runs': runs, 'inflated_bytes': inflated,
        'package_bytes': sum(os.path.getsize(os.path.join(workload_dir, f))
                             for f in os.listdir(workload_dir) if f.endswith('.xlsx')),
        'agc_status': status['agc'], 'floor_status': status['floor'],
        'agc_open_errors': open_errors, 'agc_other_lines': len(console) - open_errors,
        'agc_outputs': len(outputs), 'agc_output_bytes': sum(os.path.getsize(os.path.join(data, f)) for f in outputs),
    }


def summarise(res):
    med = {w: statistics.median(r['wall'] for r in runs) for w, runs in res['runs'].items()}
    peak = {w: max(r['rss_kib'] for r in runs) / 1024 for w, runs in res['runs'].items()}
    spread = {w: (min(r['wall'] for r in runs), max(r['wall'] for r in runs)) for w, runs in res['runs'].items()}
    return med, peak, spread


def print_table(results, runs, machine):
    with_ref = any('ref' in res['runs'] for res in results)
    head = ('workload', 'xlsx MB', 'xml MB', 'stream s', 'agc s', 'time x', 'held s', 'held x', 'held MB', 'agc MB',
            'mem x')
    if with_ref:
        head += ('ref s', 'ref MB', 'agc/ref s', 'agc/ref MB')
    head += ('targets',)
    rows = []
    for res in results:
        med, peak, _ = summarise(res)
        tr, mr = med['agc'] / med['stream'], peak['agc'] / peak['floor']
        targets = '%s %s' % ('time ok' if tr <= TIME_TARGET else 'time MISSED',
                             'mem ok' if mr <= MEM_TARGET else 'mem MISSED')
        row = (res['workload'], '%.1f' % (res['package_bytes'] / 1e6), '%.1f' % (res['inflated_bytes'] / 1e6),
               '%.3f' % med['stream'], '%.3f' % med['agc'], '%.2f' % tr, '%.3f' % med['floor'],
               '%.2f' % (med['agc'] / med['floor']), '%.1f' % peak['floor'], '%.1f' % peak['agc'], '%.2f' % mr)
        if with_ref:
            row += ('%.3f' % med['ref'], '%.1f' % peak['ref'], '%.2f' % (med['agc'] / med['ref']),
                    '%.2f' % (peak['agc'] / peak['ref']))
        rows.append(row + (targets,))
    widths = [max(len(str(x)) for x in col) for col in zip(head, *rows)]
    last = len(head) - 1
    fmt = '  '.join(('%-' if i in (0, last) else '%') + str(w) + 's' for i, w in enumerate(widths))
    log('')
    log((fmt % head).rstrip())
    log((fmt % tuple('-' * w for w in widths)).rstrip())
    for row in rows:
        log((fmt % row).rstrip())
    log('')
    log('median wall time of %d runs each, the programs in turn; peak RSS is the highest of the runs;' % runs)
    log('time x = agc/streaming floor (target <= %.1f); held x = agc/held floor, for comparison;' % TIME_TARGET)
    log('mem x = agc/held floor peak RSS (target <= %.1f)' % MEM_TARGET)
    log('machine: %d cores, a fresh page costs %s ns to touch' % (machine['cores'], machine['fault_ns']))
    if with_ref:
        log('ref = agc built from --time-reference, timed in the same rounds; agc/ref below 1 is faster')
    for res in results:
        _, _, spread = summarise(res)
        log('  %-10s min-max s: %s' % (res['workload'], ', '.join(
            '%s %.3f-%.3f' % (w, lo, hi) for w, (lo, hi) in spread.items())))


# ---------------------------------------------------------------------------

def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    ap.add_argument('--root', default='/tmp/agc-bench', help='builds, runs, references, results (default %(default)s)')
    ap.add_argument('--workloads', help='workload directories (default ROOT/workloads)')
    ap.add_argument('--only', action='append', choices=WORKLOADS, help='time only this workload (repeatable)')
    ap.add_argument('--runs', type=int, default=5, help='timed runs of each program per workload (default 5)')
    ap.add_argument('--reference', default='HEAD',
                    help='git revision, or source directory, whose outputs over samples/ are the reference (default HEAD)')
    ap.add_argument('--no-guard', action='store_true', help='skip the output check')
    ap.add_argument('--time-reference', metavar='REV',
                    help='git revision, or source directory, whose agc is timed beside in the same rounds')
    ap.add_argument('--micro', action='store_true', help='also run the micro-benchmarks and the inflater comparison')
    ap.add_argument('-v', '--verbose', action='store_true', help='print every run')
    args = ap.parse_args(argv)
    args.root = os.path.abspath(args.root)
    workloads_root = os.path.abspath(args.workloads or os.path.join(args.root, 'workloads'))
    chosen = args.only or WORKLOADS
    samples = os.path.join(REPO, 'samples')

    log('workloads (%s)' % workloads_root)
    gen = ['/usr/bin/python3', os.path.join(HERE, 'gen_workloads.py'), workloads_root]
    for w in chosen + (['micro'] if args.micro else []):
        gen += ['--only', w]
    sh(gen)

    log('builds (%s/build-*)' % args.root)
    bench_build = os.path.join(args.root, 'build-samples')
    bench_targets = ['agc', 'floor'] + (['bench_sheet_parse', 'bench_cell_rules', 'bench_encode', 'bench_inflate']
                                        if args.micro else [])
    build(REPO, bench_build, samples, bench_targets, bench=True)
    floor = os.path.join(bench_build, 'bench', 'floor')
    agcs = {}
    for w in chosen:
        build(REPO, os.path.join(args.root, 'build-' + w), os.path.join(workloads_root, w), ['agc'])
        agcs[w] = os.path.join(args.root, 'build-' + w, 'agc')
    ref_agcs = {}
    if args.time_reference:
        ref_src, ref_base = reference_source(args, args.time_reference)
        for w in chosen:
            build(ref_src, os.path.join(ref_base, 'build-' + w), os.path.join(workloads_root, w), ['agc'])
            ref_agcs[w] = os.path.join(ref_base, 'build-' + w, 'agc')

    if args.no_guard:
        log('guard skipped (--no-guard)')
    else:
        ref, count, problems = guard(args, os.path.join(bench_build, 'agc'), samples)
        if problems:
            log('guard FAILED: outputs over samples/ differ from the reference in %s' % ref)
            for p in problems[:20]:
                log('  ' + p)
            return 1
        log('guard ok: %d output files, console lines and exit status over samples/ identical to %s' % (count, ref))

    log('timing (%d runs each)' % args.runs)
    results = []
    for w in chosen:
        log('  %s ...' % w)
        res = time_workload(args, w, agcs[w], floor, os.path.join(workloads_root, w), ref_agcs.get(w))
        results.append(res)
        log('    agc: exit %d, %d open errors (missing tables), %d other console lines, %d output files (%.1f MB)' % (
            res['agc_status'], res['agc_open_errors'], res['agc_other_lines'], res['agc_outputs'],
            res['agc_output_bytes'] / 1e6))
    machine = {'cores': os.cpu_count(), 'fault_ns': subprocess.run(
        [floor, '--fault-price'], check=True, capture_output=True, text=True).stdout.split()[-1]}
    print_table(results, args.runs, machine)

    os.makedirs(os.path.join(args.root, 'results'), exist_ok=True)
    out = os.path.join(args.root, 'results', datetime.datetime.now().strftime('%Y%m%d-%H%M%S') + '.json')
    git = lambda *a: subprocess.run(['git', '-C', REPO] + list(a), capture_output=True, text=True).stdout
    with open(out, 'w') as f:
        json.dump({'head': git('rev-parse', 'HEAD').strip(), 'changed': git('status', '--porcelain').splitlines(),
                   'runs': args.runs, 'machine': machine, 'results': results}, f, indent=1)
    log('raw runs: %s' % out)

    if args.micro:
        for name in ('sheet_parse', 'cell_rules', 'encode'):
            exe = os.path.join(bench_build, 'bench', 'bench_' + name)
            extra = ['--workbooks=' + os.path.join(workloads_root, 'micro')] if name == 'sheet_parse' else []
            log('')
            sh([exe] + extra)
        for w in ('gamefree', 'words'):
            log('')
            sh([os.path.join(bench_build, 'bench', 'bench_inflate'), os.path.join(workloads_root, w, WORKBOOK[w])])
    return 0


if __name__ == '__main__':
    sys.exit(main())

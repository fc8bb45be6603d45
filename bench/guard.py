#!/usr/bin/python3
"""Compare the converter with a reference revision over many workbooks.

    /usr/bin/python3 bench/guard.py --reference REV INPUT...

Each INPUT is a workbook file, converted as every one of the 60 tables (it is
linked under each table's name), or a folder of DB_<Table>.xlsx workbooks,
converted as it is. For each input, agc of the working tree and agc of the
reference revision run side by side; their console lines, standard error,
exit status and every file they write must be byte for byte the same (a
fault's call-stack trace aside).
A folder of .xlsx files given with --each is taken file by file.

Both are built once, Release, in ROOT (default /tmp/agc-guard), reading the
input folder ROOT/in that the guard fills before each run. Prints one line
per difference and a summary; exits 1 when anything differs.
"""

import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def catalogue():
    names = []
    with open(os.path.join(REPO, 'converter', 'catalogue.def')) as f:
        for line in f:
            if line.startswith('AGC_TABLE('):
                names.append(line[len('AGC_TABLE('):].split(',')[0])
    return names


def build(src, build_dir, input_dir):
    if not os.path.exists(os.path.join(build_dir, 'CMakeCache.txt')):
        subprocess.run(['cmake', '-S', src, '-B', build_dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
                        '-DAGC_TESTS=OFF', '-DAGC_FUZZ_REPLAY=OFF', '-DAGC_INPUT_DIR=' + input_dir],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['ninja', '-C', build_dir, 'agc'], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, 'agc')


# A fault's call-stack trace differs from build to build; its line is
# compared up to the trace.
TRACE = re.compile(rb'stack--->(\n  #[^\n]*)*')


def run(agc, run_dir):
    work, data = os.path.join(run_dir, 'work'), os.path.join(run_dir, 'data')
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(work)
    os.makedirs(data)
    p = subprocess.run([agc], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    return p.returncode, TRACE.sub(b'stack--->', p.stdout), p.stderr, data


def fill(input_dir, source, tables):
    shutil.rmtree(input_dir, ignore_errors=True)
    os.makedirs(input_dir)
    if os.path.isdir(source):
        for name in os.listdir(source):
            if name.endswith('.xlsx'):
                os.symlink(os.path.abspath(os.path.join(source, name)), os.path.join(input_dir, name))
    else:
        for table in tables:
            os.symlink(os.path.abspath(source), os.path.join(input_dir, table + '.xlsx'))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('inputs', nargs='+')
    ap.add_argument('--reference', default='HEAD', help='git revision to compare with (default HEAD)')
    ap.add_argument('--root', default='/tmp/agc-guard')
    ap.add_argument('--each', action='store_true', help='take the .xlsx files of each folder one by one')
    args = ap.parse_args()

    root = os.path.abspath(args.root)
    input_dir = os.path.join(root, 'in')
    os.makedirs(input_dir, exist_ok=True)
    commit = subprocess.run(['git', '-C', REPO, 'rev-parse', args.reference], check=True,
                            stdout=subprocess.PIPE, text=True).stdout.strip()
    ref_src = os.path.join(root, 'ref-' + commit[:12])
    if not os.path.exists(ref_src):
        os.makedirs(ref_src)
        archive = subprocess.run(['git', '-C', REPO, 'archive', commit], check=True, stdout=subprocess.PIPE).stdout
        subprocess.run(['tar', '-x', '-C', ref_src], input=archive, check=True)
    print('building the reference %s and the working tree' % commit[:12], flush=True)
    ref_agc = build(ref_src, ref_src + '-build', input_dir)
    new_agc = build(REPO, os.path.join(root, 'build-new'), input_dir)

    sources = []
    for i in args.inputs:
        if args.each and os.path.isdir(i):
            for dirpath, _, files in os.walk(i):
                sources += sorted(os.path.join(dirpath, f) for f in files if f.endswith('.xlsx'))
        else:
            sources.append(i)
    tables = catalogue()
    differ = 0
    for n, source in enumerate(sources, 1):
        fill(input_dir, source, tables)
        ref = run(ref_agc, os.path.join(root, 'run-ref'))
        new = run(new_agc, os.path.join(root, 'run-new'))
        problems = []
        for what, a, b in (('exit status', ref[0], new[0]), ('console', ref[1], new[1]), ('stderr', ref[2], new[2])):
            if a != b:
                problems.append(what)
        names = set(os.listdir(ref[3])) | set(os.listdir(new[3]))
        for name in sorted(names):
            a, b = os.path.join(ref[3], name), os.path.join(new[3], name)
            if not (os.path.exists(a) and os.path.exists(b) and filecmp.cmp(a, b, shallow=False)):
                problems.append(name)
        if problems:
            differ += 1
            print('DIFFERS %s: %s' % (source, ', '.join(problems[:8]) + (' ...' if len(problems) > 8 else '')), flush=True)
        if n % 50 == 0:
            print('%d of %d inputs compared' % (n, len(sources)), flush=True)
    print('%d inputs, %d differ' % (len(sources), differ))
    return 1 if differ else 0


if __name__ == '__main__':
    sys.exit(main())

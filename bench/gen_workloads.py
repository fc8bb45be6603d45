#!/usr/bin/python3
"""Generate the benchmark workloads: directories of DB_<Table>.xlsx workbooks.

    /usr/bin/python3 bench/gen_workloads.py                 # all workloads into /tmp/agc-bench/workloads
    /usr/bin/python3 bench/gen_workloads.py OUT_DIR         # ... into OUT_DIR
    /usr/bin/python3 bench/gen_workloads.py OUT_DIR --only gamefree --gamefree-rows 10000

Workloads (each a directory that the converter can be built to read):
  catalogue/  all 60 tables; most with 50 to 2,000 data rows, DB_Name,
              DB_NameBoy, DB_NameGirl and DB_Sensitive_Words with 20,000
  catalogue-v2/  the catalogue as a week of edits leaves it: in each table
              0.3% of the rows changed, 0.1% removed, 0.1% (at least one)
              added; agc-diff's measurement compares the two
  gamefree/   DB_GameFree.xlsx: 100,000 data rows x 71 columns
  words/      DB_Sensitive_Words.xlsx: 1,000,000 data rows
  task/       DB_Task.xlsx: 200,000 data rows with map cells ("1,100;2,200")
  micro/      smaller DB_GameFree, DB_Sensitive_Words and DB_Task (20,000
              rows each) read by the sheet-parsing micro-benchmark
  task-pair/  four DB_Task.xlsx of 200,000 data rows for agc-diff, each in a
              folder of its own: old/, and new/ with 100 cells changed (a
              row's TargetTimes each) and 10 rows removed and 10 added in the
              middle; old-repeat/ and new-repeat/ the same with Id 5 repeated
              near the top (the sixth row takes the fifth's Id on both sides)
  task-merge/ DB_Task.xlsx of 200,000 data rows in base/, and two edits of it
              for agc-merge, ours/ and theirs/, each with 100 cells changed
              (TargetTimes), 10 rows removed and 10 added (new Ids) where the
              other side touches nothing: a merge without conflicts;
              expected/ holds base with both edits, what the merge loads as

Every workbook has one worksheet: a row of field names, a row of short Chinese
descriptions, then the data rows. The columns follow the row records of
public/protocol/server/pbdata.proto: column N feeds field N, except that
DB_BlackWhite and DB_NewPlayer carry a note column at B and DB_GameCoinPool
and DB_Task note columns at B and C. Integers are numeric cells, except 64-bit
values beyond 2^53, which are texts so their digits stay exact; texts, "|"
lists and "k,v;k,v" maps are shared strings (xlsxwriter's default; its
constant_memory mode would write inline strings instead, so it is not used).

Seeded: the same arguments give byte-identical workbooks. Needs Debian's
python3-xlsxwriter (run with /usr/bin/python3).
"""

import argparse
import datetime
import os
import random
import re
import sys
import time

try:
    import xlsxwriter
except ImportError:  # a non-Debian python3 first in PATH: use the Debian module
    sys.path.append('/usr/lib/python3/dist-packages')
    import xlsxwriter

HERE = os.path.dirname(os.path.abspath(__file__))
PROTO = os.path.join(os.path.dirname(HERE), 'public', 'protocol', 'server', 'pbdata.proto')
SEED = 4242
CREATED = datetime.datetime(2026, 1, 1, 0, 0, 0)
EXACT_LIMIT = 2 ** 53
INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1
INT64_MIN, INT64_MAX = -2 ** 63, 2 ** 63 - 1

# Columns after A that no field reads.
SKIPPED = {'DB_BlackWhite': 1, 'DB_NewPlayer': 1, 'DB_GameCoinPool': 2, 'DB_Task': 2}
BIG_TABLES = ('DB_Name', 'DB_NameBoy', 'DB_NameGirl', 'DB_Sensitive_Words')

# ---------------------------------------------------------------------------
# Schemas: the row records of pbdata.proto, in file order.
# ---------------------------------------------------------------------------

FIELD_RE = re.compile(r'^\s*(repeated\s+)?(int32|int64|string|map<int64,\s*int64>)\s+(\w+)\s*=\s*(\d+)\s*;')


def read_schemas(path=PROTO):
    """[(record, [(name, kind)])] with kind one of i32 i64 str li32 li64 lstr map."""
    tables, current = [], None
    with open(path, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'^message\s+(DB_\w+)\s*\{', line)
            if m:
                current = None if m.group(1).endswith('Array') else (m.group(1), [])
                if current:
                    tables.append(current)
                continue
            if line.startswith('}'):
                current = None
                continue
            m = FIELD_RE.match(line)
            if m and current:
                rep, typ, name, number = m.groups()
                if typ.startswith('map'):
                    kind = 'map'
                else:
                    kind = {'int32': 'i32', 'int64': 'i64', 'string': 'str'}[typ]
                    if rep:
                        kind = 'l' + kind
                assert int(number) == len(current[1]) + 1, (current[0], name)
                current[1].append((name, kind))
    assert len(tables) == 60, len(tables)
    return tables


# ---------------------------------------------------------------------------
# Vocabulary
# ---------------------------------------------------------------------------

HAN = ('的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能'
       '下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量'
       '都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重'
       '新线内数正心反你明看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想已'
       '通并提直题党程展五果料象员革位入常文总次品式活设及管特件长求老头基资边流路级少图山统接知较将'
       '金币钻石房卡鱼龙虎斗牛庄闲炮弹奖池场次')
WORDS_ZH = ['新手场', '初级场', '中级场', '高级场', '富豪场', '至尊场', '百人场', '积分场', '好友房',
            '斗地主', '炸金花', '抢庄牛牛', '德州扑克', '十三水', '血战麻将', '欢乐捕鱼', '深海捕鱼',
            '水果拉霸', '财神拉霸', '龙虎斗', '百家乐', '飞禽走兽', '中国象棋', '五子棋', '金币', '钻石',
            '房卡', '话费券', '冰冻卡', '锁定卡', '狂暴卡', '大喇叭', '记牌器', '青铜宝箱', '黄金宝箱']
ASCII = 'abcdefghijklmnopqrstuvwxyz'
SURNAMES = ('王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶'
            '程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾')
GIVEN = ('伟强磊军洋勇杰涛明超浩宇轩博文辉鹏飞俊峰龙晨阳建志刚斌凯晓东子天一思嘉泽睿航铭哲瑞昊然'
         '芳娜敏静丽艳娟霞婷雪琳慧颖萱怡佳欣悦涵雨梦诗晴瑶璐倩薇月妍彤蕾菲琪岚晶露洁秀玲燕婉茜楠')


def han(g, lo, hi):
    return ''.join(g.choice(HAN) for _ in range(g.randint(lo, hi)))


def ascii_word(g, lo, hi):
    return ''.join(g.choice(ASCII) for _ in range(g.randint(lo, hi)))


# ---------------------------------------------------------------------------
# Value makers. Each column gets a maker chosen from its field kind and the
# column's own random generator; a maker takes (row index, generator) and
# returns an int, a str or None (no cell).
# ---------------------------------------------------------------------------

def int_maker(g, kind, first):
    if first:
        start = g.choice([1, 100, 1000, 10001])
        return lambda i, r: start + i
    bits = 32 if kind in ('i32', 'li32') else 64
    lo64, hi64 = (INT32_MIN, INT32_MAX) if bits == 32 else (INT64_MIN, INT64_MAX)
    profile = g.choices(['flag', 'small', 'medium', 'wide', 'signed', 'huge'],
                        weights=[3, 4, 4, 1, 1, 2 if bits == 64 else 0])[0]
    if profile == 'flag':
        return lambda i, r: r.randint(0, 3)
    if profile == 'small':
        return lambda i, r: r.randrange(0, 1000, 5)
    if profile == 'medium':
        return lambda i, r: r.randrange(0, 10_000_000, 100)
    if profile == 'signed':
        return lambda i, r: r.randint(-50_000, 50_000)
    if profile == 'wide':
        return lambda i, r: r.randint(lo64, hi64) if bits == 32 else r.randint(-10 ** 12, 10 ** 12)
    return lambda i, r: r.choice([r.randint(0, 10 ** 11), r.randint(EXACT_LIMIT, INT64_MAX),
                                  r.randint(INT64_MIN, -EXACT_LIMIT), 99999999999])


def text_maker(g, first_text):
    profile = g.choice(['vocab', 'vocab', 'phrase', 'path', 'digits', 'mixed'])
    if first_text:
        profile = 'named'
    if profile == 'named':
        return lambda i, r: '%s·%s%d' % (r.choice(WORDS_ZH), r.choice(WORDS_ZH), i)
    if profile == 'vocab':
        vocab = [g.choice(WORDS_ZH) + g.choice(['', '·', '（限时）']) + han(g, 0, 3) for _ in range(g.randint(5, 200))]
        return lambda i, r: r.choice(vocab)
    if profile == 'phrase':
        return lambda i, r: '%s%d%s，%s' % (han(r, 2, 6), r.randint(1, 50000), r.choice(WORDS_ZH), han(r, 3, 12))
    if profile == 'path':
        folder = ascii_word(g, 2, 6)
        return lambda i, r: 'ui/%s/%s_%05d.png' % (folder, ascii_word(r, 3, 8), r.randint(0, 99999))
    if profile == 'digits':
        return lambda i, r: str(r.randint(0, 10 ** r.randint(1, 18)))
    return lambda i, r: '%s %s|%s' % (ascii_word(r, 3, 8), r.choice(WORDS_ZH), r.choice(['A', 'B', '10001:500']))


def list_maker(g, kind):
    elem = int_maker(g, kind[1:], False)
    lo, hi = g.choice([(1, 3), (2, 5), (3, 8)])
    return lambda i, r: '|'.join(str(elem(i, r)) for _ in range(r.randint(lo, hi)))


def string_list_maker(g):
    vocab = WORDS_ZH + ['gold', 'diamond', 'exp', 'vip']
    return lambda i, r: '|'.join(r.choice(vocab) for _ in range(r.randint(1, 4)))


def map_maker(g):
    keys = [10001, 10002, 10004, 20001, 20002, 30001, 50001, 50003]

    def make(i, r):
        pairs = sorted(r.sample(keys, r.randint(1, 4)))
        return ';'.join('%d,%d' % (k, r.choice([r.randint(1, 100), r.randint(100, 10 ** 6), r.randint(10 ** 9, 10 ** 13)]))
                        for k in pairs)
    return make


def column_makers(record, fields, g):
    makers, first_text = [], True
    for n, (name, kind) in enumerate(fields):
        if kind in ('i32', 'i64'):
            mk = int_maker(g, kind, n == 0)
        elif kind == 'str':
            mk = text_maker(g, first_text)
            first_text = False
        elif kind in ('li32', 'li64'):
            mk = list_maker(g, kind)
        elif kind == 'lstr':
            mk = string_list_maker(g)
        else:
            mk = map_maker(g)
        empty = 0.0 if n == 0 else g.choice([0.0, 0.0, 0.05, 0.2, 0.5])
        makers.append((mk, empty))
    return makers


# Tables whose data have a shape of their own.
def special_makers(record):
    if record in ('DB_Name', 'DB_NameBoy', 'DB_NameGirl'):
        return [(lambda i, r: i + 1, 0.0),
                (lambda i, r: r.choice(SURNAMES) + ''.join(r.choice(GIVEN) for _ in range(r.randint(1, 2))), 0.0)]
    if record == 'DB_Sensitive_Words':
        def word(i, r):
            x = r.random()
            if x < 0.6:
                return han(r, 2, 4)
            if x < 0.85:
                return ascii_word(r, 3, 10)
            return r.choice(WORDS_ZH) + ascii_word(r, 1, 3)
        return [(lambda i, r: i + 1, 0.0), (word, 0.0)]
    if record == 'DB_Task':
        return [(lambda i, r: i + 1, 0.0),
                (lambda i, r: r.randint(1, 5), 0.0),                                   # ActivityType
                (lambda i, r: r.randint(1, 30), 0.0),                                  # TaskType
                (lambda i, r: r.choice([r.randint(1, 100), r.randint(10 ** 6, 10 ** 10)]), 0.0),  # TargetTimes
                (lambda i, r: r.randint(0, 1000), 0.2),                                # FinishTimes
                (map_maker(None), 0.05),                                               # Award
                (lambda i, r: r.choice([0, 101, 102, 201, 301, 401]), 0.3),            # GameType
                (lambda i, r: '|'.join(str(r.randint(1, 9)) for _ in range(r.randint(1, 3))), 0.4)]  # Position
    return None


def note_maker(record, c):
    return lambda i, r: '%s任务说明：%s' % (r.choice(WORDS_ZH), han(r, 2, 10)) if c == 1 else r.choice(['启用', '停用', '测试', ''])


# ---------------------------------------------------------------------------
# Writing
# ---------------------------------------------------------------------------

# catalogue-v2, the catalogue as a designer's week of edits leaves it: the
# same rows, but in each table a few changed (their cells after column A
# drawn anew), removed, and added after the last (at least one a table).
EDIT_CHANGE, EDIT_REMOVE, EDIT_ADD = 0.003, 0.001, 0.001


def new_book(path, record):
    """A workbook that writes every text as a text, dated and named as the workloads are: its
    worksheet (named after the record) and the header rows' bold format."""
    wb = xlsxwriter.Workbook(path, {'strings_to_numbers': False, 'strings_to_formulas': False,
                                    'strings_to_urls': False})
    wb.set_properties({'title': record, 'author': 'config', 'created': CREATED})
    return wb, wb.add_worksheet(record), wb.add_format({'bold': True})


def write_table(out_dir, workload, record, fields, rows):
    edited = workload == 'catalogue-v2'
    base = 'catalogue' if edited else workload
    g = random.Random('%d:%s:%s:columns' % (SEED, base, record))
    r = random.Random('%d:%s:%s:rows' % (SEED, base, record))
    e = random.Random('%d:%s:%s:edits' % (SEED, workload, record))
    makers = special_makers(record) or column_makers(record, fields, g)
    skipped = SKIPPED.get(record, 0)
    # Sheet columns: field 1 at A, then the note columns, then fields 2..n.
    headers = [fields[0][0]] + ['备注%d' % k for k in range(1, skipped + 1)] + [f[0] for f in fields[1:]]
    kinds = [fields[0][1]] + ['note'] * skipped + [f[1] for f in fields[1:]]
    makers = [makers[0]] + [(note_maker(record, k), 0.0) for k in range(1, skipped + 1)] + makers[1:]

    path = os.path.join(out_dir, record + '.xlsx')
    wb, ws, bold = new_book(path, record)
    for c, h in enumerate(headers):
        ws.write_string(0, c, h, bold)
        ws.write_string(1, c, '字段%d说明（%s）' % (c + 1, kinds[c]))
    write_number, write_string = ws.write_number, ws.write_string
    added = max(1, round(rows * EDIT_ADD)) if edited else 0
    row = 2
    for i in range(rows + added):
        # Every row draws from r as in the catalogue, so the rows around an
        # edit stay as they were.
        action = e.random() if edited and i < rows else 1.0
        change = EDIT_REMOVE <= action < EDIT_REMOVE + EDIT_CHANGE
        cells = []
        for c, (mk, empty) in enumerate(makers):
            if empty and r.random() < empty:
                continue
            v = mk(i, r)
            cells.append((c, mk(i, e) if change and c > 0 else v))
        if action < EDIT_REMOVE:
            continue
        for c, v in cells:
            if v is None or v == '':
                continue
            if type(v) is int:
                if -EXACT_LIMIT < v < EXACT_LIMIT:
                    write_number(row, c, v)
                else:
                    write_string(row, c, str(v))
            else:
                write_string(row, c, v)
        row += 1
    ws.freeze_panes(2, 1)
    wb.close()
    return path


# task-pair and task-merge: versions of one DB_Task, the edits fixed here.
PAIR_CHANGED, PAIR_REMOVED, PAIR_ADDED = 100, 10, 10


def task_columns(fields):
    """The DB_Task sheet's headers and the makers of its columns."""
    record = 'DB_Task'
    makers = special_makers(record)
    skipped = SKIPPED[record]
    headers = [fields[0][0]] + ['备注%d' % k for k in range(1, skipped + 1)] + [f[0] for f in fields[1:]]
    makers = [makers[0]] + [(note_maker(record, k), 0.0) for k in range(1, skipped + 1)] + makers[1:]
    return headers, makers


def row_cells(makers, i, rr, id_):
    """The cells of data row i drawn from rr, its first cell id_."""
    cells = []
    for c, (mk, empty) in enumerate(makers):
        if empty and rr.random() < empty:
            continue
        cells.append((c, id_ if c == 0 else mk(i, rr)))
    return cells


def write_task_book(path, headers, rows):
    """A DB_Task workbook of the two header rows and rows, lists of (column, value)."""
    record = 'DB_Task'
    os.makedirs(os.path.dirname(path), exist_ok=True)
    wb, ws, bold = new_book(path, record)
    for c, h in enumerate(headers):
        ws.write_string(0, c, h, bold)
        ws.write_string(1, c, '字段%d说明' % (c + 1))
    row = 2
    for cells in rows:
        for c, v in cells:
            if type(v) is int:
                ws.write_number(row, c, v) if -EXACT_LIMIT < v < EXACT_LIMIT else ws.write_string(row, c, str(v))
            elif v:
                ws.write_string(row, c, v)
        row += 1
    ws.freeze_panes(2, 1)
    wb.close()
    return path


def write_task_pair(out_dir, fields, rows):
    headers, makers = task_columns(fields)
    target = headers.index('TargetTimes')
    middle = rows // 2
    # The changed rows: spread over the table, none of them removed or the
    # repeated one.
    changed = set(random.Random('%d:task-pair:changed' % SEED).sample(
        [i for i in range(10, rows) if not middle <= i < middle + PAIR_REMOVED], PAIR_CHANGED))
    paths = []
    for side in ('old', 'new', 'old-repeat', 'new-repeat'):
        edited, repeat = side.startswith('new'), side.endswith('repeat')

        def side_rows():
            r = random.Random('%d:task-pair:rows' % SEED)
            added = random.Random('%d:task-pair:added' % SEED)
            for i in range(rows):
                # Every row draws from r on every side, so the sides differ
                # only where they are edited.
                cells = row_cells(makers, i, r, 5 if repeat and i == 5 else i + 1)
                if edited and i == middle:
                    for k in range(PAIR_ADDED):
                        yield row_cells(makers, rows + k, added, rows + k + 1)
                if edited and middle <= i < middle + PAIR_REMOVED:
                    continue
                if edited and i in changed:
                    cells = [(c, v + 1 if c == target else v) for c, v in cells]
                yield cells

        paths.append(write_task_book(os.path.join(out_dir, side, 'DB_Task.xlsx'), headers, side_rows()))
    return paths


# task-merge: a base and two edits of it that a merge takes together without
# a conflict, and what that merge must load as. Each side changes its own
# rows' TargetTimes, removes its own block of rows and adds its own rows
# (fresh Ids) in place of them: ours a third of the way down, theirs two
# thirds.
def write_task_merge(out_dir, fields, rows):
    headers, makers = task_columns(fields)
    target = headers.index('TargetTimes')
    at = {'ours': rows // 3, 'theirs': 2 * rows // 3}
    first_id = {'ours': rows + 1, 'theirs': rows + PAIR_ADDED + 1}
    removed = {i for a in at.values() for i in range(a, a + PAIR_REMOVED)}
    picked = random.Random('%d:task-merge:changed' % SEED).sample(
        [i for i in range(10, rows) if i not in removed], 2 * PAIR_CHANGED)
    changed = {'ours': set(picked[:PAIR_CHANGED]), 'theirs': set(picked[PAIR_CHANGED:])}
    paths = []
    # expected/ is base with both sides' edits: what a clean merge loads as.
    for version, edits in (('base', ()), ('ours', ('ours',)), ('theirs', ('theirs',)),
                           ('expected', ('ours', 'theirs'))):
        def version_rows():
            r = random.Random('%d:task-merge:rows' % SEED)
            added = {side: random.Random('%d:task-merge:added:%s' % (SEED, side)) for side in edits}
            for i in range(rows):
                # Every row draws from r in every version, so the versions
                # differ only where they are edited.
                cells = row_cells(makers, i, r, i + 1)
                drop = False
                for side in edits:
                    if i == at[side]:
                        for k in range(PAIR_ADDED):
                            yield row_cells(makers, rows + k, added[side], first_id[side] + k)
                    drop = drop or at[side] <= i < at[side] + PAIR_REMOVED
                    if i in changed[side]:
                        cells = [(c, v + 1 if c == target else v) for c, v in cells]
                if not drop:
                    yield cells

        paths.append(write_task_book(os.path.join(out_dir, version, 'DB_Task.xlsx'), headers, version_rows()))
    return paths


def catalogue_rows(record):
    if record in BIG_TABLES:
        return 20_000
    return random.Random('%d:catalogue:%s:size' % (SEED, record)).randint(50, 2000)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('out', nargs='?', default='/tmp/agc-bench/workloads', help='output directory')
    ap.add_argument('--only', action='append',
                    choices=['catalogue', 'catalogue-v2', 'gamefree', 'words', 'task', 'micro', 'task-pair',
                             'task-merge'],
                    help='generate only this workload (repeatable)')
    ap.add_argument('--gamefree-rows', type=int, default=100_000)
    ap.add_argument('--words-rows', type=int, default=1_000_000)
    ap.add_argument('--task-rows', type=int, default=200_000)
    ap.add_argument('--micro-rows', type=int, default=20_000)
    ap.add_argument('--force', action='store_true', help='rewrite workbooks that already exist')
    args = ap.parse_args(argv)

    schemas = dict(read_schemas())
    plan = {
        'catalogue': [(rec, catalogue_rows(rec)) for rec in schemas],
        'catalogue-v2': [(rec, catalogue_rows(rec)) for rec in schemas],
        'gamefree': [('DB_GameFree', args.gamefree_rows)],
        'words': [('DB_Sensitive_Words', args.words_rows)],
        'task': [('DB_Task', args.task_rows)],
        'task-pair': [('DB_Task', args.task_rows)],
        'task-merge': [('DB_Task', args.task_rows)],
        'micro': [('DB_GameFree', args.micro_rows), ('DB_Sensitive_Words', args.micro_rows),
                  ('DB_Task', args.micro_rows)],
    }
    for workload in args.only or list(plan):
        out_dir = os.path.join(args.out, workload)
        os.makedirs(out_dir, exist_ok=True)
        # A marker of what the directory holds, so a run with other sizes rewrites it.
        sizes = ' '.join('%s=%d' % p for p in plan[workload])
        marker = os.path.join(out_dir, '.rows')
        if not args.force and os.path.exists(marker) and open(marker).read() == sizes:
            print('%-10s up to date (%s)' % (workload, out_dir))
            continue
        start = time.time()
        total = 0
        for record, rows in plan[workload]:
            if workload in ('task-pair', 'task-merge'):
                write = write_task_pair if workload == 'task-pair' else write_task_merge
                total += sum(os.path.getsize(p) for p in write(out_dir, schemas[record], rows))
                continue
            total += os.path.getsize(write_table(out_dir, workload, record, schemas[record], rows))
        with open(marker, 'w') as f:
            f.write(sizes)
        print('%-10s %2d workbooks, %6.1f MB, %5.0f s  (%s)' % (
            workload, len(plan[workload]), total / 1e6, time.time() - start, out_dir))
    return 0


if __name__ == '__main__':
    sys.exit(main())

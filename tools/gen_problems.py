#!/usr/bin/env python3
"""Generate samples/problems/DB_Task.xlsx, a workbook that agc converts without
a word but not as its author meant; agc-check lists what goes wrong.

Regenerate with:

    python3 tools/gen_problems.py            # writes samples/problems/ next to tools/
    python3 tools/gen_problems.py --out DIR  # writes DIR/DB_Task.xlsx

Needs the Debian package python3-xlsxwriter. agc never reads this file: it
reads only the DB_*.xlsx directly in its input directory.

What the workbook holds, besides ordinary rows:
  * header row 1 names TargetTimes and TaskType in swapped order (columns E, F),
    as if the two columns had been moved; the data moved with them, so E, read
    as the int32 TaskType, holds 3000000000;
  * a notes column K right of the last column the schema reads (J), and a
    cell L7 right of it under no header text;
  * formula cells in columns the schema reads: I9 with the value saved beside
    it, G4 with none saved (written as a program that does not compute
    formulas writes them: an empty value);
  * integer cells 1.5 (a number) and " 7" (a text with a leading blank);
  * list pieces "x" and " 3" in Position, a map value "abc" in Award;
  * a merge conflict's marker left in B4, a column agc does not read, as
    agc-merge writes one where both sides changed a cell;
  * a row without cells after row 10, then three rows with data that agc never
    reaches;
  * a second worksheet of notes, which agc does not read.

The output is deterministic: a fixed creation date and the fixed zip
timestamps of xlsxwriter.
"""

import argparse
import datetime
import os
import sys

try:
    import xlsxwriter
except ImportError:  # a non-Debian python3 first in PATH: use the Debian module
    sys.path.append('/usr/lib/python3/dist-packages')
    import xlsxwriter

CREATED = datetime.datetime(2026, 1, 1, 0, 0, 0)

# Row 1 names the fields (E and F swapped), row 2 describes the columns.
HEADERS = ['Id', '备注', '策划备注', 'ActivityType', 'TargetTimes', 'TaskType',
           'FinishTimes', 'Award', 'GameType', 'Position', '备注2']
DESCRIPTIONS = ['任务ID', '任务名称(程序不读)', '说明(程序不读)', '活动类型', '目标次数', '任务类型',
                '可完成次数', '奖励(道具ID,数量;...)', '游戏ID(0不限)', '显示位置', '策划备注(程序不读)']

# Data rows from sheet row 3; None leaves a cell (or, for a whole row, the
# row) out; a pair is a formula and its saved value. Columns as HEADERS.
ROWS = [
    [1001, '每日登录', '每日0点重置', 1, 1, 1, 1, '10001,5000;10005,1', 0, None, None],
    [1002, '<<<< ours: 完成3局斗地主 | base: 完成2局斗地主 | theirs: 完成5局斗地主 >>>>', None, 1, 3, 2, ('=F4-1', ''), '10001,5000;10005,1', 101, '1|3', None],
    [1003, '斗地主赢5局', None, 1, 1.5, 3, 1, '10001,5000;10005,1', 101, '1|3', '待定'],
    [1004, '炸金花赢3局', None, 1, 3, ' 7', 1, '10001,2000;10002,5', 102, '1| 3', None],
    [1005, '捕获100条鱼', '含特殊鱼', 1, 100, 4, 1, '10001,5000;10002,abc', 201, '1|3', None, 'x'],
    [1006, '捕获1条BOSS', None, 1, 1, 5, 1, '10001,5000;10005,1', 201, '1|x', None],
    [1007, '拉霸旋转50次', None, 1, 50, 6, 3, '10001,2000;10002,5', ('=300+2', 302), '1|3', None],
    [1008, '百人场下注30亿', '只算有效下注', 1, 3000000000, 7, 1, '10001,5000;10005,1', 401, '1|3', None],
    None,
    [1009, '分享游戏', '渠道包不显示', 1, 1, 8, 1, '10001,5000;10005,1', 0, None, None],
    [1010, '累计在线30分钟', None, 1, 1800, 9, 1, '10001,2000;10002,5', 0, '1', None],
    [1011, '本周赢取1亿金币', '周一0点重置', 2, 100000000, 10, 1, '10001,40000;10005,2', 0, None, None],
]


def write_workbook(path):
    wb = xlsxwriter.Workbook(path, {'strings_to_numbers': False,
                                    'strings_to_formulas': False,
                                    'strings_to_urls': False})
    wb.set_properties({'title': 'DB_Task', 'author': 'config', 'created': CREATED})
    ws = wb.add_worksheet('DB_Task')
    bold = wb.add_format({'bold': True})
    for c, (header, desc) in enumerate(zip(HEADERS, DESCRIPTIONS)):
        ws.write_string(0, c, header, bold)
        ws.write_string(1, c, desc)
    for r, values in enumerate(ROWS, start=2):
        for c, v in enumerate(values or []):
            if v is None:
                continue
            if isinstance(v, tuple):  # a formula and the value saved beside it
                ws.write_formula(r, c, v[0], None, v[1])
            elif isinstance(v, str):
                ws.write_string(r, c, v)
            else:
                ws.write_number(r, c, v)
    ws.freeze_panes(2, 1)
    notes = wb.add_worksheet('说明')
    notes.write_string(0, 0, '任务表：第1行字段名，第2行说明，第3行起为数据')
    wb.close()


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--out', default=os.path.join(os.path.dirname(here), 'samples', 'problems'),
                    help='output directory (default: samples/problems/ next to tools/)')
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    path = os.path.join(args.out, 'DB_Task.xlsx')
    write_workbook(path)
    print('wrote %s (%d bytes)' % (path, os.path.getsize(path)))
    return 0


if __name__ == '__main__':
    sys.exit(main())

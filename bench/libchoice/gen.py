#!/usr/bin/python3
"""Write a synthetic one-sheet workbook for the inflate/parse measurement.

Usage: gen.py OUT.xlsx [ROWS] [COLS]
Deterministic (seeded). Mix per row: integers, short ASCII texts, short
Chinese texts and pipe lists like "1|2|3" (all texts go to the shared
string table, xlsxwriter's default), plus about half of the cells left empty.
"""
import random
import sys

import xlsxwriter

out = sys.argv[1]
rows = int(sys.argv[2]) if len(sys.argv) > 2 else 100_000
cols = int(sys.argv[3]) if len(sys.argv) > 3 else 40
rnd = random.Random(12345)

ascii_words = ["alpha", "beta", "gamma", "delta", "sword", "shield", "fire", "ice",
               "quest_%d", "npc_%d", "item_%d", "desc %d text"]
zh_words = ["攻击力", "防御", "生命值", "火焰之剑", "冰霜护盾", "任务描述", "商店", "金币",
            "经验值%d", "技能%d"]

wb = xlsxwriter.Workbook(out)
ws = wb.add_worksheet("Data")
# Column kinds fixed per column, like a real config table.
kinds = []
for c in range(cols):
    kinds.append(["int", "int", "int", "big", "ascii", "zh", "list", "float"][c % 8])
ws.write_row(0, 0, ["col_%d" % c for c in range(cols)])
for r in range(1, rows):
    for c in range(cols):
        if rnd.random() < 0.5:
            continue  # empty cell
        k = kinds[c]
        if k == "int":
            ws.write_number(r, c, rnd.randint(0, 999))
        elif k == "big":
            ws.write_number(r, c, rnd.randint(100000, 99999999))
        elif k == "float":
            ws.write_number(r, c, round(rnd.random() * 1000, 2))
        elif k == "ascii":
            w = rnd.choice(ascii_words)
            ws.write_string(r, c, w % rnd.randint(0, 2000) if "%d" in w else w)
        elif k == "zh":
            w = rnd.choice(zh_words)
            ws.write_string(r, c, w % rnd.randint(0, 500) if "%d" in w else w)
        else:
            n = rnd.randint(1, 5)
            ws.write_string(r, c, "|".join(str(rnd.randint(1, 30)) for _ in range(n)))
wb.close()

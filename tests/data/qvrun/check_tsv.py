#!/usr/bin/env python3
"""Checks a table of qvrun against the p-value file it was made from.

    check_tsv.py FILE.pv FILE.tsv [DATASET]

The .pv file is read here on its own (its text layout: 1, the ranks' item
vector, the observed statistics, the test groups, the p-value matrix, the
standard-error matrix, the AU details); every row of the table must hold,
for its item, the statistic and every p-value with its standard error of
the file, as the same doubles, and every item (column "item", from
1) must have its row, in item order. With DATASET, only the rows
whose "dataset" column holds it are read (a gathered table of the workflow).
"""
import csv
import math
import sys


def numbers(path):
    out = []
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0]
            out.extend(line.split())
    return out


def vector(tok, pos):
    n = int(tok[pos])
    return [float(x) for x in tok[pos + 1:pos + 1 + n]], pos + 1 + n


def matrix(tok, pos):
    m, n = int(tok[pos]), int(tok[pos + 1])
    vals = [float(x) for x in tok[pos + 2:pos + 2 + m * n]]
    return [vals[i * n:(i + 1) * n] for i in range(m)], pos + 2 + m * n


def main():
    pv, tsv = sys.argv[1:3]
    dataset = sys.argv[3] if len(sys.argv) > 3 else None
    tok = numbers(pv)
    assert tok[0] == "1", "not a p-value file"
    items, pos = vector(tok, 1)
    obs, pos = vector(tok, pos)
    groups = int(tok[pos]); pos += 1
    p, pos = matrix(tok, pos)
    se, pos = matrix(tok, pos)
    names = []
    for bit, cols in ((1, ["bp"]), (2, ["pp"]), (4, ["kh", "sh", "wkh", "wsh"]),
                      (8, ["au", "np"])):
        if groups & bit:
            names += cols
    with open(tsv, newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    if dataset is not None:
        rows = [r for r in rows if r["dataset"] == dataset]
    assert len(rows) == len(items), (len(rows), len(items))
    for i, row in enumerate(rows):
        assert int(row["item"]) == i + 1, ("item order", row["item"], i + 1)
        r = [int(x) for x in items].index(i)
        def same(text, x):
            y = float(text)
            # The table's digits read back as the file's double; NaN as NaN.
            return (math.isnan(x) and math.isnan(y)) or y == x
        assert same(row["obs"], obs[r]), (i, "obs", row["obs"], obs[r])
        for j, name in enumerate(names):
            assert same(row[name], p[r][j]), (i, name, row[name], p[r][j])
            assert same(row[name + "_se"], se[r][j]), (i, name, row[name + "_se"])
    print(f"{tsv}: {len(rows)} rows agree with {pv}")


if __name__ == "__main__":
    main()

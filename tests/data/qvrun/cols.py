#!/usr/bin/env python3
"""Prints the named columns of a tab-separated table, tab-separated, header
line included, as csv reads them (quoted fields unquoted).

    cols.py TABLE NAME...
"""
import csv
import sys

with open(sys.argv[1], newline="") as f:
    rows = list(csv.reader(f, delimiter="\t"))
idx = [rows[0].index(n) for n in sys.argv[2:]]
for r in rows:
    print("\t".join(r[i] for i in idx))

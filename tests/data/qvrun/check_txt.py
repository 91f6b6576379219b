#!/usr/bin/env python3
"""Checks the trees' part of trees.txt against trees.tsv: a row per tree in
the order of the input, logL and deltaL as the table's logl and delta_l,
every p-value as in the table, marked "+" exactly when it is at least
alpha, and c-ELW marked "+" exactly for the trees of the confidence set of
level 1 - alpha (the distinct trees taken in decreasing elw, ties in rank
order, until their sum first exceeds 1 - alpha; a copy with its first).

    check_txt.py OUTDIR ALPHA
"""
import csv
import sys

out, alpha = sys.argv[1], float(sys.argv[2])
rows = list(csv.DictReader(open(f"{out}/trees.tsv", newline=""), delimiter="\t"))
lines = [l.split() for l in open(f"{out}/trees.txt") if l.strip() and not l.startswith("#")]
head, body = lines[0], lines[1:1 + len(rows)]
tests = {"bp": "bp", "kh": "kh", "sh": "sh", "wkh": "wkh", "wsh": "wsh", "c-ELW": "elw",
         "au": "au", "si": "si"}
firsts = [r for r in rows if not r["copy_of"]]
firsts.sort(key=lambda r: (-float(r["elw"]), int(r["rank"])))
inset, total = set(), 0.0
for r in firsts:
    if total > 1 - alpha:
        break
    inset.add(r["item"])
    total += float(r["elw"])
bad = 0
for r, l in zip(rows, body):
    tree = r["item"] if not r["copy_of"] else r["copy_of"]
    if l[0] != r["item"] or abs(float(l[1]) - float(r["logl"])) > 5e-4 or \
            abs(float(l[2]) - float(r["delta_l"])) > 5e-4:
        print("row", r["item"], "logL or deltaL", l[:3]); bad += 1
    for k, name in enumerate(head[3:]):
        v, mark = float(l[3 + 2 * k]), l[4 + 2 * k]
        p = float(r[tests[name]])
        want = (tree in inset) if name == "c-ELW" else p >= alpha
        if abs(v - p) > 5e-4 or mark != ("+" if want else "-"):
            print("row", r["item"], name, v, mark, "want", p, want); bad += 1
print(f"{len(body)} trees checked, {bad} wrong")

#!/usr/bin/env python3
"""The precision that qvrun --adaptive bought: for every tree and edge whose
au ends in a decision band (alpha 0.05: [0.01, 0.1] or [0.9, 0.99]) and
whose counts in the first run were sparse (fewer than 100 replicates in, or
out of, the region at some scale), its au standard error after the rounds
over the first run's, and whether it is at most half of it or a scale of
the pooled table is at its cap (16 times the first number).

    adaptive_check.py OUTDIR BINDIR
"""
import csv
import subprocess
import sys

out, bindir = sys.argv[1], sys.argv[2]


def table(pv):
    txt = subprocess.run([bindir + "/qvreport", "--tsv", "-v", pv], capture_output=True,
                         text=True, check=True).stdout
    return {int(r["rank"]): r for r in csv.DictReader(txt.splitlines(), delimiter="\t")}


def counts(path):
    toks = [w for l in open(path) if l.strip() and not l.startswith("#") for w in l.split()]
    i = 0
    m = int(toks[i]); i += 1 + m
    n = int(toks[i]); i += 1 + n
    mats = []
    for _ in range(3):
        a, b = int(toks[i]), int(toks[i + 1]); i += 2
        mats.append([[float(x) for x in toks[i + r * b:i + (r + 1) * b]] for r in range(a)])
        i += a * b
    return mats


met = total = 0
worst = 0
for what in ("trees", "edges"):
    first = table(f"{out}/adaptive/first_{what}.pv")
    last = table(f"{out}/{what}.pv")
    rr, bb, cnt = counts(f"{out}/adaptive/first_{what}.cnt")
    _, bb2, _ = counts(f"{out}/{what}.cnt")
    for r in sorted(first):
        au = float(first[r]["au"])
        end = float(last[r]["au"])
        if not (0.01 <= end <= 0.1 or 0.9 <= end <= 0.99):
            continue
        k = len(bb[r - 1])
        sparse = [j for j in range(k) if cnt[r - 1][j] < 100 or bb[r - 1][j] - cnt[r - 1][j] < 100]
        if not sparse:
            continue
        total += 1
        s0, s1 = float(first[r]["au_se"]), float(last[r]["au_se"])
        capped = any(bb2[r - 1][j] >= 16 * bb[r - 1][j] for j in range(k))
        ok = s1 <= 0.5 * s0 or capped
        met += ok
        worst = max(worst, s1 / s0)
        if not ok:
            print(f"{what[:-1]} of rank {r}: au {au:.3f} -> {float(last[r]['au']):.3f}, "
                  f"se {s0:.4f} -> {s1:.4f} ({s1 / s0:.2f})")
print(f"{met} of {total} rows in the decision bands with sparse counts at half the error "
      f"or a scale at the cap; the largest ratio {worst:.2f}")

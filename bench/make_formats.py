#!/usr/bin/env python3
"""Writes a synthetic site log-likelihood file in one of the input formats.

usage: make_formats.py FORMAT M N out [seed]

FORMAT is one of mt (the suite's matrix), lls (MOLPHY), lnf (PAML, every
site its own pattern), paup1, paup2 (the two PAUP layouts), sitelh (the
PUZZLE layout) and phyml (one block per item, with the columns PhyML
writes). The values follow make_matrix.py: sites differ a lot, items at
most sites only a little; each format prints them as its program does, so
that the files have the lengths of lines and numbers of real ones.
"""
import math
import random
import sys


def rows(m, n, rng):
    base = [-math.exp(rng.gauss(1.2, 0.9)) for _ in range(n)]
    spread = [abs(b) * (0.3 if rng.random() < 0.2 else 0.02) for b in base]
    for _ in range(m):
        yield [b - abs(rng.gauss(0.0, s)) for b, s in zip(base, spread)]


def lines(fmt, m, n, rng):
    if fmt in ("mt", "lls"):
        yield "%d %d%s\n" % (m, n, " sites of a synthetic run" if fmt == "lls" else "")
        for row in rows(m, n, rng):
            for p in range(0, n, 10):
                yield " ".join("%.8f" % v for v in row[p:p + 10]) + "\n"
    elif fmt == "sitelh":
        yield "%d %d\n" % (m, n)
        for i, row in enumerate(rows(m, n, rng)):
            yield "Tree%-6d %s\n" % (i + 1, " ".join("%.6g" % v for v in row))
    elif fmt == "lnf":
        yield "%6d %6d %6d\n\n" % (m, n, n)
        for i, row in enumerate(rows(m, n, rng)):
            yield "\n%2d\n\n" % (i + 1)
            for j, v in enumerate(row):
                yield "%6d %6d %15.10f %16.12f %12.4f  ACGTACG\n" % (
                    j + 1, 1, v, math.exp(v), math.exp(v) * n)
    elif fmt == "paup1":
        yield "Likelihood scores of %d trees\n" % m
        for i, row in enumerate(rows(m, n, rng)):
            yield "Tree %d   -ln L = %.3f\nSingle-site likelihoods\n" % (i + 1, -sum(row))
            for j, v in enumerate(row):
                yield "%6d   %.8f\n" % (j + 1, v)
    elif fmt == "paup2":
        yield "Tree\t-lnL\tSite\t-lnL\n"
        for i, row in enumerate(rows(m, n, rng)):
            yield "%d\t%.5f\n" % (i + 1, -sum(row))
            for j, v in enumerate(row):
                yield "\t%d\t%.8f\n" % (j + 1, -v)
    elif fmt == "phyml":
        for row in rows(m, n, rng):
            yield ("Note : P(D|M) is the probability of site D given the model M\n\n"
                   "Site        P(D|M)         Scaler Pattern  P*(D|M,rr[1]=0.0198)"
                   "   P*(D|M,rr[2]=0.1969)   Posterior mean \n")
            for j, v in enumerate(row):
                p = math.exp(v)
                yield "%-11d %-14.6g 0      %-8d %-22.6g %-22.6g %-14.6g\n" % (
                    j + 1, p, j, 1.2 * p, 0.8 * p, 1.0 + p)
            yield "\n"
    else:
        sys.exit("unknown format " + fmt)


def main():
    fmt, m, n, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
    with open(path, "w") as f:
        f.writelines(lines(fmt, m, n, rng))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes a synthetic site log-likelihood matrix shaped like real data.

usage: make_matrix.py M N out.mt [seed]

Sites differ a lot (constant sites near -1, variable ones down to -30 and
below), while the items, like competing trees on one alignment, differ
from each other only a little at most sites and more at a few.
"""
import math
import random
import sys


def main():
    m, n, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    base = [-math.exp(rng.gauss(1.2, 0.9)) for _ in range(n)]
    spread = [abs(b) * (0.3 if rng.random() < 0.2 else 0.02) for b in base]
    with open(path, "w") as f:
        f.write("%d %d\n" % (m, n))
        for _ in range(m):
            row = [b - abs(rng.gauss(0.0, s)) for b, s in zip(base, spread)]
            for p in range(0, n, 10):
                f.write(" ".join("%.8f" % v for v in row[p:p + 10]) + "\n")


if __name__ == "__main__":
    main()

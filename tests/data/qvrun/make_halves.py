#!/usr/bin/env python3
"""Writes halves.mt: made-up site log-likelihoods of the four trees of
halves.tre (6 leaves, 40 sites), in the suite's matrix without its header
comment ("M N" and the rows). Three of the trees hold the edge that cuts
the leaves into the halves {a,b,c} and {d,e,f}."""
import random

r = random.Random(7)
m, n = 4, 40
with open("halves.mt", "w") as f:
    f.write(f"{m} {n}\n")
    for i in range(m):
        f.write(" ".join(f"{-r.uniform(1, 6) - 0.05 * i * (j % 3):.4f}" for j in range(n)) + "\n")

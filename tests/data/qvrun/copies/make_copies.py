#!/usr/bin/env python3
"""Makes the site files of the copies cases from the example's IQ-TREE file
of 15 trees (examples/data/iq15.sitelh, 300 sites; its best tree is tree 3):

  iq16.sitelh, trees16.tre  the 15 trees and, as tree 16, an exact copy of
                            tree 3 (site log-likelihoods and tree)
  iq17.sitelh, trees17.tre  the same and, as tree 17, a near copy of tree 3:
                            20 sites lowered by one unit of the sixth
                            significant digit, the rounding of the file
"""
import math
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
ex = os.path.join(here, "..", "..", "..", "..", "examples", "data")
lines = [l for l in open(os.path.join(ex, "iq15.sitelh")).read().split("\n") if l.strip()]
nsites = lines[0].split()[1]
rows = lines[1:]
trees = [t for t in open(os.path.join(ex, "trees15.tre")).read().split("\n") if t.strip()]
best = 3
copy = ["Tree16"] + rows[best - 1].split()[1:]
near = ["Tree17"] + copy[1:]
r = random.Random(3)
for k in r.sample(range(1, len(near)), 20):
    v = float(near[k])
    near[k] = "%.6g" % (v - 10 ** (math.floor(math.log10(abs(v))) - 5))
for n, extra in ((16, [copy]), (17, [copy, near])):
    with open(os.path.join(here, f"iq{n}.sitelh"), "w") as f:
        f.write(f"{n} {nsites}\n")
        for row in rows + [" ".join(e) for e in extra]:
            f.write(row + "\n")
    with open(os.path.join(here, f"trees{n}.tre"), "w") as f:
        f.write("\n".join(trees + [trees[best - 1]] * len(extra)) + "\n")

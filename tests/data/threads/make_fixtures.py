#!/usr/bin/env python3
"""Makes the fixtures of tests/cli/threads.cases.

many.pa     four scales of 1200 replicates: more replicates than one group
            of the resampling holds at 8 threads, so that the groups are
            drawn while others are summed.
rows.cnt    a count table of 40 associations at five scales, 100 replicates
            each: smooth profiles, profiles that no fit can be made of (every
            count 0 or 100) and profiles no model follows, mixed.
nanrow.cnt  the same with a count that is not a number in row 32: the fit of
            that row ends the run with a fatal error after the warnings of
            the rows before it.
"""
import math

open("many.pa", "w").write("4\n0.6 0.9 1.1 1.4\n4\n1200 1200 1200 1200\n")

R = [0.5, 0.7, 1.0, 1.4, 2.0]


def rows():
    out = []
    for i in range(40):
        kind = i % 4
        if kind == 1:  # every count 0 or 100: the fit degenerates
            out.append([100, 100, 100 if i % 8 == 1 else 0, 0, 0])
        elif kind == 3:  # no model of the test follows it
            out.append([95, 10, 90, 5, 60])
        else:  # a smooth profile, 1 - Phi(a sqrt(r) + c / sqrt(r))
            a = -1.0 + i / 20.0
            c = 0.1 * (i % 5)
            out.append([round(100 * 0.5 * math.erfc((a * math.sqrt(r) + c / math.sqrt(r)) / math.sqrt(2)))
                        for r in R])
    return out


def table(cnt):
    n = len(cnt)
    s = "# ITEM:\n#!VEC:\n%d\n%s\n" % (n, " ".join(str(i) for i in range(n)))
    s += "# STAT:\n#!VEC:\n%d\n%s\n" % (n, " ".join("%g" % (i / 10.0 - 1) for i in range(n)))
    s += "# R:\n#!MAT:\n%d 5\n" % n + "".join(" ".join("%g" % r for r in R) + "\n" for _ in cnt)
    s += "# B:\n#!MAT:\n%d 5\n" % n + "".join("100 100 100 100 100\n" for _ in cnt)
    s += "# CNT:\n#!MAT:\n%d 5\n" % n + "".join(" ".join(str(c) for c in row) + "\n" for row in cnt)
    return s


cnt = rows()
open("rows.cnt", "w").write(table(cnt))
cnt[31][2] = "nan"
open("nanrow.cnt", "w").write(table(cnt))

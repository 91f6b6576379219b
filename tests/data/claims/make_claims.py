#!/usr/bin/env python3
"""Writes the tiny files of the claims cases: each file of a few bytes
claims a size of 10**8 (items, sites, replicates, associations, names ...)
in one reader's format and holds at most a value or two, so that a reader
which allocates what the sizes say instead of what arrives runs out of the
memory limit the cases set. Run in this directory."""
import struct

N = 10 ** 8


def bi(*xs):
    return b"".join(struct.pack("<i", x) for x in xs)


def bd(*xs):
    return b"".join(struct.pack("<d", x) for x in xs)


# A replicate-file header of two items, one scale of N replicates, and the
# first value of its matrix; rep adds the association labels first.
def head(rep, reps=N, rows=2):
    labels = bi(2, 0, 1) if rep else b""
    return labels + bi(2) + bd(-1, -2) + bi(1) + bd(1.0) + bi(1, reps) + bi(1) + bi(rows, reps) + bd(0.5)


files = {
    # text matrix: N rows of one site, one row of N sites
    "rows.mt": b"%d 1\n1\n" % N,
    "cols.mt": b"1 %d\n1\n" % N,
    "rows.sitelh": b"%d 1\nt1 1\n" % N,
    "cols.sitelh": b"1 %d\nt1 1\n" % N,
    # PAML: N trees; one tree of N sites whose one pattern falls short
    "rows.lnf": b"%d 1 1\n1\n1 1 -1\n" % N,
    "cols.lnf": b"1 %d 1\n1\n1 %d -1\n" % (N, N - 1),
    # replicate files: N items; N replicates of the one scale
    "items.rmt": bi(N) + bd(-1),
    "reps.rmt": head(False),
    "items.rep": bi(N, 0),
    "reps.rep": head(True),
    # no items, so a matrix of N rows is not refused by its row count
    "rows.rmt": bi(0) + bi(1) + bd(1.0) + bi(1, 1) + bi(1) + bi(N, 1) + bd(0.5),
    "rows.rep": bi(0) + bi(0) + bi(1) + bd(1.0) + bi(1, 1) + bi(1) + bi(N, 1) + bd(0.5),
    # N associations; one association of N items
    "count.ass": b"%d\n1 0\n" % N,
    "long.ass": b"1\n%d 0\n" % N,
    # a list of N names, a vector of N values
    "names.svt": b"%d a\n" % N,
    "values.vt": b"%d 1\n" % N,
    # count table, p-value and interval files of N associations
    "labels.cnt": b"%d 0\n" % N,
    "labels.pv": b"1\n%d 0\n" % N,
    "labels.ci": b"%d 0\n" % N,
}
for name, data in files.items():
    with open(name, "wb") as f:
        f.write(data)

# The same header in the text form that standard input carries.
with open("reps_rmt.txt", "w") as f:
    f.write("2 -1 -2\n1 1\n1 %d\n1\n2 %d\n0.5\n" % (N, N))

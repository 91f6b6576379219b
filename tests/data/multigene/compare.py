#!/usr/bin/env python3
"""Compares blocks of two result files (".pv", ".cnt", ".ci") value by value.

usage: compare.py A B BLOCK... [--tol T]

Each BLOCK is NAME[:ROWS[:COLS]]: the block that follows the label
"# NAME:" (ITEM, STAT, PV, SE, AX, R, B, CNT, ...), restricted to the rows
and columns given as "i" or "i-j" (0-based, inclusive; default: all, and
both files must then have the same shape). COLS may be "ca=cb" when the
columns sit elsewhere in B (files with other test groups), for example
"2-3=1-2". Values are compared as the
numbers written; with --tol T they may differ by T relative to the larger
magnitude (or by T absolutely below magnitude 1). Prints "agree" and exits
0 when every compared value agrees, otherwise lists the differences and
exits 1. A label that occurs more than once (the ".pv" and ".ci" blocks of
one standard output) names its first block.
"""
import sys


def blocks(path):
    """Maps each label to its values: (rows, cols, flat list)."""
    out, name, toks = {}, None, []

    def close():
        if name is None:
            return
        if toks and toks[0] == "#!MAT:":
            m, n = int(toks[1]), int(toks[2])
            vals = [float(t) for t in toks[3:]]
        elif toks and toks[0] == "#!VEC:":
            m, n = int(toks[1]), 1
            vals = [float(t) for t in toks[2:]]
        else:
            vals = [float(t) for t in toks]
            m, n = len(vals), 1
        out.setdefault(name, (m, n, vals))

    with open(path) as f:
        for line in f:
            s = line.strip()
            if s.startswith("# ") and s.endswith(":") and "row" not in s:
                close()
                name, toks = s[2:-1], []
            elif s.startswith("#!"):
                toks.append(s)
            elif s and not s.startswith("#"):
                toks.extend(s.split())
    close()
    return out


def span(text, size):
    if text is None or text == "":
        return range(size)
    lo, _, hi = text.partition("-")
    return range(int(lo), int(hi if hi else lo) + 1)


def main():
    args, tol = [], 0.0
    it = iter(sys.argv[1:])
    for a in it:
        if a == "--tol":
            tol = float(next(it))
        else:
            args.append(a)
    a, b, wanted = blocks(args[0]), blocks(args[1]), args[2:]
    bad = []
    for want in wanted:
        parts = want.split(":")
        name = parts[0]
        if name not in a or name not in b:
            bad.append("%s: no such block" % name)
            continue
        (ma, na, va), (mb, nb, vb) = a[name], b[name]
        if len(parts) == 1 and (ma, na) != (mb, nb):
            bad.append("%s: shapes %dx%d and %dx%d" % (name, ma, na, mb, nb))
            continue
        rows = span(parts[1] if len(parts) > 1 else None, min(ma, mb))
        ctext = parts[2] if len(parts) > 2 else ""
        ca, _, cb = ctext.partition("=")
        cols_a = span(ca, min(na, nb))
        cols_b = span(cb, nb) if cb else cols_a
        if len(cols_a) != len(cols_b):
            bad.append("%s: columns %s" % (name, ctext))
            continue
        for i in rows:
            for j, jb in zip(cols_a, cols_b):
                x, y = va[i * na + j], vb[i * nb + jb]
                lim = tol * max(1.0, abs(x), abs(y))
                if abs(x - y) > lim or (tol == 0.0 and x != y):
                    bad.append("%s[%d][%d]: %r %r" % (name, i, j, x, y))
    if bad:
        print("\n".join(bad))
        sys.exit(1)
    print("agree")


if __name__ == "__main__":
    main()

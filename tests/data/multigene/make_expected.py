#!/usr/bin/env python3
"""Works out, from the replicate files alone and independently of the
program, what the multi-file mode must write for the lists of the end-to-end
cases with --no_au -c: the combined count table (".cnt") and the BP and PP
columns (".pv").

Run from this directory: python3 make_expected.py

A replicate supports an association when the association holds an item
whose value no item outside it exceeds. The tables of the files are
combined as products of independent proportions: the effective number of
replicates is p(1 - p) over the delta-method variance of the product of
the proportions shrunk by the pseudo-count 1, the effective count that
number times the product of the plain proportions; the congruence row (only
for associations that share no item) sums the products. The BP is the
effective count over the effective number at the scale nearest 1; the PP
is the product of the files' posterior weights of the association.
"""
import math
import os
import struct

ALPHA = 1.0


def read_rmt(path):
    data = open(path, "rb").read()
    pos = 0

    def take(fmt):
        nonlocal pos
        v = struct.unpack_from(fmt, data, pos)
        pos += struct.calcsize(fmt)
        return v

    (m,) = take("<i")
    obs = list(take("<%dd" % m))
    (k,) = take("<i")
    scales = list(take("<%dd" % k))
    (k2,) = take("<i")
    counts = list(take("<%di" % k2))
    (nmat,) = take("<i")
    assert k == k2 == nmat
    mats = []
    for _ in range(k):
        rows, cols = take("<ii")
        mats.append([list(take("<%dd" % cols)) for _ in range(rows)])
    return obs, scales, counts, mats


def supported(values, assoc):
    inside = max(values[i] for i in assoc)
    outside = [v for i, v in enumerate(values) if i not in assoc]
    return not outside or max(outside) <= inside


def rank(obs, assocs):
    """Ranks the associations like the program: each by the ascending
    leads of the best outside item over its items, compared element by
    element, the shorter first when one is the start of the other."""
    recs = []
    for a in assocs:
        out = [v for i, v in enumerate(obs) if i not in a]
        top = max(out) if out else -1e30
        recs.append(sorted(top - obs[i] for i in a))
    return sorted(range(len(assocs)), key=lambda i: recs[i]), recs


def fmt_values(vals, f):
    lines, cur = [], []
    for v in vals:
        cur.append(f % v)
        if len(cur) == 5:
            lines.append("".join(cur))
            cur = []
    if cur:
        lines.append("".join(cur))
    return "\n".join(lines) + "\n"


def vec(vals):
    return "#!VEC:\n%d\n" % len(vals) + fmt_values(vals, "%14.9g ")


def ivec(vals):
    return "#!VEC:\n%d\n" % len(vals) + fmt_values(vals, "%10d ")


def mat(rows, ncol):
    s = "#!MAT:\n%d %d\n" % (len(rows), ncol)
    if ncol == 0:
        return s
    for i, r in enumerate(rows):
        s += "\n# row: %d\n" % i + fmt_values(r, "%14.9g ")
    return s


def expected(files, assocs):
    heads = [read_rmt(f + ".rmt") for f in files]
    mf, mm, kk = len(heads), len(heads[0][0]), len(heads[0][1])
    total = [0.0] * mm
    for h in heads:
        total = [t + x for t, x in zip(total, h[0])]
    order, recs = rank(total, assocs)
    cm = len(assocs)
    ranked = [assocs[i] for i in order]
    items = [i for a in ranked for i in a]
    cong = len(items) == len(set(items))
    cm2 = cm + (1 if cong else 0)

    # Each file's counts per ranked association and scale.
    cnts = []
    for obs, scales, bb, mats in heads:
        c = [[0] * kk for _ in range(cm)]
        for k in range(kk):
            for b in range(bb[k]):
                col = [mats[k][i][b] for i in range(mm)]
                for a in range(cm):
                    if supported(col, ranked[a]):
                        c[a][k] += 1
        cnts.append(c)

    bbm = [[0.0] * kk for _ in range(cm2)]
    cntm = [[0.0] * kk for _ in range(cm2)]
    for k in range(kk):
        nb = [float(h[2][k]) for h in heads]
        shr = [[(b / 2 + ((b - 2 * ALPHA) / b) * (cnts[f][a][k] - b / 2)) / b
                for f, b in enumerate(nb)] for a in range(cm)]
        prod_s, prod_p, var = [], [], []
        for a in range(cm):
            ps, pp = 1.0, 1.0
            for f in range(mf):
                ps *= shr[a][f]
                pp *= cnts[f][a][k] / nb[f]
            prod_s.append(ps)
            prod_p.append(pp)
        y = sum(1.0 / b for b in nb) if mf else 0.0
        gs = []
        for a in range(cm):
            x = 0.0
            if prod_s[a] > 0:
                for f in range(mf):
                    x += 1.0 / (nb[f] * shr[a][f])
            g = prod_s[a] * prod_s[a] * x
            gs.append(g)
            var.append(g - y * (prod_s[a] * prod_s[a]))
        if cong:
            s = 0.0
            for a in range(cm):
                s += prod_s[a]
            z = 0.0
            for g in gs:
                z += g
            prod_s.append(s)
            var.append(z - y * (s * s))
            sp = 0.0
            for a in range(cm):
                sp += prod_p[a]
            prod_p.append(sp)
        for i in range(cm2):
            bbm[i][k] = ((1 - prod_s[i]) * prod_s[i]) / var[i]
            cntm[i][k] = bbm[i][k] * prod_p[i]

    rmean = []
    for k in range(kk):
        s = 0.0
        for h in heads:
            s += h[1][k]
        rmean.append(s / mf)
    dist = [abs(r - 1.0) for r in rmean]
    i0 = dist.index(min(dist))

    # Posterior weights per file, then their products.
    pps = []
    for obs, _, _, _ in heads:
        top = -1e30
        for v in obs:
            if v > top:
                top = v
        w = [math.exp(v - top) for v in obs]
        y = 0.0
        for v in w:
            y += v
        w = [v / y for v in w]
        row = []
        for a in ranked:
            s = 0.0
            for i in a:
                s += w[i]
            row.append(s)
        pps.append(row)
    pp = []
    for a in range(cm):
        p = 1.0
        for r in pps:
            p *= r[a]
        pp.append(p)
    if cong:
        s = 0.0
        for p in pp:
            s += p
        pp.append(s)

    orderv = list(order) + ([cm] if cong else [])
    stat = [recs[i][0] for i in order] + ([0.0] if cong else [])
    head = "\n# ITEM:\n" + ivec(orderv) + "\n# STAT:\n" + vec(stat)
    cnt = (head + "\n# R:\n" + mat([rmean] * cm2, kk) + "\n# B:\n" +
           mat(bbm, kk) + "\n# CNT:\n" + mat(cntm, kk))
    bp = [cntm[i][i0] / bbm[i][i0] for i in range(cm2)]
    se = [math.sqrt(p * (1 - p) / bbm[i][i0]) for i, p in enumerate(bp)]
    pv = ("\n# ID:\n1\n" + head + "\n# BIT:\n3\n" + "\n# PV:\n" +
          mat([[bp[i], pp[i]] for i in range(cm2)], 2) + "\n# SE:\n" +
          mat([[se[i], 0.0] for i in range(cm2)], 2) + "\n# AX:\n" +
          mat([[] for _ in range(cm2)], 0))
    return cnt, pv


def main():
    os.makedirs("expected", exist_ok=True)
    single = [[0], [1], [2], [3]]
    overlap = [[0, 1], [1, 2], [3]]
    for name, files, assocs in [("three", ["g1", "g2", "g3"], single),
                                ("overlap", ["g1", "g2", "g3"], overlap)]:
        cnt, pv = expected(files, assocs)
        open("expected/%s.cnt" % name, "w").write(cnt)
        open("expected/%s.pv" % name, "w").write(pv)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Makes the inputs of the replicate-tool tests and the files they are
checked against.

The expected files are worked out here from first principles: the MT19937
recurrence and its tempering, the normal sampler's ratio-of-uniforms steps,
the resampling of sites, the statistics of associations, the pooling of
scales and the KH screening, each written out again in plain Python. Python
floats are IEEE doubles with correctly rounded operations and no fused
multiply-add, so the values agree bit for bit with the programs.

Run from this directory:  python3 make_fixtures.py
"""
import math
import struct

# ---------------------------------------------------------------------------
# MT19937, 32-bit seeding, uniforms in [0, 1)


class MT:
    def __init__(self, seed):
        self.mt = [0] * 624
        self.mt[0] = seed & 0xFFFFFFFF
        for i in range(1, 624):
            prev = self.mt[i - 1]
            self.mt[i] = (1812433253 * (prev ^ (prev >> 30)) + i) & 0xFFFFFFFF
        self.idx = 624

    def twist(self):
        mt = self.mt
        for i in range(624):
            y = (mt[i] & 0x80000000) | (mt[(i + 1) % 624] & 0x7FFFFFFF)
            v = mt[(i + 397) % 624] ^ (y >> 1)
            if y & 1:
                v ^= 0x9908B0DF
            mt[i] = v
        self.idx = 0

    def int32(self):
        if self.idx >= 624:
            self.twist()
        y = self.mt[self.idx]
        self.idx += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & 0xFFFFFFFF

    def real2(self):
        return self.int32() / 4294967296.0

    def rnorm(self):
        a2 = 1.7155277699214135
        while True:
            u = self.real2()
            if u == 0.0:
                continue
            v = (self.real2() - 0.5) * a2
            x = v / u
            x2 = x * x
            u2 = u * u
            if x2 <= 6.0 - 8.0 * u + 2.0 * u2:
                return x
            if x2 >= 2.0 * (1.0 - u2) / u:
                continue
            if u2 <= math.exp(-x2 / 2.0):
                return x

    def positive(self):
        while True:
            u = self.real2()
            if u != 0.0:
                return u


# The published first outputs for seed 5489 guard the generator above.
_g = MT(5489)
assert [_g.int32() for _ in range(3)] == [3499211612, 581869302, 3890346734]

# ---------------------------------------------------------------------------
# Binary and text layouts


def b_int(x):
    return struct.pack("<i", x)


def b_ivec(v):
    return b_int(len(v)) + b"".join(struct.pack("<i", x) for x in v)


def b_vec(v):
    return b_int(len(v)) + b"".join(struct.pack("<d", x) for x in v)


def b_mat(rows, ncol):
    out = b_int(len(rows)) + b_int(ncol)
    for r in rows:
        out += b"".join(struct.pack("<d", x) for x in r)
    return out


def t_values(v, fmt):
    out, k = "", 0
    for x in v:
        k += 1
        if k > 5:
            out += "\n"
            k = 1
        out += fmt % x
    return out


def t_vec(v):
    return "#!VEC:\n%d\n" % len(v) + t_values(v, "%14.9g ") + "\n"


def t_ivec(v):
    return "#!VEC:\n%d\n" % len(v) + t_values(v, "%10d ") + "\n"


def t_mat(rows, ncol):
    out = "#!MAT:\n%d %d\n" % (len(rows), ncol)
    if len(rows) * ncol == 0:
        return out
    for i, r in enumerate(rows):
        out += "\n# row: %d\n" % i + t_values(r, "%14.9g ") + "\n"
    return out


def rep_bytes(ordv, obs, rr, bb, mats):
    out = b_ivec(ordv) + b_vec(obs) + b_vec(rr) + b_ivec(bb) + b_int(len(rr))
    for k, m in enumerate(mats):
        out += b_mat(m, bb[k])
    return out


def rmt_bytes(obs, rr, bb, mats):
    out = b_vec(obs) + b_vec(rr) + b_ivec(bb) + b_int(len(rr))
    for k, m in enumerate(mats):
        out += b_mat(m, bb[k])
    return out


def write(name, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(name, mode) as f:
        f.write(data)


# ---------------------------------------------------------------------------
# Inputs of qvstatboot

small = [
    [-1.25, -2.5, -3.0, -0.75, -2.0, -1.5, -4.25, -2.0, -1.0, -3.5],
    [-1.5, -2.0, -2.75, -1.0, -2.25, -1.25, -4.0, -2.5, -1.25, -3.0],
    [-2.0, -2.25, -2.5, -1.5, -1.75, -2.0, -3.5, -2.25, -1.5, -3.25],
    [-1.0, -3.0, -3.25, -0.5, -2.5, -1.75, -4.5, -1.75, -0.75, -4.0],
]
small_ass = [[0, 1], [2], [1, 3]]
two_rr, two_bb = [0.5, 1.0], [4, 3]

write("small.mt", t_mat(small, 10))
write("small.ass", "%d\n" % len(small_ass) +
      "".join("%d %s\n" % (len(a), " ".join(map(str, a))) for a in small_ass))
write("two.pa", "2\n0.5 1.0\n2\n4 3\n")
# The scales of the roads through quorvex: enough replicates for the fits.
write("road.pa", "5\n0.5 0.75 1 1.25 1.5\n5\n300 300 300 300 300\n")


def item_stats(x):
    """max over the other items minus one's own, -1e30 when alone"""
    out = []
    for i in range(len(x)):
        best = -1e30
        for j in range(len(x)):
            if j != i and x[j] > best:
                best = x[j]
        out.append(best - x[i])
    return out


def assoc_obs(datvec, ass):
    comp = [j for j in range(len(datvec)) if j not in ass]
    x0 = -1e30
    for j in comp:
        if datvec[j] > x0:
            x0 = datvec[j]
    return sorted(x0 - datvec[i] for i in ass)


def assoc_stat(x, ass, itemstat=False):
    """The replicate statistic of association ass: (best value outside) -
    (best value inside), the outside -1e30 when it holds every item; with
    itemstat the smallest item statistic of its items instead. Both are kept
    at or below 1e30, and both are the same number for one item."""
    if itemstat:
        t = item_stats(x)
        return min([1e30] + [t[i] for i in ass])
    inside = max(x[i] for i in ass)
    outside = max([-1e30] + [v for j, v in enumerate(x) if j not in ass])
    return min(1e30, outside - inside)


def statboot(dat, rr, bb, seed, assocs=None, itemstat=False):
    g = MT(seed)
    m, n = len(dat), len(dat[0])
    if assocs is None:
        assocs = [[i] for i in range(m)]
    datvec = [0.0] * m
    for i in range(m):
        for j in range(n):
            datvec[i] += dat[i][j]
    recs = [assoc_obs(datvec, a) for a in assocs]
    # The records are compared element by element, then the shorter first:
    # Python's own order of lists. These fixtures hold no ties.
    order = sorted(range(len(assocs)), key=lambda i: recs[i])
    assert len(set(tuple(recs[i]) for i in order)) == len(order)
    obs = [recs[i][0] for i in order]
    ranked = [assocs[i] for i in order]
    bn = [int(n * r) for r in rr]  # exact for these small products
    used = [b / n for b in bn]
    mats = []
    for k in range(len(rr)):
        mat = [[0.0] * bb[k] for _ in ranked]
        for b in range(bb[k]):
            w = [0.0] * n
            for _ in range(bn[k]):
                w[int(n * g.real2())] += 1.0
            s = bn[k] / n
            tot = []
            for i in range(m):
                acc = 0.0
                for j in range(n):
                    acc += w[j] * dat[i][j]
                tot.append(acc / s)
            for a, ass in enumerate(ranked):
                mat[a][b] = assoc_stat(tot, ass, itemstat)
        mats.append(mat)
    return rep_bytes(order, obs, used, bb, mats)


write("statboot_small.rep", statboot(small, two_rr, two_bb, 7))
write("statboot_ass.rep", statboot(small, two_rr, two_bb, 7, small_ass))
write("statboot_ass_itemstat.rep",
      statboot(small, two_rr, two_bb, 7, small_ass, itemstat=True))

# ---------------------------------------------------------------------------
# qvsimulate

write("chi.vt", "2\n1.5 -0.5\n2\n1 3\n")
write("exp.vt", "2\n1.0 2.0\n2\n10 7\n")
write("norm.vt", "3\n0 -1 -2.5\n")


def sim_chi(cvec, deg, rr, bb, seed, fluc):
    g = MT(seed)
    obs, mats = [], [[None] * len(cvec) for _ in rr]
    for i, c in enumerate(cvec):
        s = 1.0 if c >= 0 else -1.0
        x = [fluc * g.rnorm() for _ in range(deg[i])]
        x[0] = x[0] + c
        obs.append(s * math.sqrt(sum_in_order(v * v for v in x)))
        for k in range(len(rr)):
            row = []
            for _ in range(bb[k]):
                acc = 0.0
                for j in range(deg[i]):
                    z = g.rnorm() / math.sqrt(rr[k]) + x[j]
                    acc += z * z
                row.append(s * math.sqrt(acc))
            mats[k][i] = row
    return rep_bytes(list(range(len(cvec))), obs, rr, bb, mats)


def sum_in_order(values):
    acc = 0.0
    for v in values:
        acc += v
    return acc


def sim_exp(mus, sizes, rr, bb, seed, fluc, nonpara):
    g = MT(seed)
    obs, used = [], list(rr)
    mats = [[None] * len(mus) for _ in rr]
    for i, mu in enumerate(mus):
        n = sizes[i]
        y = [(mu - fluc) - fluc * math.log(g.positive()) for _ in range(n)]
        o = sum_in_order(y) / n
        obs.append(o)
        for k in range(len(rr)):
            m = int(n * rr[k])
            used[k] = m / n
            row = []
            for _ in range(bb[k]):
                if nonpara:
                    acc = 0.0
                    for _ in range(m):
                        acc += y[int(n * g.real2())]
                    row.append(acc * (1.0 / m))
                else:
                    acc = 0.0
                    for _ in range(m):
                        acc += -math.log(g.positive())
                    row.append(o / m * acc)
            mats[k][i] = row
    return rep_bytes(list(range(len(mus))), obs, used, bb, mats)


def sim_norm(true, rr, bb, seed, fluc):
    g = MT(seed)
    dat = [t + fluc * g.rnorm() for t in true]
    mats = []
    for k in range(len(rr)):
        mats.append([[dat[i] + g.rnorm() / math.sqrt(rr[k]) for _ in range(bb[k])]
                     for i in range(len(true))])
    return rmt_bytes(dat, rr, bb, mats)


write("sim_chi.rep", sim_chi([1.5, -0.5], [1, 3], two_rr, two_bb, 3, 0.5))
write("sim_exp.rep", sim_exp([1.0, 2.0], [10, 7], two_rr, two_bb, 3, 0.3, False))
write("sim_expnp.rep", sim_exp([1.0, 2.0], [10, 7], two_rr, two_bb, 3, 0.3, True))
write("sim_norm.rmt", sim_norm([0.0, -1.0, -2.5], two_rr, two_bb, 3, 1.0))

# ---------------------------------------------------------------------------
# qvmerge: two files whose scales overlap at 1.0, and faulty variants

ord_ab, obs_ab = [1, 0], [-1.5, 1.5]
ma = [[[4.0, 1.0, 3.0, 2.0], [-1.0, -4.0, -2.0, -3.0]],
      [[8.0, 5.0, 7.0, 6.0], [-5.0, -8.0, -6.0, -7.0]]]
mb = [[[10.0, 9.0], [-9.0, -10.0]],
      [[12.0, 11.0], [-11.0, -12.0]]]
write("ma.rep", rep_bytes(ord_ab, obs_ab, [0.5, 1.0], [4, 4], ma))
# Observed values within the tolerance of ma's.
write("mb.rep", rep_bytes(ord_ab, [-1.5 + 5e-7, 1.5], [1.0, 2.0], [2, 2], mb))
write("mc.rep", rep_bytes(ord_ab, [-1.5 + 2e-6, 1.5], [1.0, 2.0], [2, 2], mb))
write("md.rep", rep_bytes([0, 1, 2], [-1.5, 1.5, 2.0], [1.0], [1],
                          [[[1.0], [2.0], [3.0]]]))
write("me.rep", rep_bytes([0, 1], obs_ab, [1.0, 2.0], [2, 2], mb))
# Scales 1.0049 and 1.25: the first pools with 1.0 by default, the second
# lies exactly 0.25 from it.
write("mf.rep", rep_bytes(ord_ab, obs_ab, [1.0049, 1.25], [2, 2], mb))
good = rep_bytes(ord_ab, obs_ab, [0.5, 1.0], [4, 4], ma)
write("mtrunc.rep", good[:-12])
write("mcount.rep", b_ivec(ord_ab) + b_vec(obs_ab) + b_vec([0.5, 1.0]) +
      b_ivec([4, 4]) + b_int(3))


def merged(files, sort_rows):
    """Pools the scales of files (ord, obs, rr, bb, mats) with tolerance
    0.005, keeping the first file's value."""
    rr, bb, cols = [], [], []
    for f in files:
        for k, r in enumerate(f[2]):
            j = next((j for j, q in enumerate(rr) if abs(q - r) < 0.005), None)
            if j is None:
                rr.append(r)
                bb.append(0)
                cols.append([[] for _ in f[4][k]])
                j = len(rr) - 1
            bb[j] += f[3][k]
            for a, row in enumerate(f[4][k]):
                cols[j][a] += row
    if sort_rows:
        cols = [[sorted(r) for r in m] for m in cols]
    return rr, bb, cols


fa = (ord_ab, obs_ab, [0.5, 1.0], [4, 4], ma)
fb = (ord_ab, obs_ab, [1.0, 2.0], [2, 2], mb)
rr, bb, cols = merged([fa, fb], False)
assert rr == [0.5, 1.0, 2.0] and bb == [4, 6, 2]
write("merged_ab_nosort.rep", rep_bytes(ord_ab, obs_ab, rr, bb, cols))
rr, bb, cols = merged([fa, fb], True)
write("merged_ab.rep", rep_bytes(ord_ab, obs_ab, rr, bb, cols))
write("merged_ab.txt", t_ivec(ord_ab) + t_vec(obs_ab) + t_vec(rr) + t_ivec(bb) +
      "%d\n" % len(rr) + "".join(t_mat(m, bb[k]) for k, m in enumerate(cols)))
# -p with 2.0, 3.0 (absent) and 0.5: the selected scales in that order.
write("merged_ab_sel.rep", rep_bytes(ord_ab, obs_ab, [2.0, 0.5], [2, 4],
                                     [cols[2], cols[0]]))
write("sel.pa", "3\n2.0 3.0 0.5\n")
write("none.pa", "1\n3.0\n")

# Item replicates: merged as they stand, never sorted.
write("ra.rmt", rmt_bytes(obs_ab, [0.5, 1.0], [4, 4], ma))
write("rb.rmt", rmt_bytes(obs_ab, [1.0, 2.0], [2, 2], mb))
rr, bb, cols = merged([fa, fb], False)
write("merged_ab.rmt", rmt_bytes(obs_ab, rr, bb, cols))

# ---------------------------------------------------------------------------
# qvscreen: two genes of three items, and a screening case

ga = [[-1.0, -2.0, -1.5, -3.0], [-1.25, -2.5, -1.0, -3.5], [-2.0, -2.0, -2.0, -2.0]]
gb = [[-0.5, -4.0], [-0.75, -3.0], [-1.0, -5.0]]
write("ga.mt", t_mat(ga, 4))
write("gb.mt", t_mat(gb, 2))
write("gc.mt", t_mat([[-1.0, -2.0, -3.0], [-1.0, -2.0, -3.0]], 3))
write("joined.mt", t_mat([a + b for a, b in zip(ga, gb)], 6))


def poz(z):
    if z == 0.0:
        x = 0.0
    else:
        y = abs(z) / 2
        if y >= 3.0:
            x = 1.0
        elif y < 1.0:
            w = y * y
            x = ((((((((0.000124818987 * w - 0.001075204047) * w + 0.005198775019) * w
                      - 0.019198292004) * w + 0.059054035642) * w - 0.151968751364) * w
                   + 0.319152932694) * w - 0.531923007300) * w + 0.797884560593) * y * 2.0
        else:
            y -= 2.0
            x = (((((((((((((-0.000045255659 * y + 0.000152529290) * y - 0.000019538132) * y
                           - 0.000676904986) * y + 0.001390604284) * y - 0.000794620820) * y
                        - 0.002034254874) * y + 0.006549791214) * y - 0.010557625006) * y
                     + 0.011630447319) * y - 0.009279453341) * y + 0.005353579108) * y
                  - 0.002141268741) * y + 0.000535310849) * y + 0.999936657524
    return (x + 1.0) / 2 if z > 0.0 else (1.0 - x) / 2


# Item 2 is the best; item 4 repeats it site for site; item 1 is far behind.
kh = [
    [-3.0, -4.0, -3.5, -5.0, -2.5, -4.5, -3.0, -4.0],
    [-1.0, -2.0, -1.5, -3.0, -0.5, -2.5, -1.0, -2.0],
    [-1.5, -1.75, -2.0, -2.5, -1.0, -2.25, -1.25, -2.5],
    [-1.0, -2.0, -1.5, -3.0, -0.5, -2.5, -1.0, -2.0],
]
write("kh.mt", t_mat(kh, 8))


def kh_table(x, varadd=1.0):
    m, n = len(x), len(x[0])
    tot = [sum_in_order(r) for r in x]
    i0, best = 0, -1e30
    for i, t in enumerate(tot):
        if t > best:
            i0, best = i, t
    lines, pv = [], []
    for i in range(m):
        se, t, p = 0.0, 0.0, 1.0
        if i != i0:
            mean = (tot[i0] - tot[i]) / n
            acc = 0.0
            for j in range(n):
                d = x[i0][j] - x[i][j] - mean
                acc += d * d
            v = n * acc
            se = math.sqrt((varadd + v) / (n - 1))
            t = (tot[i0] - tot[i]) / se
            p = 1.0 - poz(t)
        pv.append(p)
        lines.append("# %4d %6.2f %6.2f %5.2f %6.3f" % (i + 1, tot[i0] - tot[i], se, t, p))
    return lines, pv


lines, pv = kh_table(kh)
write("kh_table.txt", "\n".join(lines) + "\n")
write("kh_keep05.vt", t_ivec([i for i, p in enumerate(pv) if p >= 0.05]))
write("kh_keep05.mt", t_mat([kh[i] for i, p in enumerate(pv) if p >= 0.05], 8))

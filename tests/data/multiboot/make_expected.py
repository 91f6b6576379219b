#!/usr/bin/env python3
"""Makes the fixtures of the qvmultiboot cases and the files they must give.

Everything is worked out here from first principles, independently of the
program: the MT19937 generator (32-bit seeding, tempered outputs, uniforms
as output / 2^32), the sample sizes trunc(r * N) from the exact product,
the resampling with every product and partial sum in double precision over
the sites in ascending order, the binary layout (little-endian int32 and
binary64) and the text layout ("%14.9g " five to a line).

Run from any directory:  python3 make_expected.py
A case can also make a larger matrix and its replicate file on the spot:
    python3 make_expected.py case M N SEED SCALES.pa OUT.mt OUT.rmt
(the matrix from the generator seeded with SEED + 1000, the replicates
from SEED, as "qvmultiboot -s SEED -p SCALES.pa OUT.mt" draws them).
"""
import math
import os
import struct
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
EXP = os.path.join(HERE, "expected")


class MT19937:
    N, M = 624, 397

    def __init__(self, seed):
        self.mt = [0] * self.N
        self.mt[0] = seed & 0xFFFFFFFF
        for i in range(1, self.N):
            prev = self.mt[i - 1]
            self.mt[i] = (1812433253 * (prev ^ (prev >> 30)) + i) & 0xFFFFFFFF
        self.idx = self.N

    def _twist(self):
        mt = self.mt
        for i in range(self.N):
            y = (mt[i] & 0x80000000) | (mt[(i + 1) % self.N] & 0x7FFFFFFF)
            mt[i] = mt[(i + self.M) % self.N] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
        self.idx = 0

    def int32(self):
        if self.idx >= self.N:
            self._twist()
        y = self.mt[self.idx]
        self.idx += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & 0xFFFFFFFF

    def real2(self):
        return self.int32() / 4294967296.0


# The published first outputs for the default seed guard this generator.
_g = MT19937(5489)
assert [_g.int32() for _ in range(5)] == [3499211612, 581869302, 3890346734, 3586334585, 545404204]


def read_tokens(path):
    toks = []
    with open(path) as f:
        for line in f:
            toks += line.split("#", 1)[0].split()
    return toks


def read_mt(path):
    t = read_tokens(path)
    m, n = int(t[0]), int(t[1])
    v = [float(x) for x in t[2:2 + m * n]]
    return [v[i * n:(i + 1) * n] for i in range(m)]


def read_pa(path):
    t = read_tokens(path)
    k = int(t[0])
    r = [float(x) for x in t[1:1 + k]]
    assert int(t[1 + k]) == k
    b = [int(x) for x in t[2 + k:2 + 2 * k]]
    return r, b


DEFAULT_R = [0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4]


def sample_size(r, n):
    return math.floor(Fraction(r) * n)


def scaled_count(fact, b):
    return math.floor(Fraction(fact) * b)


def generate(x, r, b, g):
    """The observed totals, scales used and replicate matrices."""
    m, n = len(x), len(x[0])
    obs = []
    for row in x:
        t = 0.0
        for v in row:
            t = t + v
        obs.append(t)
    nk = [sample_size(rk, n) for rk in r]
    used = [k / n for k in nk]
    mats = []
    for k in range(len(r)):
        s = nk[k] / n
        rep = [[0.0] * b[k] for _ in range(m)]
        for j in range(b[k]):
            w = [0] * n
            for _ in range(nk[k]):
                w[int(n * g.real2())] += 1
            for i in range(m):
                t = 0.0
                for site in range(n):
                    t = t + float(w[site]) * x[i][site]
                rep[i][j] = t / s
        mats.append(rep)
    return obs, used, b, mats


def rmt_bytes(obs, used, b, mats):
    out = bytearray()
    i32 = lambda v: struct.pack("<i", v)
    f64 = lambda v: struct.pack("<d", v)
    out += i32(len(obs)) + b"".join(f64(v) for v in obs)
    out += i32(len(used)) + b"".join(f64(v) for v in used)
    out += i32(len(b)) + b"".join(i32(v) for v in b)
    out += i32(len(mats))
    for k, mat in enumerate(mats):
        out += i32(len(mat)) + i32(b[k])
        for row in mat:
            out += b"".join(f64(v) for v in row)
    return bytes(out)


def text_values(vals, fmt):
    s, k = "", 0
    for v in vals:
        k += 1
        if k > 5:
            s += "\n"
            k = 1
        s += fmt % v
    return s + "\n"


def text_vec(vals):
    return "#!VEC:\n%d\n" % len(vals) + text_values(vals, "%14.9g ")


def text_ivec(vals):
    return "#!VEC:\n%d\n" % len(vals) + text_values(vals, "%10d ")


def text_mat(mat, n):
    s = "#!MAT:\n%d %d\n" % (len(mat), n)
    for i, row in enumerate(mat):
        s += "\n# row: %d\n" % i + text_values(row, "%14.9g ")
    return s


def text_form(obs, used, b, mats):
    """Standard output from the line "# writing to stdout" on, without the
    line of the elapsed time (as the cases filter it)."""
    s = "# writing to stdout\n# OBS:\n" + text_vec(obs) + "\n# R:\n" + text_vec(used)
    s += "\n# B:\n" + text_ivec(b) + "\n# RMAT:\n%d\n" % len(b)
    s += "\n# start generating total %d replicates for %d items" % (sum(b), len(obs))
    for k, mat in enumerate(mats):
        s += "\n## RMAT[%d]:\n" % k + text_mat(mat, b[k])
    s += "\n# time elapsed for bootstrap t=0 sec\n# exit normally\n"
    return "".join(l + "\n" for l in s.split("\n")[:-1] if "time elapsed" not in l)


def write(name, data, mode="wb"):
    with open(os.path.join(EXP, name), mode) as f:
        f.write(data)


def make_matrix(path, m, n, seed, comment):
    g = MT19937(seed)
    with open(path, "w") as f:
        f.write("# %s\n%d %d\n" % (comment, m, n))
        for i in range(m):
            vals = ["%.6f" % -(0.05 + 6.0 * g.real2()) for _ in range(n)]
            for p in range(0, n, 10):
                f.write(" ".join(vals[p:p + 10]) + "\n")


def main():
    os.makedirs(EXP, exist_ok=True)
    make_matrix(os.path.join(HERE, "small.mt"), 3, 30, 101,
                "site log-likelihoods of 3 items at 30 sites")
    make_matrix(os.path.join(HERE, "wide.mt"), 70, 12, 202,
                "site log-likelihoods of 70 items at 12 sites")

    small = read_mt(os.path.join(HERE, "small.mt"))
    wide = read_mt(os.path.join(HERE, "wide.mt"))
    r2, b2 = read_pa(os.path.join(HERE, "two.pa"))

    # -s 17 -p two.pa: a few items, a few dozen sites, two scales.
    res = generate(small, r2, b2, MT19937(17))
    write("small_s17.rmt", rmt_bytes(*res))
    write("small_s17.vt", text_vec(res[0]), "w")
    write("small_s17.txt", text_form(*res), "w")

    # List mode with the same table: the stream continues into the second run.
    g = MT19937(17)
    generate(small, r2, b2, g)
    write("list_second.rmt", rmt_bytes(*generate(small, r2, b2, g)))

    # The default table with -b 0.0005: five replicates at each of ten scales.
    bdef = [scaled_count(0.0005, 10000)] * 10
    write("small_default_s17.rmt", rmt_bytes(*generate(small, DEFAULT_R, bdef, MT19937(17))))

    # Seventy items: several blocks of items however wide the vectors are.
    write("wide_s5.rmt", rmt_bytes(*generate(wide, r2, b2, MT19937(5))))


def case(m, n, seed, pa, out_mt, out_rmt):
    make_matrix(out_mt, m, n, seed + 1000, "site log-likelihoods of %d items at %d sites" % (m, n))
    r, b = read_pa(pa)
    with open(out_rmt, "wb") as f:
        f.write(rmt_bytes(*generate(read_mt(out_mt), r, b, MT19937(seed))))


if __name__ == "__main__":
    import sys
    if len(sys.argv) == 8 and sys.argv[1] == "case":
        case(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), *sys.argv[5:8])
    else:
        main()

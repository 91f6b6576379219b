#!/usr/bin/env python3
"""Reference values for the distribution functions and the least-squares and
inversion routines, computed independently of the C++ code.

Only the Python standard library is used. The distributions are evaluated to
full double precision by methods other than the ones under test: the normal
distribution through math.erfc and statistics.NormalDist, the log gamma
function by math.lgamma, the incomplete gamma by a series or continued
fraction run to 1e-17, the noncentral chi-square by a Poisson mixture summed
outward from the mode of the Poisson weights in log space, and the F
distribution through the incomplete beta function. Matrix inverses and the
weighted least-squares solution are exact rational arithmetic (fractions).
ACM Algorithm 209 is purely arithmetic, so its values are also reproduced
bit for bit here.

Writes reference.txt beside this script: one record per line, a name
followed by the arguments and the reference values, all printed with repr()
so that they read back exactly. Run: python3 make_reference.py
"""
import math
import os
import statistics
from fractions import Fraction

ND = statistics.NormalDist()


# --- normal distribution ---------------------------------------------------

def phi(x):
    """Standard normal distribution function, lower tail."""
    return 0.5 * math.erfc(-x / math.sqrt(2.0))


def phi_upper(x):
    return 0.5 * math.erfc(x / math.sqrt(2.0))


def density(x):
    return math.exp(-0.5 * x * x) / math.sqrt(2.0 * math.pi)


# --- regularised incomplete gamma to full precision -------------------------

def lower_gamma_reg(a, x):
    """(P(a, x), Q(a, x)), each accurate to about 1e-16 relative."""
    if x == 0.0:
        return 0.0, 1.0
    lpre = -x + a * math.log(x) - math.lgamma(a)
    if x < a + 1.0:
        term = 1.0 / a
        total = term
        n = 1
        while True:
            term *= x / (a + n)
            total += term
            if abs(term) < abs(total) * 1e-17:
                break
            n += 1
            if n > 100000:
                raise RuntimeError("series")
        p = total * math.exp(lpre)
        return p, 1.0 - p
    # Continued fraction for Q (modified Lentz), run to 1e-16.
    tiny = 1e-300
    b = x + 1.0 - a
    c = 1.0 / tiny
    d = 1.0 / b
    h = d
    i = 1
    while True:
        an = -i * (i - a)
        b += 2.0
        d = an * d + b
        if abs(d) < tiny:
            d = tiny
        c = b + an / c
        if abs(c) < tiny:
            c = tiny
        d = 1.0 / d
        de = d * c
        h *= de
        if abs(de - 1.0) < 1e-16:
            break
        i += 1
        if i > 100000:
            raise RuntimeError("fraction")
    q = math.exp(lpre) * h
    return 1.0 - q, q


def chisq_tails(x, df):
    return lower_gamma_reg(df / 2.0, x / 2.0)


def chisq_upper_int(x, df):
    """Upper tail of the chi-square with integer df by the closed forms."""
    if df % 2 == 0:
        a = x / 2.0
        term = 1.0
        total = 1.0
        for k in range(1, df // 2):
            term *= a / k
            total += term
        return math.exp(-a) * total
    total = math.erfc(math.sqrt(x / 2.0))
    term = math.sqrt(2.0 * x / math.pi) * math.exp(-x / 2.0)
    k = 1
    while 2 * k + 1 <= df:
        total += term
        term *= x / (2 * k + 1)
        k += 1
    return total


# --- noncentral chi-square: Poisson mixture from the mode outward ------------

def chisqnc_tails(x, df, nc):
    """(lower, upper) tails as Poisson mixtures of central chi-square tails.

    The Poisson weights are made by the recurrence outward from the mode,
    starting at 1 there, and the sums are divided by the total weight, which
    avoids the cancellation of the weights' logarithms for large nc. Each
    term of either tail is at most its weight, and beyond position j the
    remaining weights in one direction sum to at most w_j / (1 - ratio), so
    a direction stops once that bound is below 1e-18 of both partial sums.
    """
    lam = nc / 2.0
    if lam == 0.0:
        return chisq_tails(x, df)
    mode = int(math.floor(lam))
    lo_sum = up_sum = w_sum = 0.0

    def add(j, w):
        nonlocal lo_sum, up_sum, w_sum
        p, q = chisq_tails(x, df + 2.0 * j)
        lo_sum += w * p
        up_sum += w * q
        w_sum += w

    def done(bound):
        return bound < 1e-18 * min(lo_sum, up_sum) or bound < 1e-300

    w = 1.0
    j = mode
    while j >= 0:
        add(j, w)
        ratio = j / lam  # w_{j-1} / w_j
        if ratio < 1.0 and done(w * ratio / (1.0 - ratio)):
            break
        w *= ratio
        j -= 1
    w = 1.0
    j = mode
    while True:
        w *= lam / (j + 1)
        j += 1
        add(j, w)
        ratio = lam / (j + 1)  # w_{j+1} / w_j
        if ratio < 1.0 and done(w * ratio / (1.0 - ratio)):
            break
    return lo_sum / w_sum, up_sum / w_sum


def self_check():
    """The mixture against the closed form of one degree of freedom,
    P(X <= x) = Phi(sqrt(x) - sqrt(nc)) - Phi(-sqrt(x) - sqrt(nc)), and the
    integer-df chi-square closed forms against the incomplete gamma."""
    for nc in (0.5, 4.0, 30.0, 400.0, 1600.0):
        for k in (0.2, 0.8, 1.0, 1.3, 2.0):
            x = k * (1.0 + nc)
            lo, up = chisqnc_tails(x, 1.0, nc)
            ex = (phi(math.sqrt(x) - math.sqrt(nc))
                  - phi(-math.sqrt(x) - math.sqrt(nc)))
            assert abs(lo - ex) <= 1e-12 * ex + 1e-300, (x, nc, lo, ex)
            assert abs(lo + up - 1.0) < 1e-14, (x, nc, lo, up)
    for df in (1, 2, 3, 4, 5, 10, 31, 100):
        for x in (0.01, 0.5, 3.841, 10.0, 45.0, 120.0):
            a = chisq_upper_int(x, df)
            b = chisq_tails(x, df)[1]
            assert abs(a - b) <= 1e-12 * b, (x, df, a, b)


# --- F distribution through the incomplete beta -----------------------------

def betacf(a, b, x):
    tiny = 1e-300
    qab = a + b
    qap = a + 1.0
    qam = a - 1.0
    c = 1.0
    d = 1.0 - qab * x / qap
    if abs(d) < tiny:
        d = tiny
    d = 1.0 / d
    h = d
    for m in range(1, 100000):
        m2 = 2 * m
        aa = m * (b - m) * x / ((qam + m2) * (a + m2))
        d = 1.0 + aa * d
        if abs(d) < tiny:
            d = tiny
        c = 1.0 + aa / c
        if abs(c) < tiny:
            c = tiny
        d = 1.0 / d
        h *= d * c
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2))
        d = 1.0 + aa * d
        if abs(d) < tiny:
            d = tiny
        c = 1.0 + aa / c
        if abs(c) < tiny:
            c = tiny
        d = 1.0 / d
        de = d * c
        h *= de
        if abs(de - 1.0) < 1e-16:
            return h
    raise RuntimeError("betacf")


def betai(a, b, x):
    """Regularised incomplete beta I_x(a, b)."""
    if x <= 0.0:
        return 0.0
    if x >= 1.0:
        return 1.0
    bt = math.exp(math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b)
                  + a * math.log(x) + b * math.log(1.0 - x))
    if x < (a + 1.0) / (a + b + 2.0):
        return bt * betacf(a, b, x) / a
    return 1.0 - bt * betacf(b, a, 1.0 - x) / b


def f_upper(F, d1, d2):
    # P(X > F) = I_{d2/(d2 + d1 F)}(d2/2, d1/2)
    return betai(d2 / 2.0, d1 / 2.0, d2 / (d2 + d1 * F))


# --- inverse functions by bisection on the accurate tails -------------------

def bisect(fun, lo, hi, target, increasing):
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        v = fun(mid)
        if (v < target) == increasing:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


# --- ACM Algorithm 209, operation for operation ----------------------------

def poz209(z):
    if z == 0.0:
        x = 0.0
    else:
        y = 0.5 * abs(z)
        if y >= 3.0:
            x = 1.0
        elif y < 1.0:
            w = y * y
            x = ((((((((0.000124818987 * w - 0.001075204047) * w
                       + 0.005198775019) * w - 0.019198292004) * w
                     + 0.059054035642) * w - 0.151968751364) * w
                   + 0.319152932694) * w - 0.531923007300) * w
                 + 0.797884560593) * y * 2.0
        else:
            t = y - 2.0
            x = -0.000045255659
            for c in (0.000152529290, -0.000019538132, -0.000676904986,
                      0.001390604284, -0.000794620820, -0.002034254874,
                      0.006549791214, -0.010557625006, 0.011630447319,
                      -0.009279453341, 0.005353579108, -0.002141268741,
                      0.000535310849, 0.999936657524):
                x = x * t + c
    return (x + 1.0) * 0.5 if z > 0.0 else (1.0 - x) * 0.5


# --- exact linear algebra ---------------------------------------------------

def frac_inverse(a):
    n = len(a)
    m = [[Fraction(v) for v in row] + [Fraction(int(i == j)) for j in range(n)]
         for i, row in enumerate(a)]
    for col in range(n):
        piv = next(r for r in range(col, n) if m[r][col] != 0)
        m[col], m[piv] = m[piv], m[col]
        pv = m[col][col]
        m[col] = [v / pv for v in m[col]]
        for r in range(n):
            if r != col and m[r][col] != 0:
                f = m[r][col]
                m[r] = [vr - f * vc for vr, vc in zip(m[r], m[col])]
    return [row[n:] for row in m]


def wls(X, Y, W):
    """Exact weighted least squares: beta, rss, (X'WX)^-1."""
    X = [[Fraction(v) for v in row] for row in X]
    Y = [Fraction(v) for v in Y]
    W = [Fraction(v) for v in W]
    m, n = len(X), len(Y)
    N = [[sum(X[i][k] * X[j][k] * W[k] for k in range(n)) for j in range(m)]
         for i in range(m)]
    xy = [sum(X[i][k] * Y[k] * W[k] for k in range(n)) for i in range(m)]
    Ninv = frac_inverse(N)
    beta = [sum(Ninv[i][j] * xy[j] for j in range(m)) for i in range(m)]
    rss = sum(W[k] * (Y[k] - sum(X[i][k] * beta[i] for i in range(m))) ** 2
              for k in range(n))
    return beta, rss, Ninv


# --- the records ------------------------------------------------------------

def main():
    self_check()
    out = []

    def rec(name, *vals):
        out.append(" ".join([name] + [repr(float(v)) for v in vals]))

    for x in (-37.5, -8.0, -5.0, -3.0, -1.96, -1.0, -0.5, -1e-3, 0.0, 0.3,
              1.0, 2.5, 4.0, 6.0, 8.5):
        rec("pnorm", x, phi(x), phi_upper(x))
    for x in (-6.0, -2.0, -0.7, 0.0, 1.5, 3.0, 12.0):
        rec("dnorm", x, density(x))
    for p in (1e-12, 1e-6, 0.001, 0.025, 0.3, 0.5, 0.8, 0.975, 0.999999):
        rec("qnorm", p, ND.inv_cdf(p))
    # poz: arguments across its three branches and the true values
    for z in (-6.5, -6.0, -5.9, -4.0, -2.0, -1.99, -1.0, -0.25, 0.0, 1e-8,
              0.5, 1.9999, 2.0, 3.3, 5.5, 5.999, 6.0, 7.0):
        rec("poz", z, poz209(z), phi(z))
    for x in (-7.0, -6.0, -3.0, -1.0, 0.0, 0.7, 2.0, 5.9, 6.0, 9.0):
        rec("pnorm2", x, phi(x))
    for x in (-3.0, -0.8, 0.0, 0.2, 1.0, 2.5, 5.0):
        rec("erfc", x, math.erfc(x))
    for df in (1, 2, 3, 4, 5, 10, 31, 100):
        for x in (0.01, 0.5, 3.841, 10.0, 39.0, 41.0, 45.0, 120.0, 300.0):
            rec("pochisq", x, df, chisq_upper_int(x, df))
    for a in (0.5, 1.0, 2.5, 10.0, 100.0):
        for x in (0.0, 0.1, 1.0, 3.0, 12.0, 99.0, 101.5, 150.0):
            p, q = lower_gamma_reg(a, x)
            rec("gamma", a, x, p, q)
    # large a near x = a: several hundred steps of either expansion
    for x in (9800.0, 9999.0, 10001.5, 10200.0):
        p, q = lower_gamma_reg(1e4, x)
        rec("gamma", 1e4, x, p, q)
    for x in (0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 33.3, 171.3, 1e-3):
        rec("gammln", x, math.lgamma(x))
    for df in (1.0, 2.5, 9.0):
        for nc in (0.5, 4.0, 30.0, 400.0):
            for k in (0.2, 0.8, 1.0, 1.3, 2.0):
                x = k * (df + nc)
                lo, up = chisqnc_tails(x, df, nc)
                rec("chisqnc", x, df, nc, lo, up)
    # beyond the underflow of exp(-nc/2): the normal approximation
    for df in (2.0, 9.0):
        for nc in (1600.0, 4.0e4, 2.0e5):
            sd = math.sqrt(nc)
            for k in (-2.0, -0.5, 0.0, 1.0, 2.5):
                x = (sd + k) ** 2
                lo, up = chisqnc_tails(x, df, nc)
                rec("chisqnc_big", x, df, nc, lo, up)
    for d1, d2 in ((1, 1), (1, 2), (2, 1), (2, 2), (3, 7), (4, 9), (5, 5),
                   (10, 3), (12, 20), (1, 30)):
        for F in (0.05, 0.7, 1.0, 2.5, 9.0, 60.0):
            rec("pof", F, d1, d2, f_upper(F, d1, d2))
    for p in (0.001, 0.05, 0.5, 0.9):
        rec("critz", p, ND.inv_cdf(p))
        for df in (1, 4, 15):
            rec("critchi", p, df,
                bisect(lambda v: chisq_upper_int(v, df), 0.0, 1000.0, p,
                       False))
        for d1, d2 in ((1, 5), (4, 9)):
            rec("critf", p, d1, d2,
                bisect(lambda v: f_upper(v, d1, d2), 0.0, 1e5, p, False))
        for df, nc in ((2.0, 3.0), (5.0, 20.0)):
            rec("critchisqnc", p, df, nc,
                bisect(lambda v: chisqnc_tails(v, df, nc)[1], 0.0, 1000.0,
                       p, False))

    # Inverses: a well-conditioned 3 x 3 and a 4 x 4 that needs row
    # exchanges (zero in the leading position).
    for a in ([[4, -2, 1], [3, 6, -4], [2, 1, 8]],
              [[0, 2, 1, 3], [1, 1, 0, 2], [5, 0, 3, 1], [2, 7, 1, 0]]):
        inv = frac_inverse(a)
        n = len(a)
        rec("inverse", n, *[v for row in a for v in row],
            *[v for row in inv for v in row])

    # Weighted least squares: the straight line of the fits (regressors
    # sqrt(r) and 1/sqrt(r) are replaced by exact rationals), five
    # observations, unequal weights.
    X = [[Fraction(7, 10), Fraction(9, 10), 1, Fraction(11, 10), Fraction(13, 10)],
         [Fraction(10, 7), Fraction(10, 9), 1, Fraction(10, 11), Fraction(10, 13)]]
    Y = [Fraction(-3, 10), Fraction(1, 20), Fraction(1, 5), Fraction(9, 20), Fraction(3, 5)]
    W = [120, 250, 310, 260, 90]
    beta, rss, cov = wls(X, Y, W)
    rec("wls", *[v for row in X for v in row], *Y, *W, *beta, rss,
        *[v for row in cov for v in row])

    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "reference.txt"), "w") as fp:
        fp.write("# made by make_reference.py; one record per line\n")
        fp.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()

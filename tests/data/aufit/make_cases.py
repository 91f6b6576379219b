#!/usr/bin/env python3
"""Reference values of the AU fits, worked out from the model equations.

Writes cases.txt beside this script: each case gives a fitting function,
its settings, its input (scales, replicate numbers, counts or replicate
rows) and the values the fit must produce. The unit test
tests/unit/test_quorvex_fit.cpp runs every case through the C++ functions.

Everything here is written from the mathematics of the models, in plain
Python (standard library only):

- the normal distribution from the regularised incomplete gamma function
  (series and continued fraction, relative tolerance 3e-7, the accuracy the
  program uses), checked against math.erfc;
- the WLS fit by solving the 2 x 2 weighted normal equations in closed form;
- the MLE fit by Newton steps on the binomial log-likelihood, with its
  derivatives derived here;
- the ball model's deviance from the Poisson mixture of chi-square tails,
  minimised by a Nelder-Mead simplex followed by Newton polishing with
  finite differences (not the program's minimiser), and the dimension
  search on the grid with golden-section steps;
- the walk of the evaluation point toward the threshold and the bisection
  for a confidence limit, on replicate rows drawn here from a seeded
  generator.

Run: python3 make_cases.py  (about a quarter of a minute: the ball model is slow)
"""
import math
import os
import random

# ---------------------------------------------------------------------------
# Distributions

COF = [76.18009172947146, -86.50532032941678, 24.01409824083091,
       -1.231739572450155, 0.001208650973866179, -5.395239384953e-06]


def gammln(x):
    y = x
    tmp = x + 5.5
    tmp -= (x + 0.5) * math.log(tmp)
    ser = 1.000000000190015
    for c in COF:
        y += 1.0
        ser += c / y
    return -tmp + math.log(2.5066282746310005 * ser / x)


def gser(a, x):
    if x <= 0:
        return 0.0
    ap, s = a, 1.0 / a
    d = s
    for _ in range(1000):
        ap += 1.0
        d *= x / ap
        s += d
        if abs(d) < abs(s) * 3e-7:
            return s * math.exp(-x + a * math.log(x) - gammln(a))
    raise RuntimeError("gser")


def gcf(a, x):
    b = x + 1.0 - a
    c = 1e30
    d = 1.0 / b
    h = d
    for i in range(1, 1001):
        an = -i * (i - a)
        b += 2.0
        d = an * d + b
        if abs(d) < 1e-30:
            d = 1e-30
        c = b + an / c
        if abs(c) < 1e-30:
            c = 1e-30
        d = 1.0 / d
        de = d * c
        h *= de
        if abs(de - 1.0) < 3e-7:
            return math.exp(-x + a * math.log(x) - gammln(a)) * h
    raise RuntimeError("gcf")


def gammp(a, x):
    return gser(a, x) if x < a + 1.0 else 1.0 - gcf(a, x)


def gammq(a, x):
    return 1.0 - gser(a, x) if x < a + 1.0 else gcf(a, x)


def erfc_(x):
    return 1.0 + gammp(0.5, x * x) if x < 0 else gammq(0.5, x * x)


def pnorm(x):
    return 0.5 * erfc_(-x * 0.7071067811865476)


def dnorm(x):
    return math.exp(-x * x / 2.0) * 0.3989422804014327


def qnorm(p):
    if not (0.0 < p < 1.0):
        return 0.0
    lo, hi, z = -37.0, 37.0, 0.0
    while hi - lo > 1e-10:
        if pnorm(z) > p:
            hi = z
        else:
            lo = z
        z = (hi + lo) / 2.0
    return z


def pochisq(x, df):
    """Upper chi-square tail, integer df, by the regularised gamma."""
    if x <= 0 or df < 1:
        return 1.0
    return gammq(df / 2.0, x / 2.0)


def chisqnc(x, df, nc, upper):
    w = math.exp(-nc / 2.0)
    p = 0.0
    for j in range(1000):
        k = df + 2.0 * j
        t = w * (gammq(k / 2.0, x / 2.0) if upper else gammp(k / 2.0, x / 2.0))
        p += t
        if t / p < 1e-8:
            break
        w = w * (nc / 2.0) / (j + 1)
    return p


def log1m(x):
    """-log(1 - x)."""
    return -math.log1p(-x)


# ---------------------------------------------------------------------------
# WLS


def wls(cnt, rr, bb, kappa=1.0, rmin=0.0, rmax=100.0):
    rows = []
    zsum = 0.0
    for c, r, b in zip(cnt, rr, bb):
        p = c / b
        if r < rmin or r > rmax or p <= 0 or p >= 1:
            continue
        z = -qnorm(p)
        d = dnorm(z)
        w = b * d * d / (p * (1 - p))
        rows.append((math.sqrt(r), 1 / math.sqrt(r), z, w))
        zsum += z
    m = len(rows)
    out = {"df": m - 2}
    if m <= 1:
        pv = 1.0 if zsum < 0 else 0.0
        out.update(ret=1, pv=pv, se=0.0, pv0=pv, se0=0.0, rss=0.0,
                   beta0=0.0, beta1=0.0)
        return out
    s00 = sum(w * a * a for a, b_, z, w in rows)
    s01 = sum(w * a * b_ for a, b_, z, w in rows)
    s11 = sum(w * b_ * b_ for a, b_, z, w in rows)
    t0 = sum(w * a * z for a, b_, z, w in rows)
    t1 = sum(w * b_ * z for a, b_, z, w in rows)
    det = s00 * s11 - s01 * s01
    v = [[s11 / det, -s01 / det], [-s01 / det, s00 / det]]
    b0 = v[0][0] * t0 + v[0][1] * t1
    b1 = v[1][0] * t0 + v[1][1] * t1
    rss = sum(w * (z - b0 * a - b1 * b_) ** 2 for a, b_, z, w in rows)
    out.update(ret=0, beta0=b0, beta1=b1, rss=rss, v00=v[0][0], v01=v[0][1],
               v11=v[1][1])
    out.update(pvals(b0, b1, v, kappa))
    return out


def pvals(b0, b1, v, kappa):
    x = b0 - kappa * b1
    y = b0 + b1
    q = v[0][0] + kappa * kappa * v[1][1] - 2 * kappa * v[0][1]
    q0 = v[0][0] + v[1][1] + 2 * v[0][1]
    return {"pv": pnorm(-x), "se": dnorm(x) * math.sqrt(q),
            "pv0": pnorm(-y), "se0": dnorm(y) * math.sqrt(q0)}


# ---------------------------------------------------------------------------
# MLE


def mlecoef(cnt, rr, bb, start, rmin=0.0, rmax=100.0, eps=1e-10, loopmax=30):
    """Newton iterations on l(b) = sum c log p + (n - c) log(1 - p),
    p = Phi(-z), z = b0 sqrt(r) + b1 / sqrt(r)."""
    data = [(c, r, b) for c, r, b in zip(cnt, rr, bb)
            if rmin <= r <= rmax and b > 0]
    if len(data) <= 1:
        return {"mret": 1}
    b0, b1 = start
    converged = False
    loops = 0
    for loop in range(loopmax):
        loops = loop + 1
        grad = [0.0, 0.0]
        hess = [[0.0, 0.0], [0.0, 0.0]]
        probs = []
        for c, r, b in data:
            s = math.sqrt(r)
            u = (s, 1 / s)  # dz/db
            z = b0 * s + b1 / s
            p = pnorm(-z)
            f = dnorm(z)
            probs.append(p)
            if not (0 < p < 1):
                continue
            # dl/dz = -f (c/p - (b - c)/(1 - p)); dp/dz = -f; df/dz = -z f
            q = c / p - (b - c) / (1 - p)
            dq = -c / p ** 2 - (b - c) / (1 - p) ** 2     # dq/dp
            dl = -f * q
            ddl = z * f * q + f * f * dq
            for i in range(2):
                grad[i] += dl * u[i]
                for j in range(2):
                    hess[i][j] += ddl * u[i] * u[j]
        det = hess[0][0] * hess[1][1] - hess[0][1] ** 2
        if det == 0:
            return {"mret": 2}
        v = [[-hess[1][1] / det, hess[0][1] / det],
             [hess[0][1] / det, -hess[0][0] / det]]
        st = [v[0][0] * grad[0] + v[0][1] * grad[1],
              v[1][0] * grad[0] + v[1][1] * grad[1]]
        b0 += st[0]
        b1 += st[1]
        gain = -(hess[0][0] * st[0] ** 2 + 2 * hess[0][1] * st[0] * st[1]
                 + hess[1][1] * st[1] ** 2)
        if gain < eps:
            converged = True
            break
    lrt, df = 0.0, 0
    for (c, r, b), p in zip(data, probs):
        if not (0 < p < 1):
            continue
        df += 1
        if c > 0:
            lrt += c * math.log(c / b / p)
        if b > c:
            lrt += (b - c) * math.log((1 - c / b) / (1 - p))
    lrt *= 2
    df -= 2
    ret = 0 if converged and df >= -0.01 else 1
    return {"mret": ret, "beta0": b0, "beta1": b1, "v": v, "rss": lrt,
            "df": df, "loops": loops}


def mle(cnt, rr, bb, kappa=1.0, rmin=0.0, rmax=100.0):
    w = wls(cnt, rr, bb, kappa, rmin, rmax)
    if w["ret"]:
        return w
    m = mlecoef(cnt, rr, bb, (w["beta0"], w["beta1"]), rmin, rmax)
    if m["mret"]:
        out = dict(w)
        out["fallback"] = 1
        if "rss" in m:
            out["rss"], out["df"] = m["rss"], m["df"]
        return out
    out = {"ret": 0, "beta0": m["beta0"], "beta1": m["beta1"], "rss": m["rss"],
           "df": m["df"], "v00": m["v"][0][0], "v01": m["v"][0][1],
           "v11": m["v"][1][1], "fallback": 0}
    out.update(pvals(m["beta0"], m["beta1"], m["v"], kappa))
    return out


# ---------------------------------------------------------------------------
# The ball model


def ball_bp(sid, a, m, r):
    aa = a + sid
    nc = r * aa * aa
    if nc < 1e6:
        return chisqnc(r * a * a, m, nc, upper=(a < 0))
    cvp = (m - 1) * (0.5 / aa + 0.25 * sid / aa ** 2)
    return pnorm(-sid * math.sqrt(r) - cvp / math.sqrt(r))


def ball_au(sid, a, m):
    aa = a + sid
    return chisqnc(aa * aa, m, a * a, upper=(a >= 0))


def ball_np(sid, a, m):
    aa = a + sid
    return chisqnc(a * a, m, aa * aa, upper=(a < 0))


def deviance(data, sid, cv, m):
    a = (m - 1) * 0.5 / cv
    s = 0.0
    for c, r, b in data:
        p = ball_bp(sid, a, m, r)
        if not (0 < p < 1):
            continue
        if c > 0:
            s += c * math.log(c / b / p)
        if b > c:
            s += (b - c) * math.log((1 - c / b) / (1 - p))
    return 2 * s


def nelder_mead(f, x0, step=0.1, tol=1e-13, itmax=4000):
    pts = [list(x0), [x0[0] + step, x0[1]], [x0[0], x0[1] + step]]
    vals = [f(p) for p in pts]
    for _ in range(itmax):
        order = sorted(range(3), key=lambda i: vals[i])
        pts = [pts[i] for i in order]
        vals = [vals[i] for i in order]
        if vals[2] - vals[0] < tol * (1 + abs(vals[0])):
            break
        c = [(pts[0][i] + pts[1][i]) / 2 for i in range(2)]
        xr = [c[i] + (c[i] - pts[2][i]) for i in range(2)]
        fr = f(xr)
        if fr < vals[0]:
            xe = [c[i] + 2 * (c[i] - pts[2][i]) for i in range(2)]
            fe = f(xe)
            pts[2], vals[2] = (xe, fe) if fe < fr else (xr, fr)
        elif fr < vals[1]:
            pts[2], vals[2] = xr, fr
        else:
            xc = [c[i] + 0.5 * (pts[2][i] - c[i]) for i in range(2)]
            fc = f(xc)
            if fc < vals[2]:
                pts[2], vals[2] = xc, fc
            else:
                for k in (1, 2):
                    pts[k] = [pts[0][i] + 0.5 * (pts[k][i] - pts[0][i])
                              for i in range(2)]
                    vals[k] = f(pts[k])
    i = min(range(3), key=lambda i: vals[i])
    return pts[i], vals[i]


def hessian(f, x, h=1e-4):
    H = [[0.0, 0.0], [0.0, 0.0]]
    f0 = f(x)
    for i in range(2):
        for j in range(2):
            def at(di, dj):
                y = list(x)
                y[i] += di
                y[j] += dj
                return f(y)
            if i == j:
                H[i][i] = (at(h, 0) - 2 * f0 + at(-h, 0)) / (h * h)
            else:
                H[i][j] = (at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4 * h * h)
    return H


def gradient(f, x, h=1e-5):
    g = []
    for i in range(2):
        y1, y2 = list(x), list(x)
        y1[i] += h
        y2[i] -= h
        g.append((f(y1) - f(y2)) / (2 * h))
    return g


def polish(f, x, rounds=3):
    """Newton steps with finite differences from a simplex minimum."""
    fx = f(x)
    for _ in range(rounds):
        g = gradient(f, x)
        H = hessian(f, x)
        det = H[0][0] * H[1][1] - H[0][1] ** 2
        if det <= 0:
            break
        st = [-(H[1][1] * g[0] - H[0][1] * g[1]) / det,
              -(-H[0][1] * g[0] + H[0][0] * g[1]) / det]
        y = [x[0] + st[0], x[1] + st[1]]
        fy = f(y)
        if fy >= fx:
            break
        x, fx = y, fy
    return x, fx


def ballfit(data, start, m):
    f = lambda p: deviance(data, p[0], p[1], m)
    x, fx = nelder_mead(f, start)
    x, fx = polish(f, x)
    return x, fx


def chifit(cnt, rr, bb, mm, dimmin=2.0, numgrid=10, opt=True, gs=True,
           dimarg=0.0):
    w = wls(cnt, rr, bb)
    data = [(c, r, b) for c, r, b in zip(cnt, rr, bb)]
    dim = max(dimarg if dimarg != 0 else float(mm - 1), dimmin)
    d0 = math.log(dim - 1)
    df = len(data) - 2
    x, fx = ballfit(data, [w["beta0"], w["beta1"]], dim)
    best = (fx, x, d0)
    if opt and df >= 1 and dim > dimmin + 0.1:
        df -= 1
        n = numgrid + 1
        dmin = math.log(dimmin - 1)
        step = (d0 - dmin) / (n - 1)
        grid = [(fx, x, d0)]
        for k in range(1, n):
            d = d0 - k * step
            x, fx = ballfit(data, x, math.exp(d) + 1)
            grid.append((fx, x, d))
        ib = 0
        for k in range(1, n):
            if grid[k][0] < grid[ib][0]:
                ib = k
        best = grid[ib]
        if gs and 0 < ib < n - 1:
            lo, mid, hi = grid[ib + 1], grid[ib], grid[ib - 1]
            for _ in range(10):
                if hi[2] - mid[2] >= mid[2] - lo[2]:
                    dt = mid[2] + 0.38196601125010515 * (hi[2] - mid[2])
                    above = True
                else:
                    dt = mid[2] - 0.38196601125010515 * (mid[2] - lo[2])
                    above = False
                xt, ft = ballfit(data, mid[1], math.exp(dt) + 1)
                t = (ft, xt, dt)
                if ft < mid[0]:
                    if above:
                        lo, mid = mid, t
                    else:
                        hi, mid = mid, t
                elif above:
                    hi = t
                else:
                    lo = t
            best = mid
        grid_ib = ib
    else:
        grid_ib = 0
    fx, x, d = best
    m = math.exp(d) + 1
    a = (m - 1) * 0.5 / x[1]
    return {"ret": 0, "beta0": x[0], "beta1": x[1], "dim": m, "rss": fx,
            "df": df, "pv": ball_au(x[0], a, m), "pv0": ball_np(x[0], a, m),
            "grid_best": grid_ib}


# ---------------------------------------------------------------------------
# Threshold walk and confidence limits on replicate rows


def smooth_count(v, t):
    n = len(v)
    k = sum(1 for x in v if x <= t)   # number of values at or below t
    i = k - 1
    if i < 0:
        p = (t - v[0]) / (v[1] - v[0]) + 0.5 if v[1] > v[0] else 0.0
    elif i < n - 1:
        p = i + 0.5 + (t - v[i]) / (v[i + 1] - v[i])
    else:
        d = v[n - 1] - v[n - 2]
        p = n - 0.5 + (t - v[n - 1]) / d if d > 0 else float(n)
    return min(max(p, 0.0), float(n))


def nearest1(rr):
    best = 0
    for i, r in enumerate(rr):
        if abs(r - 1) < abs(rr[best] - 1):
            best = i
    return best


def walk(rows, rr, threshold, fit, dfmin=0, vceps2=0.1, kappa=1.0):
    bb = [len(v) for v in rows]
    i0 = nearest1(rr)
    x = rows[i0][bb[i0] // 2]
    th = threshold
    z = ze = z0 = ze0 = 0.0
    idf0 = -2
    acc = {"th": 0.0, "pv": 0.0, "se": 0.0, "pv0": 0.0, "se0": 0.0,
           "rss": 0.0, "df": 0.0, "beta0": 0.0, "beta1": 0.0}
    steps = []
    for j in range(30):
        cnt = [smooth_count(v, x) for v in rows]
        f = fit(cnt, rr, bb, kappa)
        if f["ret"] == 0:
            z, ze = -f["pv"], f["se"]
        idf = int(f["df"])
        if idf < dfmin and idf0 < dfmin:
            return dict(acc, ret=1, steps=steps)
        if idf < dfmin or (idf0 >= dfmin and (z - z0) * (x - acc["th"]) > 0
                           and abs(z - z0) > vceps2 * ze0):
            steps.append("reject")
            th = x
            x = 0.5 * x + 0.5 * acc["th"]
            continue
        nxt = x
        if idf0 < dfmin or not abs(z - z0) < 0.01 * ze0:
            nxt = 0.5 * th + 0.5 * x
        elif abs(th - threshold) < 1e-10:
            nxt = th
        else:
            th = x
        steps.append("accept")
        acc = {"th": x, "pv": f["pv"], "se": f["se"], "pv0": f["pv0"],
               "se0": f["se0"], "rss": f["rss"], "df": f["df"],
               "beta0": f["beta0"], "beta1": f["beta1"]}
        z0, ze0, idf0 = z, ze, idf
        if abs(x - th) < 1e-10:
            return dict(acc, ret=0, steps=steps)
        x = nxt
    return dict(acc, ret=2, steps=steps)


def climit(rows, rr, alpha, fit, kappa=1.0, cieps=0.1):
    bb = [len(v) for v in rows]
    alpha = min(max(alpha, 0.0), 1.0)
    i0 = nearest1(rr)
    x1, x2 = rows[i0][0], rows[i0][-1]
    x = 0.0
    pv, se = 0.0, 1.0
    for j in range(30):
        x0 = x
        x = (x1 + x2) / 2
        cnt = [smooth_count(v, x) for v in rows]
        pv00 = pv
        f = fit(cnt, rr, bb, kappa)
        pv, se = f["pv"], f["se"]
        e = pv - alpha
        if f["ret"]:
            return {"ret": 1, "ci": x0, "cse": 0.0, "ei": 0.0}
        if j > 0 and cieps * se > abs(e):
            return {"ret": 0, "ci": x,
                    "cse": (x - x0) * se / (pv - pv00) if pv != pv00 else 0.0,
                    "ei": e / se, "steps": j + 1}
        if e > 0:
            x2 = x
        else:
            x1 = x
    return {"ret": 1, "ci": x,
            "cse": (x - x0) * se / (pv - pv00) if pv != pv00 else 0.0,
            "ei": e / se}


def draw_rows(seed, rr, nb, mu, sd, curv=0.0):
    """Replicate statistics of one association, sorted: at scale r about
    mu + curv + sd / sqrt(r) * N(0, 1)."""
    g = random.Random(seed)
    rows = []
    for r in rr:
        v = sorted(mu + curv * (1 - r) + sd / math.sqrt(r) * g.gauss(0, 1)
                   for _ in range(nb))
        rows.append(v)
    return rows


# ---------------------------------------------------------------------------
# Output


def fmt(x):
    return repr(float(x))


class Writer:
    def __init__(self):
        self.lines = []

    def case(self, name, fn, settings, vectors, expects, rows=None):
        L = self.lines
        L.append("")
        L.append("case " + name)
        L.append("fn " + fn)
        for k, v in settings.items():
            L.append("set %s %s" % (k, fmt(v)))
        for k, v in vectors.items():
            L.append(k + " " + " ".join(fmt(x) for x in v))
        for row in rows or []:
            L.append("row " + " ".join(fmt(x) for x in row))
        for k, v, tol in expects:
            L.append("expect %s %s %s" % (k, fmt(v), fmt(tol)))
        L.append("end")


TIGHT = 1e-9      # relative agreement of closed-form and Newton values
ABS = 1e-12


def fit_expects(f, keys, tol=TIGHT):
    return [(k, f[k], tol) for k in keys if k in f]


def main():
    # The distributions used here agree with the library's erfc.
    for x in (-3.0, -1.0, -0.1, 0.0, 0.4, 2.5):
        assert abs(pnorm(x) - 0.5 * math.erfc(-x / math.sqrt(2))) < 2e-7
    assert abs(qnorm(0.975) - 1.959963984540054) < 1e-6

    w = Writer()
    w.lines.append("# Made by make_cases.py; do not edit by hand.")
    rr10 = [0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4]
    all_keys = ["ret", "pv", "se", "pv0", "se0", "rss", "df", "beta0", "beta1",
                "v00", "v01", "v11"]

    # WLS: counts of 0 and B at the ends carry no weight and no degree of
    # freedom.
    rr = [0.5, 0.7, 1.0, 1.4, 2.0]
    bb = [100.0, 100.0, 100.0, 100.0, 100.0]
    cnt = [100.0, 93.0, 71.0, 40.0, 0.0]
    f = wls(cnt, rr, bb)
    assert f["df"] == 1
    w.case("wls_saturated_scales_dropped", "wls", {"kappa": 1.0},
           {"rr": rr, "bb": bb, "cnt": cnt}, fit_expects(f, all_keys))

    # The same counts by MLE keep the saturated scales in the likelihood.
    f = mle(cnt, rr, bb)
    assert f["fallback"] == 0 and f["df"] == 3
    w.case("mle_keeps_saturated_scales", "mle", {"kappa": 1.0},
           {"rr": rr, "bb": bb, "cnt": cnt}, fit_expects(f, all_keys))

    # A typical multiscale profile: the MLE iterations from the WLS start.
    bb10 = [1000.0] * 10
    cnt10 = [412.0, 376.0, 352.0, 322.0, 298.0, 281.0, 259.0, 240.0, 229.0,
             205.0]
    for kap in (1.0, 0.0, -1.0):
        f = mle(cnt10, rr10, bb10, kappa=kap)
        assert f["fallback"] == 0
        if kap == 0.0:
            assert abs(f["pv"] - pnorm(-f["beta0"])) < 1e-15
        if kap == -1.0:
            assert f["pv"] == f["pv0"]
        w.case("mle_profile_kappa_%g" % kap, "mle", {"kappa": kap},
               {"rr": rr10, "bb": bb10, "cnt": cnt10},
               fit_expects(f, all_keys))
        f = wls(cnt10, rr10, bb10, kappa=kap)
        w.case("wls_profile_kappa_%g" % kap, "wls", {"kappa": kap},
               {"rr": rr10, "bb": bb10, "cnt": cnt10},
               fit_expects(f, all_keys))

    # The scale range: only 0.7 <= r <= 1.2 enter the fit.
    f = mle(cnt10, rr10, bb10, rmin=0.7, rmax=1.2)
    assert f["df"] == 4
    w.case("mle_scale_range", "mle", {"kappa": 1.0, "rmin": 0.7, "rmax": 1.2},
           {"rr": rr10, "bb": bb10, "cnt": cnt10}, fit_expects(f, all_keys))

    # A scale without replicates (a count table may hold one) has no
    # observed probability and is left out of both fits.
    f = mle(cnt10, rr10, bb10)
    w.case("mle_scale_without_replicates", "mle", {"kappa": 1.0},
           {"rr": rr10 + [0.75], "bb": bb10 + [0.0], "cnt": cnt10 + [0.0]},
           fit_expects(f, all_keys))
    f = wls(cnt10, rr10, bb10)
    w.case("wls_scale_without_replicates", "wls", {"kappa": 1.0},
           {"rr": [0.75] + rr10, "bb": [0.0] + bb10, "cnt": [0.0] + cnt10},
           fit_expects(f, all_keys))

    # So is a scale of 0 (a count table may be written by hand).
    f = mle(cnt10, rr10, bb10)
    w.case("mle_zero_scale", "mle", {"kappa": 1.0},
           {"rr": [0.0] + rr10, "bb": [1000.0] + bb10,
            "cnt": [500.0] + cnt10}, fit_expects(f, all_keys))
    f = chifit(cch := [412.0, 352.0, 298.0, 259.0, 229.0],
               r5 := [0.5, 0.7, 0.9, 1.1, 1.3], b5 := [1000.0] * 5, mm=3)
    w.case("chi_zero_scale", "chi", {"mm": 3},
           {"rr": r5 + [0.0], "bb": b5 + [1000.0], "cnt": cch + [500.0]},
           [("ret", 0, 0), ("df", f["df"], 0), ("rss", f["rss"], 1e-7),
            ("beta0", f["beta0"], 1e-5), ("beta1", f["beta1"], 1e-5),
            ("dim", 2.0, 0), ("pv", f["pv"], 1e-5)])

    # The MLE iterations themselves, from a start away from the solution.
    m = mlecoef(cnt10, rr10, bb10, (0.0, 0.0))
    assert m["mret"] == 0
    w.case("mlecoef_from_zero", "mlecoef", {"b0": 0.0, "b1": 0.0},
           {"rr": rr10, "bb": bb10, "cnt": cnt10},
           [("ret", 0, 0), ("beta0", m["beta0"], TIGHT),
            ("beta1", m["beta1"], TIGHT), ("rss", m["rss"], TIGHT),
            ("df", m["df"], 0), ("v00", m["v"][0][0], TIGHT),
            ("v01", m["v"][0][1], TIGHT), ("v11", m["v"][1][1], TIGHT)])

    # WLS fallbacks. One usable scale: the fit fails and the p-values are
    # 1 or 0 by the side of one half the counts lie on.
    for name, c in (("high", [100.0, 100.0, 80.0, 100.0, 100.0]),
                    ("low", [0.0, 0.0, 20.0, 0.0, 0.0])):
        f = wls(c, rr, bb)
        assert f["ret"] == 1
        w.case("wls_one_scale_" + name, "mle", {"kappa": 1.0},
               {"rr": rr, "bb": bb, "cnt": c},
               fit_expects(f, ["ret", "pv", "se", "pv0", "se0", "rss", "df",
                               "beta0", "beta1"]) + [("vmat_null", 1, 0)])

    # MLE gives up and the WLS p-values stand. A profile that rises again
    # at the smallest scale sends the Newton steps away without converging
    # (the deviance and its degrees of freedom are those of the last
    # iteration); another pushes every model probability to exactly 0 or 1,
    # which leaves a singular Hessian (deviance and df stay those of WLS).
    for name, cs in (("not_converged", [0.0, 99.0, 100.0, 100.0, 99.0]),
                     ("singular", [1.0, 99.0, 99.0, 100.0, 0.0])):
        w_ = wls(cs, rr, bb)
        m_ = mlecoef(cs, rr, bb, (w_["beta0"], w_["beta1"]))
        assert m_["mret"] == (1 if name == "not_converged" else 2), m_
        f = mle(cs, rr, bb)
        assert f["fallback"] == 1, f
        w.case("mle_falls_back_to_wls_" + name, "mle", {"kappa": 1.0},
               {"rr": rr, "bb": bb, "cnt": cs},
               fit_expects(f, ["ret", "pv", "se", "pv0", "se0", "df",
                               "beta0", "beta1", "v00", "v01", "v11"])
               # after 30 diverging steps the deviance is known only
               # roughly; it is far from the WLS residual all the same
               + [("rss", f["rss"], 1e-3), ("notice", 1, 0)])
        if name == "not_converged":
            assert abs(f["rss"] - w_["rss"]) > 10

    # The count-table fit: with --rmin 0.7 the fits start at 0.7; with
    # --pmin the smallest scales are dropped while the fit is poor.
    cpoor = [150.0, 376.0, 352.0, 322.0, 298.0, 281.0, 259.0, 240.0, 229.0,
             205.0]
    drop = None
    for i, rmin in enumerate(rr10):
        if rmin >= 1.0:
            break
        f = mle(cpoor, rr10, bb10, rmin=rmin)
        if pochisq(f["rss"], int(f["df"])) >= 0.05:
            drop = i
            break
    assert drop == 1, drop
    w.case("rcalpval_pmin_drops_poor_scale", "rcal",
           {"kappa": 1.0, "pmin": 0.05},
           {"rr": rr10, "bb": bb10, "cnt": cpoor}, fit_expects(f, all_keys))
    f = mle(cnt10, rr10, bb10, rmin=0.7)
    w.case("rcalpval_rmin", "rcal", {"kappa": 1.0, "rmin": 0.7},
           {"rr": rr10, "bb": bb10, "cnt": cnt10}, fit_expects(f, all_keys))
    # No scale in [--rmin, 1): no fit, the outputs untouched (the test
    # starts them at -1).
    w.case("rcalpval_no_scale_below_1", "rcal", {"kappa": 1.0, "rmin": 1.05},
           {"rr": rr10, "bb": bb10, "cnt": cnt10},
           [("ret", 1, 0), ("pv", -1, 0), ("rss", -1, 0), ("df", -1, 0)])
    # --rmin 1: the scale 1 is never the smallest scale of a fit, so there
    # is none in [1, 1) and no fit is made.
    w.case("rcalpval_rmin_1", "rcal", {"kappa": 1.0, "rmin": 1.0},
           {"rr": rr10, "bb": bb10, "cnt": cnt10},
           [("ret", 1, 0), ("pv", -1, 0), ("rss", -1, 0), ("df", -1, 0)])
    # Counts that zigzag: every fit whose smallest scale is below 1 is poor,
    # so the last one tried, from 0.9, stands; a fit from 1 is never tried.
    czig = [412.0, 300.0, 380.0, 260.0, 340.0, 220.0, 330.0, 180.0, 300.0,
            150.0]
    for rmin in rr10[:5]:
        f = mle(czig, rr10, bb10, rmin=rmin)
        assert f["ret"] == 0 and pochisq(f["rss"], int(f["df"])) < 0.05, rmin
    f1 = mle(czig, rr10, bb10, rmin=1.0)
    assert abs(f1["pv"] - f["pv"]) > 0.01
    w.case("rcalpval_poor_below_1_keeps_the_fit_from_0.9", "rcal",
           {"kappa": 1.0, "pmin": 0.05},
           {"rr": rr10, "bb": bb10, "cnt": czig}, fit_expects(f, all_keys))

    # The ball model with the dimension searched from 4 down to 2 (five
    # items), golden-section steps around the best grid point.
    rr6 = [0.5, 0.7, 0.9, 1.1, 1.3, 1.5]
    bb6 = [10000.0] * 6
    # Counts near those of a ball of dimension 3, sid 0.5, cv 1: the best
    # grid point is the last but one.
    mtrue, sid, cv = 3.0, 0.5, 1.0
    a = (mtrue - 1) * 0.5 / cv
    noise = [31.0, -23.0, 17.0, -25.0, 10.0, -12.0]
    cch = [float(round(10000 * ball_bp(sid, a, mtrue, r))) + e
           for r, e in zip(rr6, noise)]
    f = chifit(cch, rr6, bb6, mm=5)
    print("chi", f)
    assert f["df"] == 3 and 0 < f["grid_best"] < 10
    w.case("chi_dimension_search", "chi", {"mm": 5},
           {"rr": rr6, "bb": bb6, "cnt": cch},
           [("ret", 0, 0), ("df", f["df"], 0), ("rss", f["rss"], 1e-7),
            ("beta0", f["beta0"], 1e-5), ("beta1", f["beta1"], 1e-5),
            ("dim", f["dim"], 1e-12), ("pv", f["pv"], 1e-5),
            ("pv0", f["pv0"], 1e-5)])
    f = chifit(cch, rr6, bb6, mm=5, opt=False)
    w.case("chi_fixed_dimension", "chi", {"mm": 5, "chi_noopt": 1},
           {"rr": rr6, "bb": bb6, "cnt": cch},
           [("ret", 0, 0), ("df", f["df"], 0), ("rss", f["rss"], 1e-7),
            ("beta0", f["beta0"], 1e-5), ("beta1", f["beta1"], 1e-5),
            ("dim", 4.0, 1e-12), ("pv", f["pv"], 1e-5),
            ("pv0", f["pv0"], 1e-5)])

    # --chi_dim 3 starts the search at 3 dimensions; --chi_dimmin 4 raises
    # the start of three items (2 dimensions) to 4, where no search is left.
    f = chifit(cch, rr6, bb6, mm=5, dimarg=3.0)
    w.case("chi_dim_start", "chi", {"mm": 5, "chi_dim": 3.0},
           {"rr": rr6, "bb": bb6, "cnt": cch},
           [("ret", 0, 0), ("df", 3, 0), ("rss", f["rss"], 1e-7),
            ("beta0", f["beta0"], 1e-5), ("beta1", f["beta1"], 1e-5),
            ("dim", f["dim"], 1e-12), ("pv", f["pv"], 1e-5)])
    f = chifit(cch, rr6, bb6, mm=3, dimmin=4.0)
    w.case("chi_dimmin_raises_start", "chi", {"mm": 3, "chi_dimmin": 4.0},
           {"rr": rr6, "bb": bb6, "cnt": cch},
           [("ret", 0, 0), ("df", 4, 0), ("rss", f["rss"], 1e-7),
            ("beta0", f["beta0"], 1e-5), ("beta1", f["beta1"], 1e-5),
            ("dim", 4.0, 1e-12), ("pv", f["pv"], 1e-5)])

    # Threshold walk that converges: median about 1.5, threshold 0.
    rr5 = [0.6, 0.8, 1.0, 1.2, 1.4]
    rows = draw_rows(11, rr5, 400, 1.5, 2.0, curv=0.3)
    res = walk(rows, rr5, 0.0, lambda c, r, b, k: mle(c, r, [float(x) for x in b], k))
    print("walk", res["ret"], res["steps"], res["th"])
    assert res["ret"] == 0 and res["th"] == 0.0 and "reject" not in res["steps"]
    w.case("walk_converges", "vcal", {"kappa": 1.0, "threshold": 0.0},
           {"rr": rr5}, fit_expects(res, ["ret", "th", "pv", "se", "pv0", "se0",
                                          "rss", "df", "beta0", "beta1"], 1e-8)
           + [("steps", len(res["steps"]), 0)], rows=rows)

    # A walk toward a threshold far below every replicate: fits there have
    # no usable scale and the steps are rejected.
    rows2 = draw_rows(12, rr5, 400, 12.0, 1.0)
    res = walk(rows2, rr5, 0.0, lambda c, r, b, k: mle(c, r, [float(x) for x in b], k))
    print("walk2", res["ret"], res["steps"], res["th"])
    assert "reject" in res["steps"] and res["th"] != 0.0
    w.case("walk_rejected", "vcal", {"kappa": 1.0, "threshold": 0.0},
           {"rr": rr5}, fit_expects(res, ["ret", "th", "pv", "se", "pv0", "se0",
                                          "rss", "df", "beta0", "beta1"], 1e-8)
           + [("steps", len(res["steps"]), 0)], rows=rows2)

    # A threshold at the median of the scale nearest 1: one fit, there.
    med = rows[2][len(rows[2]) // 2]
    res = walk(rows, rr5, med, lambda c, r, b, k: mle(c, r, [float(x) for x in b], k))
    assert res["ret"] == 0 and res["th"] == med and len(res["steps"]) == 1
    w.case("walk_threshold_at_median", "vcal", {"kappa": 1.0, "threshold": med},
           {"rr": rr5}, fit_expects(res, ["ret", "th", "pv", "se", "df"], 1e-9)
           + [("steps", 1, 0)], rows=rows)

    # Too few degrees of freedom from the start (two scales, --dmin 1).
    rows3 = draw_rows(13, [0.8, 1.2], 100, 1.0, 1.0)
    res = walk(rows3, [0.8, 1.2], 0.0, lambda c, r, b, k: mle(c, r, [float(x) for x in b], k), dfmin=1)
    assert res["ret"] == 1
    w.case("walk_too_few_df", "vcal", {"kappa": 1.0, "dmin": 1},
           {"rr": [0.8, 1.2]},
           fit_expects(res, ["ret", "th", "pv", "se", "df"], 0), rows=rows3)

    # Confidence limits on the converging rows, AU (kappa 1) and BP
    # (kappa -1), by WLS and MLE.
    for fitname, fit in (("mle", lambda c, r, b, k: mle(c, r, [float(x) for x in b], k)),
                         ("wls", lambda c, r, b, k: wls(c, r, [float(x) for x in b], k))):
        for alpha, kap in ((0.05, 1.0), (0.9, 1.0), (0.05, -1.0)):
            res = climit(rows, rr5, alpha, fit, kappa=kap)
            assert res["ret"] == 0
            w.case("ci_%s_alpha_%g_kappa_%g" % (fitname, alpha, kap), "invt",
                   {"kappa": kap, "alpha": alpha, "fitmode": 0 if fitname == "wls" else 1},
                   {"rr": rr5},
                   [("ret", 0, 0), ("ci", res["ci"], 1e-8),
                    ("cse", res["cse"], 1e-6), ("ei", res["ei"], 1e-6)],
                   rows=rows)

    # A limit whose last two p-values are equal: every replicate at the
    # scale nearest 1 has the same value, so the bisection cannot move.
    rows4 = [list(v) for v in rows]
    rows4[2] = [1.0] * len(rows4[2])
    res = climit(rows4, rr5, 0.3, lambda c, r, b, k: mle(c, r, [float(x) for x in b], k))
    print("flat", res)
    assert res["cse"] == 0.0
    w.case("ci_flat_pvalue", "invt", {"kappa": 1.0, "alpha": 0.3},
           {"rr": rr5},
           [("ret", res["ret"], 0), ("ci", res["ci"], 1e-12),
            ("cse", 0.0, 0), ("ei", res["ei"], 1e-6),
            ("warn_noconv", 1, 0), ("warn_degenerate", 0, 0)], rows=rows4)

    # A fit that fails during the search: at the scale nearest 1 the
    # statistic lies around 0, at the other scales far above, so the first
    # point leaves a single usable scale. The limit is the previous point
    # (0 before the first step) with zero errors.
    g = random.Random(14)
    rows5 = [sorted(40.0 + g.gauss(0, 1) for _ in range(50)),
             sorted(g.gauss(0, 1) for _ in range(50)),
             sorted(40.0 + g.gauss(0, 1) for _ in range(50))]
    rr3 = [0.8, 1.0, 1.2]
    res = climit(rows5, rr3, 0.5, lambda c, r, b, k: mle(c, r, [float(x) for x in b], k))
    assert res["ret"] == 1 and res["ci"] == 0.0
    w.case("ci_failed_fit", "invt", {"kappa": 1.0, "alpha": 0.5},
           {"rr": rr3},
           [("ret", 1, 0), ("ci", 0.0, 0), ("cse", 0.0, 0), ("ei", 0.0, 0),
            ("warn_degenerate", 1, 0), ("warn_noconv", 0, 0)], rows=rows5)

    # An unknown fitting mode: no fit, the outputs untouched.
    w.case("calcpval_unknown_mode", "calc", {"fitmode": 3},
           {"rr": rr10, "bb": bb10, "cnt": cnt10},
           [("ret", 2, 0), ("pv", -1, 0), ("se", -1, 0), ("df", -1, 0)])

    # log3 near 0 uses its series.
    for x in (0.0005, -0.0008, 0.5, 0.999):
        w.case("log3_%g" % x, "log3", {"x": x}, {},
               [("value", log1m(x), 1e-15)])

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases.txt")
    with open(path, "w") as fp:
        fp.write("\n".join(w.lines) + "\n")


if __name__ == "__main__":
    main()

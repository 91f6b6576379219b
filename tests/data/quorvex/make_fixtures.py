#!/usr/bin/env python3
"""Makes the small replicate files of the quorvex end-to-end cases, and the
expected p-value files of tiny.rmt (smoothed and plain counts), computed here step by step from the
definitions (item and association statistics, smoothed counts, centred
replicates, pair weights), independently of the program.

Run from this directory: python3 make_fixtures.py
"""
import math
import struct


def ivec(v):
    return struct.pack('<i', len(v)) + b''.join(struct.pack('<i', x) for x in v)


def dvec(v):
    return struct.pack('<i', len(v)) + b''.join(struct.pack('<d', x) for x in v)


def dmat(rows, ncol=None):
    n = ncol if ncol is not None else (len(rows[0]) if rows else 0)
    out = struct.pack('<ii', len(rows), n)
    for r in rows:
        out += b''.join(struct.pack('<d', x) for x in r)
    return out


def rmt(obs, scales, counts, mats, nmat=None, ncols=None):
    b = dvec(obs) + dvec(scales) + ivec(counts)
    b += struct.pack('<i', len(scales) if nmat is None else nmat)
    for k, m in enumerate(mats):
        b += dmat(m, None if ncols is None else ncols[k])
    return b


# Three items, two scales. Scale 1.0 is the one the BP, KH and SH tests use.
OBS = [-10.0, -10.5, -12.0]
SCALES = [0.5, 1.0]
REP05 = [[-9.0, -11.0, -10.0], [-10.0, -10.0, -9.5], [-13.0, -12.0, -11.0]]
REP10 = [[-10.0, -11.0, -9.5, -10.25, -10.5, -10.0],
         [-10.5, -10.0, -11.0, -10.75, -10.0, -10.25],
         [-12.0, -12.5, -11.0, -11.5, -13.0, -10.0]]
COUNTS = [3, 6]


# --- reference computation of the BP, PP, KH and SH columns -------------

def item_stats(x):
    return [max(x[j] for j in range(len(x)) if j != i) - x[i]
            for i in range(len(x))]


def smoothed_count(v, t):
    v = sorted(v)
    n = len(v)
    below = sum(1 for x in v if x <= t)
    i = below - 1
    if i < 0:
        p = (t - v[0]) / (v[1] - v[0]) + 0.5 if v[1] > v[0] else 0.0
    elif i < n - 1:
        p = i + 0.5 + (t - v[i]) / (v[i + 1] - v[i])
    else:
        d = v[n - 1] - v[n - 2]
        p = n - 0.5 + (t - v[n - 1]) / d if d > 0 else float(n)
    return min(max(p, 0.0), float(n))


QUICK = False  # plain counts instead of smoothed ones (--quick_mctest)


def tail(v, t):
    if QUICK:
        return 1.0 - sum(1 for x in v if x <= t) / len(v)
    return 1.0 - smoothed_count(v, t) / len(v)


def se(p, n):
    return math.sqrt(p * (1.0 - p) / n)


def reference_pv():
    m, nb = len(OBS), COUNTS[1]
    # Identity association ranked by the observed item statistics.
    obs_stat = item_stats(OBS)
    order = sorted(range(m), key=lambda i: obs_stat[i])
    assert len(set(obs_stat)) == m
    # BP: statistics of every replicate at scale 1, proportion at or below 0.
    reps = [[REP10[i][b] for i in range(m)] for b in range(nb)]
    rstat = [item_stats(r) for r in reps]
    bp = {i: 1.0 - tail([rstat[b][i] for b in range(nb)], 0.0) for i in range(m)}
    # PP.
    x = max(OBS)
    w = [math.exp(1.0 * (o - x)) for o in OBS]
    y = 0.0
    for v in w:
        y += v
    pp = {i: w[i] / y for i in range(m)}
    # Centred replicates and the pair weights.
    t = []
    for i in range(m):
        s = 0.0
        for v in REP10[i]:
            s += v
        mean = s / nb
        t.append([v - mean for v in REP10[i]])
    wt = [[0.0] * m for _ in range(m)]
    for j in range(m):
        for k in range(j):
            s = 0.0
            for b in range(nb):
                d = t[j][b] - t[k][b]
                s += d * d
            wt[j][k] = wt[k][j] = 1.0 / math.sqrt((s + 1.0) / (nb - 1))
    kh, sh, wkh, wsh = {}, {}, {}, {}
    for a in range(m):
        others = [c for c in range(m) if c != a]
        c = max(others, key=lambda j: (OBS[j], -j))
        kh[a] = tail([t[c][b] - t[a][b] for b in range(nb)], OBS[c] - OBS[a])
        sh[a] = tail([max(t[j][b] - t[a][b] for j in others) for b in range(nb)],
                     max(OBS[j] - OBS[a] for j in others))
        cw = max(others, key=lambda j: (wt[a][j] * (OBS[j] - OBS[a]), -j))
        wkh[a] = tail([t[cw][b] - t[a][b] for b in range(nb)], OBS[cw] - OBS[a])
        wsh[a] = tail([max(wt[a][j] * (t[j][b] - t[a][b]) for j in others)
                       for b in range(nb)],
                      max(wt[a][j] * (OBS[j] - OBS[a]) for j in others))
    rows_pv, rows_se = [], []
    for i in order:
        pv = [bp[i], pp[i], kh[i], sh[i], wkh[i], wsh[i]]
        rows_pv.append(pv)
        rows_se.append([se(bp[i], nb), 0.0] + [se(p, nb) for p in pv[2:]])
    return order, [obs_stat[i] for i in order], rows_pv, rows_se


# --- associations of several items: BP only, in both statistic forms -----

PAIRS = [[0, 1], [1, 2], [0, 1, 2]]


def assoc_stat(x, ass, itemstat=False):
    """(best value outside) - (best value inside), the outside -1e30 when
    the association holds every item; with itemstat (--item_stat) the
    smallest statistic of its items. Both kept at or below 1e30."""
    if itemstat:
        t = item_stats(x)
        return min([1e30] + [t[i] for i in ass])
    inside = max(x[i] for i in ass)
    outside = max([-1e30] + [v for j, v in enumerate(x) if j not in ass])
    return min(1e30, outside - inside)


def reference_assoc_bp(assocs, itemstat):
    """Ranks the associations by the ascending leads of the best outside
    item over their items (element by element, the shorter first), then the
    smoothed BP at scale 1 of each, with its standard error."""
    recs = []
    for a in assocs:
        out = max([-1e30] + [v for j, v in enumerate(OBS) if j not in a])
        recs.append(sorted(out - OBS[i] for i in a))
    order = sorted(range(len(assocs)), key=lambda i: recs[i])
    assert len(set(tuple(r) for r in recs)) == len(recs)
    nb = COUNTS[1]
    reps = [[REP10[i][b] for i in range(len(OBS))] for b in range(nb)]
    pv, se_ = [], []
    for a in order:
        bp = 1.0 - tail([assoc_stat(r, assocs[a], itemstat) for r in reps], 0.0)
        pv.append([bp])
        se_.append([se(bp, nb)])
    return order, [recs[i][0] for i in order], pv, se_


# --- expected likelihood weights of items and associations ---------------

def reference_elw(assocs, order):
    """c-ELW of each association in the given (ranked) order: in every
    replicate of scale 1 the weights exp(L_i - max L) / sum_j exp(L_j -
    max L), summed over the association's items; their mean over the
    replicates and the standard error of that mean, sqrt(var / B) with the
    variance taken over the B replicates."""
    m, nb = len(OBS), COUNTS[1]
    per = []
    for b in range(nb):
        col = [REP10[i][b] for i in range(m)]
        mx = max(col)
        e = [math.exp(x - mx) for x in col]
        s = sum(e)
        w = [x / s for x in e]
        assert abs(sum(w) - 1.0) < 1e-15
        per.append(w)
    pv, se_ = [], []
    for a in order:
        x = [sum(per[b][i] for i in assocs[a]) for b in range(nb)]
        mean = sum(x) / nb
        var = sum((v - mean) ** 2 for v in x) / nb
        pv.append([mean])
        se_.append([math.sqrt(var / nb)])
    return pv, se_


# --- two identical items against a third that never wins ------------------

def twins_mt(n=60):
    """Site log-likelihoods of three items: items 1 and 2 identical, item 3
    below them at every site, so that the association of the two holds the
    best item in every replicate of every scale."""
    rows = [[], [], []]
    for k in range(n):
        a = -1.0 - ((k * 37) % 61) / 30.0
        rows[0].append(a)
        rows[1].append(a)
        rows[2].append(a - 0.3 - ((k * 13) % 17) / 40.0)
    out = '3 %d\n' % n
    for r in rows:
        out += ' '.join('%.4f' % x for x in r) + '\n'
    return out


def text_vec(v, fmt):
    out = '#!VEC:\n%d\n' % len(v)
    for k, x in enumerate(v):
        if k and k % 5 == 0:
            out += '\n'
        out += fmt % x
    return out + '\n'


def text_mat(rows, ncol):
    out = '#!MAT:\n%d %d\n' % (len(rows), ncol)
    if not rows or ncol == 0:
        return out
    for i, r in enumerate(rows):
        out += '\n# row: %d\n' % i
        for k, x in enumerate(r):
            if k and k % 5 == 0:
                out += '\n'
            out += '%14.9g ' % x
        out += '\n'
    return out


def pv_file(order, stat, pv, se, bit=7):
    out = '\n# ID:\n1\n'
    out += '\n# ITEM:\n' + text_vec(order, '%10d ')
    out += '\n# STAT:\n' + text_vec(stat, '%14.9g ')
    out += '\n# BIT:\n%d\n' % bit
    out += '\n# PV:\n' + text_mat(pv, len(pv[0]))
    out += '\n# SE:\n' + text_mat(se, len(se[0]))
    out += '\n# AX:\n' + text_mat([[] for _ in pv], 0)
    return out


def rmt_text(obs, scales, counts, mats):
    out = '\n# OBS:\n' + text_vec(obs, '%14.9g ')
    out += '\n# R:\n' + text_vec(scales, '%14.9g ')
    out += '\n# B:\n' + text_vec(counts, '%10d ')
    out += '\n# RMAT:\n%d\n' % len(scales)
    for k, m in enumerate(mats):
        out += '\n## RMAT[%d]:\n' % k + text_mat(m, counts[k])
    return out


def write(name, data):
    mode = 'wb' if isinstance(data, bytes) else 'w'
    with open(name, mode) as f:
        f.write(data)


def main():
    write('tiny.rmt', rmt(OBS, SCALES, COUNTS, [REP05, REP10]))
    write('tiny.txt', rmt_text(OBS, SCALES, COUNTS, [REP05, REP10]))
    order, stat, pv, se_ = reference_pv()
    write('tiny_expected.pv', pv_file(order, stat, pv, se_))
    global QUICK
    QUICK = True
    write('tiny_quick.pv', pv_file(*reference_pv()))
    QUICK = False
    # A third scale of no replicates (as qvmultiboot writes for a count of 0).
    write('emptyscale.rmt', rmt(OBS, [0.5, 1.0, 1.2], [3, 6, 0],
                                [REP05, REP10, [[], [], []]], ncols=[3, 6, 0]))
    write('allempty.rmt', rmt(OBS, [1.0], [0], [[[], [], []]], ncols=[0]))
    write('onescale.rmt', rmt(OBS, [1.0], [6], [REP10]))
    write('noscale.rmt', rmt(OBS, [], [], []))
    write('oneitem.rmt', rmt([-1.0], [1.0], [3], [[[-1.0, -2.0, -0.5]]]))
    # Broken files.
    good = rmt(OBS, SCALES, COUNTS, [REP05, REP10])
    write('truncated.rmt', good[:-20])
    write('wrongcount.rmt', rmt(OBS, SCALES, COUNTS, [REP05, REP10], nmat=3))
    write('shortrow.rmt', rmt(OBS, SCALES, [3, 7], [REP05, REP10]))
    write('emptycols.rmt', rmt(OBS, [0.5, 1.0], [0, 6], [REP05, REP10]))
    write('negcount.rmt', rmt(OBS, SCALES, [-3, 6], [REP05, REP10]))
    write('norows.rmt', rmt(OBS, SCALES, COUNTS, [REP05[:2], REP10]))
    # Associations of the three items.
    write('pairs.ass', '# EDGE->TREE\n3\n' +
          ''.join('%d %s\n' % (len(a), ' '.join(map(str, a))) for a in PAIRS))
    write('range.ass', '2\n1 0\n2 1 3\n')
    write('dup.ass', '1\n3 0 2 0\n')
    write('empty.ass', '2\n1 0\n0\n')
    write('none.ass', '0\n')
    # BP of the associations of pairs.ass (--no_pp --no_sh --no_au), against
    # the complement and with --item_stat.
    write('pairs_bp.pv', pv_file(*reference_assoc_bp(PAIRS, False), bit=1))
    write('pairs_bp_itemstat.pv',
          pv_file(*reference_assoc_bp(PAIRS, True), bit=1))
    # c-ELW alone (--elw with every other test off), of the items and of
    # the associations of pairs.ass.
    order, stat, _, _ = reference_pv()
    write('tiny_elw.pv', pv_file(order, stat,
                                 *reference_elw([[i] for i in range(3)], order),
                                 bit=16))
    order, stat, _, _ = reference_assoc_bp(PAIRS, False)
    write('pairs_elw.pv', pv_file(order, stat, *reference_elw(PAIRS, order),
                                  bit=16))
    write('twins.mt', twins_mt())
    write('twins.ass', '2\n2 0 1\n1 2\n')
    write('pdm.vt', '3\n1 2 3\n')
    write('pdm2.vt', '2\n1 2\n')


if __name__ == '__main__':
    main()

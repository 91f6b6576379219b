#!/usr/bin/env python3
"""Results read by other programs, on the bundled example and on a small
tree list with branch lengths:

  tables   qvreport --tsv and qvbounds --tsv read back with the csv module
           give exactly the numbers of the .pv and .ci files; -q prints no
           progress line, and its warning summary counts what the run
           without -q warns;
  trees    the Newick of qvtree, labelled and annotated, read back by
           Bio.Phylo: the topology of the tree list's tree and each edge's
           value from the edges' .pv, matched through the qvsplits report;
  figures  the SVG figures read back element by element (svgread): each
           marker of the p-value chart at its value on the axis, whole, in
           its row, every test in a style of its own; the fit panels' points
           at their BP on axes of round ticks and each curve the fit of its
           points; the tree figure's branches from their parents, the tree
           of the list, AU and BP at their own edges, tips at their
           distances on the scale; hostile names and non-finite values
           still valid XML without nan or inf coordinates;
  render   every figure renders in headless Chromium to a screenshot of the
           declared size that is not blank (exit 77, a skip, when there is
           no browser).

    check_travel.py --bin <build>/bin --data <examples/data> tables|trees|figures|render
"""
import argparse
import csv
import io
import math
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render  # noqa: E402
import svgread  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "quorvex"))
from make_fixtures import smoothed_count  # noqa: E402  (the AU fit's count of replicates)

TREES_WITH_LENGTHS = """5
((a:0.1,b:0.2):0.05,(c:0.3,d:0.25):0.15,e:1e-2);
((a:0.1,c:0.2):0.05,(b:0.3,d:0.25):0.15,e:0.5);
((a:0.1,b:0.2):0.05,(c:0.3,e:0.25):0.15,d:0.5);
((a:0.1,b:0.2):0.05,(c:0.3,d:0.25):0.15,e:0.5);
(((a:1,b:2):3,c:4):5,d:6,e:7);
"""


def run(cmd, cwd, status=0):
    p = subprocess.run(cmd, cwd=cwd, shell=True, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if p.returncode != status:
        sys.exit("FAIL: %s (status %d)\n%s" % (cmd, p.returncode, p.stdout[-3000:]))
    return p.stdout


def numbers(text):
    """The values of the text blocks of a result file, block by block."""
    blocks, cur, size = [], None, False
    for line in text.splitlines():
        if line.startswith("#!VEC") or line.startswith("#!MAT"):
            cur, size = [], True
            blocks.append(cur)
        elif line.startswith("#") or not line.strip():
            continue
        elif size:
            size = False  # the count line after the header
        elif cur is not None:
            cur.extend(float(x) for x in line.split())
    return blocks


def read_pv(path):
    text = open(path).read()
    rest = text.split("# ITEM:", 1)[1]
    bit = int(re.search(r"# BIT:\n(\d+)", text).group(1))
    items, obs, pv, se, ax = numbers(rest)
    cm = len(items)
    return dict(items=[int(x) for x in items], obs=obs, bit=bit, cm=cm,
                pv=[pv[r * (len(pv) // cm):(r + 1) * (len(pv) // cm)] for r in range(cm)],
                se=[se[r * (len(se) // cm):(r + 1) * (len(se) // cm)] for r in range(cm)],
                ax=[ax[r * (len(ax) // cm):(r + 1) * (len(ax) // cm)] for r in range(cm)] if ax else None)


def pv_names(bit):
    names = []
    for b, group in ((1, ["bp"]), (2, ["pp"]), (4, ["kh", "sh", "wkh", "wsh"]), (8, ["au", "np"]),
                     (16, ["elw"]), (32, ["si"])):
        if bit & b:
            names += group
    return names


def road(bin_dir, data, work):
    """The example road up to the edges' p-values and count table."""
    env = "PATH=%s:$PATH " % bin_dir
    run(env + "qvconvert --puzzle %s/iq105.sitelh iq105" % data, work)
    run(env + "qvmultiboot -s 1 iq105", work)
    with open(os.path.join(work, "trees105.tpl"), "w") as f:
        f.write("105\n" + open(os.path.join(data, "trees105.tre")).read())
    run(env + "quorvex -c iq105", work)
    run(env + "qvsplits trees105 edges", work)
    run(env + "quorvex -c -a edges iq105 edges", work)
    return env


def small_road(env, data, work):
    """The small list with branch lengths and its edges' p-values sm.pv: its
    association file names trees 0 to 4, which the 15-tree example's
    replicates hold (the other items only take part in the statistics)."""
    with open(os.path.join(work, "small.tpl"), "w") as f:
        f.write(TREES_WITH_LENGTHS)
    run(env + "qvconvert --puzzle %s/iq15.sitelh iq15" % data, work)
    run(env + "qvmultiboot -s 2 iq15", work)
    run(env + "qvsplits small sm", work)
    run(env + "quorvex -a sm iq15 sm", work)


def check_tables(bin_dir, data, work):
    env = road(bin_dir, data, work)
    out = run(env + "qvreport --tsv -v iq105 edges", work)
    assert not out.startswith("#") and "\n#" not in out, "progress in the table"
    rows = list(csv.DictReader(io.StringIO(out), delimiter="\t"))
    for name in ("iq105", "edges"):
        f = read_pv(os.path.join(work, name + ".pv"))
        mine = [r for r in rows if r["file"] == name + ".pv"]
        assert len(mine) == f["cm"], (name, len(mine))
        names = pv_names(f["bit"])
        for r, row in enumerate(mine):
            assert int(row["rank"]) == r + 1 and int(row["item"]) == f["items"][r] + 1
            assert float(row["obs"]) == f["obs"][r], (name, r, "obs")
            for j, n in enumerate(names):
                assert float(row[n]) == f["pv"][r][j], (name, r, n)
                assert float(row[n + "_se"]) == f["se"][r][j], (name, r, n + "_se")
            for j, n in enumerate(["pf", "rss", "df", "x", "c", "th"]):
                assert float(row[n]) == f["ax"][r][j], (name, r, n)
    # The weights and selective-inference p-values of --elw and --si, read
    # back by name; the items' weights sum to 1.
    run(env + "quorvex --elw --si iq105 iq105s", work)
    run(env + "quorvex --elw --si -a edges iq105 edges_s", work)
    out = run(env + "qvreport --tsv iq105s edges_s", work)
    rows = list(csv.DictReader(io.StringIO(out), delimiter="\t"))
    for name in ("iq105s", "edges_s"):
        f = read_pv(os.path.join(work, name + ".pv"))
        assert f["bit"] == 63, f["bit"]
        mine = [r for r in rows if r["file"] == name + ".pv"]
        names = pv_names(f["bit"])
        assert len(mine) == f["cm"]
        for r, row in enumerate(mine):
            for n in ("elw", "si"):
                j = names.index(n)
                assert float(row[n]) == f["pv"][r][j], (name, r, n)
                assert float(row[n + "_se"]) == f["se"][r][j], (name, r, n + "_se")
                assert 0 <= float(row[n]) <= 1, (name, r, n)
    items = [r for r in rows if r["file"] == "iq105s.pv"]
    assert abs(sum(float(r["elw"]) for r in items) - 1) < 1e-7  # 9 digits a value
    # Options act on the table: sorting, hidden groups, the window, labels.
    out = run(env + "qvreport --tsv --no_sh --no_pp -s 3 -i 2 -t 3 -l 0 edges", work)
    rows = list(csv.DictReader(io.StringIO(out), delimiter="\t"))
    assert list(rows[0].keys()) == ["file", "rank", "item", "obs", "au", "au_se", "np",
                                    "np_se", "bp", "bp_se"], rows[0].keys()
    assert [r["rank"] for r in rows] == ["2", "3", "4"]
    bps = [float(r["bp"]) for r in rows]
    assert bps == sorted(bps, reverse=True)
    f = read_pv(os.path.join(work, "edges.pv"))
    assert {int(r["item"]) for r in rows} <= set(f["items"])
    # Non-finite values are spelled for R and pandas.
    with open(os.path.join(work, "inf.pv"), "w") as g:
        g.write("1\n2\n0 1\n2\nnan inf\n3\n2 2\n-inf 0.5\n1 2\n2 2\n0 0\n0 0\n2 0\n")
    out = run(env + "qvreport --tsv inf.pv", work)
    assert out.splitlines()[1:] == ["inf.pv\t1\t1\tNaN\t-Inf\t0\t0.5\t0",
                                    "inf.pv\t2\t2\tInf\t1\t0\t2\t0"], out
    # The confidence intervals.
    out = run(env + "qvbounds --tsv -v edges", work)
    rows = list(csv.DictReader(io.StringIO(out), delimiter="\t"))
    blocks = numbers(open(os.path.join(work, "edges.ci")).read())
    items, obs, alpha = blocks[:3]
    na = len(alpha)
    for r, row in enumerate(rows):
        assert float(row["obs"]) == obs[r]
        for bi, block in enumerate(("au", "np")):
            for s, a in enumerate(alpha):
                name = "%s_%s" % (block, row_alpha(rows[0], block, s))
                for k, suffix in enumerate(("", "_se", "_ei")):
                    assert float(row[name + suffix]) == blocks[3 + 3 * bi + k][r * na + s]
    # The "a" of a CHI fit, computed from c and dim, needs 16 or 17 digits
    # to read back as the same double.
    run(env + "qvconvert --puzzle %s/iq15.sitelh iq15" % data, work)
    run(env + "qvmultiboot -s 2 -b 0.2 iq15", work)
    run(env + "quorvex -q --chi -t 4 iq15 chi", work)
    out = run(env + "qvreport --tsv -v chi", work)
    f = read_pv(os.path.join(work, "chi.pv"))
    long_a = 0
    for r, row in enumerate(csv.DictReader(io.StringIO(out), delimiter="\t")):
        c, dim = f["ax"][r][4], f["ax"][r][6]
        a = 0.0 if dim == 0 or c == 0 else (dim - 1) * 0.5 / c
        assert float(row["a"]) == a, (r, row["a"], repr(a))
        long_a += float("%.15g" % a) != a
    assert long_a > 0, "no a that needs more than 15 digits"
    # File names with a tab, a line end or a double quote stay one field.
    weird = 'we\tird\n"x".pv'
    for ext in ("pv", "ci"):
        with open(os.path.join(work, weird[:-2] + ext), "w") as g:
            g.write(open(os.path.join(work, "edges." + ext)).read())
    for prog, plain, odd in (("qvreport", "edges.pv", weird), ("qvbounds", "edges.ci", weird[:-2] + "ci")):
        p = subprocess.run([os.path.join(bin_dir, prog), "--tsv", plain, odd], cwd=work,
                           stdout=subprocess.PIPE, text=True)
        assert p.returncode == 0, p.stdout
        rows = list(csv.reader(io.StringIO(p.stdout, newline=""), delimiter="\t"))
        assert all(len(row) == len(rows[0]) for row in rows), prog
        files = [row[0] for row in rows[1:]]
        assert files == [plain] * 25 + [odd] * 25, (prog, set(files))
        # R and pandas, where installed, read the same table.
        with open(os.path.join(work, "odd.tsv"), "w") as g:
            g.write(p.stdout)
        readers = []
        if shutil.which("Rscript"):
            readers.append(["Rscript", "-e", 'd <- read.delim("odd.tsv"); '
                            'cat(nrow(d), ncol(d), sum(d$file == d$file[26]), "\\n")'])
        if subprocess.run(["/usr/bin/python3", "-c", "import pandas"], capture_output=True).returncode == 0:
            readers.append(["/usr/bin/python3", "-c", 'import pandas as pd; d = pd.read_csv("odd.tsv", sep="\\t"); '
                            'print(d.shape[0], d.shape[1], (d.file == d.file[25]).sum())'])
        for cmd in readers:
            got = subprocess.run(cmd, cwd=work, stdout=subprocess.PIPE, text=True).stdout.split()
            assert got == [str(len(rows) - 1), str(len(rows[0])), "25"], (cmd[0], got)
    # Quiet runs: no progress, the same warnings counted once.
    loud = run(env + "quorvex -a edges iq105 edges2", work)
    quiet = run(env + "quorvex -q -a edges iq105 edges3", work)
    assert not re.search(r"^# ", quiet, re.M) and "." * 3 not in quiet, quiet
    kinds = {}
    for m in re.finditer(r"#! Warning: ([a-z ]+?)(?: \[|: )", loud):
        kinds[m.group(1)] = kinds.get(m.group(1), 0) + 1
    assert kinds, "the example run gives no warnings"
    for kind, n in kinds.items():
        m = re.search(r"#! Warning: %s: (\d+) times?" % kind, quiet)
        assert m and int(m.group(1)) == n, (kind, n, quiet)
    assert open(os.path.join(work, "edges2.pv")).read() == open(os.path.join(work, "edges3.pv")).read()
    for prog in ("qvsplits -q trees105 e4", "qvmultiboot -q -s 1 iq105 r4", "qvreport -q edges"):
        out = run(env + prog, work)
        assert not re.search(r"^# (reading|writing|qv)", out, re.M), (prog, out)
    print("tables: ok")


def row_alpha(row, block, s):
    names = [k for k in row if re.fullmatch(block + r"_[0-9.e-]+", k)]
    return names[s][len(block) + 1:]


def edge_sets_and_values(tree, values):
    """{frozenset of leaves below an inner edge: value} of a Bio.Phylo tree."""
    out = {}
    for clade in tree.find_clades():
        if clade is tree.root or clade.is_terminal():
            continue
        leaves = frozenset(t.name for t in clade.get_terminals())
        out[leaves] = values(clade)
    return out


def unrooted(leafset, all_leaves):
    other = frozenset(all_leaves) - leafset
    return min(leafset, other, key=lambda s: (len(s), sorted(s)))


def edge_patterns(report):
    """Leaf names by number and the leaf set of each base edge (1-based)."""
    leaves = dict(re.findall(r"^\s*(\d+) (\S+)$", report.split("# leaves:")[1].split("# base edges")[0], re.M))
    pats = re.findall(r"^\s*(\d+) ([+\-0-9]+)  ; ", report.split("# base edges:")[1].split("# common edges")[0], re.M)
    edges = {}
    for num, pat in pats:
        edges[int(num)] = frozenset(leaves[str(k + 1)] for k, c in enumerate(pat) if c == "+")
    return leaves, edges


def check_trees(bin_dir, data, work):
    try:
        from Bio import Phylo
    except ImportError:
        print("trees: Bio.Phylo not installed (scripts/deps.sh installs python3-biopython)")
        return 77
    env = road(bin_dir, data, work)
    small_road(env, data, work)
    run(env + "quorvex --elw --si -a edges iq105 edges_s", work)
    cases = [("trees105", "edges", "iq105", None), ("small", "sm", None, 4),
             ("small", "sm", None, None), ("trees105", "edges_s", "iq105", None)]
    for tpl, edges, trees, pick in cases:
        report = run(env + "qvsplits %s x_%s" % (tpl, tpl), work)
        leaves, pats = edge_patterns(report)
        pv = read_pv(os.path.join(work, edges + ".pv"))
        names = pv_names(pv["bit"])
        value_of = {}
        for r, item in enumerate(pv["items"]):
            value_of[unrooted(pats[item + 1], leaves.values())] = (pv["pv"][r], pv["se"][r], pv["ax"][r])
        args = "%s %s %s" % (tpl, edges, trees or "")
        if pick:
            args += " -i %d" % pick
        # The tree written is the one of the list, with its lengths.
        lines = open(os.path.join(work, tpl + ".tpl")).read().split("\n")[1:]
        if pick:
            n = pick
        elif trees:
            n = read_pv(os.path.join(work, trees + ".pv"))["items"][0] + 1
        else:
            n = 1
        ref = Phylo.read(io.StringIO(lines[n - 1]), "newick")
        plain = run(env + "qvtree " + args, work)
        ann = run(env + "qvtree --annotate -o t.tre " + args, work)
        tree_plain = Phylo.read(io.StringIO(plain), "newick")
        tree_ann = Phylo.read(os.path.join(work, "t.tre"), "newick")
        allleaves = [t.name for t in ref.get_terminals()]
        assert [t.name for t in tree_plain.get_terminals()] == allleaves
        ref_edges = set(unrooted(s, allleaves) for s in edge_sets_and_values(ref, lambda c: 0))
        for tr in (tree_plain, tree_ann):
            got = edge_sets_and_values(tr, lambda c: c)
            assert set(unrooted(s, allleaves) for s in got) == ref_edges
            for a, b in zip(ref.find_clades(), tr.find_clades()):
                assert a.branch_length == b.branch_length, (a, b)
        for s, clade in edge_sets_and_values(tree_plain, lambda c: c).items():
            key = unrooted(s, allleaves)
            if key in value_of:
                assert clade.confidence == value_of[key][0][names.index("au")], (key, clade.confidence)
            else:
                assert clade.confidence is None
        for s, clade in edge_sets_and_values(tree_ann, lambda c: c).items():
            key = unrooted(s, allleaves)
            if key not in value_of:
                continue
            attrs = dict(kv.split("=") for kv in clade.comment.strip("[&]").split(","))
            p, e, ax = value_of[key]
            for j, name in enumerate(names):
                assert float(attrs[name]) == p[j] and float(attrs[name + "_se"]) == e[j]
            assert float(attrs["pf"]) == ax[0] and float(attrs["x"]) == ax[3]
        bp = run(env + "qvtree --label bp " + args, work)
        assert bp != plain
        if "si" in names:
            tree_si = Phylo.read(io.StringIO(run(env + "qvtree --label si " + args, work)), "newick")
            for s, clade in edge_sets_and_values(tree_si, lambda c: c).items():
                key = unrooted(s, allleaves)
                if key in value_of:
                    assert clade.confidence == value_of[key][0][names.index("si")], key
    # Edges of another tree list are refused.
    out = run(env + "qvtree small edges", work, status=1)
    assert "#! Terminated: edges.pv holds 25 edges, the tree list" in out, out
    print("trees: ok")


def svg_size(path):
    root = ET.parse(path).getroot()
    assert root.tag == "{http://www.w3.org/2000/svg}svg" and root.get("version") == "1.1"
    return int(root.get("width")), int(root.get("height"))


def read_rep(path):
    """Items, scales, replicate numbers and the statistics matrices (rows of
    lists) of a binary .rep file."""
    data = open(path, "rb").read()
    pos = 0

    def ints(n):
        nonlocal pos
        v = struct.unpack_from("<%di" % n, data, pos)
        pos += 4 * n
        return list(v)

    def doubles(n):
        nonlocal pos
        v = struct.unpack_from("<%dd" % n, data, pos)
        pos += 8 * n
        return list(v)

    items = ints(ints(1)[0])
    doubles(ints(1)[0])
    rr = doubles(ints(1)[0])
    bb = ints(ints(1)[0])
    kk = ints(1)[0]
    mats = []
    for k in range(kk):
        m, n = ints(2)
        flat = doubles(m * n)
        mats.append([flat[i * n:(i + 1) * n] for i in range(m)])
    return items, rr, bb, mats


def clade_names(report):
    """The name of every base edge (0-based): its smaller side, or with
    equal halves the half without the first leaf, leaves sorted."""
    leaves, pats = edge_patterns(report)
    order = [leaves[str(k + 1)] for k in range(len(leaves))]
    names = []
    for e in range(1, len(pats) + 1):
        side = pats[e]
        other = frozenset(order) - side
        if len(other) < len(side) or (len(other) == len(side) and order[0] in side):
            side = other
        names.append("{" + ",".join(sorted(side)) + "}")
    return names


def check_chart(path, pv, names, lo, hi):
    """The p-value chart of rows lo..hi (rank order): every p-value column
    drawn for every row, each marker at its value on the axis, whole within
    the frame, in the band of its row; the rows named and in order; each
    test in one style of its own; equal values apart."""
    c = svgread.pvalue_chart(path)
    x0, x1 = c["axis"]["0"], c["axis"]["1"]
    assert x1 > x0, "the axis runs from 0 on the left to 1 on the right"
    for t, x in c["axis"].items():
        assert abs(x - (x0 + (x1 - x0) * float(t))) < 0.06, (t, x)
    fl, fr, ft, fb = c["frame"]
    tests = pv_names(pv["bit"])
    rows = list(range(lo, hi + 1))
    want = [names[pv["items"][r]] for r in rows]
    assert [n for n, y in c["names"]] == want, ([n for n, y in c["names"]][:5], want[:5])
    ys = [y for n, y in c["names"]]
    assert ys == sorted(ys)
    seen, styles = {}, {}
    for name, test, value, x, y, style, half in c["markers"]:
        k = min(range(len(ys)), key=lambda i: abs(ys[i] - 4 - y))
        assert want[k] == name, (name, want[k])
        truth = pv["pv"][rows[k]][tests.index(test)]
        assert value == truth or (math.isnan(value) and math.isnan(truth)), (name, test, value)
        p = min(max(value, 0), 1)
        assert abs(x - (x0 + (x1 - x0) * p)) < 0.06, (name, test, value, x)
        assert fl <= x - half and x + half <= fr and ft <= y - half and y + half <= fb, \
            ("marker not whole within the frame", name, test, value)
        seen.setdefault(k, {})[test] = (x, y)
        styles.setdefault(test, set()).add(style)
    for k in range(len(rows)):
        finite = [t for j, t in enumerate(tests) if not math.isnan(pv["pv"][rows[k]][j])]
        assert sorted(seen.get(k, {})) == sorted(finite), (want[k], seen.get(k))
        assert len(set(seen[k].values())) == len(seen[k]), ("markers on one another", want[k])
    assert all(len(v) == 1 for v in styles.values()), styles
    assert len({next(iter(v)) for v in styles.values()}) == len(styles), "two tests look alike"
    return c


def check_fit(path, pv, names, counts, panels_expected):
    """The fit panels: named rows in rank order, round ticks on both axes,
    each point at its BP (the counts given, per row and scale) on the axes,
    and the curve, where one is drawn, the fit z = x/s + c s of the row."""
    panels = svgread.fit_panels(path)
    assert len(panels) == panels_expected, len(panels)
    nd = statistics.NormalDist()
    curves = 0
    for k, panel in enumerate(panels):
        r = k
        assert panel["title"] == "#%d  %s" % (k + 1, names[pv["items"][r]]), panel["title"]
        svgread.round_steps(panel["yticks"])
        svgread.round_steps(panel["xticks"])
        X, Y = panel["X"], panel["Y"]
        rr, bb, cnt, at_th = counts(r)
        want = [(rk, c / b) for rk, b, c in zip(rr, bb, cnt) if 0 < c / b < 1]
        assert [(p[0], p[1]) for p in panel["points"]] == want, (k, panel["points"][:2], want[:2])
        for rk, bp, z, x, y in panel["points"]:
            assert abs(z - nd.inv_cdf(1 - bp)) < 1e-6, (k, bp, z)
            assert abs(x - X(math.sqrt(1 / rk))) < 0.11 and abs(y - Y(z)) < 0.11, (k, rk, x, y)
        ax = pv["ax"][r]
        drawn = at_th and ax[0] >= 0.01
        assert (panel["curve"] is not None) == drawn, (k, ax)
        if panel["curve"]:
            curves += 1
            sx = linear_inverse(panel["xticks"], X)
            for px, py in panel["curve"]:
                s = sx(px)
                assert abs(py - Y(ax[3] / s + ax[4] * s)) < 0.3, (k, px, py)
    return curves


def linear_inverse(ticks, f):
    a, b = ticks[0], ticks[-1]
    fa, fb = f(a), f(b)
    return lambda p: a + (b - a) * (p - fa) / (fb - fa)


def check_tree_fig(path, newick_line, pv, report, phylogram):
    """The tree figure: every branch starts at its parent (read from the
    lines), the tree drawn is the tree of the list, AU and BP stand at
    their own edges, and with branch lengths each tip lies at its distance
    from the root on the scale of the bar."""
    fig = svgread.tree_figure(path)
    t = fig["tree"]
    ref = svgread.newick(newick_line.strip().rstrip(";"))
    leaves, pats = edge_patterns(report)
    allleaves = list(leaves.values())
    def clades(n):
        name, length, kids = n
        if not kids:
            return frozenset([name]), [frozenset([name])]
        sets, out = [], []
        for kid in kids:
            s, o = clades(kid)
            sets.append(s)
            out += o
        me = frozenset().union(*sets)
        return me, out + [me]
    drawn = sorted(sorted(n["leaves"]) for n in svgread.inner_nodes(t))
    assert drawn == sorted(sorted(s) for s in clades(ref)[1] if len(s) > 1), drawn
    value_of = {}
    names = pv_names(pv["bit"])
    for r, item in enumerate(pv["items"]):
        value_of[unrooted(pats[item + 1], allleaves)] = pv["pv"][r]
    assert pv["items"] != sorted(pv["items"]), "the ranks should differ from the edge numbers"
    labelled = 0
    for n in svgread.inner_nodes(t):
        if n is t:
            continue
        au = [x for x in fig["texts"] if abs(x[0] - (n["x"] - 3)) < 0.01 and abs(x[1] - (n["y"] - 4)) < 0.01]
        bp = [x for x in fig["texts"] if abs(x[0] - (n["x"] - 3)) < 0.01 and abs(x[1] - (n["y"] + 13)) < 0.01]
        key = unrooted(n["leaves"], allleaves)
        if key in value_of:
            v = value_of[key]
            assert [x[2] for x in au] == ["%.2f" % v[names.index("au")]], (sorted(key), au)
            assert [x[2] for x in bp] == ["%.2f" % v[names.index("bp")]], (sorted(key), bp)
            labelled += 1
        else:
            assert not au and not bp, (sorted(key), au, bp)
    assert labelled > 0
    title = [x[2] for x in fig["texts"] if x[2].startswith("tree ")][0]
    assert title.endswith("(branch lengths)" if phylogram else "(cladogram)"), title
    tips = {}
    def walk(n, d):
        name, length, kids = n
        d += length or 0
        if not kids:
            tips[name] = d
        for kid in kids:
            walk(kid, d)
    walk(ref, -(ref[1] or 0))
    xs = {}
    def tipx(n):
        if n["leaf"] is not None:
            xs[n["leaf"]] = n["x"]
        for k in n["kids"]:
            tipx(k)
    tipx(t)
    if phylogram:
        (bx1, bx2, by), = fig["bar"]
        value = float([x[2] for x in fig["texts"] if abs(x[1] - (by + 4)) < 0.01][0])
        scale = (bx2 - bx1) / value
        for name, d in tips.items():
            assert abs(xs[name] - t["x"] - scale * d) < 0.11, (name, xs[name], d, scale)
    else:
        assert not fig["bar"] and len(set(xs.values())) == 1, xs


def check_figures(bin_dir, data, work):
    env = road(bin_dir, data, work)
    run(env + "quorvex -q -c -r -a edges iq105 edges", work)
    report = run(env + "qvsplits trees105 x_trees105", work)
    clades = clade_names(report)
    with open(os.path.join(work, "clades.txt"), "w") as f:
        f.write("".join(c + "\n" for c in clades))
    edges = read_pv(os.path.join(work, "edges.pv"))
    trees = read_pv(os.path.join(work, "iq105.pv"))
    items, rr, bb, mats = read_rep(os.path.join(work, "edges.rep"))
    assert items == edges["items"]
    tree_names = ["tree %d" % (i + 1) for i in range(trees["cm"])]
    with open(os.path.join(work, "trees.txt"), "w") as f:
        f.write("".join(n + "\n" for n in tree_names))

    # The p-value charts: every row by default, the window of -i and -t.
    run(env + "qvreport --no_print --names clades.txt --svg pv --fit_svg fit --rep edges edges", work)
    check_chart(os.path.join(work, "pv.svg"), edges, clades, 0, edges["cm"] - 1)
    run(env + "qvreport --no_print --names trees.txt -i 3 -t 9 --svg pv2.svg iq105", work)
    check_chart(os.path.join(work, "pv2.svg"), trees, tree_names, 2, 10)
    run(env + "qvreport --no_print --svg pv3.svg iq105", work)
    check_chart(os.path.join(work, "pv3.svg"), trees,
                ["item %d" % (i + 1) for i in range(trees["cm"])], 0, trees["cm"] - 1)

    # The fit panels: from the replicate statistics every curve is the fit
    # of its points, counted at the row's own threshold.
    def from_rep(r):
        th = edges["ax"][r][5]
        return rr, bb, [smoothed_count(sorted(m[r]), th) for m in mats], True
    assert any(edges["ax"][r][5] != 0 for r in range(6)), "no row of the first six moved th"
    assert check_fit(os.path.join(work, "fit.svg"), edges, clades, from_rep, 6) == 6
    # From the count table only the rows fitted at its threshold get one.
    cnt = numbers(open(os.path.join(work, "edges.cnt")).read())
    kk = len(rr)
    def from_cnt(r):
        row = lambda b: b[r * kk:(r + 1) * kk]
        return row(cnt[2]), row(cnt[3]), row(cnt[4]), edges["ax"][r][5] == 0
    run(env + "qvreport --no_print --names clades.txt -t 9 --fit_svg fitc --cnt edges edges", work)
    n = check_fit(os.path.join(work, "fitc.svg"), edges, clades, from_cnt, 9)
    assert 0 < n < 9, n
    out = run(env + "qvreport --fit_svg f edges", work, status=1)
    assert "needs the count table of --cnt or the replicate statistics of --rep" in out
    out = run(env + "qvreport --fit_svg f --cnt iq105 edges", work, status=1)
    assert "#! Terminated: iq105.cnt has 105 rows" in out, out
    out = run(env + "qvreport --fit_svg f --cnt edges --rep edges edges", work, status=1)
    assert "give one" in out, out

    # The tree figures: the best tree of the example (a cladogram), whose
    # edges the p-values rank in another order than their numbers, and a
    # list with branch lengths (a phylogram).
    run(env + "qvtree trees105 edges iq105 -o best --svg tree", work)
    best = trees["items"][0]
    lines = open(os.path.join(data, "trees105.tre")).read().splitlines()
    check_tree_fig(os.path.join(work, "tree.svg"), lines[best], edges, report, False)
    small_road(env, data, work)
    small = run(env + "qvsplits small x_small", work)
    sm = read_pv(os.path.join(work, "sm.pv"))
    for i in (1, 5):
        run(env + "qvtree -i %d -o t%d --svg t%d small sm" % (i, i, i), work)
        check_tree_fig(os.path.join(work, "t%d.svg" % i), TREES_WITH_LENGTHS.splitlines()[i],
                       sm, small, True)

    # Hostile names and values: every figure stays valid XML, the names
    # show with what cannot be shown replaced, no coordinate is nan or inf.
    with open(os.path.join(work, "hostile.txt"), "wb") as f:
        f.write(b"a&b<c>\"d'\nctl\x01x\nbad \xff byte\n" + ("long " + "x" * 60).encode() + b"\n")
    weird = b"we\tird\x01\xff&<.pv"
    with open(os.path.join(work.encode(), weird), "wb") as f:
        f.write(b"1\n4\n2 0 3 1\n4\n-1 1 2 3\n9\n4 3\nnan 0.5 inf\n1 1 0\n-inf 0 1\n0.2 0.3 0.4\n"
                b"4 3\n0 0 0 0 0 0 0 0 0 0 0 0\n4 7\n0.5 1 2 inf nan 0 0 0.5 1 2 1 -1 0 0 "
                b"0.5 1 2 1 1 1 0 0.5 1 2 -1 2 0 0\n")
    with open(os.path.join(work, "odd.cnt"), "w") as f:
        f.write("4\n2 0 3 1\n4\n-1 1 2 3\n4 3\n" + "0.5 inf 1\n" * 4 + "4 3\n" + "100 100 100\n" * 4
                + "4 3\n" + "50 60 70\n" * 4)
    p = subprocess.run([os.path.join(bin_dir, "qvreport"), "--no_print", "--names", "hostile.txt",
                        "--svg", "h1", "--fit_svg", "h2", "--cnt", "odd", weird], cwd=work,
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert p.returncode == 0, p.stdout
    for fig in ("h1.svg", "h2.svg"):
        root = svgread.load(os.path.join(work, fig))
        shown = [t for x, y, t, a, f, ti in svgread.texts(root)]
        assert "p-values of we\tird\ufffd\ufffd&<.pv" in shown or fig == "h2.svg", shown[:3]
    names = [n for n, y in svgread.pvalue_chart(os.path.join(work, "h1.svg"))["names"]]
    assert names == ["bad \ufffd byte", "a&b<c>\"d'", "long " + "x" * 60, "ctl\ufffdx"], names
    print("figures: ok")


def check_render(bin_dir, data, work):
    """Each figure renders in headless Chromium to a screenshot of its
    declared size that is not blank."""
    browser = render.find_browser()
    if not browser:
        print("render: no browser to render the figures (skipped)")
        return 77
    env = road(bin_dir, data, work)
    run(env + "qvreport --no_print --svg pv --fit_svg fit --cnt edges edges", work)
    run(env + "qvreport --no_print -t 9 --svg pv2.svg iq105", work)
    run(env + "qvtree trees105 edges iq105 -o best --svg tree", work)
    figs = ["pv.svg", "fit.svg", "pv2.svg", "tree.svg"]
    sizes = {f: svg_size(os.path.join(work, f)) for f in figs}
    assert sizes["pv2.svg"][1] < sizes["pv.svg"][1]
    for f in figs:
        w, h = sizes[f]
        png = os.path.join(work, f + ".png")
        render.screenshot(browser, os.path.join(work, f), png, w, h)
        pw, ph, rows, bpp = render.read_png(png)
        assert (pw, ph) == (w, h), (f, pw, ph, w, h)
        share = render.ink(rows, bpp)
        assert 0.005 < share < 0.5, (f, share)
    print("render: ok")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("what", choices=["tables", "trees", "figures", "render"])
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="qvtravel-")
    check = {"tables": check_tables, "trees": check_trees, "figures": check_figures,
             "render": check_render}[a.what]
    sys.exit(check(os.path.abspath(a.bin), os.path.abspath(a.data), work) or 0)


if __name__ == "__main__":
    main()

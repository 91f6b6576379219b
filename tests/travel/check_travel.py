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
  figures  every SVG parses as XML and, where a browser is installed,
           renders in headless Chromium to a screenshot of the declared size
           that is not blank (exit 77, a skip, when there is no browser).

    check_travel.py --bin <build>/bin --data <examples/data> tables|trees|figures
"""
import argparse
import csv
import io
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import render  # noqa: E402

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
    with open(os.path.join(work, "small.tpl"), "w") as f:
        f.write(TREES_WITH_LENGTHS)
    run(env + "qvconvert --puzzle %s/iq15.sitelh iq15" % data, work)
    # The small list: its association file names trees 0 to 4, which the
    # 15-tree example's replicates hold (the other items only take part in
    # the statistics).
    run(env + "qvmultiboot -s 2 iq15", work)
    run(env + "qvsplits small sm", work)
    run(env + "quorvex -a sm iq15 sm", work)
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


def check_figures(bin_dir, data, work):
    env = road(bin_dir, data, work)
    run(env + "qvreport --no_print --svg pv --fit_svg fit --cnt edges edges", work)
    run(env + "qvreport --no_print -s 3 -t 9 --svg pv2.svg iq105", work)
    run(env + "qvtree trees105 edges iq105 -o best --svg tree", work)
    with open(os.path.join(work, "small.tpl"), "w") as f:
        f.write(TREES_WITH_LENGTHS)
    out = run(env + "qvreport --fit_svg f edges", work, status=1)
    assert "needs the count table" in out
    out = run(env + "qvreport --fit_svg f --cnt iq105 edges", work, status=1)
    assert "#! Terminated: iq105.cnt has 105 rows" in out, out
    figs = ["pv.svg", "fit.svg", "pv2.svg", "tree.svg"]
    sizes = {f: svg_size(os.path.join(work, f)) for f in figs}
    assert sizes["pv2.svg"][1] < sizes["pv.svg"][1]
    browser = render.find_browser()
    if not browser:
        print("figures: XML ok; no browser to render them (skipped)")
        return 77
    for f in figs:
        w, h = sizes[f]
        png = os.path.join(work, f + ".png")
        render.screenshot(browser, os.path.join(work, f), png, w, h)
        pw, ph, rows, bpp = render.read_png(png)
        assert (pw, ph) == (w, h), (f, pw, ph, w, h)
        share = render.ink(rows, bpp)
        assert 0.005 < share < 0.5, (f, share)
    print("figures: ok")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("what", choices=["tables", "trees", "figures"])
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="qvtravel-")
    check = {"tables": check_tables, "trees": check_trees, "figures": check_figures}[a.what]
    sys.exit(check(os.path.abspath(a.bin), os.path.abspath(a.data), work) or 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs the Snakemake workflow of workflows/ on three small data sets made
from the bundled example, with --cores 2, and checks its results:

- the gathered tables hold, for every data set, the values of its own .pv
  files (read apart from the tables by tests/data/qvrun/check_tsv.py);
- the chunked data set's p-values are those of the same seeded chunks drawn
  by hand, pooled by qvmerge -m and tested by quorvex.

    test_workflow.py --bin <build>/bin --source <source dir>

Ends with status 77 (skipped) when snakemake is not installed
(scripts/deps.sh snakemake installs it).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

BFACTOR = 0.05
CHUNKS = 3
CHUNK_SEED = 5


def run(cmd, cwd, env, stdin=None, stdout=subprocess.DEVNULL):
    p = subprocess.run(cmd, cwd=cwd, env=env, stdin=stdin, stdout=stdout,
                       stderr=subprocess.STDOUT)
    if p.returncode != 0:
        out = p.stdout.decode(errors="replace") if isinstance(p.stdout, bytes) else ""
        sys.exit(f"FAIL: {' '.join(cmd)} ended with status {p.returncode}\n{out}")
    return p


def same_file(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        if f.read() != g.read():
            sys.exit(f"FAIL: {a} differs from {b}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    snakemake = shutil.which("snakemake")
    if not snakemake:
        print("snakemake is not installed (sh scripts/deps.sh snakemake): skipped")
        return 77
    src = os.path.abspath(a.source)
    ex = os.path.join(src, "examples", "data")
    check = [sys.executable, os.path.join(src, "tests", "data", "qvrun", "check_tsv.py")]
    env = dict(os.environ)
    env["PATH"] = os.path.abspath(a.bin) + os.pathsep + env.get("PATH", "")
    work = tempfile.mkdtemp(prefix="qvwf-")
    try:
        trees = os.path.join(ex, "trees15.tre")
        with open(os.path.join(work, "sets.tsv"), "w") as f:
            f.write("name\tsites\tformat\ttrees\tseed\tchunks\n")
            f.write(f"iq15\t{ex}/iq15.sitelh\tauto\t{trees}\t2\t1\n")
            f.write(f"gene1\t{ex}/gene1_iq15.sitelh\tpuzzle\t{trees}\t3\t1\n")
            f.write(f"phyml15\t{ex}/phyml15_lk.txt\tphyml\t{trees}\t{CHUNK_SEED}\t{CHUNKS}\n")
        with open(os.path.join(work, "config.yaml"), "w") as f:
            f.write(f"datasets: sets.tsv\nresults: results\nseed: 1\nbfactor: {BFACTOR}\n"
                    "threads: 2\n")
        run([snakemake, "-s", os.path.join(src, "workflows", "Snakefile"),
             "--configfile", "config.yaml", "--cores", "2", "--quiet"], work, env)

        res = os.path.join(work, "results")
        for name in ("iq15", "gene1", "phyml15"):
            for kind in ("trees", "edges"):
                run(check + [os.path.join(res, name, f"{kind}.pv"),
                             os.path.join(res, f"all_{kind}.tsv"), name],
                    work, env, stdout=None)

        # The chunked data set by hand: the same matrix, chunks and seeds.
        hand = os.path.join(work, "hand")
        os.mkdir(hand)
        with open(os.path.join(ex, "phyml15_lk.txt"), "rb") as sites, \
                open(os.path.join(hand, "sites.mt"), "wb") as mt:
            run(["qvconvert", "--phyml"], hand, env, stdin=sites, stdout=mt)
        chunks = []
        for j in range(1, CHUNKS + 1):
            run(["qvmultiboot", "-s", str(CHUNK_SEED + j - 1), "-b",
                 repr(BFACTOR / CHUNKS), "sites.mt", f"c{j}"], hand, env)
            chunks.append(f"c{j}")
        run(["qvmerge", "-m"] + chunks + ["pooled"], hand, env)
        with open(trees) as f, open(os.path.join(hand, "trees.tpl"), "w") as t:
            lines = [l for l in f if l.strip()]
            t.write(f"{len(lines)}\n" + "".join(lines))
        run(["qvsplits", "trees", "edges"], hand, env)
        run(["quorvex", "--elw", "--si", "pooled", "trees"], hand, env)
        run(["quorvex", "--elw", "--si", "-a", "edges", "pooled", "edges"], hand, env)
        out = os.path.join(res, "phyml15")
        for f in ("trees.pv", "trees.ci", "edges.ass", "edges.pv", "edges.ci"):
            same_file(os.path.join(hand, f), os.path.join(out, f))
        same_file(os.path.join(hand, "pooled.rmt"),
                  os.path.join(out, "chunks", "pooled.rmt"))
        print("the chunked run equals qvmerge -m of the same chunks done by hand")
    finally:
        if a.keep:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs the Snakemake workflow of workflows/ on small data sets made from
the bundled example and from PhyML's files of one tree each, with --cores
2, and checks its results:

- the gathered tables hold, for every data set, the values of its own .pv
  files (read apart from the tables by tests/data/qvrun/check_tsv.py);
- the chunked data set's p-values are those of the same seeded chunks drawn
  by hand, pooled by qvmerge -m and tested by quorvex;
- several PhyML files of one data set, given as a folder or as a pattern
  whose names sort otherwise by their letters, are taken in numeric order
  (the matrix is that of the trees' file of all of them), by qvrun and by
  the chunked road alike; a table whose site files cannot be taken is
  refused with a message that says why;
- a run killed while a job runs: a second run meanwhile is refused by
  workflows/run.sh, as is one while the killed run's job goes on;
  snakemake stops on the lock left behind, and run.sh then lifts it and
  finishes with the tables of the run that was not killed, no temporary
  left in the results.

    test_workflow.py --bin <build>/bin --source <source dir>

Ends with status 77 (skipped) when snakemake is not installed
(scripts/deps.sh snakemake installs it).
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wfhelp import (Hold, arguments, leave, no_temporaries, output_of, run,  # noqa: E402
                    same_file, same_tables, wait_for)

BFACTOR = 0.05
CHUNKS = 3
CHUNK_SEED = 5

# Tables whose site files cannot be taken: (sites, format, message).
REFUSED = [
    ("nothing/*_lk.txt", "phyml", "no file matches"),
    ("empty", "phyml", "holds no files"),
    ("bydir", "puzzle", "several site files are read only in the PhyML format"),
]


def phyml_folders(work, real):
    """PhyML's files of the 8 trees, as bydir/run_t3.txt ... run_t10.txt
    (and a hidden file, left out) and as byglob/tree_8_lk.txt ...
    tree_15_lk.txt: in both, the order of the letters is not that of the
    trees."""
    os.makedirs(os.path.join(work, "bydir"))
    os.makedirs(os.path.join(work, "byglob"))
    os.makedirs(os.path.join(work, "empty"))
    for k in range(1, 9):
        src = os.path.join(real, f"phyml_t{k}_lk.txt")
        shutil.copy(src, os.path.join(work, "bydir", f"run_t{k + 2}.txt"))
        shutil.copy(src, os.path.join(work, "byglob", f"tree_{k + 7}_lk.txt"))
    with open(os.path.join(work, "bydir", ".hidden"), "w") as f:
        f.write("not a site file\n")


def killed_run(src, work, env, flow, reference):
    """A run killed while a qvrun runs, resumed by run.sh."""
    killed = os.path.join(work, "killed")
    os.mkdir(killed)
    holds = os.path.join(work, "holds")
    held_env = dict(env)
    held_env["PATH"] = os.path.join(holds, "bin") + os.pathsep + env["PATH"]
    qvrun = Hold(os.path.join(holds, "bin"), holds, "qvrun", shutil.which("qvrun", path=env["PATH"]))
    wrapper = ["sh", os.path.join(src, "workflows", "run.sh")] + flow[1:]
    p = subprocess.Popen(wrapper, cwd=killed, env=held_env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.STDOUT)
    try:
        wait_for("qvrun running", qvrun.is_held, 120, p)
        out = output_of(wrapper, killed, held_env, expect=1)
        if "another run of the workflow" not in out:
            sys.exit("FAIL: run.sh took a second run beside the first:\n" + out)
        # snakemake alone (run.sh became it): its job goes on.
        p.send_signal(signal.SIGKILL)
        p.wait()
    finally:
        if p.poll() is None:
            p.kill()
    out = output_of(wrapper, killed, held_env, expect=1)
    if "still works" not in out:
        sys.exit("FAIL: run.sh went on while a job of the killed run ran:\n" + out)
    out = output_of(flow, killed, held_env, expect=1)
    if "Directory cannot be locked" not in out:
        sys.exit("FAIL: after the kill, snakemake did not stop on its lock:\n" + out)
    qvrun.release()
    wait_for("end of the killed run's job", lambda: os.path.exists(qvrun.done), 120)
    # The job's shell ends just after the held program.
    for _ in range(100):
        p = subprocess.run(wrapper, cwd=killed, env=held_env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        out = p.stdout.decode(errors="replace")
        if p.returncode == 0 or "still works" not in out:
            break
        time.sleep(0.1)
    if p.returncode != 0:
        sys.exit(f"FAIL: run.sh after the killed run ended with status {p.returncode}\n{out}")
    if "lifting it" not in out:
        sys.exit("FAIL: run.sh did not say that it lifted the lock:\n" + out)
    same_tables(os.path.join(killed, "results"), reference)
    no_temporaries(os.path.join(killed, "results"))
    print("a killed run, resumed by run.sh: the tables of the run not killed")


def main():
    a, snakemake = arguments()
    src = a.source
    ex = os.path.join(src, "examples", "data")
    check = [sys.executable, os.path.join(src, "tests", "data", "qvrun", "check_tsv.py")]
    env = dict(os.environ)
    env["PATH"] = a.bin + os.pathsep + env.get("PATH", "")
    work = tempfile.mkdtemp(prefix="qvwf-")
    try:
        trees = os.path.join(ex, "trees15.tre")
        real = os.path.join(src, "tests", "data", "real")
        trees8 = os.path.join(real, "trees.tpl")
        phyml_folders(work, real)
        with open(os.path.join(work, "sets.tsv"), "w") as f:
            f.write("name\tsites\tformat\ttrees\tseed\tchunks\n")
            f.write(f"iq15\t{ex}/iq15.sitelh\tauto\t{trees}\t2\t1\n")
            f.write(f"gene1\t{ex}/gene1_iq15.sitelh\tpuzzle\t{trees}\t3\t1\n")
            f.write(f"phyml15\t{ex}/phyml15_lk.txt\tphyml\t{trees}\t{CHUNK_SEED}\t{CHUNKS}\n")
            f.write(f"bydir\tbydir\tphyml\t{trees8}\t4\t2\n")
            f.write(f"byglob\tbyglob/tree_*_lk.txt\tauto\t{trees8}\t4\t1\n")
        with open(os.path.join(work, "config.yaml"), "w") as f:
            f.write(f"datasets: {os.path.join(work, 'sets.tsv')}\nresults: results\nseed: 1\n"
                    f"bfactor: {BFACTOR}\n"
                    "threads: 2\n")
        flow = [snakemake, "-s", os.path.join(src, "workflows", "Snakefile"),
                "--configfile", os.path.join(work, "config.yaml"), "--cores", "2", "--quiet"]
        run(flow, work, env)

        res = os.path.join(work, "results")
        for name in ("iq15", "gene1", "phyml15", "bydir", "byglob"):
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

        # The trees' PhyML files in numeric order: the matrix of the file
        # that holds all of them, in the trees' order.
        with open(os.path.join(real, "phyml_all_lk.txt"), "rb") as sites, \
                open(os.path.join(hand, "all.mt"), "wb") as mt:
            run(["qvconvert", "--phyml"], hand, env, stdin=sites, stdout=mt)
        same_file(os.path.join(hand, "all.mt"), os.path.join(res, "bydir", "chunks", "sites.mt"))
        run(["qvconvert", "--phyml", os.path.join(real, "phyml_all_lk.txt"), "all"], hand, env)
        same_file(os.path.join(hand, "all.mt"), os.path.join(res, "byglob", "trees.mt"))
        print("a folder and a pattern of PhyML files are taken in the trees' order")

        for sites, fmt, message in REFUSED:
            with open(os.path.join(work, "refused.tsv"), "w") as f:
                f.write("name\tsites\tformat\ttrees\n")
                f.write(f"x\t{sites}\t{fmt}\t{trees8}\n")
            out = output_of(flow + ["-n", "--config", "datasets=refused.tsv"], work, env,
                            expect=1)
            if message not in out:
                sys.exit(f"FAIL: sites {sites!r} as {fmt}: no {message!r} in\n{out}")
        print("tables whose site files cannot be taken are refused")

        killed_run(src, work, env, flow, res)
    finally:
        leave(work, a.keep)
    return 0


if __name__ == "__main__":
    sys.exit(main())

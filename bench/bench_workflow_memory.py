#!/usr/bin/env python3
"""The memory each job of the workflow asks of a cluster against what it
uses: runs the workflow (workflows/Snakefile) on the bundled example and on
the 945 trees of bench/data, each also in four chunks, with every job
submitted through Snakemake's --cluster-sync to this script, which runs the
job script as a cluster would, one job at a time, and follows the resident
memory of all of the job's processes together (its own snakemake, qvrun and
the step it runs), as a cluster's memory limit counts them. Prints, for each
job, the memory asked (mem_mb) and the peak found, and ends with status 1
when a job used more than it asked.

    python3 bench/bench_workflow_memory.py [build-dir]     (default: build)

QV_BENCH_B sets the workflow's bfactor (default 1). The files are made in
a temporary folder and removed at the end (about 2 GB at bfactor 1).
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
PAGE = os.sysconf("SC_PAGE_SIZE")


def children_of():
    """Every process's parent, from /proc."""
    parents = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open(f"/proc/{p}/stat") as f:
                    parents[int(p)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    return parents


def tree_rss(root):
    """The resident memory of root and all its descendants, in bytes."""
    parents = children_of()
    tree, grew = {root}, True
    while grew:
        more = {p for p, pp in parents.items() if pp in tree} - tree
        tree |= more
        grew = bool(more)
    total = 0
    for p in tree:
        try:
            with open(f"/proc/{p}/statm") as f:
                total += int(f.read().split()[1]) * PAGE
        except (OSError, IndexError, ValueError):
            pass
    return total


def job(rule, mem_mb, report, jobscript):
    """Runs one job script and writes "rule mem_mb peak_mb" to report."""
    p = subprocess.Popen(["sh", jobscript])
    peak = 0
    while p.poll() is None:
        peak = max(peak, tree_rss(p.pid))
        time.sleep(0.02)
    # The data sets of the job: its targets lie in results/<name>/.
    with open(jobscript, errors="replace") as f:
        names = sorted(set(re.findall(r"results/([A-Za-z0-9_.-]+)/", f.read())))
    with open(report, "a") as f:
        f.write(f"{rule} {','.join(names)} {mem_mb} {peak / (1 << 20):.0f}\n")
    return p.returncode


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--job":
        return job(*sys.argv[2:6])
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
    snakemake = shutil.which("snakemake")
    if not snakemake:
        sys.exit("snakemake is needed (sh scripts/deps.sh snakemake)")
    if not os.path.exists(os.path.join(build, "bin", "qvrun")):
        sys.exit(f"no {build}/bin/qvrun: build the suite first")
    work = tempfile.mkdtemp(prefix="qvmem-")
    try:
        with gzip.open(os.path.join(HERE, "data", "iq945.sitelh.gz"), "rb") as f, \
                open(os.path.join(work, "iq945.sitelh"), "wb") as g:
            shutil.copyfileobj(f, g)
        ex = os.path.join(SOURCE, "examples", "data")
        t945 = os.path.join(HERE, "data", "trees945.tre")
        with open(os.path.join(work, "sets.tsv"), "w") as f:
            f.write("name\tsites\tformat\ttrees\tseed\tchunks\n")
            f.write(f"iq105\t{ex}/iq105.sitelh\tpuzzle\t{ex}/trees105.tre\t1\t1\n")
            f.write(f"iq15\t{ex}/iq15.sitelh\tpuzzle\t{ex}/trees15.tre\t2\t1\n")
            f.write(f"phyml15\t{ex}/phyml15_lk.txt\tphyml\t{ex}/trees15.tre\t3\t4\n")
            f.write(f"iq945\tiq945.sitelh\tpuzzle\t{t945}\t4\t1\n")
            f.write(f"iq945c\tiq945.sitelh\tpuzzle\t{t945}\t5\t4\n")
        bfactor = os.environ.get("QV_BENCH_B", "1")
        report = os.path.join(work, "report")
        env = dict(os.environ)
        env["PATH"] = os.path.join(build, "bin") + os.pathsep + env.get("PATH", "")
        submit = (f"{sys.executable} {os.path.abspath(__file__)} --job {{rule}} "
                  f"{{resources.mem_mb}} {report}")
        r = subprocess.run([snakemake, "-s", os.path.join(SOURCE, "workflows", "Snakefile"),
                            "--config", "datasets=sets.tsv", "results=results",
                            f"bfactor={bfactor}", "--cluster-sync", submit, "--jobs", "1",
                            "--quiet"], cwd=work, env=env)
        if r.returncode != 0:
            sys.exit(f"the workflow ended with status {r.returncode}")
        over = 0
        print(f"{'job':<8} {'data sets':<20} {'asked MB':>9} {'peak MB':>8} {'peak/asked':>10}")
        with open(report) as f:
            for line in f:
                rule, names, asked, peak = line.split()
                ratio = float(peak) / float(asked)
                over += ratio > 1
                print(f"{rule:<8} {names:<20} {asked:>9} {peak:>8} {ratio:>10.2f}")
        if over:
            print(f"{over} jobs used more memory than they asked")
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

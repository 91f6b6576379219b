"""What the workflow's tests share: running commands, comparing the gathered
tables, finding temporaries, and programs that stand in for the suite's
own so that a test can hold a job while it runs."""
import argparse
import os
import shutil
import subprocess
import sys
import time


def arguments():
    """The tests' command line (--bin, --source, --keep) and snakemake's
    path; ends the test as skipped (status 77) where snakemake is not
    installed."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    snakemake = shutil.which("snakemake")
    if not snakemake:
        print("snakemake is not installed (sh scripts/deps.sh snakemake): skipped")
        sys.exit(77)
    a.bin = os.path.abspath(a.bin)
    a.source = os.path.abspath(a.source)
    return a, snakemake


def leave(work, keep):
    """Removes the test's work folder, or says where it was kept."""
    if keep:
        print(f"work directory kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)


def run(cmd, cwd, env, stdin=None, stdout=subprocess.DEVNULL, expect=0):
    """Runs cmd; ends the test unless its status is expect. Returns the
    process (its output in .stdout when stdout is subprocess.PIPE)."""
    p = subprocess.run(cmd, cwd=cwd, env=env, stdin=stdin, stdout=stdout,
                       stderr=subprocess.STDOUT)
    if p.returncode != expect:
        out = p.stdout.decode(errors="replace") if isinstance(p.stdout, bytes) else ""
        sys.exit(f"FAIL: {' '.join(cmd)} ended with status {p.returncode}, "
                 f"not {expect}\n{out}")
    return p


def output_of(cmd, cwd, env, expect=0):
    return run(cmd, cwd, env, stdout=subprocess.PIPE, expect=expect).stdout.decode(
        errors="replace")


def same_file(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        if f.read() != g.read():
            sys.exit(f"FAIL: {a} differs from {b}")


def same_tables(results, reference):
    """The gathered tables of two runs of one table, byte for byte."""
    for t in ("all_trees.tsv", "all_edges.tsv"):
        same_file(os.path.join(results, t), os.path.join(reference, t))


def no_temporaries(results):
    """Fails on a file of results/ under a temporary name (the atomic
    writer's x.tmpXXXXXX, the gathering's x.tmp)."""
    left = []
    for top, _, files in os.walk(results):
        left += [os.path.join(top, f) for f in files if ".tmp" in f]
    if left:
        sys.exit("FAIL: temporaries left in the results: " + " ".join(left))


def wait_for(what, test, timeout, proc=None):
    """Polls test() until it is true; fails after timeout seconds, or when
    proc (a Popen) ended first."""
    end = time.time() + timeout
    while not test():
        if proc is not None and proc.poll() is not None:
            out = proc.stdout.read().decode(errors="replace") if proc.stdout else ""
            sys.exit(f"FAIL: the run ended (status {proc.returncode}) before {what}\n{out}")
        if time.time() > end:
            sys.exit(f"FAIL: no {what} after {timeout} s")
        time.sleep(0.1)


class Hold:
    """Puts a program in front of the suite's PROGRAM (in folder bindir, to
    come first on PATH): its first call, in whichever job, writes the job's
    Slurm id (or "local") to held and waits until release() (at most
    timeout seconds), then runs the real program and writes done; every
    call is logged, with its job id and arguments, in calls."""

    def __init__(self, bindir, statedir, program, real, timeout=600):
        self.dir = os.path.join(statedir, program)
        os.makedirs(self.dir)
        os.makedirs(bindir, exist_ok=True)
        self.held = os.path.join(self.dir, "first", "held")
        self.done = os.path.join(self.dir, "first", "done")
        path = os.path.join(bindir, program)
        d = self.dir
        with open(path, "w") as f:
            f.write(f"""#!/bin/sh
echo "${{SLURM_JOB_ID:-local}} $*" >> '{d}/calls'
if mkdir '{d}/first' 2>/dev/null; then
  echo "${{SLURM_JOB_ID:-local}}" > '{d}/first/held.tmp' && mv '{d}/first/held.tmp' '{self.held}'
  n=0
  while [ ! -e '{d}/release' ] && [ $n -lt {timeout * 10} ]; do sleep 0.1; n=$((n + 1)); done
  '{real}' "$@"
  s=$?
  touch '{self.done}'
  exit $s
fi
exec '{real}' "$@"
""")
        os.chmod(path, 0o755)

    def is_held(self):
        return os.path.exists(self.held)

    def job(self):
        with open(self.held) as f:
            return f.read().strip()

    def release(self):
        open(os.path.join(self.dir, "release"), "w").close()

    def calls(self):
        """(job id, arguments) of every call so far."""
        try:
            with open(os.path.join(self.dir, "calls")) as f:
                return [tuple(l.rstrip("\n").split(" ", 1)) for l in f if l.strip()]
        except FileNotFoundError:
            return []

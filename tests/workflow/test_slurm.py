#!/usr/bin/env python3
"""Runs the workflow's example table (three data sets, one of them drawn in
four chunks) on a Slurm cluster of one node started on this machine by
scripts/slurm-local.sh, through the shipped Slurm profile, and checks that
its gathered tables equal, byte for byte, those of the same table run
locally:

- while a bootstrap chunk runs, its job is cancelled (scancel), and while
  the job of the qvrun runs, the node goes down for a moment (its job is
  lost with it, and the job submitted again waits until the node is back):
  both jobs are resubmitted by Snakemake, the chunk with twice the memory,
  and the run ends well;
- every job got the threads of the configuration;
- slurm-local.sh keeps to its folder: a second start there and a start or
  stop in someone else's folder are refused, and a second cluster runs
  beside the first;
- a run by workflows/run.sh killed as a whole (SIGKILL to snakemake and its
  processes, while a chunk runs on the cluster) leaves Snakemake's lock, so that snakemake
  stops with "Directory cannot be locked"; workflows/run.sh cancels the
  chunk's job, which still runs, lifts the lock and finishes with the same
  tables, no temporary left in the results.

    test_slurm.py --bin <build>/bin --source <source dir> [--keep]

Ends with status 77 (skipped) where the cluster cannot be started (not
root, Slurm or munge not installed: sh scripts/deps.sh slurmctld slurmd
munge) or snakemake is missing.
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
                    same_tables, wait_for)

THREADS = 2
NODE = "localhost"


def job(jobid, env):
    """The fields of scontrol show job, as a dict."""
    out = output_of(["scontrol", "show", "job", "-o", jobid], None, env)
    return dict(f.split("=", 1) for f in out.split() if "=" in f)


def state(jobid, env):
    return job(jobid, env)["JobState"]


def jobs_of(env):
    out = output_of(["squeue", "-h", "-t", "all", "-o", "%i"], None, env)
    return [job(j, env) for j in out.split()]


def memory_mb(info):
    m = info["MinMemoryNode"]
    scale = {"M": 1, "G": 1024, "T": 1024 * 1024}[m[-1]]
    return float(m[:-1]) * scale


def resubmitted(hold, what):
    """The job id of the held call and that of the call with the same
    arguments made again in another job."""
    calls = hold.calls()
    held = hold.job()
    args = [a for j, a in calls if j == held]
    again = [j for j, a in calls if j != held and a == args[0]]
    if not again:
        sys.exit(f"FAIL: the {what} of job {held} was not run again in another job: {calls}")
    return held, again[0]


def local_cluster_script(script, clusters, env):
    """slurm-local.sh beside a running cluster: a second start in its folder
    and a start or stop in a folder of someone else's are refused, and a
    second cluster in a folder of its own runs beside the first (ports of
    its own) and stops alone."""
    cluster = os.path.join(clusters, "cluster")
    out = output_of(script + ["start", cluster], None, env, expect=1)
    assert "runs in" in out and "already" in out, out
    other = os.path.join(clusters, "someone")
    os.makedirs(other)
    with open(os.path.join(other, "data.txt"), "w") as f:
        f.write("kept\n")
    for action in ("start", "stop"):
        out = output_of(script + [action, other], None, env, expect=1)
        assert "not a folder of" in out, out
    assert os.path.exists(os.path.join(other, "data.txt"))
    second = os.path.join(clusters, "second")
    out = output_of(script + ["start", second], None, env)
    env2 = dict(env)
    env2.update(p.split("=", 1) for p in out.strip().splitlines()[-1].split()[1:])
    assert env2["SLURM_CONF"] != env["SLURM_CONF"]
    for e in (env, env2):
        assert output_of(["sinfo", "-h", "-o", "%T"], None, e).strip() == "idle"
    run(script + ["stop", second], None, env)
    assert not os.path.exists(second)
    assert output_of(["sinfo", "-h", "-o", "%T"], None, env).strip() == "idle"
    print("slurm-local.sh: one cluster to a folder, beside others; folders of others left alone")


def main():
    a, snakemake = arguments()
    src = a.source
    bindir = a.bin
    work = tempfile.mkdtemp(prefix="qvslurm-")
    # munged wants every folder above its socket open to all: the clusters'
    # folders go in /tmp, whatever TMPDIR is.
    clusters = tempfile.mkdtemp(prefix="qvslurm-", dir="/tmp")
    os.chmod(clusters, 0o755)
    cluster = os.path.join(clusters, "cluster")
    start = subprocess.run(["sh", os.path.join(src, "scripts", "slurm-local.sh"), "start",
                            cluster], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = start.stdout.decode(errors="replace")
    if start.returncode == 77:
        print(out + "the cluster cannot be started here: skipped")
        for d in (work, clusters):
            shutil.rmtree(d, ignore_errors=True)
        return 77
    if start.returncode != 0:
        for d in (work, clusters):
            shutil.rmtree(d, ignore_errors=True)
        sys.exit(f"FAIL: slurm-local.sh start ended with status {start.returncode}\n{out}")
    env = dict(os.environ)
    last = out.strip().splitlines()[-1]
    assert last.startswith("export "), last
    for pair in last.split()[1:]:
        k, v = pair.split("=", 1)
        env[k] = v
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    script = ["sh", os.path.join(src, "scripts", "slurm-local.sh")]
    # Snakemake asks for the state of its cluster jobs every second instead
    # of every ten.
    env["CI"] = "true"
    try:
        local_cluster_script(script, clusters, env)
        flow = [snakemake, "-s", os.path.join(src, "workflows", "Snakefile"),
                "--configfile", os.path.join(src, "workflows", "config.yaml"),
                "--config", f"datasets={os.path.join(src, 'workflows', 'datasets.tsv')}",
                "results=results", f"threads={THREADS}"]
        profile = ["--profile", os.path.join(src, "workflows", "profiles", "slurm")]

        local = os.path.join(work, "local")
        os.mkdir(local)
        run(flow + ["--cores", "8", "--quiet"], local, env)
        reference = os.path.join(local, "results")

        # A cancelled chunk and a node down for a moment.
        faults = os.path.join(work, "faults")
        os.mkdir(faults)
        held_env = dict(env)
        holds = os.path.join(work, "holds1")
        held_env["PATH"] = os.path.join(holds, "bin") + os.pathsep + env["PATH"]
        chunk = Hold(os.path.join(holds, "bin"), holds, "qvmultiboot",
                     os.path.join(bindir, "qvmultiboot"))
        qvrun = Hold(os.path.join(holds, "bin"), holds, "qvrun", os.path.join(bindir, "qvrun"))
        with open(os.path.join(faults, "snakemake.log"), "wb") as log:
            p = subprocess.Popen(flow + profile, cwd=faults, env=held_env, stdout=log,
                                 stderr=subprocess.STDOUT)
            try:
                wait_for("chunk job running", chunk.is_held, 300, p)
                c = chunk.job()
                run(["scancel", c], None, env)
                wait_for(f"end of the cancelled job {c}",
                         lambda: state(c, env) == "CANCELLED", 60, p)
                chunk.release()
                wait_for("qvrun job running", qvrun.is_held, 300, p)
                q = qvrun.job()
                run(["scontrol", "update", f"nodename={NODE}", "state=down",
                     "reason=qv test: down for a moment"], None, env)
                wait_for(f"end of job {q} with its node",
                         lambda: state(q, env) == "NODE_FAIL", 60, p)
                # Submitted again, the job waits for the node.
                wait_for("the lost job submitted again, waiting", lambda: any(
                    i["JobName"] == job(q, env)["JobName"] and i["JobState"] == "PENDING"
                    for i in jobs_of(env)), 60, p)
                time.sleep(1)
                run(["scontrol", "update", f"nodename={NODE}", "state=resume"], None, env)
                qvrun.release()
                status = p.wait(timeout=900)
            finally:
                if p.poll() is None:
                    p.kill()
        if status != 0:
            with open(os.path.join(faults, "snakemake.log"), errors="replace") as f:
                sys.exit(f"FAIL: the run on the cluster ended with status {status}\n{f.read()}")
        same_tables(os.path.join(faults, "results"), reference)
        no_temporaries(os.path.join(faults, "results"))
        print("a cancelled chunk and a node down for a moment: the tables equal the local ones")
        c1, c2 = resubmitted(chunk, "chunk")
        q1, q2 = resubmitted(qvrun, "qvrun")
        m1, m2 = memory_mb(job(c1, env)), memory_mb(job(c2, env))
        if m2 != 2 * m1:
            sys.exit(f"FAIL: the resubmitted chunk asked {m2} MB, not twice {m1}")
        for info in jobs_of(env):
            if info["JobName"] == "qv-chunk" and info["NumCPUs"] != str(THREADS):
                sys.exit(f"FAIL: job {info['JobId']} had {info['NumCPUs']} CPUs, not {THREADS}")
        print(f"chunk job {c1} cancelled, run again as {c2} with {m2:g} MB for {m1:g}; "
              f"qvrun job {q1} lost with its node, run again as {q2}")

        # A run killed as a whole, resumed by the wrapper.
        killed = os.path.join(work, "killed")
        os.mkdir(killed)
        holds = os.path.join(work, "holds2")
        held_env["PATH"] = os.path.join(holds, "bin") + os.pathsep + env["PATH"]
        chunk = Hold(os.path.join(holds, "bin"), holds, "qvmultiboot",
                     os.path.join(bindir, "qvmultiboot"))
        wrapper = ["sh", os.path.join(src, "workflows", "run.sh")] + flow[1:] + profile
        p = subprocess.Popen(wrapper, cwd=killed, env=held_env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT,
                             start_new_session=True)
        wait_for("chunk job running", chunk.is_held, 300, p)
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
        c = chunk.job()
        if state(c, env) != "RUNNING":
            sys.exit(f"FAIL: the chunk job {c} of the killed run is {state(c, env)}")
        out = output_of(flow + profile, killed, held_env, expect=1)
        if "Directory cannot be locked" not in out:
            sys.exit("FAIL: after the kill, snakemake did not stop on its lock:\n" + out)
        text = output_of(wrapper, killed, held_env)
        chunk.release()
        for said in (f"cancelling job {c} of the killed run", "lifting it"):
            if said not in text:
                sys.exit(f"FAIL: run.sh did not say {said!r}\n{text}")
        if state(c, env) != "CANCELLED":
            sys.exit(f"FAIL: the chunk job {c} of the killed run is {state(c, env)}")
        resubmitted(chunk, "chunk")
        same_tables(os.path.join(killed, "results"), reference)
        no_temporaries(os.path.join(killed, "results"))
        print("a run killed as a whole, resumed by run.sh: the same tables, no temporary")
    finally:
        stop = subprocess.run(script + ["stop", cluster], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        if stop.returncode != 0 or os.path.exists(cluster):
            print(stop.stdout.decode(errors="replace"))
            sys.exit("FAIL: slurm-local.sh stop did not end the cluster")
        shutil.rmtree(clusters, ignore_errors=True)
        leave(work, a.keep)
    return 0


if __name__ == "__main__":
    sys.exit(main())

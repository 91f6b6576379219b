#!/usr/bin/env python3
"""Checks what the Slurm profile's slurm-status.py tells Snakemake for each state
a job can be in, with stand-ins for scontrol and sacct that answer as Slurm
does (their words, their exit statuses): a job still queued, requeued or
finishing runs; one cancelled, timed out, out of memory or lost with its
node has failed; one the controller has forgotten is asked of the
accounting, and has failed when that knows nothing either; a controller that
cannot be reached means "ask again" (running).

    test_status.py --source <source dir>
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

FAKE = """#!/usr/bin/env python3
import json, os, sys
name = os.path.basename(sys.argv[0])
with open(os.environ["FAKE_LOG"], "a") as f:
    f.write(name + " " + " ".join(sys.argv[1:]) + "\\n")
answer = json.loads(os.environ["FAKE_ANSWERS"]).get(name)
if answer is None:
    sys.stderr.write(name + ": error: Unable to contact slurm controller\\n")
    sys.exit(1)
sys.stdout.write(answer[1])
sys.exit(answer[0])
"""

UNKNOWN = [1, "slurm_load_jobs error: Invalid job id specified\n"]
NO_ACCOUNTING = [1, "sacct: error: Slurm accounting storage is disabled\n"]
UNREACHABLE = [1, "slurm_load_jobs error: Unable to contact slurm controller (connect failure)\n"]


def shown(state, reason="None"):
    return [0, f"JobId=7 JobName=qv-chunk UserId=root(0) JobState={state} "
               f"Reason={reason} Dependency=(null) ExitCode=0:0\n"]


# (what, scontrol's answer, sacct's answer, expected line)
CASES = [
    ("pending", shown("PENDING", "Resources"), None, "running"),
    ("running", shown("RUNNING"), None, "running"),
    ("finishing", shown("COMPLETING"), None, "running"),
    ("requeued by Slurm", shown("REQUEUED"), None, "running"),
    ("held after a requeue", shown("REQUEUE_HOLD"), None, "running"),
    ("suspended", shown("SUSPENDED"), None, "running"),
    ("completed", shown("COMPLETED"), None, "success"),
    ("exit status not 0", shown("FAILED", "NonZeroExitCode"), None, "failed"),
    ("cancelled", shown("CANCELLED"), None, "failed"),
    ("timed out", shown("TIMEOUT", "TimeLimit"), None, "failed"),
    ("out of memory", shown("OUT_OF_MEMORY"), None, "failed"),
    ("node lost", shown("NODE_FAIL", "NodeDown"), None, "failed"),
    ("preempted", shown("PREEMPTED"), None, "failed"),
    ("forgotten, completed in the accounting", UNKNOWN, [0, "COMPLETED\n"], "success"),
    ("forgotten, cancelled in the accounting", UNKNOWN, [0, "CANCELLED by 0\n"], "failed"),
    ("forgotten, running in the accounting", UNKNOWN, [0, "RUNNING\n"], "running"),
    ("forgotten, no accounting", UNKNOWN, NO_ACCOUNTING, "failed"),
    ("forgotten, the accounting knows nothing", UNKNOWN, [0, ""], "failed"),
    ("controller unreachable, no accounting", UNREACHABLE, NO_ACCOUNTING, "running"),
    ("controller unreachable, completed in the accounting", UNREACHABLE,
     [0, "COMPLETED\n"], "success"),
    ("controller and accounting unreachable", None, None, "running"),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True)
    a = ap.parse_args()
    status = os.path.join(os.path.abspath(a.source), "workflows", "profiles", "slurm",
                          "slurm-status.py")
    work = tempfile.mkdtemp(prefix="qvstatus-")
    failures = 0
    try:
        for name in ("scontrol", "sacct"):
            path = os.path.join(work, name)
            with open(path, "w") as f:
                f.write(FAKE)
            os.chmod(path, 0o755)
        log = os.path.join(work, "calls")
        env = dict(os.environ)
        env["PATH"] = work + os.pathsep + env.get("PATH", "")
        env["FAKE_LOG"] = log

        def ask(jobid, answers):
            env["FAKE_ANSWERS"] = json.dumps(answers)
            open(log, "w").close()
            p = subprocess.run([sys.executable, status, jobid], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            with open(log) as f:
                calls = f.read().split("\n")
            return p.returncode, p.stdout.decode(), calls

        for what, scontrol, sacct, expected in CASES:
            answers = {k: v for k, v in (("scontrol", scontrol), ("sacct", sacct)) if v}
            # The id as sbatch --parsable prints it on a cluster of several.
            rc, out, calls = ask("7;cluster2", answers)
            ok = rc == 0 and out == expected + "\n"
            ok = ok and calls[0] == "scontrol show job -o 7"
            if not ok:
                failures += 1
                print(f"FAIL: {what}: status {rc}, printed {out!r}, not {expected!r}; "
                      f"calls {calls}")
        for bad in ("", "abc", "7a"):
            rc, out, calls = ask(bad, {})
            if rc != 2 or out or calls != [""]:
                failures += 1
                print(f"FAIL: the job id {bad!r} was taken (status {rc}, {out!r}, {calls})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        return 1
    print("slurm-status.py: every state of a job gives its answer")
    return 0


if __name__ == "__main__":
    sys.exit(main())

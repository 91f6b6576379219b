#!/usr/bin/env python3
"""How a job submitted by the Slurm profile stands, for Snakemake's
--cluster-status: prints "running", "success" or "failed".

    slurm-status.py JOBID        (as sbatch --parsable prints it: 123 or 123;cluster)

The controller is asked first (scontrol knows a job until MinJobAge after
its end), then the accounting (sacct, where the cluster keeps one). A job
that Slurm requeued, suspended or holds is still running; one that was
cancelled, timed out, ran out of memory or lost its node has failed, and
Snakemake resubmits it as often as its restart-times allows. When Slurm
cannot be asked (a busy controller, a time-out) the answer is "running",
so that Snakemake asks again instead of failing a job that may be well;
when both know nothing of the job, it is gone and has failed.
"""
import re
import subprocess
import sys

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "REQUEUED",
           "REQUEUE_FED", "REQUEUE_HOLD", "RESIZING", "SUSPENDED", "STOPPED",
           "SIGNALING", "STAGE_OUT", "RESV_DEL_HOLD", "SPECIAL_EXIT", "POWER_UP_NODE",
           "UPDATE_DB"}
SUCCESS = {"COMPLETED"}
FAILED = {"FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "PREEMPTED",
          "OUT_OF_MEMORY", "BOOT_FAIL", "DEADLINE", "REVOKED"}
TIMEOUT = 60


def ask(cmd):
    """The command's status and output; None when it could not be run."""
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=TIMEOUT)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return p.returncode, p.stdout.decode(errors="replace")


def state_word(text):
    """RUNNING of "RUNNING", "CANCELLED by 0", "CANCELLED+"."""
    m = re.match(r"[A-Z_]+", text.strip())
    return m.group(0) if m else None


def verdict(state):
    if state in SUCCESS:
        return "success"
    if state in FAILED:
        return "failed"
    return "running"


def from_controller(jobid):
    """(known, state): known False when the controller says it has no such
    job; None when it could not be asked."""
    got = ask(["scontrol", "show", "job", "-o", jobid])
    if got is None:
        return None
    status, out = got
    if status != 0:
        if "Invalid job id" in out:
            return False, None
        return None
    m = re.search(r"\bJobState=(\S+)", out)
    return (True, state_word(m.group(1))) if m else None


def from_accounting(jobid):
    """The job's state as the accounting holds it, or None."""
    got = ask(["sacct", "-X", "-n", "-P", "-j", jobid, "-o", "State"])
    if got is None or got[0] != 0:
        return None
    for line in got[1].splitlines():
        word = state_word(line)
        if word:
            return word
    return None


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: slurm-status.py JOBID\n")
        return 2
    jobid = argv[1].split(";")[0].strip()
    if not jobid.isdigit():
        sys.stderr.write(f"slurm-status.py: {argv[1]!r} is not a Slurm job id\n")
        return 2
    answer = from_controller(jobid)
    if answer is not None and answer[0] and answer[1]:
        print(verdict(answer[1]))
        return 0
    state = from_accounting(jobid)
    if state:
        print(verdict(state))
    elif answer is not None and not answer[0]:
        print("failed")
    else:
        print("running")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Kills an in-place rewrite at random moments and checks what survives.

usage: kill_rewrite.py [--term] TRIALS TARGET COMMAND...

TARGET is a file that COMMAND reads and rewrites under its own name. A run
left alone gives the new content; then TRIALS runs are started on the old
content and killed with SIGKILL after a random delay up to a little more
than the time of a whole run. After each, TARGET must hold exactly the old
or exactly the new bytes, and the only other name allowed beside it is one
temporary of the killed run, "<TARGET>.tmp" and six characters, which is
removed before the next trial (as a user would). With --term the signal is
SIGTERM, which the program catches to remove its temporary: then no other
name at all may be left. Prints the tally; exits 1 on the first damaged
target or unexpected leftover; otherwise leaves TARGET with the old bytes.
"""
import os
import random
import re
import signal
import subprocess
import sys
import time


def main():
    args = sys.argv[1:]
    term = args[0] == "--term"
    if term:
        args = args[1:]
    trials, target, cmd = int(args[0]), args[1], args[2:]
    sig = signal.SIGTERM if term else signal.SIGKILL
    folder = os.path.dirname(target) or "."
    old = open(target, "rb").read()
    before = set(os.listdir(folder))
    temp = re.compile(re.escape(os.path.basename(target)) + r"\.tmp.{6}$")

    t0 = time.monotonic()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    whole = time.monotonic() - t0
    new = open(target, "rb").read()
    if new == old:
        sys.exit("the rewrite gives the old bytes: nothing to tell apart")

    rng = random.Random(2026)
    tally = {"old": 0, "new": 0, "temporary left": 0}
    for t in range(trials):
        with open(target, "wb") as f:
            f.write(old)
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, 1.2 * whole))
        p.send_signal(sig)
        p.wait()
        now = open(target, "rb").read()
        if now not in (old, new):
            sys.exit(f"trial {t}: {target} damaged ({len(now)} bytes)")
        tally["old" if now == old else "new"] += 1
        extra = set(os.listdir(folder)) - before
        if len(extra) > (0 if term else 1) or any(not temp.match(n) for n in extra):
            sys.exit(f"trial {t}: left behind {sorted(extra)}")
        for n in extra:
            tally["temporary left"] += 1
            os.remove(os.path.join(folder, n))
    with open(target, "wb") as f:
        f.write(old)
    print(f"{trials} trials of {sig.name} intact: " + ", ".join(f"{k} {v}" for k, v in tally.items()))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs a command under strace and checks that every output that takes its
final name by a rename was synced first: the temporary was opened, its
descriptor synced (fsync or fdatasync), and only then renamed. Prints
"synced before rename: N" or what went wrong; exits 77 without strace.

    check_sync.py COMMAND...
"""
import os
import re
import shutil
import subprocess
import sys

if not shutil.which("strace"):
    print("strace is missing")
    sys.exit(77)
trace = "sync.trace"
# The leak checker of a sanitizer build cannot run under a tracer.
env = dict(os.environ)
env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e",
                "trace=open,openat,fsync,fdatasync,close,rename,renameat,renameat2"]
               + sys.argv[1:], stdout=subprocess.DEVNULL, check=True, env=env)
opened = {}   # (pid, fd) -> path
synced = set()  # paths whose descriptor was synced
renamed, bad = 0, []
for line in open(trace):
    m = re.match(r"(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)", line)
    if not m:
        continue
    pid, call, args, ret = m.group(1), m.group(2), m.group(3), int(m.group(4))
    if call in ("open", "openat") and ret >= 0:
        path = re.search(r'"([^"]*)"', args).group(1)
        opened[(pid, ret)] = os.path.basename(path)
    elif call in ("fsync", "fdatasync") and ret == 0:
        fd = int(args.split(",")[0])
        if (pid, fd) in opened:
            synced.add(opened[(pid, fd)])
    elif call == "close":
        opened.pop((pid, int(args)), None)
    elif call.startswith("rename") and ret == 0:
        names = re.findall(r'"([^"]*)"', args)
        tmp = os.path.basename(names[0])
        renamed += 1
        if tmp not in synced:
            bad.append(tmp)
if bad:
    print("renamed before a sync: " + " ".join(bad))
    sys.exit(1)
print(f"synced before rename: {renamed}")

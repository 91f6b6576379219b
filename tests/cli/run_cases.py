#!/usr/bin/env python3
"""Runs a table of end-to-end cases against the built programs.

A cases file holds blocks like

    [name of the case]
    run: qvconvert $DATA/small.lnf out        (a shell command, run in a fresh
                                               empty directory; the programs'
                                               directory comes first on PATH)
    status: 1                                  (exit status, default 0)
    out-has: #! Terminated: cant open          (stdout contains the text;
                                               \\n and \\t are escapes)
    out-lacks: Warning                         (stdout does not contain it)
    out-is: expected/convert.out               (stdout equals a data file)
    file-is: out.mt expected/small.mt          (a file made by the case equals
                                               a data file, byte for byte)
    file-has: out.mt #!MAT:                    (a made file contains the text)
    exists: out.vt                             (a made file exists)
    missing: out.rep                           (a file was not made)
    needs: mount -t tmpfs ...                  (a shell command run first in
                                               the same directory; when it
                                               fails the case is skipped)

Lines starting with "#" outside a value are comments. $DATA is the test data
directory. Every case also fails when standard error holds a sanitizer report
or the sanitizers' own exit status comes back, whatever the expected status;
a file without cases fails. With --update, each expected file that differs gets a sibling
".new" holding what the case produced, for review; nothing is overwritten.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# The sanitizers end a program with this status, so that their abort is never
# taken for one of the programs' own errors (status 1).
SANITIZER_STATUS = 99
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                     "runtime error:", "WARNING: AddressSanitizer")


def sanitizer_env(env):
    """Gives each sanitizer's options the sanitizers' own exit status."""
    for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        opts = env.get(var, "")
        if "exitcode=" not in opts:
            env[var] = (opts + ":" if opts else "") + f"exitcode={SANITIZER_STATUS}"


def unescape(s):
    return s.replace("\\n", "\n").replace("\\t", "\t").replace("\\\\", "\\")


def parse(path):
    cases, cur = [], None
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("[") and line.rstrip().endswith("]"):
                cur = {"name": line.strip()[1:-1], "line": n, "checks": [],
                       "run": None, "status": 0}
                cases.append(cur)
                continue
            if cur is None or ":" not in line:
                sys.exit(f"{path}:{n}: expected '[case]' or 'key: value'")
            key, _, val = line.partition(":")
            key, val = key.strip(), val[1:] if val.startswith(" ") else val
            if key == "needs":
                cur["needs"] = val
            elif key == "run":
                cur["run"] = val if cur["run"] is None else cur["run"] + "\n" + val
            elif key == "status":
                cur["status"] = int(val)
            elif key in ("out-has", "out-lacks", "out-is", "file-is", "file-has",
                         "exists", "missing"):
                cur["checks"].append((key, val))
            else:
                sys.exit(f"{path}:{n}: unknown key '{key}'")
    for c in cases:
        if c["run"] is None:
            sys.exit(f"{path}:{c['line']}: case without 'run'")
    return cases


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep work directories")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    data = os.path.abspath(a.data)
    env = dict(os.environ)
    env["PATH"] = os.path.abspath(a.bin) + os.pathsep + env.get("PATH", "")
    env["DATA"] = data
    sanitizer_env(env)
    passed = failed = skipped = 0
    for cf in a.files:
        cases = parse(cf)
        if not cases:
            failed += 1
            print(f"FAIL {cf}: no cases")
        for c in cases:
            work = tempfile.mkdtemp(prefix="qvcli-")
            problems = []
            if c.get("needs") and subprocess.run(
                    ["/bin/sh", "-c", c["needs"]], cwd=work, env=env,
                    stdin=subprocess.DEVNULL, capture_output=True).returncode != 0:
                skipped += 1
                print(f"SKIP {cf}:{c['line']} [{c['name']}]: needs {c['needs']!r}")
                shutil.rmtree(work, ignore_errors=True)
                continue
            try:
                p = subprocess.run(["/bin/sh", "-c", c["run"]], cwd=work, env=env,
                                   stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=300)
                out = p.stdout.decode("utf-8", "replace")
                err = p.stderr.decode("utf-8", "replace")
                if p.returncode != c["status"]:
                    problems.append(f"exit status {p.returncode}, expected {c['status']}")
                if p.returncode == SANITIZER_STATUS or any(r in err for r in SANITIZER_REPORTS):
                    problems.append("sanitizer report")
                for key, val in c["checks"]:
                    if key == "out-has" and unescape(val) not in out:
                        problems.append(f"stdout lacks {val!r}")
                    elif key == "out-lacks" and unescape(val) in out:
                        problems.append(f"stdout has {val!r}")
                    elif key == "out-is":
                        exp = os.path.join(data, val)
                        if not os.path.exists(exp) or open(exp, "rb").read() != p.stdout:
                            problems.append(f"stdout differs from {val}")
                            if a.update:
                                open(exp + ".new", "wb").write(p.stdout)
                    elif key == "file-is":
                        made, exp = val.split(None, 1)
                        mp, ep = os.path.join(work, made), os.path.join(data, exp)
                        if not os.path.exists(mp):
                            problems.append(f"{made} not made")
                        elif not os.path.exists(ep) or open(mp, "rb").read() != open(ep, "rb").read():
                            problems.append(f"{made} differs from {exp}")
                            if a.update:
                                shutil.copyfile(mp, ep + ".new")
                    elif key == "file-has":
                        made, text = val.split(None, 1)
                        mp = os.path.join(work, made)
                        if not os.path.exists(mp) or unescape(text) not in open(mp, encoding="utf-8", errors="replace").read():
                            problems.append(f"{made} lacks {text!r}")
                    elif key == "exists" and not os.path.exists(os.path.join(work, val)):
                        problems.append(f"{val} not made")
                    elif key == "missing" and os.path.exists(os.path.join(work, val)):
                        problems.append(f"{val} made")
            except subprocess.TimeoutExpired:
                problems.append("timed out")
                out = err = ""
            if problems:
                failed += 1
                print(f"FAIL {cf}:{c['line']} [{c['name']}]")
                for pr in problems:
                    print(f"    {pr}")
                print("    --- stdout (last 40 lines) ---")
                for l in out.splitlines()[-40:]:
                    print(f"    {l}")
                if err:
                    print("    --- stderr (last 40 lines) ---")
                    for l in err.splitlines()[-40:]:
                        print(f"    {l}")
                if a.keep:
                    print(f"    work directory kept: {work}")
            else:
                passed += 1
            if not (a.keep and problems):
                shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

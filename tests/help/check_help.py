#!/usr/bin/env python3
"""Keeps the manual pages and the README in step with the programs' --help.

For every program named on the command line: `<program> --help` must end
with status 0 and print its usage on standard output; the synopsis and the
option list of the usage (name and value placeholder of each option, in
order) must equal those of man/<program>.1, and the option list that of the
program's section of the README (the table under "### `<program>`", which
leaves out --help). The manual directory must hold a page for every program
and for nothing else.

    check_help.py --bin <build>/bin --man <source>/man --readme README.md \
                  quorvex qvconvert ...
"""
import argparse
import os
import re
import shlex
import subprocess
import sys


def roff_text(line):
    """The text a roff line shows: macro arguments joined (without blanks
    for the alternating-font macros), escapes replaced."""
    if line.startswith("."):
        macro, _, rest = line[1:].partition(" ")
        args = shlex.split(rest.replace("\\", "\\\\"))
        line = ("" if len(macro) == 2 and macro[0] in "BIR" else " ").join(args)
    line = re.sub(r"\\f(\(..|\[[^]]*\]|.)", "", line)
    return (line.replace("\\-", "-").replace("\\(lq", '"').replace("\\(rq", '"')
            .replace("\\(mu", "x").replace("\\ ", " ").replace("\\&", ""))


def man_sections(path):
    sections, cur = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(".SH "):
                cur = sections.setdefault(line[4:].strip().strip('"'), [])
            elif cur is not None:
                cur.append(line)
    return sections


def man_usage(path):
    """Synopsis and [(option, value)] of a manual page: every .TP in OPTIONS
    is followed by the line that shows the option and its value."""
    sec = man_sections(path)
    synopsis = " ".join(roff_text(l) for l in sec.get("SYNOPSIS", [])
                        if not l.startswith(".PP")).split()
    options, lines = [], sec.get("OPTIONS", [])
    for i, line in enumerate(lines):
        if line.strip() == ".TP" and i + 1 < len(lines):
            words = roff_text(lines[i + 1]).split()
            options.append((words[0], " ".join(words[1:])))
    return " ".join(synopsis), options


def help_usage(text):
    """Synopsis and [(option, value)] of a --help text: the "Usage:" line,
    then the lines of the "Options:" block, option and value separated by
    one blank and followed by two or more blanks and the description."""
    lines = text.split("\n")
    if not lines[0].startswith("Usage: "):
        return None, None
    synopsis = " ".join(lines[0][len("Usage: "):].split())
    options, inside = [], False
    for line in lines:
        if line == "Options:":
            inside = True
        elif inside and not line.strip():
            break
        elif inside:
            left = re.split(r"\s{2,}", line.strip(), maxsplit=1)[0].split(" ")
            options.append((left[0], " ".join(left[1:])))
    return synopsis, options


def readme_options(path):
    """{program: [(option, value)]} from the option tables of the README's
    per-program sections: rows whose first cell is `option value`."""
    tables, cur = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"#+ `([a-z]+)`\s*$", line)
            if m:
                cur = tables.setdefault(m.group(1), [])
            elif line.startswith("#"):
                cur = None
            elif cur is not None:
                m = re.match(r"\| `([^`]+)` \|", line)
                if m:
                    words = m.group(1).split()
                    cur.append((words[0], " ".join(words[1:])))
    return tables


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--man", required=True)
    ap.add_argument("--readme", required=True)
    ap.add_argument("programs", nargs="+")
    a = ap.parse_args()
    faults = []
    pages = sorted(f[:-2] for f in os.listdir(a.man) if f.endswith(".1"))
    if pages != sorted(a.programs):
        faults.append(f"manual pages {pages} are not those of the programs "
                      f"{sorted(a.programs)}")
    readme = readme_options(a.readme)
    for prog in a.programs:
        r = subprocess.run([os.path.join(a.bin, prog), "--help"],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if r.returncode != 0:
            faults.append(f"{prog} --help: exit status {r.returncode}")
            continue
        syn, opts = help_usage(r.stdout)
        if syn is None:
            faults.append(f"{prog} --help: no 'Usage:' line first")
            continue
        ropts = readme.get(prog)
        if ropts is None:
            faults.append(f"{prog}: no section in {a.readme}")
        elif ropts + [("--help", "")] != opts:
            faults.append(f"{prog}: the options of --help and of its section in "
                          f"{a.readme} differ: {opts} / {ropts}")
        page = os.path.join(a.man, prog + ".1")
        if not os.path.exists(page):
            continue
        msyn, mopts = man_usage(page)
        if syn != msyn:
            faults.append(f"{prog}: synopsis '{syn}' in --help, '{msyn}' in {page}")
        if opts != mopts:
            only_help = [o for o in opts if o not in mopts]
            only_man = [o for o in mopts if o not in opts]
            faults.append(f"{prog}: options differ; only in --help {only_help}, "
                          f"only in the manual {only_man}"
                          + ("" if only_help or only_man else "; order differs"))
    for f in faults:
        print("FAIL", f)
    print(f"{len(a.programs)} programs checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

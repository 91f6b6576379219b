#!/usr/bin/env python3
"""Writes the first alignment that PAML's evolver put in mc.paml as
sequential PHYLIP, names padded to ten characters (the form PhyML, IQ-TREE
and PAML read), to aln.phy; or the files given: paml_phylip.py IN OUT."""
import sys

src, dst = (sys.argv[1], sys.argv[2]) if len(sys.argv) > 2 else ("mc.paml", "aln.phy")
rows = [l.split() for l in open(src) if l.strip()]
with open(dst, "w") as f:
    f.write(f"{rows[0][0]} {rows[0][1]}\n")
    for r in rows[1:]:
        f.write(f"{r[0]:<10}{''.join(r[1:])}\n")

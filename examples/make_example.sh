#!/bin/sh
# Makes the example data set with real programs (Debian packages paml,
# phyml and iqtree): a DNA alignment of 6 taxa simulated by PAML's evolver,
# all 105 unrooted trees of the 6 taxa and the 15 of them that hold the
# clade (Tax5,Tax6), and the site log-likelihoods of both tree sets written
# by PhyML (one file per tree, concatenated) and by IQ-TREE (PUZZLE layout).
# The outputs are committed; the example and the tests never run this.
set -e
here=$(cd "$(dirname "$0")" && pwd)
out="$here/data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
phyml=/usr/lib/phyml/bin/phyml          # the plain build, without mpirun
[ -x "$phyml" ] || phyml=phyml

# 1. Simulate 300 sites under HKY85+G on a tree with two short inner edges.
cp "$here/MCbase.dat" .
paml-evolver 5 MCbase.dat >evolver.log 2>&1
python3 - <<'PY'
rows = [l.split() for l in open("mc.paml") if l.strip()]
with open("aln.phy", "w") as f:
    f.write(f"{rows[0][0]} {rows[0][1]}\n")
    for r in rows[1:]:
        f.write(f"{r[0]:<10}{''.join(r[1:])}\n")
PY
cp aln.phy "$out/aln.phy"

# 2. The trees.
taxa="Tax1 Tax2 Tax3 Tax4 Tax5 Tax6"
python3 "$here/alltrees.py" $taxa >"$out/trees105.tre"
python3 "$here/alltrees.py" $taxa --clade Tax5 Tax6 >"$out/trees15.tre"

for set in 15 105; do
  # 3. PhyML: branch lengths and model parameters optimised on each fixed
  # topology; it writes one site-likelihood file per run.
  : >"phyml$set.txt"
  : >"phyml$set.totals"
  i=0
  while read -r tree; do
    i=$((i + 1))
    echo "$tree" >t.nwk
    "$phyml" -i aln.phy -d nt -m HKY85 -c 4 -a e -u t.nwk -o lr \
      --print_site_lnl --no_memory_check -b 0 --quiet >phyml.log 2>&1
    cat aln.phy_phyml_lk.txt >>"phyml$set.txt"
    sed -n 's/^\. Log-likelihood:[[:space:]]*//p' aln.phy_phyml_stats.txt >>"phyml$set.totals"
    rm -f aln.phy_phyml_*
  done <"$out/trees$set.tre"

  # 4. IQ-TREE: the same trees evaluated in one run, site log-likelihoods in
  # the PUZZLE layout.
  iqtree2 -s aln.phy -m HKY+G4 -z "$out/trees$set.tre" -n 0 -wsl \
    -pre "iq$set" -redo -quiet -seed 1 >iq.log 2>&1
  cp "iq$set.sitelh" "$out/iq$set.sitelh"
done

cp phyml15.txt "$out/phyml15_lk.txt"
cp phyml15.totals "$out/phyml15.totals"
gzip -9n <phyml105.txt >"$out/phyml105_lk.txt.gz"
cp phyml105.totals "$out/phyml105.totals"
echo "example data written to $out"

#!/bin/sh
# Makes the example data set with real programs (Debian packages paml,
# phyml and iqtree): a DNA alignment of 6 taxa simulated by PAML's evolver,
# all 105 unrooted trees of the 6 taxa and the 15 of them that hold the
# clade (Tax5,Tax6), and the site log-likelihoods of both tree sets written
# by PhyML (one file per tree, concatenated) and by IQ-TREE (PUZZLE layout),
# those of the 15 trees by PAML's baseml (its lnf file), and two "genes",
# the two halves of the alignment, each evaluated by IQ-TREE on the 15 trees.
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
python3 "$here/paml_phylip.py"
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

# 5. PAML baseml: the 15 trees in one run. It writes their site
# log-likelihoods, by site pattern, to a file named lnf (no extension),
# kept under that name. baseml seeds its starting values from the clock, so
# a new run may change the last digits.
mkdir -p "$out/paml15"
{ echo "6 15"; cat "$out/trees15.tre"; } >paml15.trees
cat >baseml.ctl <<'CTL'
      seqfile = aln.phy
     treefile = paml15.trees
      outfile = mlb
        noisy = 0
      verbose = 0
      runmode = 0
        model = 4
        Mgene = 0
        clock = 0
    fix_kappa = 0
        kappa = 2
    fix_alpha = 0
        alpha = 0.5
       Malpha = 0
        ncatG = 4
        nhomo = 0
        getSE = 0
 RateAncestor = 0
   Small_Diff = 7e-6
    cleandata = 0
       method = 0
CTL
baseml baseml.ctl >baseml.log 2>&1
cp lnf "$out/paml15/lnf"
sed -n 's/^lnL(.*):[[:space:]]*\([-0-9.]*\).*/\1/p' mlb >"$out/paml15/totals"

# 6. Two genes: the alignment cut into sites 1-150 and 151-300, each
# evaluated by IQ-TREE on the 15 trees, as the separate genes of a
# multi-gene analysis would be.
for g in 1 2; do
  awk -v g=$g 'NR == 1 { print $1, 150; next }
               { printf "%-10s%s\n", $1, substr($2, (g - 1) * 150 + 1, 150) }' \
    aln.phy >"gene$g.phy"
  iqtree2 -s "gene$g.phy" -m HKY+G4 -z "$out/trees15.tre" -n 0 -wsl \
    -pre "gene$g" -redo -quiet -seed 1 >iq.log 2>&1
  cp "gene$g.sitelh" "$out/gene${g}_iq15.sitelh"
done

cp phyml15.txt "$out/phyml15_lk.txt"
cp phyml15.totals "$out/phyml15.totals"
gzip -9n <phyml105.txt >"$out/phyml105_lk.txt.gz"
cp phyml105.totals "$out/phyml105.totals"
echo "example data written to $out"

#!/bin/sh
# Makes iq945.sitelh.gz, a site-likelihood file like real data for the
# benchmarks: a DNA alignment of 7 taxa and 1000 sites simulated by PAML's
# evolver under HKY85+G on a tree with two short inner edges, and the site
# log-likelihoods (PUZZLE layout) that IQ-TREE writes for all 945 unrooted
# trees of the 7 taxa, each with its branch lengths optimised. Also writes
# trees945.tre, the trees in the order of the file. Needs the Debian
# packages paml and iqtree; the benchmarks read the committed outputs.
#
#   SITES=n TREES=k OUT=dir sh bench/data/make_iq945.sh
# makes the same for an alignment of n sites and the first k of the trees,
# into dir: iq<k>x<n>.sitelh (not compressed), trees<k>.tre and the
# alignment aln<n>.phy
# (bench/bench_scaling.sh makes 16 trees x 100,000 sites so).
set -e
here=$(cd "$(dirname "$0")" && pwd)
sites=${SITES:-1000}
out=${OUT:+$(cd "$OUT" && pwd)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat >MCbase.dat <<'DAT'
 0     * 0,1:seqs or patterns in paml format (mc.paml); 2:paup format (mc.nex); 3: paup JC69 format
 40947 * random number seed (odd number)

7 SITES 1  * <# seqs>  <# nucleotide sites>  <# replicates>
-1         * <tree length, use -1 if tree below has absolute branch lengths>

((Tax1: 0.10, Tax2: 0.14): 0.03, Tax3: 0.18, ((Tax4: 0.12, Tax7: 0.11): 0.015, (Tax5: 0.09, Tax6: 0.13): 0.02): 0.04);

4          * model: 0:JC69, 1:K80, 2:F81, 3:F84, 4:HKY85, 5:T92, 6:TN93, 7:REV
5.0        * kappa or rate parameters in model
0.5  4     * <alpha>  <#categories for discrete gamma>

0.25 0.25 0.25 0.25    * base frequencies
  T        C        A        G
DAT
sed -i "s/SITES/$sites/" MCbase.dat
paml-evolver 5 MCbase.dat >evolver.log 2>&1
python3 "$here/../../examples/paml_phylip.py"
python3 "$here/../../examples/alltrees.py" Tax1 Tax2 Tax3 Tax4 Tax5 Tax6 Tax7 >trees945.tre
if [ -n "$out" ]; then
  head -"${TREES:-945}" trees945.tre >trees.tre
  k=$(wc -l <trees.tre)
  iqtree2 -s aln.phy -m HKY+G4 -z trees.tre -n 0 -wsl -pre iq -redo \
    -quiet -seed 1 -nt 1 >iq.log 2>&1
  cp iq.sitelh "$out/iq${k}x$sites.sitelh"
  cp trees.tre "$out/trees$k.tre"
  cp aln.phy "$out/aln$sites.phy"
  echo "written to $out"
  exit 0
fi
iqtree2 -s aln.phy -m HKY+G4 -z trees945.tre -n 0 -wsl -pre iq945 -redo \
  -quiet -seed 1 -nt 1 >iq.log 2>&1
gzip -9n <iq945.sitelh >"$here/iq945.sitelh.gz"
cp trees945.tre aln.phy "$here/"
echo "written to $here"

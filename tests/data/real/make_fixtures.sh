#!/bin/sh
# Makes the real site-likelihood fixtures of this directory with the programs
# whose output the suite reads. Needs the Debian packages phyml, paml,
# tree-puzzle and iqtree (apt-get install -y phyml paml tree-puzzle iqtree);
# the tests only read the committed outputs and never need these programs.
#
#   sh make_fixtures.sh        (run from any directory; writes beside itself)
#
# Steps: simulate one 7-taxon, 150-site DNA alignment (HKY85 + gamma) with
# the PAML simulator; evaluate the eight fixed topologies of trees.tpl under
# HKY85 + 4-category gamma with PhyML (one run per tree), PAML baseml (all
# trees in one run), IQ-TREE and TREE-PUZZLE; keep each program's site
# likelihood file and the total log-likelihood it reported for every tree
# (<program>_totals.txt: one value per tree, in the order of trees.tpl).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$here/trees.tpl" .
ntree=$(wc -l < trees.tpl)

# --- the alignment ----------------------------------------------------------
cat > MCbase.dat <<'DAT'
 0        * 0,1:seqs or patterns in paml format (mc.paml); 2:paup format (mc.nex); 3: paup JC69 format
 12345    * random number seed (odd number)

7 150 1   * <# seqs>  <# nucleotide sites>  <# replicates>
-1        * <tree length, use -1 if tree below has absolute branch lengths>

(((ta:0.10,tb:0.12):0.05,tc:0.15):0.04,(td:0.08,te:0.11):0.06,(tf:0.09,tg:0.14):0.03);

4         * model: 0:JC69, 1:K80, 2:F81, 3:F84, 4:HKY85, 5:T92, 6:TN93, 7:REV
2.5       * kappa or rate parameters in model
0.5  4    * <alpha>  <#categories for discrete gamma>

0.25 0.30 0.25 0.20    * base frequencies
  T        C        A        G
DAT
/usr/lib/paml/bin/evolver 5 MCbase.dat > evolver.log 2>&1
# Sequential PHYLIP with names padded to ten characters, no blanks inside
# the sequences.
awk 'NF == 2 && !hdr { print $1, $2; hdr = 1; next }
     NF > 1 { name = $1; $1 = ""; gsub(/ /, ""); printf "%-10s%s\n", name, $0 }' \
    mc.paml > aln.phy
cp aln.phy "$here/aln.phy"

# --- PhyML: one run per tree, topology fixed, branch lengths and model
# parameters optimised. Each run writes its own *_phyml_lk.txt.
: > phyml_totals.txt
: > phyml_trees.txt
k=0
while IFS= read -r tree; do
    k=$((k + 1))
    printf '%s\n' "$tree" > "t$k.tre"
    /usr/lib/phyml/bin/phyml -i aln.phy -d nt -m HKY85 -f e -t e -c 4 -a e \
        -u "t$k.tre" -o lr --print_site_lnl --run_id "t$k" \
        --no_memory_check --quiet > "phyml_t$k.log" 2>&1
    cp "aln.phy_phyml_lk_t$k.txt" "$here/phyml_t${k}_lk.txt"
    sed -n 's/^\. Log-likelihood:[ \t]*//p' "aln.phy_phyml_stats_t$k.txt" \
        >> phyml_totals.txt
    cat "aln.phy_phyml_tree_t$k.txt" >> phyml_trees.txt
done < trees.tpl
# What a user does with the per-tree files: concatenate them in tree order.
k=0; : > "$here/phyml_all_lk.txt"
while [ $k -lt "$ntree" ]; do
    k=$((k + 1)); cat "$here/phyml_t${k}_lk.txt" >> "$here/phyml_all_lk.txt"
done
cp phyml_totals.txt phyml_trees.txt "$here/"

# --- PAML baseml: every tree of the list in one run; lnf holds the site
# log-likelihoods by site pattern. baseml seeds its starting values from the
# clock, so a new run changes the last digits of lnf (and lnf still sums to
# the totals of that same run); the other programs repeat exactly.
{ echo "7 $ntree"; cat trees.tpl; } > paml.trees
cat > baseml.ctl <<'CTL'
      seqfile = aln.phy
     treefile = paml.trees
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
        nparK = 0
        nhomo = 0
        getSE = 0
 RateAncestor = 0
   Small_Diff = 7e-6
    cleandata = 0
       method = 0
CTL
baseml baseml.ctl > baseml.log 2>&1
cp lnf "$here/paml.lnf"
# "lnL(ntime: 11  np: 16):   -1234.567890   +0.000000" once per tree.
sed -n 's/^lnL(.*):[ \t]*\([-0-9.]*\).*/\1/p' mlb > "$here/paml_totals.txt"

# --- IQ-TREE: evaluate the trees of the list (-z) without a tree search
# (-n 0) and write their site log-likelihoods in the PUZZLE layout (-wsl).
# iq.trees holds the trees evaluated, each with its fitted branch lengths
# after a comment "[ tree 1 lh=... ]".
iqtree2 -s aln.phy -m HKY+G4 -z trees.tpl -n 0 -wsl -pre iq -seed 1 -nt 1 \
    -redo -quiet > iqtree.log 2>&1
cp iq.sitelh "$here/iqtree.sitelh"
cp iq.treefile "$here/iqtree.treefile"
cp iq.trees "$here/iqtree.trees"
# "Tree 1 / LogL: -1234.567" once per tree in the log.
sed -n 's/^Tree [0-9]* \/ LogL: *\([-0-9.]*\).*/\1/p' iq.log \
    > "$here/iqtree_totals.txt"

# --- TREE-PUZZLE: evaluate the user trees (the answers switch on gamma
# rates with four categories and confirm); -wsl writes the PUZZLE-layout
# site log-likelihoods. Each tree of its tree file carries "[ lh=... ]".
printf 'w\ny\n' | tree-puzzle aln.phy trees.tpl -wsl > puzzle.log 2>&1
cp trees.tpl.sitelh "$here/puzzle.sitelh"
cp trees.tpl.tree "$here/puzzle.tree"
sed -n 's/^\[ lh=\([-0-9.]*\) \].*/\1/p' trees.tpl.tree > "$here/puzzle_totals.txt"

#!/bin/sh
# Makes the tree lists of this directory from tree files that real
# phylogenetics programs wrote for the eight fixed topologies of
# ../../real/trees.tpl (see ../../real/make_fixtures.sh), so that qvsplits
# is tested on what those programs actually write.
#
#   sh make_lists.sh     (run from any directory; writes beside itself)
#
# Needs the Debian package paml (baseml) for paml_mlb_trees.txt only; the
# other lists are made from files already committed under ../../real. The
# tests read the committed outputs and never need these programs.
#
# What each program writes and what had to be removed to fit the tree
# syntax (labels of letters, digits and "_", lengths after ":", comments
# from "#" to the end of a line):
#   PAML baseml (mlb)      nothing removed: blanks after ":" and "," read as is
#   IQ-TREE (.treefile)    nothing removed
#   PhyML (_phyml_tree)    support values written after ")" removed
#   TREE-PUZZLE (.tree)    the bracketed comment "[ lh=... ]" before each
#                          tree removed
set -eu

here=$(cd "$(dirname "$0")" && pwd)
real="$here/../../real"

# A tree list: the count, then one tree per line.
tpl() { n=$(grep -c ';' "$1"); { echo "$n"; cat "$1"; } ; }

# --- PAML: baseml evaluating the eight trees writes each fitted tree with
# branch lengths into its main output file; keep those lines as written.
if command -v baseml > /dev/null 2>&1; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cp "$real/aln.phy" "$work/"
    { echo "7 $(grep -c ';' "$real/trees.tpl")"; cat "$real/trees.tpl"; } > "$work/paml.trees"
    cat > "$work/baseml.ctl" <<'CTL'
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
    (cd "$work" && baseml baseml.ctl > baseml.log 2>&1)
    grep '^(.*:.*;' "$work/mlb" > "$here/paml_mlb_trees.txt"
fi

tpl "$here/paml_mlb_trees.txt" > "$here/paml.tpl"
tpl "$real/iqtree.treefile" > "$here/iqtree.tpl"
sed 's/)[0-9.eE+-]*/)/g' "$real/phyml_trees.txt" > "$here/phyml_nosupport.txt"
tpl "$here/phyml_nosupport.txt" > "$here/phyml.tpl"
rm "$here/phyml_nosupport.txt"
sed 's/\[[^]]*\]//g' "$real/puzzle.tree" > "$here/puzzle_nocomment.txt"
tpl "$here/puzzle_nocomment.txt" > "$here/puzzle.tpl"
rm "$here/puzzle_nocomment.txt"

# All four programs' trees after the eight trees they evaluated: each
# topology must come out four times (once the fixed tree, then once per
# program), whatever root or branch lengths each program wrote.
{
    cat "$real/trees.tpl"
    tail -n +2 "$here/paml.tpl"
    tail -n +2 "$here/phyml.tpl"
    tail -n +2 "$here/puzzle.tpl"
} > "$here/all.txt"
tpl "$here/all.txt" > "$here/all.tpl"
rm "$here/all.txt"

#!/bin/sh
# Makes the MrBayes fixtures of this directory: a short Bayesian run on the
# alignment aln.phy (see make_fixtures.sh), its tree file, and the site
# log-likelihoods of the trees it sampled. Needs the Debian packages mrbayes
# and iqtree; the tests only read the committed outputs.
#
#   sh make_mrbayes.sh        (run from any directory; writes beside itself)
#
# mrbayes.t           the sampled trees as MrBayes wrote them (NEXUS: a
#                     translate command, then "tree gen.N = [&U] ...")
# mrbayes_trees.tre   the same trees as plain Newick, one per line, leaf
#                     numbers replaced by names (made here with sed, not by
#                     the suite)
# mrbayes.sitelh      IQ-TREE's site log-likelihoods of those trees (-z),
#                     in the PUZZLE layout
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The alignment as a NEXUS data block.
awk 'NR == 1 { ntax = $1; nchar = $2; next }
     NF == 2 { name[++n] = $1; seq[n] = $2 }
     END {
       print "#NEXUS"
       print "begin data;"
       printf "  dimensions ntax=%d nchar=%d;\n", ntax, nchar
       print "  format datatype=dna missing=? gap=-;"
       print "  matrix"
       for (i = 1; i <= n; i++) printf "  %s %s\n", name[i], seq[i]
       print "  ;"
       print "end;"
     }' "$here/aln.phy" > aln.nex

# HKY85 + gamma as for the other programs; one run of one chain, 2000
# generations, a tree every 100: 21 trees, the first the random start.
cat > run.nex <<'NEX'
#NEXUS
begin mrbayes;
  set autoclose=yes nowarn=yes seed=1 swapseed=1;
  execute aln.nex;
  lset nst=2 rates=gamma ngammacat=4;
  mcmc ngen=2000 samplefreq=100 printfreq=1000 diagnfreq=1000 nruns=1 nchains=1;
  quit;
end;
NEX
mb run.nex > mb.log 2>&1
cp aln.nex.t "$here/mrbayes.t"

# The translate pairs "N name," as sed commands that replace a leaf number
# after "(" or "," and before ":".
sed -n '/translate/,/;/s/^[ \t]*\([0-9][0-9]*\)[ \t][ \t]*\([A-Za-z0-9_]*\)[,;]*$/s\/\\([(,]\\)\1:\/\\1\2:\/g/p' \
    aln.nex.t > names.sed
sed -n 's/^[ \t]*tree [^=]*= *\[&U\] *//p' aln.nex.t | sed -f names.sed > trees.tre
cp trees.tre "$here/mrbayes_trees.tre"

iqtree2 -s "$here/aln.phy" -m HKY+G4 -z trees.tre -n 0 -wsl -pre iq -seed 1 -nt 1 \
    -redo -quiet > iqtree.log 2>&1
cp iq.sitelh "$here/mrbayes.sitelh"

#!/bin/sh
# Builds the suite and runs the whole road on the bundled example: the site
# log-likelihoods of all 105 trees of 6 taxa (a 300-site simulated DNA
# alignment, evaluated by IQ-TREE), from conversion to the p-value and
# confidence-interval tables of the trees and of their edges: first in one
# command (qvrun, into examples/out/iq105/), then step by step.
#
#   sh scripts/example.sh [build-dir]     build in build/ by default
#
# Every file of the run is written to examples/out/ (made afresh; not
# committed), with each program's full output in <step>.log.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
case $build in /*) ;; *) build="$root/$build" ;; esac
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

sh scripts/deps.sh
echo "# building in $build"
mkdir -p "$build"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$build" -j "$jobs"; } >"$build/example-build.log" 2>&1; then
  cat "$build/example-build.log"
  exit 1
fi
PATH="$build/bin:$PATH"
export PATH

out="$root/examples/out"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
data=../data
start=$(date +%s)

# Runs one step: shows the command and its output, with the many "small
# variance" warnings of near-identical trees counted rather than listed;
# keeps the whole output in <log>.log.
step() {
  log=$1
  shift
  printf '\n$ %s\n' "$*"
  "$@" >"$log.log"
  n=$(grep -c 'Warning: small variance' "$log.log" || true)
  grep -v 'Warning: small variance' "$log.log" | sed '/^$/d'
  [ "$n" -eq 0 ] || echo "  ($n warnings of small variance between near-identical trees: see examples/out/$log.log)"
}

echo
echo "# 0. All of it in one command: qvrun"
printf '\n$ qvrun -s 1 %s %s iq105\n' $data/iq105.sitelh $data/trees105.tre
qvrun -s 1 $data/iq105.sitelh $data/trees105.tre iq105

echo
echo "# The same road, step by step"
echo
echo "# 1. The site log-likelihoods of the 105 trees (PUZZLE layout) as a matrix"
step convert qvconvert --puzzle $data/iq105.sitelh iq105

echo
echo "# 2. Multiscale bootstrap: 10 scales of 10000 replicates, fixed seed"
step multiboot qvmultiboot -s 1 iq105

echo
echo "# 3. The tests on every tree"
step quorvex_trees quorvex iq105

echo
echo "# 4. The edges of the trees and the trees that hold each"
(echo 105; cat $data/trees105.tre) >trees105.tpl
printf '\n$ (echo 105; cat ../data/trees105.tre) > trees105.tpl\n'
printf '\n$ qvsplits trees105 edges\n'
qvsplits trees105 edges >splits.log
# The leaves, numbered in order of first appearance, and every edge as a
# pattern over them (+ on one side, - on the other).
sed -n '/^# leaves:/,/^# common edges:/p' splits.log | sed '$d' | sed '/^$/d'
echo "  (the whole report: examples/out/splits.log)"

echo
echo "# 5. The tests on every edge"
step quorvex_edges quorvex -c -r -a edges iq105 edges

echo
echo "# 6. The p-value tables"
printf '\n$ qvreport iq105 edges\n'
qvreport iq105 edges

echo
echo "# 7. The confidence-interval tables"
printf '\n$ qvbounds iq105 edges\n'
qvbounds iq105 edges

echo
echo "# 8. The tables for R and pandas: one tab-separated table per run"
printf '\n$ qvreport --tsv iq105 edges > pvalues.tsv\n'
qvreport --tsv iq105 edges >pvalues.tsv
cut -f 1-8 pvalues.tsv | sed -n '1,4p'
echo "  ..."
printf '\n$ qvbounds --tsv iq105 edges > bounds.tsv\n'
qvbounds --tsv iq105 edges >bounds.tsv

echo
echo "# 9. The edges' support on the best tree, labelled and annotated"
printf '\n$ qvtree trees105 edges iq105\n'
qvtree trees105 edges iq105 | tee best.tre
printf '\n$ qvtree --annotate -o best_annotated trees105 edges iq105\n'
qvtree --annotate -o best_annotated trees105 edges iq105 >/dev/null
cut -c 1-150 best_annotated.tre
echo "  ..."

echo
echo "# 10. The figures (docs/figures/, kept in the repository for the README)"
figs="$root/docs/figures"
mkdir -p "$figs"
# The edges named by their clades, one per line in edge order: the last
# column of qvrun's edges.tsv (step 0), whose rows are in edge order.
printf '%s\n' "" "\$ awk -F'\\t' 'NR > 1 { print \$NF }' iq105/edges.tsv > clades.txt"
awk -F'\t' 'NR > 1 { print $NF }' iq105/edges.tsv >clades.txt
printf '\n$ qvreport --no_print --names clades.txt --svg pvalues.svg --fit_svg fit.svg --rep edges edges\n'
qvreport --no_print --names clades.txt --svg "$figs/pvalues.svg" --fit_svg "$figs/fit.svg" --rep edges edges >/dev/null
printf '\n$ qvtree trees105 edges iq105 -o best --svg tree.svg\n'
qvtree trees105 edges iq105 -o best --svg "$figs/tree.svg" >/dev/null

echo
echo "# The three best-ranked trees (item i is line i of the tree file)"
for i in $(qvreport iq105 | awk '$1 == "#" && ($2 == 1 || $2 == 2 || $2 == 3) { print $3 }'); do
  printf '%4d %s\n' "$i" "$(sed -n "${i}p" $data/trees105.tre)"
done

echo
echo "# the road took $(($(date +%s) - start)) s; its files are in examples/out/"
echo "# to run the programs yourself, put them on PATH:"
echo "export PATH=\"$build/bin:\$PATH\""

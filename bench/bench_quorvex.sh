#!/bin/sh
# quorvex on 105 and on 945 items, each with the default table of ten scales
# of 10000 replicates made by qvmultiboot from a synthetic matrix of 1000
# sites (the replicate file of 945 items takes 756 MB; it is made here and
# removed at the end). Times the whole run and the run without the AU test
# (BP, PP, KH, SH and their weighted forms), and prints the peak memory.
# The AU test runs with its default MLE fits; the ball-model fits of --chi
# are timed on a few associations (QV_BENCH_CHI, default 10). The edges of
# the trees are timed as associations too: 105 and 945 are the numbers of
# unrooted trees of 6 and 7 taxa, so the items stand for those trees (in the
# order of examples/alltrees.py) and qvsplits gives their 25 and 56 edges;
# the whole run with the edges, and the same without the PP, KH and SH
# tests, whose cost does not depend on the associations.
#
#   sh bench/bench_quorvex.sh [build-dir]     (default: build)
#   QV_BENCH_BASE=other-build sh bench/bench_quorvex.sh
#       also times the runs with the edges by other-build's quorvex, in the
#       same hyperfine runs (for example a build of the main branch)
#
# Needs hyperfine (apt-get install -y hyperfine); peak memory by /usr/bin/time.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build}" && pwd)/bin
for p in quorvex qvmultiboot qvsplits; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p: build the suite first" >&2; exit 1; }
done
command -v hyperfine > /dev/null || { echo "hyperfine is needed" >&2; exit 1; }

# Associations timed with --chi (QV_BENCH_CHI in the environment).
nchi=${QV_BENCH_CHI:-10}
base=""
if [ -n "${QV_BENCH_BASE:-}" ]; then
  base=$(cd "$QV_BENCH_BASE" && pwd)/bin
  [ -x "$base/quorvex" ] || { echo "no $base/quorvex" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

for m in 105 945; do
  python3 "$here/make_matrix.py" $m 1000 m$m.mt 1
  "$bin/qvmultiboot" -s 1 m$m.mt > /dev/null
  rm m$m.mt
  runs=5
  [ $m -gt 500 ] && runs=3
  hyperfine --warmup 1 --runs $runs --export-json t$m.json \
    -n "quorvex $m items" "$bin/quorvex m$m out > /dev/null" \
    -n "quorvex --no_au $m items" "$bin/quorvex --no_au m$m out > /dev/null"
  python3 - t$m.json <<'EOF'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("median %-28s %8.3f s" % (r["command"], r["median"]))
EOF
  # The edges of all trees of 6 or 7 taxa as associations.
  taxa="t1 t2 t3 t4 t5 t6"
  [ $m -eq 945 ] && taxa="$taxa t7"
  python3 "$here/../examples/alltrees.py" $taxa > trees.tre
  [ "$(wc -l < trees.tre)" -eq $m ] || { echo "not $m trees" >&2; exit 1; }
  (echo $m; cat trees.tre) > edges.tpl
  "$bin/qvsplits" edges > /dev/null
  set -- -n "quorvex -a edges $m items" "$bin/quorvex -a edges m$m out > /dev/null" \
    -n "quorvex -a edges --no_pp --no_sh $m items" \
    "$bin/quorvex -a edges --no_pp --no_sh m$m out > /dev/null"
  if [ -n "$base" ]; then
    set -- "$@" -n "base quorvex -a edges $m items" \
      "$base/quorvex -a edges m$m out > /dev/null" \
      -n "base quorvex -a edges --no_pp --no_sh $m items" \
      "$base/quorvex -a edges --no_pp --no_sh m$m out > /dev/null"
  fi
  hyperfine --warmup 1 --runs $runs --export-json e$m.json "$@"
  python3 - e$m.json <<'EOF'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("median %-44s %8.3f s" % (r["command"], r["median"]))
EOF
  # The AU test by the ball model (--chi) costs seconds per association, so
  # it is timed once on the best-ranked $nchi associations (-t), against the
  # same subset with the default MLE fits; the difference over $nchi is the
  # cost of one association's CHI fits.
  hyperfine --runs 1 --export-json c$m.json \
    -n "quorvex --chi -t $nchi $m items" "$bin/quorvex --chi -t $nchi m$m out > /dev/null" \
    -n "quorvex -t $nchi $m items" "$bin/quorvex -t $nchi m$m out > /dev/null"
  python3 - c$m.json $nchi <<'EOF'
import json, sys
r = [x["median"] for x in json.load(open(sys.argv[1]))["results"]]
n = int(sys.argv[2])
print("time quorvex --chi -t %d: %.3f s, with MLE %.3f s: %.3f s per association"
      % (n, r[0], r[1], (r[0] - r[1]) / n))
EOF
  if [ -x /usr/bin/time ]; then
    for opt in "" "--no_au"; do
      kb=$(/usr/bin/time -f %M "$bin/quorvex" $opt m$m out 2>&1 >/dev/null | tail -1)
      echo "peak memory quorvex $opt $m items: $kb kB (replicate file $(wc -c < m$m.rmt) bytes)"
    done
  fi
  rm -f m$m.rmt
done

#!/bin/sh
# quorvex on a large tree set and on many edges, step by step, with the
# time and peak memory of each step (/usr/bin/time):
#
#   trees: all 10395 trees of 8 taxa (examples/alltrees.py) x 1000 sites
#          (bench/make_matrix.py), the default table: qvmultiboot, quorvex
#          on the trees, qvsplits, quorvex -a on their 119 edges (the steps
#          of qvrun, each with -c as qvrun runs them);
#   edges: 3 random trees of 20000 leaves (bench/random_trees.py), 59990
#          edges, over 3 items x 1000 sites: quorvex -a on the edges.
#
#   sh bench/bench_quorvex_scale.sh [build-dir]    (default: build)
#   QV_BENCH_BASE=other-build sh bench/bench_quorvex_scale.sh
#       also runs other-build's quorvex on the same files (for example a
#       build of the main branch) and compares what the two write
#   QV_BENCH_PARTS="trees" or "edges" runs one of the two parts
#
# Needs about 9 GB of disk for the replicate file (made here, removed at the
# end) and 11 GB of free memory for the quorvex steps; it checks `free`
# first. Run it when the machine is otherwise idle: the times are those of
# single runs.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build}" && pwd)/bin
for p in quorvex qvmultiboot qvsplits; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p: build the suite first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install -y time)" >&2; exit 1; }
base=""
if [ -n "${QV_BENCH_BASE:-}" ]; then
  base=$(cd "$QV_BENCH_BASE" && pwd)/bin
  [ -x "$base/quorvex" ] || { echo "no $base/quorvex" >&2; exit 1; }
fi
parts=${QV_BENCH_PARTS:-"trees edges"}
avail=$(free -g | awk '/^Mem:/ { print $7 }')
[ "$avail" -ge 11 ] || { echo "only $avail GB of memory available; 11 needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# step NAME PROGRAM ARGS...: one timed run, its time and peak memory.
step() {
  name=$1
  shift
  /usr/bin/time -f "%e %M" -o time.txt "$@" > "$name.log"
  set -- $(cat time.txt)
  printf '%-34s %8.2f s %8.2f GB\n' "$name" "$1" "$(echo "$2" | awk '{ print $1 / 1048576 }')"
}

# same A B: the result files of two runs compared.
same() {
  for e in pv ci cnt; do
    if [ -f "$1.$e" ]; then
      cmp -s "$1.$e" "$2.$e" && echo "  $e: the same" || echo "  $e: DIFFERENT"
    fi
  done
}

case " $parts " in *" trees "*)
  python3 "$here/make_matrix.py" 10395 1000 trees.mt 1
  python3 "$here/../examples/alltrees.py" t1 t2 t3 t4 t5 t6 t7 t8 > trees.tre
  (echo 10395; cat trees.tre) > trees.tpl
  step "qvmultiboot" "$bin/qvmultiboot" -s 1 trees.mt trees
  rm trees.mt
  step "quorvex trees" "$bin/quorvex" -c trees trees
  step "qvsplits" "$bin/qvsplits" trees.tpl edges
  step "quorvex -a edges" "$bin/quorvex" -c -a edges trees edges
  if [ -n "$base" ]; then
    step "base quorvex trees" "$base/quorvex" -c trees btrees
    same trees btrees
    step "base quorvex -a edges" "$base/quorvex" -c -a edges trees bedges
    same edges bedges
  fi
  rm -f trees.rmt
  ;;
esac

case " $parts " in *" edges "*)
  python3 "$here/random_trees.py" 20000 1 2 3 > big.tre
  (echo 3; cat big.tre) > big.tpl
  python3 "$here/make_matrix.py" 3 1000 big.mt 1
  "$bin/qvmultiboot" -s 1 big.mt big > /dev/null
  step "qvsplits 3 trees of 20000 leaves" "$bin/qvsplits" big.tpl bigedges
  step "quorvex -a 59990 edges" "$bin/quorvex" -c -a bigedges big bigout
  ;;
esac

#!/bin/sh
# The whole default road, qvrun, on bench/data/iq945.sitelh.gz (IQ-TREE's
# site log-likelihoods of all 945 trees of 7 taxa on a simulated 1000-site
# alignment, made by bench/data/make_iq945.sh) with the 945 trees, in one
# hyperfine run, with the median printed.
#
#   sh bench/bench_road.sh [build-dir]          (default: build)
#   RUNS=15 THREADS=15 sh bench/bench_road.sh
#   QV_BENCH_BASE=other-build sh bench/bench_road.sh
#       also times other-build's qvrun in the same hyperfine run (for
#       example a build of an earlier commit) and compares every file the
#       two runs write
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$src/build}" && pwd)/bin
runs=${RUNS:-15}
threads=${THREADS:-0}
command -v hyperfine >/dev/null || { echo "hyperfine is missing (apt-get install -y hyperfine)" >&2; exit 1; }
[ -x "$bin/qvrun" ] || { echo "no $bin/qvrun: build the suite first" >&2; exit 1; }
base=""
if [ -n "${QV_BENCH_BASE:-}" ]; then
  base=$(cd "$QV_BENCH_BASE" && pwd)/bin
  [ -x "$base/qvrun" ] || { echo "no $base/qvrun" >&2; exit 1; }
fi
work=$(mktemp -d /tmp/qvroad-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
gzip -dc "$src/bench/data/iq945.sitelh.gz" > iq945.sitelh
trees=$src/bench/data/trees945.tre
set -- -n qvrun "$bin/qvrun -q -s 1 -T $threads iq945.sitelh $trees o"
[ -n "$base" ] && set -- "$@" -n base "$base/qvrun -q -s 1 -T $threads iq945.sitelh $trees b"
hyperfine -N --warmup 2 --runs "$runs" --export-json times.json "$@"
python3 - <<'PY'
import json
for r in json.load(open("times.json"))["results"]:
    print(f"median {r['command']}: {r['median']:.3f} s (min {r['min']:.3f}, max {r['max']:.3f})")
PY
if [ -n "$base" ]; then
  # The directory's name is written into some files: both runs write into o.
  rm -rf o b
  "$base/qvrun" -q -s 1 -T "$threads" iq945.sitelh "$trees" o > base.txt
  mv o b
  "$bin/qvrun" -q -s 1 -T "$threads" iq945.sitelh "$trees" o > this.txt
  # The page shows the command line, whose program path differs.
  for d in o b; do
    sed -e "s|$bin/qvrun|qvrun|g" -e "s|$base/qvrun|qvrun|g" $d/report.html > $d.html
    rm $d/report.html
  done
  if diff -r -x '*.log' o b > /dev/null && cmp -s o.html b.html && cmp -s this.txt base.txt; then
    echo "every file the same as the base's (logs aside)"
  else
    echo "files DIFFERENT from the base's:"
    diff -rq -x '*.log' o b || true
  fi
fi

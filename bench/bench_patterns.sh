#!/bin/sh
# The whole road on a long alignment that repeats its columns, as real ones
# do: IQ-TREE's site log-likelihoods of 16 trees of 7 taxa on a simulated
# alignment of 100,000 sites (bench/data/make_iq945.sh with SITES and
# TREES; about 5,000 distinct columns), qvrun --patterns against the
# default qvrun, beside the test phase of IQ-TREE on the same trees and
# cores (its -z run with 10000 RELL replicates and the AU test, less the
# same -z run without tests), all in one hyperfine run. Needs hyperfine and
# Debian's paml and iqtree.
#
# usage: bench/bench_patterns.sh [build-dir]     (default: build)
#        RUNS=5 THREADS=15 bench/bench_patterns.sh ...
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
runs=${RUNS:-5}
threads=${THREADS:-$(nproc)}
for c in hyperfine iqtree2 paml-evolver; do
  command -v $c >/dev/null || { echo "$c is missing (apt-get install -y hyperfine iqtree paml)"; exit 1; }
done
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d /tmp/qvpatterns-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
SITES=100000 TREES=16 OUT=. sh "$src/bench/data/make_iq945.sh" > /dev/null
iq="iqtree2 -s aln100000.phy -m HKY+G4 -z trees16.tre -n 0 -redo -quiet -seed 1 -nt $threads"
hyperfine -N --runs "$runs" --export-json times.json \
  -n patterns "$bin/qvrun -q -s 1 -T $threads --patterns iq16x100000.sitelh trees16.tre p" \
  -n default "$bin/qvrun -q -s 1 -T $threads iq16x100000.sitelh trees16.tre d" \
  -n peer_tests "$iq -zb 10000 -au -pre t" \
  -n peer_evaluation "$iq -pre e"
grep -m1 '^# patterns' p/multiboot.log 2>/dev/null || true
python3 - <<'PY'
import json
r = {x["command"]: x["median"] for x in json.load(open("times.json"))["results"]}
phase = r["peer_tests"] - r["peer_evaluation"]
print(f"median qvrun --patterns {r['patterns']:.3f} s, qvrun {r['default']:.3f} s; "
      f"the peer's test phase {phase:.3f} s ({r['peer_tests']:.3f} - {r['peer_evaluation']:.3f})")
print(f"qvrun --patterns / the peer's test phase: {r['patterns'] / phase:.3f} (target at most 0.05); "
      f"qvrun / it: {r['default'] / phase:.3f}")
PY

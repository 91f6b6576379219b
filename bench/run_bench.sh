#!/bin/sh
# Benchmark of qvmultiboot on a realistic case: M = 105 items, N = 2000
# sites, the default table of 10 scales x 10000 replicates; measured in the
# same hyperfine run as its two floors (the uniforms alone, and the M*N*B
# multiply-adds alone at the build's vector width).
#
# usage: bench/run_bench.sh [build-dir]        (default: build-bench)
#        NATIVE=1 bench/run_bench.sh ...       (configure with -march=native)
#        RUNS=10 bench/run_bench.sh ...        (timed runs per command)
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
runs=${RUNS:-10}
native=OFF
[ "${NATIVE:-0}" = 1 ] && native=ON

command -v hyperfine >/dev/null || { echo "hyperfine is missing (apt-get install -y hyperfine)"; exit 1; }
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF \
      -DQV_NATIVE=$native >/dev/null
cmake --build "$build" --target qvmultiboot floor -j4 >/dev/null

work=$(mktemp -d /tmp/qvbench-XXXXXX)
trap 'rm -rf "$work"' EXIT
python3 "$src/bench/make_matrix.py" 105 2000 "$work/bench.mt"
bin=$build/bin
cd "$work"

hyperfine -N --warmup 1 --runs "$runs" --export-json times.json \
  -n qvmultiboot "$bin/qvmultiboot -s 1 bench.mt out" \
  -n uniforms "$bin/floor uniforms 2000 10000" \
  -n madd "$bin/floor madd 105 2000 100000"

/usr/bin/time -v "$bin/qvmultiboot" -s 1 bench.mt out >/dev/null 2>time.txt
peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)

python3 - "$peak" "$native" <<'PY'
import json, sys
t = {r["command"]: r for r in json.load(open("times.json"))["results"]}
med = {k: v["median"] for k, v in t.items()}
floor = med["uniforms"] + med["madd"]
print()
print("native build:         %s" % sys.argv[2])
print("qvmultiboot median:   %.3f s (peak memory %.1f MB)" % (med["qvmultiboot"], int(sys.argv[1]) / 1024))
print("uniforms alone:       %.3f s" % med["uniforms"])
print("multiply-adds alone:  %.3f s" % med["madd"])
print("sum of the floors:    %.3f s; run / floors = %.2f (target at most 1.5)"
      % (floor, med["qvmultiboot"] / floor))
PY

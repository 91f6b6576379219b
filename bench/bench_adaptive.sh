#!/bin/sh
# qvrun --adaptive against the default qvrun on bench/data/iq945.sitelh.gz
# (IQ-TREE's site log-likelihoods of all 945 trees of 7 taxa on a simulated
# 1000-site alignment, made by bench/data/make_iq945.sh), in one hyperfine
# run, then the precision it bought: every tree and edge whose au lies in a
# decision band with sparse counts in the default run, its au standard
# error after the rounds over that of the default run (the same seed draws
# the same first table, kept in adaptive/first_*.pv).
#
# usage: bench/bench_adaptive.sh [build-dir]   (default: build)
#        RUNS=5 SEED=1 bench/bench_adaptive.sh ...
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
runs=${RUNS:-5}
seed=${SEED:-1}
command -v hyperfine >/dev/null || { echo "hyperfine is missing (apt-get install -y hyperfine)"; exit 1; }
bin=$(cd "$build/bin" && pwd)
work=$(mktemp -d /tmp/qvadapt-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
gzip -dc "$src/bench/data/iq945.sitelh.gz" > iq945.sitelh
trees=$src/bench/data/trees945.tre
hyperfine -N --runs "$runs" --export-json times.json \
  -n default "$bin/qvrun -q -s $seed iq945.sitelh $trees d" \
  -n adaptive "$bin/qvrun -q -s $seed --adaptive iq945.sitelh $trees a"
python3 - <<'PY'
import json
r = {x["command"]: x for x in json.load(open("times.json"))["results"]}
d, a = r["default"]["median"], r["adaptive"]["median"]
print(f"median default {d:.3f} s, adaptive {a:.3f} s: {a / d:.2f} times (target at most 3)")
PY
"$bin/qvrun" -q -s "$seed" --adaptive iq945.sitelh "$trees" a | grep '^# adaptive'
python3 "$src/bench/adaptive_check.py" a "$bin"

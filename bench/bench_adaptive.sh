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

# The floor of any road that draws the rounds' replicates, keeps them pooled
# with the first draw in one file and tests the trees and edges in the pool:
# the default run, then the rounds' draws in one qvmultiboot run, their
# pooling by qvmerge -m, and the two tests of the pool side by side, each
# timed alone in one hyperfine run (with the C library tunable qvrun gives
# its steps).
export GLIBC_TUNABLES=${GLIBC_TUNABLES:-glibc.malloc.hugetlb=1}
python3 - a/adaptive all.pa <<'PY'
import glob, sys
add = {}
for name in sorted(glob.glob(sys.argv[1] + "/round*.pa")):
    toks = [w for l in open(name) for w in l.split() if not w.startswith("#")]
    n = int(toks[0])
    for r, b in zip(toks[1:1 + n], toks[2 + n:2 + 2 * n]):
        add[r] = add.get(r, 0) + int(b)
with open(sys.argv[2], "w") as f:
    f.write("#!VEC:\n%d\n%s\n#!VEC:\n%d\n%s\n" % (len(add), "\n".join(add), len(add),
                                                    " ".join(str(b) for b in add.values())))
PY
"$bin/qvmultiboot" -q -s 2 -p all.pa --no_sync d/trees.mt draws
"$bin/qvmerge" -q -m --no_sync d/trees.rmt draws.rmt pooled
hyperfine -N --runs "$runs" --export-json floor.json \
  -n draws "$bin/qvmultiboot -q -s 2 -p all.pa --no_sync d/trees.mt draws" \
  -n pool "$bin/qvmerge -q -m --no_sync d/trees.rmt draws.rmt pooled" \
  -n tests "sh -c '$bin/quorvex -q -c --elw --si pooled.rmt t & $bin/quorvex -q -c --elw --si -a d/edges.ass pooled.rmt e & wait'"
python3 - <<'PY'
import json
r = {x["command"]: x["median"] for x in json.load(open("times.json"))["results"]}
f = {x["command"]: x["median"] for x in json.load(open("floor.json"))["results"]}
floor = r["default"] + f["draws"] + f["pool"] + f["tests"]
print(f"floor: default {r['default']:.3f} + draws {f['draws']:.3f} + pool {f['pool']:.3f} + "
      f"tests {f['tests']:.3f} = {floor:.3f} s, {floor / r['default']:.2f} times the default")
PY

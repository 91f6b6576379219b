#!/bin/sh
# How qvmultiboot scales with the sites and with the items, the default
# table (ten scales of 10000 replicates) on every CPU:
#   sites: 100 items x 1000, 10000, 100000 and 1000000 sites;
#   items: 100, 945, 3000 and 10395 items x 1000 sites;
# and --patterns on IQ-TREE's site log-likelihoods of 16 trees on 100,000
# sites of an alignment of 7 taxa simulated by PAML's evolver, some 5,000
# distinct columns (made by bench/data/make_iq945.sh; skipped without
# evolver and IQ-TREE), beside the default road on the same file.
# Each size is timed in one hyperfine run beside its floors on as many
# threads: the uniforms alone, the multiply-adds alone (M x N x 100000 of
# them, each sum in order, at the widest vector width) and, for the items,
# the replicate file written alone. The table gives the medians, the time
# per item, site and replicate relative to the first size of the table,
# and qvmultiboot over the sum of the floors that apply (the uniforms and
# multiply-adds; the writing when it is larger).
#
#   sh bench/bench_scaling.sh [build-dir]   (default: build-bench, made with
#                                           -DQV_BENCH=ON if it is missing)
#   RUNS=5 sh bench/bench_scaling.sh ...    (timed runs per command, default 3)
#   SITES="1000 100000" ITEMS="100 945" PATTERNS=0 sh bench/bench_scaling.sh
#   WORKDIR=/dev/shm sh bench/bench_scaling.sh   (default /tmp)
#
# Takes some space and time: the matrix of a million sites is 1.2 GB of
# text (made by bench/make_matrix.py in about two minutes) and 800 MB in
# memory, twice while it is prepared; the replicate file of 10395 items is
# 8.3 GB, written by every run. The work directory is removed at the end.
# Needs hyperfine and python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
build=${1:-$src/build-bench}
if [ ! -x "$build/bin/floor" ]; then
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_BENCH=ON -DQV_TESTS=OFF >/dev/null
  cmake --build "$build" --target qvmultiboot floor -j8 >/dev/null
fi
bin=$(cd "$build" && pwd)/bin
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
runs=${RUNS:-3}
sites=${SITES:-1000 10000 100000 1000000}
items=${ITEMS:-100 945 3000 10395}
cores=$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')

work=$(mktemp -d "${WORKDIR:-/tmp}/qvscaling-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# One size: its matrix (unless given), one hyperfine run of qvmultiboot and
# its floors, the medians into t<name>.json.
time_size() {  # name m n mt-file write-floor extra-options
  name=$1 m=$2 n=$3 mt=$4 wfloor=$5 opts=$6
  set -- -n qvmultiboot "$bin/qvmultiboot -q -s 1 $opts $mt out"
  set -- "$@" -n uniforms "$bin/floor uniforms $n 10000 $cores"
  set -- "$@" -n madd "$bin/floor madd $m $n 100000 $cores"
  [ "$wfloor" = 1 ] && set -- "$@" -n write "$bin/floor write $m 10000 10 floor.bin"
  hyperfine -N --warmup 1 --runs "$runs" --prepare "rm -f out.rmt out.vt floor.bin" \
    --export-json "t$name.json" --style basic "$@" >/dev/null
  /usr/bin/time -f "%M" -o "mem$name" "$bin/qvmultiboot" -q -s 1 $opts "$mt" out >/dev/null
  rm -f out.rmt out.vt floor.bin
}

list=
for n in $sites; do
  python3 "$here/make_matrix.py" 100 "$n" m.mt 1
  time_size "s$n" 100 "$n" m.mt 0 ""
  list="$list s$n:100:$n"
  rm -f m.mt
done
for m in $items; do
  # The replicate file (8 bytes an entry) is written by every run; a size
  # that would leave the file system with less than 2 GB is skipped.
  need=$((m * 100000 * 8 / 1048576 + 2048))
  free=$(df -Pm . | awk 'NR == 2 { print $4 }')
  if [ "$free" -lt "$need" ]; then
    echo "skipped $m items x 1000 sites: $free MB free, $need MB needed" >&2
    continue
  fi
  python3 "$here/make_matrix.py" "$m" 1000 m.mt 1
  time_size "i$m" "$m" 1000 m.mt 1 ""
  list="$list i$m:$m:1000"
  rm -f m.mt
done
if [ "${PATTERNS:-1}" = 1 ] && command -v paml-evolver >/dev/null && command -v iqtree2 >/dev/null; then
  SITES=100000 TREES=16 OUT=. sh "$here/data/make_iq945.sh" >/dev/null
  time_size p16 16 100000 iq16x100000.sitelh 0 "--patterns --puzzle"
  time_size d16 16 100000 iq16x100000.sitelh 0 "--puzzle"
  list="$list p16:16:100000 d16:16:100000"
fi

python3 - "$cores" $list <<'PY'
import json, sys
cores = int(sys.argv[1])
rows = [a.split(":") for a in sys.argv[2:]]
print("\nqvmultiboot, default table, %d threads: medians of one hyperfine run each (s)" % cores)
print("%-22s %9s %9s %9s %9s %9s %8s %7s" % ("size", "qvmulti", "per unit", "uniforms",
                                            "madds", "write", "/floors", "MB"))
base = {}
for name, m, n in rows:
    m, n = int(m), int(n)
    med = {r["command"]: r["median"] for r in json.load(open("t%s.json" % name))["results"]}
    kind = name[0]
    t = med["qvmultiboot"]
    per = t / (m * n)
    base.setdefault(kind, per)
    floors = med["uniforms"] + med["madd"]
    if "write" in med:
        floors = max(floors, med["write"])
    mem = int(open("mem%s" % name).read().split()[-1]) / 1024.0
    label = {"s": "%d x %d sites", "i": "%d items x %d", "p": "%d x %d --patterns",
             "d": "%d x %d default"}[kind] % (m, n)
    print("%-22s %9.3f %9.2f %9.3f %9.3f %9s %8s %7.0f" % (
        label, t, per / base[kind], med["uniforms"], med["madd"],
        "%.3f" % med["write"] if "write" in med else "-",
        "-" if kind == "p" else "%.2f" % (t / floors), mem))
    base[name] = t
print("per unit: time per item, site and replicate relative to the first size of its kind")
if "p16" in base and "d16" in base:
    print("--patterns / default on the 16 trees: %.3f" % (base["p16"] / base["d16"]))
PY

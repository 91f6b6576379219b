#!/bin/sh
# Scaling with the number of threads: qvmultiboot, qvstatboot and quorvex
# (all tests, default MLE fits) at -T 1, 2, 4, 8 and all CPUs, on the
# synthetic 945 items x 1000 sites and 105 items x 2000 sites with the default
# table (ten scales of 10000 replicates). All commands of one size are timed
# in one hyperfine run, so that the medians share the machine's state; the
# table gives each median, the speed-up over -T 1 against the targets
# (0.55 n for qvmultiboot, 0.4 n for quorvex), qvstatboot's time relative to
# qvmultiboot's at the same n, the peak memory of each, and the whole road
# qvmultiboot + quorvex at all CPUs.
#
#   sh bench/bench_threads.sh [build-dir]     (default: build)
#   RUNS=5 sh bench/bench_threads.sh ...      (timed runs per command, default 3)
#   SIZES="105x2000" sh bench/bench_threads.sh   (the sizes, default both)
#   WORKDIR=/dev/shm sh bench/bench_threads.sh    (where the files are written,
#                                    default /tmp: a memory file system leaves
#                                    the disk's write-back out of the times)
#
# Every timed run writes new files: the outputs of the run before are removed
# beforehand (hyperfine --prepare), so that freeing them, which replacing
# them would cost the file system, is not counted.
#
# When the build has the benchmarks (-DQV_BENCH=ON), the same hyperfine run
# also times the replicate file written alone (floor write: the same rows,
# row by row, then made durable), the floor under qvmultiboot at any n.
#
# Needs hyperfine (apt-get install -y hyperfine); peak memory by /usr/bin/time.
# The replicate file of 945 items takes 756 MB, written by every qvmultiboot
# run; the work directory is removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build}" && pwd)/bin
for p in quorvex qvmultiboot qvstatboot; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p: build the suite first" >&2; exit 1; }
done
command -v hyperfine > /dev/null || { echo "hyperfine is needed" >&2; exit 1; }
runs=${RUNS:-3}
sizes=${SIZES:-945x1000 105x2000}
all=$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')
counts=$(for n in 1 2 4 8 "$all"; do [ "$n" -le "$all" ] && echo "$n"; done | sort -nu | tr '\n' ' ')

work=$(mktemp -d "${WORKDIR:-/tmp}/qvthreads-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

for size in $sizes; do
  m=${size%x*}
  n=${size#*x}
  python3 "$here/make_matrix.py" "$m" "$n" "m$size.mt" 1
  "$bin/qvmultiboot" -s 1 "m$size.mt" "in$size" > /dev/null
  set --
  for t in $counts; do
    set -- "$@" -n "qvmultiboot $t" "$bin/qvmultiboot -T $t -s 1 m$size.mt out$size"
    set -- "$@" -n "qvstatboot $t" "$bin/qvstatboot -T $t -s 1 m$size.mt out$size"
    set -- "$@" -n "quorvex $t" "$bin/quorvex -T $t in$size out$size"
  done
  [ -x "$bin/floor" ] && set -- "$@" -n "write floor" "$bin/floor write $m 10000 10 floor$size.bin"
  hyperfine -N --warmup 1 --runs "$runs" --prepare "rm -f out$size.pv out$size.ci out$size.rmt out$size.vt out$size.rep floor$size.bin" \
    --export-json "t$size.json" --style basic "$@" > /dev/null
  for t in $counts; do
    for p in qvmultiboot qvstatboot quorvex; do
      case $p in
        quorvex) args="-T $t in$size out$size" ;;
        *) args="-T $t -s 1 m$size.mt out$size" ;;
      esac
      /usr/bin/time -f "%M" -o "mem.$p.$t.$size" "$bin/$p" $args > /dev/null
    done
  done
  rm -f out$size.* in$size.* floor$size.bin
done

python3 - "$counts" "$all" $sizes <<'PY'
import json, sys
counts = [int(c) for c in sys.argv[1].split()]
cores = int(sys.argv[2])
for size in sys.argv[3:]:
    med = {r["command"]: r["median"] for r in json.load(open("t%s.json" % size))["results"]}
    mem = lambda p, t: int(open("mem.%s.%d.%s" % (p, t, size)).read().split()[-1]) / 1024.0
    print("\n%s, default table (medians of one hyperfine run, s; peak memory MB)" % size)
    print("%4s | %9s %7s %6s %6s | %9s %7s %6s %6s | %9s %6s %6s" % (
        "n", "multiboot", "speedup", "target", "MB", "quorvex", "speedup", "target", "MB",
        "statboot", "/multi", "MB"))
    for t in counts:
        mb, qv, sb = med["qvmultiboot %d" % t], med["quorvex %d" % t], med["qvstatboot %d" % t]
        smb, sqv = med["qvmultiboot 1"] / mb, med["quorvex 1"] / qv
        print("%4d | %9.3f %6.2fx %5.2fx %6.0f | %9.3f %6.2fx %5.2fx %6.0f | %9.3f %6.2f %6.0f" % (
            t, mb, smb, 0.55 * t if t > 1 else 1, mem("qvmultiboot", t),
            qv, sqv, 0.4 * t if t > 1 else 1, mem("quorvex", t),
            sb, sb / mb, mem("qvstatboot", t)))
    road = med["qvmultiboot %d" % cores] + med["quorvex %d" % cores]
    print("road qvmultiboot + quorvex at -T %d: %.3f s" % (cores, road))
    if "write floor" in med:
        print("the replicate file written alone: %.3f s (qvmultiboot at -T %d: %.3f s)" % (
            med["write floor"], cores, med["qvmultiboot %d" % cores]))
PY

#!/bin/sh
# Memory of the multi-file mode: quorvex -g over 20 replicate files of 105
# items (synthetic matrices of 1000 sites, each turned by qvmultiboot into
# the default table of ten scales of 10000 replicates: 84 MB a file, 1.7 GB
# for all, made here and removed at the end) against the same mode on a
# list of one of them and the replicate-file mode on that one file. The
# multi-file mode reads one file's replicate matrices at a time and keeps
# only the count tables across files, so its peak should not grow with the
# number of files and should stay below that of the replicate-file mode,
# which holds all ten matrices of its file at once.
#
#   sh bench/bench_multigene.sh [build-dir]     (default: build)
#
# QV_BENCH_B scales the replicate numbers (qvmultiboot -b, default 1).
# Peak memory (maximum resident set size) and wall time by /usr/bin/time.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build}" && pwd)/bin
for p in quorvex qvmultiboot; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p: build the suite first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed" >&2; exit 1; }
bfact=${QV_BENCH_B:-1}
nf=20

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

list=""
for f in $(seq 1 $nf); do
  python3 "$here/make_matrix.py" 105 1000 gene$f.mt $f
  "$bin/qvmultiboot" -s $f -b "$bfact" gene$f.mt gene$f > /dev/null
  rm gene$f.mt gene$f.vt
  list="$list gene$f"
done
echo "$nf$list" > all.svt
echo "1 gene1" > one.svt
echo "replicate files: $nf x $(du -k gene1.rmt | cut -f1) kB"

# Peak memory in kB (also left in TAG.kb) and wall time of one run.
measure() {
  tag=$1 label=$2
  shift 2
  /usr/bin/time -v "$@" > "$tag.log" 2> "$tag.time"
  grep -q 'exit normally' "$tag.log" || { echo "$label failed" >&2; exit 1; }
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$tag.time" > "$tag.kb"
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$tag.time")
  printf '%-30s peak %8d kB  wall %s\n' "$label" "$(cat "$tag.kb")" "$wall"
}

measure many "quorvex -g, $nf files" "$bin/quorvex" -g -c all outall
measure one "quorvex -g, 1 file" "$bin/quorvex" -g -c one outone
measure single "quorvex on that file" "$bin/quorvex" -c gene1 single

python3 - "$nf" $(cat many.kb one.kb single.kb) <<'EOF'
import sys
nf, many, one, single = (int(x) for x in sys.argv[1:])
print("peak of -g over %d files / over 1 file:    %.2f" % (nf, many / one))
print("peak of -g over %d files / that file alone: %.2f" % (nf, many / single))
EOF

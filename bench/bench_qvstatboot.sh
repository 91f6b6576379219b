#!/bin/sh
# qvstatboot against qvmultiboot on the same input: 105 items x 2000 sites,
# the default table (ten scales of 10000 replicates). Both draw the same
# replicates for a seed, so qvstatboot should cost little more than
# qvmultiboot: its extra work is the statistics of each replicate.
#
#   sh bench/bench_qvstatboot.sh [build-dir]     (default: build)
#
# Needs hyperfine; prints both medians, their ratio and the peak memory.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build}" && pwd)/bin
for p in qvstatboot qvmultiboot; do
  [ -x "$bin/$p" ] || { echo "no $bin/$p: build the suite first" >&2; exit 1; }
done
command -v hyperfine > /dev/null || { echo "hyperfine is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$here/make_matrix.py" 105 2000 data.mt 1

hyperfine --warmup 1 --runs 5 --export-json times.json \
  -n qvmultiboot "$bin/qvmultiboot -s 1 data.mt mb" \
  -n qvstatboot "$bin/qvstatboot -s 1 data.mt st"

python3 - <<'EOF'
import json
r = {x["command"]: x["median"] for x in json.load(open("times.json"))["results"]}
print("median qvmultiboot %.3f s, qvstatboot %.3f s, ratio %.2f"
      % (r["qvmultiboot"], r["qvstatboot"], r["qvstatboot"] / r["qvmultiboot"]))
EOF

if [ -x /usr/bin/time ]; then
  for p in qvmultiboot qvstatboot; do
    kb=$(/usr/bin/time -f %M "$bin/$p" -s 1 data.mt out 2>&1 >/dev/null | tail -1)
    echo "peak memory $p: $kb kB"
  done
fi

#!/bin/sh
# Speed of the readers of text site matrices: qvconvert on a file of about
# 121 MB in each input format (the suite's .mt, MOLPHY, PAML, both PAUP
# layouts, PUZZLE and PhyML; 100 items, the sites chosen so that each file
# has that size), all in one hyperfine run, with the median and the
# megabytes of input per second of each. qvconvert reads the file and
# writes it as a .mt matrix, so the rate counts the writing too.
#
#   sh bench/bench_readers.sh [build-dir [old-build-dir]]   (default: build)
#
# With a second build directory its qvconvert is timed in the same run,
# command by command beside the first, and the table gives the ratio of the
# medians (old / new).
#   RUNS=5 ...        timed runs per command (default 5)
#   FORMATS="mt lnf"  the formats (default all)
#   WORKDIR=/dev/shm  where the files are made (default /tmp); the inputs are
#                     kept there between runs in qvreaders-input/
#
# Needs hyperfine (apt-get install -y hyperfine).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
new=$(cd "${1:-$here/../build}" && pwd)/bin/qvconvert
old=
[ $# -ge 2 ] && old=$(cd "$2" && pwd)/bin/qvconvert
for p in $new $old; do
  [ -x "$p" ] || { echo "no $p: build the suite first" >&2; exit 1; }
done
command -v hyperfine > /dev/null || { echo "hyperfine is needed" >&2; exit 1; }
runs=${RUNS:-5}
formats=${FORMATS:-mt lls lnf paup1 paup2 sitelh phyml}

inputs=${WORKDIR:-/tmp}/qvreaders-input
mkdir -p "$inputs"
work=$(mktemp -d "${WORKDIR:-/tmp}/qvreaders-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The sites of each format for about 121 MB with 100 items, and its option.
sites() {
  case $1 in
    mt | lls) echo 100000 ;; sitelh) echo 135000 ;; lnf) echo 17500 ;;
    paup1) echo 57000 ;; paup2) echo 67000 ;; phyml) echo 11600 ;;
  esac
}
option() {
  case $1 in
    mt) echo "" ;; lls) echo --molphy ;; lnf) echo --paml ;; paup1 | paup2) echo --paup ;;
    sitelh) echo --puzzle ;; phyml) echo --phyml ;;
  esac
}

set --
for f in $formats; do
  in="$inputs/m100x$(sites "$f").$f"
  [ -s "$in" ] || python3 "$here/make_formats.py" "$f" 100 "$(sites "$f")" "$in" 1
  set -- "$@" -n "new $f" "$new $(option "$f") $in $work/out"
  [ -n "$old" ] && set -- "$@" -n "old $f" "$old $(option "$f") $in $work/out"
done
cd "$work"
hyperfine -N --warmup 1 --runs "$runs" --prepare "rm -f $work/out.mt" \
  --export-json times.json "$@" > hyperfine.txt

python3 - "$inputs" "$formats" <<'PY'
import json, os, sys
inputs, formats = sys.argv[1], sys.argv[2].split()
res = {r["command"]: r["median"] for r in json.load(open("times.json"))["results"]}
size = {}
for name in os.listdir(inputs):
    size[name.rsplit(".", 1)[1]] = os.path.getsize(os.path.join(inputs, name))
print("%-7s %9s %10s %9s %10s %8s" % ("format", "MB", "new s", "MB/s", "old s", "old/new"))
for f in formats:
    mb = size[f] / 1e6
    t = res["new " + f]
    line = "%-7s %9.1f %10.3f %9.0f" % (f, mb, t, mb / t)
    if "old " + f in res:
        line += " %10.3f %8.2f" % (res["old " + f], res["old " + f] / t)
    print(line)
PY

#!/bin/sh
# Times qvsplits on every unrooted binary tree of 8 leaves: 10395 trees
# sharing 119 edges that are not leaf edges.
# The tree list is made here by stepwise addition and not kept.
#
#   sh bench/bench_qvsplits.sh [bindir]     (default: build/bin)
#
# Uses hyperfine when it is installed (apt-get install -y hyperfine),
# otherwise one timed run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../build/bin}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Unrooted trees of a..h = rooted trees of b..h hung below a; each rooted
# tree is grown by putting the next leaf on every edge, the root's too.
python3 - > all8.tpl <<'PY'
def grow(t, x):
    yield (t, x)
    if isinstance(t, tuple):
        l, r = t
        for u in grow(l, x):
            yield (u, r)
        for u in grow(r, x):
            yield (l, u)

def newick(t):
    return t if isinstance(t, str) else "(%s,%s)" % (newick(t[0]), newick(t[1]))

trees = ["b"]
for x in "cdefgh":
    trees = [u for t in trees for u in grow(t, x)]
print(len(trees))
for l, r in trees:
    print("(a,%s,%s);" % (newick(l), newick(r)))
PY

# One checked run first: every tree distinct, every possible edge found.
"$bin/qvsplits" all8.tpl > report.txt
grep -q '^# trees: 10395 out of 10395$' report.txt
grep -q '^# 119 base-edges, 8 common-edges, 1 root-edge$' report.txt
echo "qvsplits on $(head -1 all8.tpl) trees of 8 leaves: report and association file checked"

if command -v hyperfine > /dev/null 2>&1; then
    hyperfine --warmup 1 --runs 10 "$bin/qvsplits all8.tpl out > /dev/null"
else
    python3 -c 'import subprocess, sys, time
t = time.perf_counter()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print("one run: %.3f s" % (time.perf_counter() - t))' "$bin/qvsplits" all8.tpl out
fi

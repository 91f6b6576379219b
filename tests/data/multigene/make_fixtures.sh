#!/bin/sh
# Makes the replicate files of the multi-file mode cases from small
# synthetic site log-likelihood matrices (4 items x 1000 sites, written by
# the embedded script), with the built qvmultiboot and fixed seeds.
#
#   sh make_fixtures.sh <build-dir>        (run from this directory)
#
# g1, g2, g3: three data sets on the scales 0.5 0.75 1 1.25 1.5 with 100
#   replicates each; g1 and g2 favour item 1, g3 favours item 2.
# gs: the data of g2 on scales 10 % larger (0.55 0.824 1.1 1.375 1.649;
#   N_k is truncated, so 0.825 and 1.65 lose a site), within 10 % of g1's
#   when gs comes first in the list.
# gfar: the data of g2 with the middle scale 1.12, more than 10 % from 1.
# g5items: five items; g1item: one item; g3scales: three scales; gnoreps:
#   the scale 1.25 without replicates; gcount: g1 whose count of matrices
#   says 4.
# small1, small2, th1, th2, split.rmt and split.ass are not made here: they
# are the replicate files of a report of runs that died or degenerated on
# the congruence row, kept as they came (4 items; 3, 5 and 10 scales).
set -eu
bin=$(cd "$1" && pwd)/bin
here=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import random

def write(path, m, n, lead, seed):
    # Site values near -2 to -6; item i gets lead[i] more in total, spread
    # over the sites, plus site noise shared by no two items.
    rng = random.Random(seed)
    base = [-rng.uniform(2.0, 6.0) for _ in range(n)]
    with open(path, "w") as f:
        f.write("%d %d\n" % (m, n))
        for i in range(m):
            row = [b + lead[i] / n + rng.gauss(0.0, 0.12) for b in base]
            for p in range(0, n, 10):
                f.write(" ".join("%.6f" % v for v in row[p:p + 10]) + "\n")

write("gene1.mt", 4, 1000, [3.0, 1.5, 0.0, -2.0], 11)
write("gene2.mt", 4, 1000, [2.0, 2.5, 0.0, -1.0], 12)
write("gene3.mt", 4, 1000, [0.5, 3.0, 1.0, -1.0], 13)
write("gene5.mt", 5, 1000, [2.0, 1.0, 0.0, -1.0, -2.0], 14)
write("gene1item.mt", 1, 1000, [0.0], 15)
PY

printf '5 0.5 0.75 1 1.25 1.5\n5 100 100 100 100 100\n' > std.pa
printf '5 0.55 0.825 1.1 1.375 1.65\n5 100 100 100 100 100\n' > shifted.pa
printf '5 0.5 0.75 1.12 1.25 1.5\n5 100 100 100 100 100\n' > far.pa
printf '3 0.5 1 1.5\n3 100 100 100\n' > three.pa
printf '5 0.5 0.75 1 1.25 1.5\n5 100 100 100 0 100\n' > noreps.pa

mb() { "$bin/qvmultiboot" -s "$1" -p "$2" "$3" "$4" > /dev/null; }
mb 1 std gene1.mt g1
mb 2 std gene2.mt g2
mb 3 std gene3.mt g3
mb 2 shifted gene2.mt gs
mb 2 far gene2.mt gfar
mb 5 std gene5.mt g5items
mb 6 std gene1item.mt g1item
mb 1 three gene1.mt g3scales
mb 1 noreps gene1.mt gnoreps

# The count of matrices follows the observed vector (4 + 4*8 bytes), the
# scales (4 + 5*8) and the replicate numbers (4 + 5*4): at offset 104.
python3 - <<'PY'
import struct
b = bytearray(open("g1.rmt", "rb").read())
assert struct.unpack_from("<i", b, 104)[0] == 5
struct.pack_into("<i", b, 104, 4)
open("gcount.rmt", "wb").write(bytes(b))
PY

for f in g1 g2 g3 gs gfar g5items g1item g3scales gnoreps gcount; do
  cp "$f.rmt" "$here/"
done

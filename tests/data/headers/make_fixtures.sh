#!/bin/sh
# Replicate files whose number of matrices is wrong, made from g.mt (3
# items, 6 sites) and s.pa (scales 0.5 and 1, 4 replicates each):
#   g.rmt   qvmultiboot -s 1 -p s g
#   k.rmt   g.rmt with its matrix count (the int at byte 60) set to 3
#   kr.rmt  k.rmt with its second scale (the double at byte 40) set to 1.5
# l.svt lists g and k, lr.svt lists g and kr.
#   sh make_fixtures.sh BINDIR   (run in this directory)
set -e
"$1/qvmultiboot" -s 1 -p s g > /dev/null
python3 - <<'PY'
import struct
g = bytearray(open("g.rmt", "rb").read())
assert struct.unpack_from("<i", g, 60)[0] == 2
k = bytearray(g)
struct.pack_into("<i", k, 60, 3)
open("k.rmt", "wb").write(k)
assert struct.unpack_from("<d", k, 40)[0] == 1.0
struct.pack_into("<d", k, 40, 1.5)
open("kr.rmt", "wb").write(k)
PY

#!/bin/sh
# qvrun into a small file system (a 1 MB tmpfs mounted at ./fs; needs root)
# that is full at a different point of the road in each run: room for 0,
# 8, 16, ... 512 KB. Whatever the point, a run that fails leaves no
# temporary and no table without the columns qvrun adds; a run that ends
# normally leaves every table whole. Prints "runs: N, failed: F" and a line
# for every file found wrong; exits 2 when the mount fails.
#
#   full_disk_road.sh --check        exits 0 when the mount is possible
#   full_disk_road.sh SITES TREES RMT
set -u
if [ "$1" = "--check" ]; then
  mkdir -p fs && mount -t tmpfs -o size=1m tmpfs fs 2>/dev/null && umount fs
  exit
fi
mkdir -p fs && mount -t tmpfs -o size=1m tmpfs fs || exit 2
trap 'umount fs' EXIT
runs=0
failed=0
for free in 0 8 16 32 48 64 96 128 160 192 224 256 320 384 512; do
  rm -rf fs/* fs/.[!.]* 2>/dev/null
  cat /dev/zero > fs/fill 2>/dev/null
  truncate -s -"$free"K fs/fill
  qvrun -q --rmt "$3" "$1" "$2" fs/o > run.out 2>&1
  st=$?
  [ $st -ne 0 ] && [ -n "${VERBOSE:-}" ] && echo "free $free: $(grep Terminated run.out | tail -1)"
  runs=$((runs + 1))
  [ $st -ne 0 ] && failed=$((failed + 1))
  [ -d fs/o ] || continue
  for f in $(ls fs/o); do
    case $f in *.tmp*) echo "free $free: temporary $f left (status $st)" ;; esac
  done
  for t in trees:newick edges:clade; do
    name=${t%%:*}
    col=${t#*:}
    if [ -f fs/o/$name.tsv ] && ! head -1 fs/o/$name.tsv | grep -q "	$col\(	\|$\)"; then
      echo "free $free: $name.tsv without $col (status $st)"
    fi
    if [ $st -eq 0 ] && [ ! -f fs/o/$name.tsv ]; then
      echo "free $free: no $name.tsv after a normal end"
    fi
  done
done
echo "runs: $runs, failed: $failed"

#!/bin/sh
# Builds the fuzz targets with clang and runs each for the given number of
# seconds (default 30) on its committed seed corpus. New inputs found go to
# a scratch corpus, not into the committed one; a crash leaves its input in
# fuzz/findings/ and makes the script fail.
#   fuzz/run_fuzz.sh [seconds] [target...]
set -e
cd "$(dirname "$0")/.."
secs=${1:-30}
[ $# -gt 0 ] && shift
command -v clang++ >/dev/null 2>&1 || sh scripts/deps.sh clang
sh scripts/deps.sh
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DQV_FUZZ=ON -DQV_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build "$build" -j "$jobs" >/dev/null
targets="$*"
[ -n "$targets" ] || targets=$(ls "$build"/bin | grep '^fuzz_')
mkdir -p fuzz/findings
status=0
for t in $targets; do
  scratch=$(mktemp -d)
  echo "== $t: ${secs}s"
  ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1" \
  "$build/bin/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=2048 -artifact_prefix="fuzz/findings/$t-" \
    -print_final_stats=1 "$scratch" "fuzz/corpus/${t#fuzz_}" 2>"$scratch.log" || status=1
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$scratch.log" || true
  if [ $status -ne 0 ]; then tail -60 "$scratch.log"; fi
  rm -rf "$scratch" "$scratch.log"
done
exit $status

#!/bin/sh
# Builds the fuzz targets with clang and runs each for the given number of
# seconds (default 30) on its committed seed corpus. New inputs found go to
# a scratch corpus, not into the committed one; a crash, leak, timeout or
# sanitizer report leaves its input in fuzz/findings/ and makes the script
# fail (after the other targets have run).
#   fuzz/run_fuzz.sh [seconds] [target...]
# FUZZ_JOBS=n runs n targets at a time (default 1).
set -e
cd "$(dirname "$0")/.."
secs=${1:-30}
[ $# -gt 0 ] && shift
sh scripts/deps.sh

# clang and its libFuzzer runtime (Debian packs the runtime apart).
install_pkgs() {
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing: $*"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$@" >/dev/null
}
fuzzer_links() {
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    >"$probe/p.cpp"
  ok=0
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" \
    >/dev/null 2>&1 || ok=1
  rm -rf "$probe"
  return $ok
}
command -v clang++ >/dev/null 2>&1 || install_pkgs clang
if ! fuzzer_links; then
  ver=$(clang++ --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  install_pkgs "libclang-rt-$ver-dev"
fi

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DQV_FUZZ=ON -DQV_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
jobs=$(nproc 2>/dev/null || echo 2)
cmake --build "$build" -j "$jobs" >/dev/null
targets="$*"
[ -n "$targets" ] || targets=$(ls "$build"/bin | grep '^fuzz_')
mkdir -p fuzz/findings

# One target: its statistics on success, the end of its log on failure.
run_target() {
  t=$1
  scratch=$(mktemp -d)
  ok=0
  ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  "$build/bin/$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=2048 -artifact_prefix="fuzz/findings/$t-" \
    -print_final_stats=1 "$scratch" "fuzz/corpus/${t#fuzz_}" \
    >"$scratch.log" 2>&1 || ok=1
  {
    echo "== $t: ${secs}s"
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$scratch.log" || true
    if [ $ok -ne 0 ]; then
      echo "FAILED: $t"
      tail -n 60 "$scratch.log"
    fi
  } >"$scratch.report"
  cat "$scratch.report"
  rm -rf "$scratch" "$scratch.log" "$scratch.report"
  return $ok
}

status=0
par=${FUZZ_JOBS:-1}
if [ "$par" -le 1 ]; then
  for t in $targets; do run_target "$t" || status=1; done
else
  # Batches of par targets; each writes its report when it ends.
  set -- $targets
  while [ $# -gt 0 ]; do
    pids=""
    n=0
    while [ $# -gt 0 ] && [ $n -lt "$par" ]; do
      run_target "$1" &
      pids="$pids $!"
      shift
      n=$((n + 1))
    done
    for p in $pids; do wait "$p" || status=1; done
  done
fi
exit $status

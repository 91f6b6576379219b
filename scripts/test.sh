#!/bin/sh
# Builds the suite with its tests and runs every test.
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  AddressSanitizer + UBSan build in build-asan/
#   QV_BROWSER_TESTS=1 scripts/test.sh   also render the figures in a browser
#   scripts/test.sh --tsan      ThreadSanitizer build in build-tsan/, the
#                               tests of the threads only
set -e
cd "$(dirname "$0")/.."
# snakemake for the workflow test (tests/workflow); QV_BROWSER_TESTS=1 also
# installs the browser that the figure tests render in (a large package, so
# not by default; without it they are skipped).
if [ "${QV_BROWSER_TESTS:-0}" = 1 ]; then sh scripts/deps.sh snakemake strace chromium; else sh scripts/deps.sh snakemake strace; fi
jobs=$(nproc 2>/dev/null || echo 2)
tests=
if [ "$1" = "--tsan" ]; then
  dir=build-tsan
  opts="-DQV_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"
  TSAN_OPTIONS="halt_on_error=1:exitcode=66"
  export TSAN_OPTIONS
  tests="test_parallel|test_resample|test_quorvex_khsh|test_quorvex_blocks|test_quorvex_au|cli_threads|test_freadfast"
elif [ "$1" = "--sanitize" ]; then
  dir=build-asan
  opts="-DQV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo"
  # Huge requests must come back as a failed allocation (reported by the
  # programs themselves), not as a sanitizer abort. Leaks are errors. A
  # sanitizer report ends the program with status 99, never with the
  # programs' own error status 1, so a case expecting 1 cannot pass on it.
  ASAN_OPTIONS="allocator_may_return_null=1:detect_leaks=1:abort_on_error=0:exitcode=99"
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=99"
  export ASAN_OPTIONS UBSAN_OPTIONS
else
  dir=build
  opts="-DCMAKE_BUILD_TYPE=Release"
fi
cmake -S . -B "$dir" $opts -DQV_TESTS=ON -DQV_WERROR=ON
cmake --build "$dir" -j "$jobs"
if [ -n "$tests" ]; then
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" -R "$tests"
else
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
fi

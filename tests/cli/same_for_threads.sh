#!/bin/sh
# Runs a command once for each number of threads, each run in its own
# directory t<n> below the current one (files made before are ../name), and
# checks that every run ends with the same status, writes the same standard
# output apart from the lines that report elapsed time, and makes the same
# named files, byte for byte, as the run on one thread.
#
#   same_for_threads.sh 'command with {T} for the thread count' file...
#
# THREADS overrides the counts (default 1 2 3 8; the first is the reference).
set -u
cmd=$1
shift
counts=${THREADS:-1 2 3 8}
ref=
for t in $counts; do
  mkdir "t$t" || exit 1
  run=$(printf '%s' "$cmd" | sed "s/{T}/$t/g")
  (cd "t$t" && sh -c "$run" > stdout.raw 2> stderr.txt; echo $? > status)
  grep -v 'time elapsed' "t$t/stdout.raw" > "t$t/stdout" || true
  if [ -z "$ref" ]; then
    ref=$t
    continue
  fi
  for f in status stdout "$@"; do
    if [ -e "t$ref/$f" ] || [ -e "t$t/$f" ]; then
      if ! cmp "t$ref/$f" "t$t/$f"; then
        echo "-T $t: $f differs from the run with -T $ref"
        exit 1
      fi
    fi
  done
done
# The reference run's output, for the checks of the case.
cat "t$ref/stdout.raw"
exit "$(cat "t$ref/status")"

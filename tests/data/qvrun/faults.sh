#!/bin/sh
# Faults around one qvrun on the real fixtures (8 trees, 150 sites). The
# bootstrap is made slow (-b 20) so that a step is still running when the
# fault comes. Prints what happened, one line each; the cases compare it.
#
#   faults.sh DATA signal SIG   qvrun gets SIG while qvmultiboot runs: its
#                               status, the steps left running, the
#                               temporaries left, the files under OUTDIR
#   faults.sh DATA twice        a second qvrun into the same OUTDIR while the
#                               first runs: its output and status
set -u
data=$1
what=$2
sites="$data/real/iqtree.sitelh"
trees="$data/real/trees.tpl"

# Starts the slow run in the background and waits until its bootstrap runs.
# A command run in the background by a shell ignores interrupts: qvrun is
# started with the signal's default action restored, as from a terminal.
start_slow() {
  python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp(sys.argv[1], sys.argv[1:])' \
    qvrun -s 1 -b 20 -T 2 "$sites" "$trees" o > slow.out 2>&1 &
  pid=$!
  n=0
  until grep -q '^# qvmultiboot' slow.out 2>/dev/null; do
    sleep 0.05
    n=$((n + 1))
    [ $n -gt 600 ] && { echo "the run did not start"; exit 1; }
  done
  sleep 0.3
}

case $what in
  signal)
    start_slow
    kill -"$3" $pid
    wait $pid
    echo "status=$?"
    # The step must be over once qvrun is (its pid is not among the living).
    if pgrep -f 'qvmultiboot.*o/trees' > /dev/null; then echo "a step still runs"; else echo "no step runs"; fi
    echo "temporaries:$(ls o | grep '\.tmp' | tr '\n' ' ')"
    ;;
  twice)
    start_slow
    qvrun -s 2 -b 0.01 "$sites" "$trees" o > second.out 2>&1
    echo "second status=$?"
    grep 'Terminated' second.out
    # The first run's temporaries are its own: the second leaves them.
    if ls o | grep -q '\.tmp'; then echo "the first run's temporaries kept"; else echo "the first run's temporaries gone"; fi
    kill -TERM $pid
    wait $pid
    echo "first status=$?"
    ;;
esac

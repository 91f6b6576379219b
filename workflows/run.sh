#!/bin/sh
# Runs the workflow: snakemake with the arguments given, in the working
# directory (or the one of -d/--directory), and resumes a run that was
# killed.
#
#   sh workflows/run.sh -s workflows/Snakefile --configfile my.yaml --cores 8
#   sh workflows/run.sh -s workflows/Snakefile --configfile my.yaml --profile workflows/profiles/slurm
#
# A run that was killed (kill -9, a closed login session, a machine that went
# down) leaves Snakemake's lock in .snakemake/locks, and the next run stops
# with "Directory cannot be locked". This wrapper lifts such a lock when that
# is safe, that is when nothing of an earlier run still works in the
# directory:
# - it holds a lock of its own for the whole run (.snakemake/qv-run.lock,
#   taken with flock and kept by snakemake, released by the kernel however
#   snakemake ends), so that a live run through the wrapper is seen;
# - no snakemake of this machine that takes a lock works in the directory
#   (one started without the wrapper);
# - the jobs that a killed run had submitted to Slurm and that still run
#   (their job scripts lie in this directory's .snakemake/) are cancelled and
#   waited for: the run makes their files again, and no two jobs write the
#   same files at once;
# - no process of a killed run still runs on this machine: every run through
#   the wrapper passes QV_WORKFLOW_DIR=<directory> in the environment of
#   snakemake and of all its jobs, and a process that carries it is one of
#   them (a local job whose snakemake was killed goes on).
# Then it runs snakemake --unlock, and the run goes on with
# --rerun-incomplete, which makes again the files that the killed run left
# unfinished. A snakemake started by hand on another machine of a shared
# file system cannot be seen from here: start every run of a directory with
# this wrapper.
set -u
me=run.sh

dir=.
prev=
for a in "$@"; do
  case $prev in -d | --directory) dir=$a ;; esac
  case $a in --directory=*) dir=${a#--directory=} ;; esac
  prev=$a
done

command -v snakemake >/dev/null 2>&1 || { echo "$me: snakemake is not installed (sh scripts/deps.sh snakemake)" >&2; exit 1; }
command -v flock >/dev/null 2>&1 || { echo "$me: flock is not installed (Debian's util-linux)" >&2; exit 1; }
mkdir -p "$dir/.snakemake" || exit 1
here=$(cd "$dir" && pwd -P) || exit 1

exec 9>>"$here/.snakemake/qv-run.lock" || exit 1
if ! flock -n 9; then
  echo "$me: another run of the workflow works in $here; wait for it to end" >&2
  exit 1
fi

# The processes of this machine other than this wrapper and its callers.
others_pids() {
  mine=" "
  p=$$
  while [ "$p" -gt 1 ] 2>/dev/null; do
    mine="$mine$p "
    p=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | cut -d ' ' -f 2)
  done
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    case $mine in *" $p "*) ;; *) echo "$p" ;; esac
  done
}

# Is process $1 a snakemake (its program, or python's -m snakemake) that
# takes Snakemake's lock? The snakemake inside a cluster job runs with
# --nolock: it is a job of a run, not a run.
is_snakemake() {
  { tr '\0' '\n' <"/proc/$1/cmdline"; } 2>/dev/null | {
    prev=
    found=1
    while IFS= read -r w; do
      [ "${w##*/}" = snakemake ] && found=0
      [ "$prev" = -m ] && [ "$w" = snakemake ] && found=0
      [ "$w" = --nolock ] && exit 1
      prev=$w
    done
    exit $found
  }
}

# A snakemake of this machine that works in the directory with a lock.
locking_snakemake() {
  for p in $(others_pids); do
    [ "$(readlink "/proc/$p/cwd" 2>/dev/null)" = "$here" ] || continue
    is_snakemake "$p" && return 0
  done
  return 1
}

# A process of an earlier run through the wrapper (its snakemake or a job),
# printed as "pid: command"; one that has ended but is not yet reaped is
# none.
run_process() {
  for p in $(others_pids); do
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF "QV_WORKFLOW_DIR=$here" ||
      continue
    case $(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | cut -c1) in '' | Z | X) continue ;; esac
    echo "$p: $({ tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null | cut -c1-100)"
    return 0
  done
  return 1
}

# Cancels the Slurm jobs of a killed run: those of this user that are still
# queued or running (squeue lists only such jobs) with a job script of
# Snakemake's in this directory; then waits until they have left the queue
# (at most two minutes). Fails when there was none.
cancel_orphans() {
  command -v squeue >/dev/null 2>&1 && command -v scancel >/dev/null 2>&1 || return 1
  ids=$(squeue -h -u "$(id -un)" -o '%i|%T|%o' 2>/dev/null |
    while IFS='|' read -r id state script; do
      case $script in
        "$here"/.snakemake/*)
          echo "$me: cancelling job $id of the killed run ($state, $script)" >&2
          echo "$id" ;;
      esac
    done)
  [ -n "$ids" ] || return 1
  # shellcheck disable=SC2086
  scancel $ids
  n=0
  while [ -n "$(squeue -h -j "$(echo $ids | tr ' ' ,)" -o %i 2>/dev/null)" ] && [ $n -lt 1200 ]; do
    sleep 0.1
    n=$((n + 1))
  done
}

if [ -n "$(ls -A "$here/.snakemake/locks" 2>/dev/null)" ]; then
  if locking_snakemake; then
    echo "$me: a snakemake started without this wrapper works in $here; wait for it to end" >&2
    exit 1
  fi
  # Where jobs were cancelled, their processes on this machine (a cluster
  # of one node) may take a moment to end after their jobs.
  tries=1
  cancel_orphans && tries=100
  while left=$(run_process) && [ $tries -gt 1 ]; do
    sleep 0.3
    tries=$((tries - 1))
  done
  if [ -n "$left" ]; then
    echo "$me: a job of a killed run still works in $here (pid $left); wait for it to end, or end it" >&2
    exit 1
  fi
  echo "$me: a killed run left Snakemake's lock in $here: lifting it (snakemake --unlock)" >&2
  snakemake "$@" --unlock >&2 || exit 1
fi
QV_WORKFLOW_DIR=$here
export QV_WORKFLOW_DIR
exec snakemake "$@" --rerun-incomplete

#!/bin/sh
# A Slurm cluster of one node on this machine, from Debian's packages
# (slurmctld, slurmd, munge): for the workflow's cluster test and for trying
# the Slurm profile by hand.
#
#   sh scripts/slurm-local.sh start [DIR]   start munged, slurmctld and slurmd
#   sh scripts/slurm-local.sh stop [DIR]    cancel its jobs, end its daemons,
#                                           remove DIR
#
# DIR holds all of the cluster's state: its slurm.conf, munge key and socket,
# the daemons' pid files, logs and spool (default: $QV_SLURM_DIR, else
# /tmp/qv-slurm). The daemons listen on localhost only, on two free ports
# chosen at start, so that clusters in different folders do not meet. The
# node has the CPUs and memory that slurmd finds on this machine. start waits
# until sinfo shows the node idle and prints, as its last line, the line that
# puts this cluster's sbatch, squeue, scancel and scontrol in use:
#
#   eval "$(sh scripts/slurm-local.sh start | tail -n 1)"
#
# stop ends exactly the daemons that start wrote pid files for. Runs as root
# (the daemons and the jobs run as root). Status 77: it cannot run here (not
# root, or the packages are missing); 1: it failed (the daemons' logs are
# printed).
set -u

me=slurm-local.sh
marker="# one-node cluster made by $me"

cannot() {
  echo "$me: $*" >&2
  exit 77
}

fail() {
  echo "$me: $*" >&2
  exit 1
}

usage() {
  echo "usage: sh scripts/slurm-local.sh start|stop [DIR]" >&2
  exit 2
}

[ $# -ge 1 ] && [ $# -le 2 ] || usage
action=$1
dir=${2:-${QV_SLURM_DIR:-/tmp/qv-slurm}}
case $dir in /*) ;; *) dir="$(pwd)/$dir" ;; esac
# slurm.conf and the printed export line take the name as it is.
case $dir in
  *[!A-Za-z0-9_./+-]*) fail "the folder's name $dir may hold only letters, digits and _ . / + -" ;;
esac
conf="$dir/slurm.conf"

# The pid in a pid file, when that process lives and is the daemon named.
live_pid() {
  [ -s "$1" ] || return 1
  pid=$(cat "$1" 2>/dev/null) || return 1
  case $pid in '' | *[!0-9]*) return 1 ;; esac
  running "$pid" "$2" && echo "$pid"
}

# Does process $1 run, as program $2? (An ended one that is not yet reaped
# no longer runs.)
running() {
  [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$2" ] || return 1
  state=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# The folders that start made carry this file.
ours() {
  [ -f "$dir/made-by" ] && [ "$(cat "$dir/made-by")" = "$marker" ]
}

# Ends the daemon of a pid file: SIGTERM, then SIGKILL after 15 seconds.
# The pid is read once: the daemons remove their pid file before they end.
end_daemon() {
  pid=$(live_pid "$1" "$2") || return 0
  kill -TERM "$pid" 2>/dev/null
  n=0
  while running "$pid" "$2" && [ $n -lt 150 ]; do sleep 0.1; n=$((n + 1)); done
  if running "$pid" "$2"; then
    echo "$me: $2 ($pid) did not end on SIGTERM: SIGKILL" >&2
    kill -KILL "$pid" 2>/dev/null
    n=0
    while running "$pid" "$2" && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
  fi
}

stop_cluster() {
  if [ ! -e "$dir" ]; then
    echo "$me: no cluster in $dir"
    return 0
  fi
  ours || fail "$dir is not a folder of $me: left alone"
  # Jobs first, while the controller still runs: their processes belong to
  # slurmstepd, which outlives slurmd.
  if live_pid "$dir/slurmctld.pid" slurmctld >/dev/null; then
    jobs=$(SLURM_CONF=$conf squeue -h -o %i 2>/dev/null)
    if [ -n "$jobs" ]; then
      # shellcheck disable=SC2086
      SLURM_CONF=$conf scancel $jobs 2>/dev/null
      n=0
      while [ -n "$(SLURM_CONF=$conf squeue -h -o %i 2>/dev/null)" ] && [ $n -lt 300 ]; do
        sleep 0.1
        n=$((n + 1))
      done
    fi
  fi
  end_daemon "$dir/slurmd.pid" slurmd
  end_daemon "$dir/slurmctld.pid" slurmctld
  end_daemon "$dir/munge/munged.pid" munged
  rm -rf "$dir"
  echo "$me: stopped the cluster of $dir"
}

show_logs() {
  for log in "$dir"/log/*.log; do
    [ -f "$log" ] || continue
    echo "--- $log (last lines)" >&2
    tail -n 20 "$log" >&2
  done
}

# Two free TCP ports on localhost (the kernel's choice).
free_ports() {
  python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s:
    x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))'
}

start_cluster() {
  [ "$(id -u)" -eq 0 ] || cannot "runs as root only (its daemons and jobs run as root)"
  missing=""
  for c in munged slurmctld slurmd slurmstepd sbatch squeue sinfo scontrol scancel python3; do
    command -v "$c" >/dev/null 2>&1 || [ -x "/usr/sbin/$c" ] || missing="$missing $c"
  done
  [ -z "$missing" ] || cannot "missing:$missing (sh scripts/deps.sh slurmctld slurmd munge installs them)"
  PATH="$PATH:/usr/sbin:/sbin"
  if [ -e "$dir" ]; then
    if ours; then
      for d in slurmd slurmctld munge/munged; do
        live_pid "$dir/$d.pid" "${d#munge/}" >/dev/null &&
          fail "a cluster runs in $dir already (sh scripts/slurm-local.sh stop $dir)"
      done
      rm -rf "$dir"
    elif [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
      fail "$dir exists and is not a folder of $me: give another"
    fi
  fi
  up=$(dirname "$dir")
  while [ "$up" != / ]; do
    [ ! -e "$up" ] || [ -n "$(find "$up" -maxdepth 0 -perm -o+x)" ] ||
      fail "munged wants every folder above its socket open to all (chmod o+x $up), or give another DIR"
    up=$(dirname "$up")
  done
  mkdir -p "$dir/munge" "$dir/state" "$dir/spool" "$dir/log" || fail "cant make $dir"
  # munged wants its socket's folders open to all (the socket is how
  # clients reach it) and its key readable by itself alone.
  chmod 755 "$dir" "$dir/munge"
  echo "$marker" >"$dir/made-by" || fail "cant write in $dir"

  # munged refuses a key that others may read.
  (umask 077 && head -c 1024 /dev/urandom >"$dir/munge/munge.key") || fail "cant write the munge key"
  if ! munged --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
      --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed" \
      --log-file="$dir/log/munged.log" </dev/null >"$dir/log/munged.out" 2>&1; then
    cat "$dir/log/munged.out" >&2
    show_logs
    rm -rf "$dir"
    fail "munged did not start"
  fi

  # The node as slurmd finds it: CPUs, boards, sockets, cores, threads and
  # memory of this machine.
  node=$(slurmd -C 2>/dev/null | head -n 1 | sed 's/^NodeName=[^ ]* //')
  case $node in *CPUs=*RealMemory=*) ;; *) stop_cluster >/dev/null; fail "slurmd -C did not describe this machine" ;; esac
  set -- $(free_ports)
  [ $# -eq 2 ] || { stop_cluster >/dev/null; fail "no free ports on localhost"; }
  cat >"$conf" <<EOF
$marker
ClusterName=qvlocal
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$dir/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MailProg=/bin/true
# A node taken down stays down until it is resumed; a job on a node that fails is not
# requeued by Slurm (the workflow resubmits it); finished jobs stay known to
# squeue and scontrol for an hour.
ReturnToService=1
JobRequeue=0
MinJobAge=3600
NodeName=localhost NodeHostname=localhost NodeAddr=127.0.0.1 $node State=UNKNOWN
PartitionName=local Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
  : >"$dir/plugstack.conf"
  SLURM_CONF=$conf
  export SLURM_CONF
  if ! slurmctld -f "$conf" </dev/null >"$dir/log/slurmctld.out" 2>&1; then
    cat "$dir/log/slurmctld.out" >&2
    show_logs
    stop_cluster >/dev/null
    fail "slurmctld did not start"
  fi
  if ! slurmd -f "$conf" -N localhost </dev/null >"$dir/log/slurmd.out" 2>&1; then
    cat "$dir/log/slurmd.out" >&2
    show_logs
    stop_cluster >/dev/null
    fail "slurmd did not start"
  fi
  n=0
  state=
  while [ $n -lt 600 ]; do
    state=$(sinfo -h -n localhost -o %T 2>/dev/null)
    [ "$state" = idle ] && break
    sleep 0.1
    n=$((n + 1))
  done
  if [ "$state" != idle ]; then
    show_logs
    stop_cluster >/dev/null
    fail "the node is not idle after 60 seconds (sinfo: ${state:-no answer})"
  fi
  echo "$me: one node ($node) idle in $dir"
  echo "export SLURM_CONF=$conf QV_SLURM_DIR=$dir"
}

case $action in
  start) start_cluster ;;
  stop) stop_cluster ;;
  *) usage ;;
esac

#!/bin/sh
# Runs a command against a full small file system: a 64 KB tmpfs mounted at
# ./fs (needs root), filled up after the setup so that nothing more fits,
# or all but FREE KB with -f FREE. Prints what the command printed, then
# "status=<its exit status>" and "left:" with the names in fs other than
# the setup's and the filler; unmounts and exits 0 (2 when the mount or the
# setup failed).
#
#   full_disk.sh --check                 exits 0 when the mount is possible
#   full_disk.sh [-f FREE] SETUP COMMAND
set -u
if [ "$1" = "--check" ]; then
  mkdir -p fs && mount -t tmpfs -o size=64k tmpfs fs 2>/dev/null && umount fs
  exit
fi
free=0
if [ "$1" = "-f" ]; then free=$2; shift 2; fi
mkdir -p fs && mount -t tmpfs -o size=64k tmpfs fs || exit 2
trap 'umount fs' EXIT
sh -c "$1" || exit 2
ls fs > setup.lst
cat /dev/zero > fs/fill 2>/dev/null
[ "$free" -gt 0 ] && truncate -s -"$free"K fs/fill
sh -c "$2"
echo "status=$?"
echo "left:$(ls fs | grep -vxF -f setup.lst | grep -vx fill | tr '\n' ' ')"

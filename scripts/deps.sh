#!/bin/sh
# Installs what building and testing the suite needs, when it is missing
# (Debian packages; run as root or with sudo available). Extra arguments are
# commands to install as well: "sh scripts/deps.sh chromium" adds the browser
# in which the figure tests render the SVG figures (they skip without one).
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v make >/dev/null 2>&1 || need="$need make"
command -v python3 >/dev/null 2>&1 || need="$need python3"
[ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
# The tree tests read the written trees back with Bio.Phylo, in Debian's own
# python3 (which need not be the first python3 on PATH).
/usr/bin/python3 -c 'import Bio.Phylo' >/dev/null 2>&1 || need="$need python3-biopython"
# The test of the Debian package finds its dependencies with dpkg-shlibdeps.
command -v dpkg-shlibdeps >/dev/null 2>&1 || need="$need dpkg-dev"
for extra in "$@"; do
  command -v "$extra" >/dev/null 2>&1 || need="$need $extra"
done
[ -z "$need" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "installing:$need"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need >/dev/null

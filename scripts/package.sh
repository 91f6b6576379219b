#!/bin/sh
# Builds the Debian package of the suite, installs it with apt-get, runs
# qvrun on the bundled example with the installed programs alone (PATH
# without any build directory, in a fresh temporary directory), checks the
# results against those of the build's own programs, and removes the
# package again, also when a check fails.
#
#   sh scripts/package.sh [build-dir]   (default build-deb; needs root or sudo)
#
# A build directory that exists keeps its settings (CI passes the build of
# scripts/test.sh); a new one is configured as a Release build without the
# tests. When the package is installed already the script stops rather than
# remove it.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-deb}
case $build in /*) ;; *) build="$root/$build" ;; esac
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
apt_get() {
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -y -qq -o DPkg::Lock::Timeout=600 "$@"
}

# The compiler, CMake and dpkg-shlibdeps (dpkg-dev), which finds the
# package's dependencies.
sh scripts/deps.sh
if dpkg-query -W -f '${Status}' quorvex 2>/dev/null | grep -q 'install ok installed'; then
  echo "package.sh: the package quorvex is installed already; remove it first (apt-get remove quorvex)" >&2
  exit 1
fi

echo "# building the package in $build"
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQV_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" >/dev/null
rm -f "$build"/quorvex_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/quorvex_*.deb)
echo "# $deb"

work=$(mktemp -d)
installed=0
cleanup() {
  status=$?
  if [ "$installed" = 1 ]; then
    installed=0
    echo "# removing the package"
    apt_get remove quorvex >/dev/null || status=1
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT INT TERM

echo "# installing it"
installed=1
apt_get install "$deb" >/dev/null

fail() {
  echo "package.sh: $*" >&2
  exit 1
}
for p in quorvex qvbounds qvconvert qvgroups qvmerge qvmultiboot qvreport qvrun \
         qvscreen qvsimulate qvsplits qvstatboot qvtree; do
  [ -x "/usr/bin/$p" ] || fail "/usr/bin/$p is not installed"
  gzip -t "/usr/share/man/man1/$p.1.gz" 2>/dev/null || fail "no manual page /usr/share/man/man1/$p.1.gz"
done
[ -f /usr/share/doc/quorvex/README.md ] || fail "no /usr/share/doc/quorvex/README.md"

# The example from the installed programs alone, then from the build's, each
# in a directory of its own with the same names.
ex="$root/examples/data"
mkdir "$work/package" "$work/build"
cp "$ex/iq105.sitelh" "$ex/trees105.tre" "$work/package/"
cp "$ex/iq105.sitelh" "$ex/trees105.tre" "$work/build/"
echo "# qvrun on the example with /usr/bin/qvrun, in $work/package"
(cd "$work/package" && env PATH=/usr/bin:/bin sh -c \
  'test "$(command -v qvrun)" = /usr/bin/qvrun && qvrun -s 1 -b 0.2 iq105.sitelh trees105.tre out' \
  > run.log) || { cat "$work/package/run.log"; fail "qvrun from the package failed"; }
(cd "$work/build" && "$build/bin/qvrun" -s 1 -b 0.2 iq105.sitelh trees105.tre out > run.log) ||
  fail "qvrun of the build failed"
log="$work/package/run.log"
for f in trees.pv trees.ci edges.ass edges.pv edges.ci trees.tsv edges.tsv best_tree.tre \
         best_tree_annotated.tre report.txt bounds.txt; do
  cmp "$work/package/out/$f" "$work/build/out/$f" || fail "$f differs from the build's"
done
cmp "$log" "$work/build/run.log" || fail "the progress of qvrun differs from the build's"
grep -q '^# best tree: 19 ((Tax1,(Tax4,(Tax5,Tax6))),Tax2,Tax3);$' "$log" ||
  fail "the summary does not name the best tree of the example"
grep -q '^# exit normally$' "$log" || fail "qvrun did not end normally"
grep '^# best tree' "$log"

installed=0
echo "# removing the package"
apt_get remove quorvex >/dev/null
[ ! -e /usr/bin/qvrun ] || fail "/usr/bin/qvrun is still there after the removal"
echo "# the package installs, runs the example and is removed"

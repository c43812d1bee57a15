#!/bin/sh
# Builds the Debian package of a configured and built tree and prints the path of the .deb.
# Usage: package.sh BUILD_DIR [OUT_DIR]   (OUT_DIR defaults to BUILD_DIR/package)
# Needs cpack and dpkg-shlibdeps (dpkg-dev). CPack's own output goes to stderr, so that stdout holds
# only the path.
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [OUT_DIR]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
out=${2:-$build/package}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "$build has no CPackConfig.cmake: configure it with the GUI on (VANTREL_GUI=ON)" >&2
  exit 1
fi
rm -f "$out"/vantrel_*.deb
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >&2

set -- "$out"/vantrel_*.deb
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "cpack made no single vantrel_*.deb in $out" >&2
  exit 1
fi
echo "$1"

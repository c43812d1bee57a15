#!/bin/sh
# Builds the Debian package from BUILD_DIR into a temporary folder and checks it without touching the
# system: unpacked with dpkg-deb -x into a scratch root, it must hold the three programs, the
# desktop entry, the metadata, the icons and the report's man page; its control data must name the
# package, the version, the Qt libraries found by dpkg-shlibdeps and gnuplot for the report's
# chart; every shared library of the installed programs must resolve; the installed report must run;
# and the installed vantrel, started offscreen with an empty settings prefix, must not fail within a
# few seconds (it then waits in its settings error box, so the time-out ending it counts as success).
# Usage: test-package.sh BUILD_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: test-package.sh BUILD_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

deb=$("$here/package.sh" "$build" "$tmp/out")
echo "package: $deb"

[ "$(dpkg-deb -f "$deb" Package)" = vantrel ] || fail "package name is not vantrel"
[ "$(dpkg-deb -f "$deb" Version)" = 1.0.0 ] || fail "version is not 1.0.0"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in libqt6widgets6 libqt6gui6 libstdc++6 fonts-dejavu-core gnuplot-nox; do
  echo "$depends" | grep -q "\\b$dep\\b" || fail "Depends does not name $dep"
done

root=$tmp/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/vantrel usr/bin/adcp-sim usr/bin/vantrel-report \
         usr/share/man/man1/vantrel-report.1 \
         usr/share/applications/io.github.vantrel.Vantrel.desktop \
         usr/share/metainfo/io.github.vantrel.Vantrel.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/vantrel.svg; do
  [ -f "$root/$f" ] || fail "$f is missing from the package"
done
for size in 16 32 48 64 128 256; do
  f=usr/share/icons/hicolor/${size}x$size/apps/vantrel.png
  [ -f "$root/$f" ] || fail "$f is missing from the package"
done
for exe in vantrel adcp-sim vantrel-report; do
  [ -x "$root/usr/bin/$exe" ] || fail "$exe is not executable"
  if ldd "$root/usr/bin/$exe" | grep "not found"; then
    fail "$exe has unresolved shared libraries"
  fi
done

mkdir "$tmp/prefix"
set +e
WINEPREFIX=$tmp/prefix HOME=$tmp QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/vantrel"
rc=$?
set -e
case $rc in
  0 | 124) echo "vantrel started (exit $rc)" ;;
  *) fail "vantrel exited with $rc on start" ;;
esac
[ "$("$root/usr/bin/vantrel-report" --version)" = "vantrel-report 1.0.0" ] ||
  fail "the installed vantrel-report does not run"
echo "package checks passed"

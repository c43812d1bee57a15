#!/bin/sh
# Builds the Debian package from BUILD_DIR into a temporary folder and checks it without touching the
# system: lintian finds no error and no warning in it; unpacked with dpkg-deb -x into a scratch root,
# it must hold the four programs, their manual pages, the copyright file and the changelog, the
# desktop entry, the metadata and the icons; its control data must name the package, the version,
# the Qt libraries found by dpkg-shlibdeps and gnuplot for the report's chart; every shared library
# of the installed programs must resolve; each program answers --version without a display; and the
# installed vantrel, started offscreen with an empty settings prefix, must not fail within a few
# seconds (it then waits in its settings error box, so the time-out ending it counts as success).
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
for dep in libqt6widgets6 libqt6gui6 libstdc++6 libserialport0 fonts-dejavu-core gnuplot-nox; do
  echo "$depends" | grep -q "\\b$dep\\b" || fail "Depends does not name $dep"
done

if command -v lintian >/dev/null; then
  if ! report=$(lintian --fail-on error,warning "$deb" 2>&1); then
    echo "$report" >&2
    fail "lintian found errors or warnings"
  fi
else
  echo "lintian is not installed; its check is left out" >&2
fi

root=$tmp/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/vantrel usr/bin/adcp-sim usr/bin/vantrel-setup usr/bin/vantrel-report \
         usr/share/man/man1/vantrel.1.gz usr/share/man/man1/vantrel-setup.1.gz \
         usr/share/man/man1/adcp-sim.1.gz usr/share/man/man1/vantrel-report.1.gz \
         usr/share/doc/vantrel/copyright usr/share/doc/vantrel/changelog.gz \
         usr/share/applications/io.github.vantrel.Vantrel.desktop \
         usr/share/metainfo/io.github.vantrel.Vantrel.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/vantrel.svg; do
  [ -f "$root/$f" ] || fail "$f is missing from the package"
done
for size in 16 32 48 64 128 256; do
  f=usr/share/icons/hicolor/${size}x$size/apps/vantrel.png
  [ -f "$root/$f" ] || fail "$f is missing from the package"
done
for exe in vantrel adcp-sim vantrel-setup vantrel-report; do
  [ -x "$root/usr/bin/$exe" ] || fail "$exe is not executable"
  if ldd "$root/usr/bin/$exe" | grep "not found"; then
    fail "$exe has unresolved shared libraries"
  fi
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$exe" --version) ||
    fail "$exe --version failed"
  [ "$version" = "$exe 1.0.0" ] || fail "$exe --version said \"$version\""
done
for page in vantrel vantrel-setup adcp-sim vantrel-report; do
  gzip -t "$root/usr/share/man/man1/$page.1.gz" || fail "$page.1.gz is no gzip file"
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
echo "package checks passed"

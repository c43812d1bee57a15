#!/bin/sh
# Runs the Windows builds of the core and adapter tests under Wine in $WINEPREFIX, one after the
# other, with COM5 and COM6 mapped to pseudo-terminal peers and, where this runs as root, a 64 KiB
# tmpfs as the disk that runs full.
# Usage: run-core.sh SERIAL_PEER TESTS_EXE...
set -eu
usage='usage: run-core.sh SERIAL_PEER TESTS_EXE...'
peer=${1:?$usage}
: "${2:?$usage}"
shift
: "${WINEPREFIX:?WINEPREFIX must name the throwaway prefix}"

full=$WINEPREFIX/drive_c/vantrel-full
mkdir -p "$full"
mounted=
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=64k vantrel-full "$full" 2>/dev/null; then
  mounted=yes
  export VANTREL_TEST_FULL_DIR='C:\vantrel-full'
fi
export VANTREL_TEST_ECHO_COM=5 VANTREL_TEST_HANGUP_COM=6
status=0
for exe; do
  "$peer" 5 6 -- wine "$exe" || status=$?
done
wineserver -w || true
[ -z "$mounted" ] || umount "$full"
exit "$status"

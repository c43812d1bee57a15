#!/bin/sh
# Runs the Windows build of the core tests under Wine in $WINEPREFIX, with COM5 and COM6 mapped to
# pseudo-terminal peers and, where this runs as root, a 64 KiB tmpfs as the disk that runs full.
# Usage: run-core.sh SERIAL_PEER CORE_TESTS_EXE
set -eu
peer=${1:?usage: run-core.sh SERIAL_PEER CORE_TESTS_EXE}
exe=${2:?usage: run-core.sh SERIAL_PEER CORE_TESTS_EXE}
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
"$peer" 5 6 -- wine "$exe" || status=$?
wineserver -w || true
[ -z "$mounted" ] || umount "$full"
exit "$status"

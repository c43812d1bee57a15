#!/bin/sh
# Makes the throwaway Wine prefix $WINEPREFIX anew (no display, no Mono or Gecko prompts: see the
# environment the tests set), or removes it with "--remove".
set -eu
: "${WINEPREFIX:?WINEPREFIX must name the throwaway prefix}"
case "$WINEPREFIX" in
*/windows-prefix) ;;
*) echo "make-prefix.sh: refusing to touch $WINEPREFIX (not a test prefix)" >&2; exit 2 ;;
esac
wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
[ "${1:-}" = --remove ] && exit 0
log=$(mktemp)
if ! wine wineboot -i </dev/null >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
wineserver -w
test -f "$WINEPREFIX/user.reg"
echo "Wine prefix ready: $WINEPREFIX"

#!/usr/bin/env bash
# The started window as the operator sees it, pixel for pixel: the program against the simulator on
# an Xvfb display of its own, its window captured once it has settled, compared with the reference
# picture in fixtures/. Start-up work that was moved, deferred or done differently must not change
# a single pixel.
#   started_window.sh VANTREL ADCP_SIM [REFERENCE]
# With E2E_WRITE_REFERENCE=1 it writes REFERENCE instead of comparing.
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_require_tools
command -v import >/dev/null && command -v compare >/dev/null ||
    { echo "SKIP: ImageMagick is not installed" >&2; exit 77; }

REFERENCE=${3:-$(dirname "$0")/fixtures/started-window.png}
e2e_setup "$1" "$2"
e2e_prefix 115200
e2e_xvfb
e2e_sim --baud 115200
e2e_vantrel
e2e_wait_window '^Vantrel' 30
MAIN=$E2E_WID

# Settled: two captures a moment apart are the same (the first paint, and whatever the start-up
# left for after it, are done).
shot() { import -window "$MAIN" "png:$1"; }
shot "$E2E_WORK/a.png"
for _ in {1..50}; do
    sleep 0.2
    shot "$E2E_WORK/b.png"
    differing=$(compare -metric AE "$E2E_WORK/a.png" "$E2E_WORK/b.png" null: 2>&1) || true
    [ "$differing" = 0 ] && break
    mv "$E2E_WORK/b.png" "$E2E_WORK/a.png"
done
[ "${differing:-}" = 0 ] || e2e_fail "the window did not settle ($differing pixels still changing)"

if [ -n "${E2E_WRITE_REFERENCE:-}" ]; then
    cp "$E2E_WORK/a.png" "$REFERENCE"
    echo "wrote $REFERENCE"
    exit 0
fi
differing=$(compare -metric AE "$E2E_WORK/a.png" "$REFERENCE" "$E2E_WORK/diff.png" 2>&1) || true
if [ "$differing" != 0 ]; then
    cp "$E2E_WORK/a.png" "${TMPDIR:-/tmp}/started-window-actual.png"
    cp "$E2E_WORK/diff.png" "${TMPDIR:-/tmp}/started-window-diff.png" 2>/dev/null || true
    e2e_fail "the started window differs from $REFERENCE in $differing pixels (see ${TMPDIR:-/tmp}/started-window-{actual,diff}.png)"
fi
echo "PASS: the started window is pixel-identical to the reference"

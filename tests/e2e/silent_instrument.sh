#!/usr/bin/env bash
# An instrument that stops answering during the set-up pass: the watchdog's "Error" box, then the
# program ends by itself, with status 0, once the operator has confirmed it.
#   silent_instrument.sh VANTREL ADCP_SIM
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_require_tools

e2e_setup "$1" "$2"
e2e_prefix 115200
e2e_xvfb
e2e_sim --baud 115200 --silent-after 2
e2e_vantrel
e2e_wait_window '^Vantrel' 30
MAIN=$E2E_WID
e2e_key "$MAIN" Return

e2e_wait_window '^Error$' 20
BOX=$E2E_WID
[ "$(e2e_received)" = '=====\rCR1\rTs?\rPS0\r' ] ||
    e2e_fail "the instrument received \"$(e2e_received)\" before the watchdog's box"
e2e_key "$BOX" Return
e2e_wait_exit 10
((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"
[ -z "$(ls -A "$E2E_PREFIX/drive_c/Runs")" ] || e2e_fail "a capture file was made: $(ls "$E2E_PREFIX/drive_c/Runs")"
echo "PASS: watchdog box, then the program ended with status 0"

#!/usr/bin/env bash
# The instrument at 9600 baud, the settings at 115200: the wake-up is answered with garbage and no
# prompt, and the watchdog's box, read through AT-SPI, names the rate in use. Nothing is captured.
#   wrong_rate.sh VANTREL ADCP_SIM
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_require_tools
e2e_accessibility_tools "$@"

e2e_setup "$1" "$2"
e2e_prefix 115200
e2e_xvfb
e2e_accessibility_bus
e2e_sim --baud 9600
e2e_vantrel
e2e_wait_window '^Vantrel' 30
MAIN=$E2E_WID
e2e_key "$MAIN" Return

e2e_wait_window '^Error$' 20
BOX=$E2E_WID
[ "$(e2e_received)" = '=====\r' ] ||
    e2e_fail "the instrument received \"$(e2e_received)\": a garbled line gave a prompt"
grep -q 'the host set 115200 baud on the line, the instrument runs at 9600' "$E2E_WORK/sim.err" ||
    e2e_fail "the simulator did not see the host's rate"
/usr/bin/python3 "$(dirname "$0")/atspi_read.py" "$E2E_VANTREL_PID" >"$E2E_WORK/tree" ||
    e2e_fail "the program's window could not be read through AT-SPI"
cat "$E2E_WORK/tree" >&2
TEXT=$(sed -n 's/^box_text=//p' "$E2E_WORK/tree")
[[ $TEXT == *'Communications Error.\nCheck WinRiver Communications Settings!\nBytes came on COM1 ('*') but no prompt: the instrument likely runs at another rate than 115200 baud'* ]] ||
    e2e_fail "the watchdog's box reads \"$TEXT\""
e2e_key "$BOX" Return
e2e_wait_exit 10
((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"
[ -z "$(ls -A "$E2E_PREFIX/drive_c/Runs")" ] || e2e_fail "a capture file was made: $(ls "$E2E_PREFIX/drive_c/Runs")"
echo "PASS: garbage without a prompt, then the watchdog's box naming 115200 baud"

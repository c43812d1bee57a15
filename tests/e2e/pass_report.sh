#!/usr/bin/env bash
# An instrument that cannot evaluate: its pass report sends the run straight to the finish, with
# no total-error box and no further command.
#   pass_report.sh VANTREL ADCP_SIM
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_require_tools

e2e_setup "$1" "$2"
e2e_prefix 115200
e2e_xvfb
SIM_ARGS=(--baud 115200 --serial 16253 --pass-report)
e2e_sim "${SIM_ARGS[@]}"
e2e_vantrel
e2e_wait_window '^Vantrel' 30
MAIN=$E2E_WID
e2e_key "$MAIN" Return

deadline=$((SECONDS + 30))
until [[ $(xdotool getwindowname "$MAIN" 2>/dev/null) == *'[Finished Calibration] Saved As '* ]]; do
    e2e_check_running "waiting for the finished caption"
    [ -z "$(e2e_find_window '^Information$')" ] || e2e_fail "a total-error box came after the pass report"
    ((SECONDS < deadline)) || e2e_fail "no finished caption within 30 s: \"$(xdotool getwindowname "$MAIN")\""
    sleep 0.1
done
NAME=$(xdotool getwindowname "$MAIN")
NAME=${NAME#*Saved As }
CAPTURE=$(e2e_host_path "$NAME")
[ -f "$CAPTURE" ] || e2e_fail "no capture file at $CAPTURE"
# The capture ends with the pass report: the finish comes at the prompt after it.
e2e_reference "$E2E_WORK/reference" "${SIM_ARGS[@]}" -- \
    send "=====\\rCR1\\rTs?\\rPS0\\rCR1\\rTs?\\rPS0\\rPS3\\rax\\r" \
    await "Compass performance not evaluated." await ">"
e2e_compare_capture "$CAPTURE" "$E2E_WORK/reference"
grep -q 'Compass performance not evaluated.' "$CAPTURE" || e2e_fail "the capture lacks the pass report"
e2e_report_outcome "$CAPTURE" "not evaluated"

# No box comes late: one open would hold the window's keys, and Close would not end the program.
[ -z "$(e2e_find_window '^Information$')" ] || e2e_fail "a total-error box came after the finish"
e2e_key "$MAIN" Return
e2e_wait_exit 15
((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"
# Nothing was sent after the routine's command, up to the program's end.
e2e_sim_got_all '#'
[ "$(e2e_received)" = '=====\rCR1\rTs?\rPS0\rCR1\rTs?\rPS0\rPS3\rax\r#' ] ||
    e2e_fail "the instrument received \"$(e2e_received)\""
echo "PASS: pass report to the finish, no total-error box"

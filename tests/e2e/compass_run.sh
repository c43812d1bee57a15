#!/usr/bin/env bash
# A whole compass run, driven by keyboard through the X server: the button, OK on the total-error
# box, the finished caption, the capture file, Close.
#   compass_run.sh VANTREL ADCP_SIM evaluate|calibrate
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_require_tools

MODE=${3:?evaluate or calibrate}
case $MODE in
evaluate)
    KEY=Return # Evaluate has the focus at start
    ROUTINE='ax\r'
    OUTCOME='1.37 degrees'
    ;;
calibrate)
    KEY=alt+b # Cali&brate
    ROUTINE='af\rc\ra\r'
    OUTCOME='1.37 degrees before correction' # a calibration's figure is the error it corrected
    ;;
*) e2e_fail "unknown mode $MODE" ;;
esac

e2e_setup "$1" "$2"
e2e_prefix 115200
e2e_xvfb
# shellcheck disable=SC2054 # the clock reading's own comma
SIM_ARGS=(--baud 115200 --rotation-seconds 2 --serial 16253 --clock 25/03/14,10:20:30 --total-error 1.37)
e2e_sim "${SIM_ARGS[@]}"
e2e_vantrel
e2e_wait_window '^Vantrel' 30
MAIN=$E2E_WID
e2e_key "$MAIN" "$KEY"

e2e_follow_run "$MAIN" 'C:\Runs\' "$ROUTINE" 40 "${SIM_ARGS[@]}"
NAME=$E2E_CAPTURE_NAME
CAPTURE=$E2E_CAPTURE
grep -q 'TS = 25/03/14,10:2' "$CAPTURE" || e2e_fail "the capture lacks the instrument's clock reading"
grep -q 'Total error:   1.37 degrees  <<' "$CAPTURE" || e2e_fail "the capture lacks the total error"
e2e_report_outcome "$CAPTURE" "$OUTCOME"

e2e_key "$MAIN" Return # the focus moved to Close at the finish
e2e_wait_exit 15
((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"
echo "PASS: $MODE run to Close, capture $NAME"

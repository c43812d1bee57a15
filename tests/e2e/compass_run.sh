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

e2e_wait_title "$MAIN" '[Running Compass Calibration] logging to ' 30
RUNNING=$E2E_TITLE
e2e_wait_window '^Information$' 40 e2e_past_report
e2e_key "$E2E_WID" Return
e2e_wait_title "$MAIN" '[Finished Calibration] Saved As ' 30
FINISHED=$E2E_TITLE

# The name: output directory, serial number, the instrument's clock without its separators.
NAME=${FINISHED#"Vantrel (V1.0)[Finished Calibration] Saved As "}
[[ $NAME =~ ^'C:\Runs\Vantrel.16253.250314102'[0-9]{3}'.'[0-9]{2}'.txt'$ ]] ||
    e2e_fail "finished caption \"$FINISHED\""
[ "$RUNNING" = "Vantrel (V1.0)[Running Compass Calibration] logging to $NAME " ] ||
    e2e_fail "running caption \"$RUNNING\" does not name \"$NAME\" with one space after it"
CAPTURE=$(e2e_host_path "$NAME")
[ -f "$CAPTURE" ] || e2e_fail "no capture file at $CAPTURE"

# The program's commands, exactly, from the first wake-up to the closing one.
EXPECTED='=====\rCR1\rTs?\rPS0\rCR1\rTs?\rPS0\rPS3\r'$ROUTINE'Dc =====\r'
e2e_wait_sim_got "$EXPECTED" 5
[ "$(e2e_received)" = "$EXPECTED" ] || e2e_fail "the instrument received \"$(e2e_received)\", not \"$EXPECTED\""

# The capture holds what the instrument said from the second set-up pass's "CR1" on (what came
# before the terminal took the line is not in it) up to the closing banner, without the prompt
# after it. The same simulator, driven with the same commands, says it again for comparison.
e2e_reference "$E2E_WORK/reference" "${SIM_ARGS[@]}" -- \
    send "=====\\rCR1\\rTs?\\rPS0\\rCR1\\rTs?\\rPS0\\rPS3\\r$ROUTINE" \
    await "D = display the error table again, C = continue" send "Dc " \
    await "Leaving the compass routine." send "=====\\r" await "Type a command and press Enter." await ">"
e2e_compare_capture "$CAPTURE" "$E2E_WORK/reference"
grep -q 'TS = 25/03/14,10:2' "$CAPTURE" || e2e_fail "the capture lacks the instrument's clock reading"
grep -q 'Total error:   1.37 degrees  <<' "$CAPTURE" || e2e_fail "the capture lacks the total error"
e2e_report_outcome "$CAPTURE" "$OUTCOME"

e2e_key "$MAIN" Return # the focus moved to Close at the finish
e2e_wait_exit 15
((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"
echo "PASS: $MODE run to Close, capture $NAME"

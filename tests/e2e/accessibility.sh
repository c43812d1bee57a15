#!/usr/bin/env bash
# The window as assistive technology reads it after a finished evaluation run: the program on an
# Xvfb display, in a D-Bus session of its own with the accessibility bus switched on (as a screen
# reader switches it on), read from outside through the AT-SPI registry with pyatspi.
#   accessibility.sh VANTREL ADCP_SIM
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_require_tools
e2e_accessibility_tools "$@"

e2e_setup "$1" "$2"
e2e_prefix 115200
e2e_xvfb
e2e_accessibility_bus

# shellcheck disable=SC2054 # the clock reading's own comma
e2e_sim --baud 115200 --rotation-seconds 2 --serial 16253 --clock 25/03/14,10:20:30 --total-error 1.37
e2e_evaluate_to_finish
CAPTURE=$(e2e_host_path "$E2E_SAVED_AS")
value() { sed -n "s/^$1=//p" "$E2E_WORK/tree"; }

# The panel's last lines are the instrument's last words: those the capture ends with, and the
# prompt that finished the run (shown, not captured). The panel tells assistive technology of
# them with its batched repaint: the window is read again until they are there.
mapfile -t captured < <(tr -d '\r' <"$CAPTURE" | grep -v '^ *$' | tail -n 3)
expected=("${captured[@]}" ">")
deadline=$((SECONDS + 20))
while :; do
    /usr/bin/python3 "$(dirname "$0")/atspi_read.py" "$E2E_VANTREL_PID" >"$E2E_WORK/tree" ||
        e2e_fail "the program's window could not be read through AT-SPI"
    mapfile -t shown < <(value panel_line)
    [ "${shown[*]}" = "${expected[*]}" ] && break
    ((SECONDS < deadline)) || break
    sleep 0.1
done
cat "$E2E_WORK/tree" >&2

[ "$(value serial)" = 16253 ] || e2e_fail "serial number read as \"$(value serial)\""
[ "$(value serial_labelled_by)" = "ADCP Serial Number:" ] || e2e_fail "serial number labelled by \"$(value serial_labelled_by)\""
[[ $(value clock) == 25/03/14,10:2?:??.?? ]] || e2e_fail "clock read as \"$(value clock)\""
[ "$(value clock_labelled_by)" = "ADCP Date, Time:" ] || e2e_fail "clock labelled by \"$(value clock_labelled_by)\""
[ "$(value total_error)" = "1.37 degrees" ] || e2e_fail "total error read as \"$(value total_error)\""
[ "$(value total_error_labelled_by)" = "Total Error:" ] || e2e_fail "total error labelled by \"$(value total_error_labelled_by)\""
[ "$(value buttons)" = "Evaluate,Calibrate,Close" ] || e2e_fail "buttons read as \"$(value buttons)\""
[ "$(value panel_name)" = Terminal ] || e2e_fail "panel named \"$(value panel_name)\""
[ "$(value panel_caret_ok)" = 1 ] || e2e_fail "the panel's caret lies outside its text"

[ "${shown[*]}" = "${expected[*]}" ] ||
    e2e_fail "the panel's last lines read \"${shown[*]}\", not \"${expected[*]}\""
echo "PASS: labels, buttons and the panel's last lines read through AT-SPI"

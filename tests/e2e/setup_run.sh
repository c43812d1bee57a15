#!/usr/bin/env bash
# The first hour with an instrument, as the README walks through it, with the simulator as the
# instrument: on a fresh account, vantrel-setup links COM1 of ~/.wine to the simulator's device
# and stores the rate and ~/ADCP; --show finds nothing to fix; Vantrel, started on that prefix,
# runs an evaluation to its finish and leaves the capture in ~/ADCP.
#   setup_run.sh VANTREL ADCP_SIM VANTREL_SETUP
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_require_tools

SETUP=$(realpath "${3:?usage: setup_run.sh VANTREL ADCP_SIM VANTREL_SETUP}")
e2e_setup "$1" "$2"
export HOME=$E2E_WORK/home
unset WINEPREFIX
mkdir -p "$HOME"
E2E_PREFIX=$HOME/.wine

# The instrument on a device of its own, as an adapter would be.
e2e_sim_alone --baud 115200 --rotation-seconds 2 --serial 16253 --total-error 1.37
DEVICE=$E2E_SIM_DEVICE
[ -c "$DEVICE" ] || e2e_fail "the simulator gave no device (\"$DEVICE\")"

"$SETUP" --port "$DEVICE" --baud 115200 --output ~/ADCP >"$E2E_WORK/setup.out" 2>&1 ||
    { cat "$E2E_WORK/setup.out" >&2; e2e_fail "vantrel-setup --port failed"; }
[ "$(readlink "$E2E_PREFIX/dosdevices/com1")" = "$DEVICE" ] || e2e_fail "COM1 does not lead to $DEVICE"
"$SETUP" --show >"$E2E_WORK/show.out" 2>&1 ||
    { cat "$E2E_WORK/show.out" >&2; e2e_fail "vantrel-setup --show found problems"; }
ADCP=$(realpath ~/ADCP)
WIN_ADCP="Z:${ADCP//\//\\}\\"
for line in \
    "ADCP COM Port: \"COM1\", COM1 is $E2E_PREFIX/dosdevices/com1 -> $DEVICE, present, openable by this account" \
    "ADCP Baud Rate: \"115200\", 115200 baud" \
    "Current Output Directory: \"$WIN_ADCP\", $ADCP, present and writable"; do
    grep -qxF "$line" "$E2E_WORK/show.out" || { cat "$E2E_WORK/show.out" >&2; e2e_fail "--show lacks: $line"; }
done

e2e_xvfb
e2e_evaluate_to_finish
NAME=$E2E_SAVED_AS
[[ $NAME == "$WIN_ADCP"Vantrel.16253.*.txt ]] || e2e_fail "finished caption \"$E2E_TITLE\""
CAPTURE=$ADCP/${NAME#"$WIN_ADCP"}
[ -f "$CAPTURE" ] || e2e_fail "no capture file at $CAPTURE"
grep -q 'Total error:   1.37 degrees  <<' "$CAPTURE" || e2e_fail "the capture lacks the total error"

e2e_key "$MAIN" Return
e2e_wait_exit 15
((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"
echo "PASS: set up with vantrel-setup, evaluation captured in $CAPTURE"

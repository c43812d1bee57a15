#!/usr/bin/env bash
# Makes the capture files in captures/fleet/ the way a technician does: the real program, driven
# by keyboard through an X server, against the simulator set to each instrument's serial number,
# clock and total error. Three instruments over two years: evaluations, calibrations (with the
# error found before correction), a pass report, interrupted runs, and one instrument whose clock
# had been reset to 1999.
#   make_fleet_captures.sh VANTREL ADCP_SIM OUT_DIR
set -euo pipefail
# shellcheck source=SCRIPTDIR/../e2e/lib.sh
source "$(dirname "$0")/../e2e/lib.sh"
e2e_require_tools
OUT=$(realpath -m "${3:?output folder}")
mkdir -p "$OUT"

e2e_setup "$1" "$2"
e2e_prefix 115200
e2e_xvfb
# A client that stays connected keeps the server from resetting between the program's runs.
xev -root >/dev/null 2>&1 &
E2E_PIDS+=($!)

RUN=0
# run KIND SERIAL CLOCK [TOTAL_ERROR]: KIND is evaluate, calibrate, pass-report or interrupted.
run() {
    local kind=$1 serial=$2 clock=$3 error=${4:-1.00} args key=Return
    RUN=$((RUN + 1))
    E2E_TRANSCRIPT=$E2E_WORK/transcript.$RUN
    args=(--baud 115200 --rotation-seconds 2 --serial "$serial" --clock "$clock" --total-error "$error")
    case $kind in
    calibrate) key=alt+b ;;
    pass-report) args+=(--pass-report) ;;
    interrupted) args[3]=30 ;; # a slow turn, cancelled halfway
    esac
    e2e_sim "${args[@]}"
    e2e_vantrel
    e2e_wait_window '^Vantrel' 30
    MAIN=$E2E_WID
    e2e_key "$MAIN" "$key"
    case $kind in
    evaluate | calibrate)
        e2e_wait_window '^Information$' 60 e2e_past_report
        e2e_key "$E2E_WID" Return
        ;;
    interrupted)
        e2e_wait_sim_got 'PS3\rax\r' 30
        sleep 3 # a few samples into the turn
        # The keyboard belongs to the instrument during the turn: stopped as by Ctrl-C in the
        # terminal that started the program.
        kill -INT "$E2E_VANTREL_PID"
        ;;
    esac
    if [ "$kind" != interrupted ]; then
        e2e_wait_title "$MAIN" '[Finished Calibration] Saved As ' 30
        e2e_key "$MAIN" Return # Close
    fi
    e2e_wait_exit 15
    kill -TERM "$E2E_SIM_PID"
    wait "$E2E_SIM_PID" || true
    local capture
    capture=$(find "$E2E_PREFIX/drive_c/Runs" -name "Vantrel.$serial.*.txt" -newer "$E2E_WORK/sim.out" | head -n 1)
    [ -f "$capture" ] || e2e_fail "run $RUN ($kind $serial $clock) left no capture"
    mv "$capture" "$OUT/"
    echo "$kind $serial $clock -> $OUT/$(basename "$capture")"
}

# shellcheck disable=SC2054 # the clock reading's own comma
{
    run calibrate 16253 25/01/20,09:12:00 2.60
    run evaluate 16253 25/01/20,10:05:00 0.90
    run evaluate 16253 26/02/10,14:30:00 2.35
    run interrupted 16253 26/02/11,08:00:00
    run evaluate 8810 25/06/05,11:00:00 1.10
    run pass-report 8810 26/11/30,16:45:00
    run interrupted 8810 99/12/31,23:59:30
    run evaluate 21077 26/10/02,09:30:00 1.40
    run calibrate 21077 26/11/20,13:00:00 3.10
    run interrupted 21077 26/12/01,10:15:00
}

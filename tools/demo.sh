#!/usr/bin/env bash
# Vantrel against the instrument simulator, in a throwaway settings prefix whose COM1 is the
# simulator's pseudo-terminal.
#
#   tools/demo.sh BUILD_DIR [--sim-baud N | --net]     (BUILD_DIR holds vantrel and adcp-sim)
#
# --net puts the simulator behind ser2net (RFC 2217 on a loopback port given out at run time), as
# an instrument on a serial device server is, and stores COM1 as rfc2217://127.0.0.1:PORT.
#
# --sim-baud N rehearses a wrong baud rate: the settings say 115200, the simulated instrument runs
# at N. Its answers arrive garbled with no prompt, and the watchdog's box names the rate in use.
# Without a display the demo then presses Evaluate, keeps a screenshot of that box in demo-out/
# and exits 0 once the box has come.
#
# With DISPLAY set the operator drives the window; the demo ends when the program does. Without a
# display the program runs under Xvfb and is driven as an operator would, by keyboard through the X
# server: Evaluate, OK on the total-error box, Close. Screenshots and the capture file go to
# demo-out/, with a report page over the captures there (vantrel-report); the exit status is 0 only
# if the total error was shown, the finished caption came and the capture file holds the report.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:?usage: tools/demo.sh BUILD_DIR}
OUT=$ROOT/demo-out
# shellcheck source=SCRIPTDIR/../tests/e2e/lib.sh
source "$ROOT/tests/e2e/lib.sh"

SIM_BAUD=115200
NET=
if [ "${2:-}" = --sim-baud ]; then
    SIM_BAUD=${3:?usage: tools/demo.sh BUILD_DIR [--sim-baud N | --net]}
elif [ "${2:-}" = --net ]; then
    NET=1
elif [ -n "${2:-}" ]; then
    echo "usage: tools/demo.sh BUILD_DIR [--sim-baud N | --net]" >&2
    exit 2
fi
# A plausible instrument: its own serial number, the host's clock, a short turn.
SIM_ARGS=(--baud "$SIM_BAUD" --serial 16253 --total-error 1.37)

e2e_setup "$BUILD/vantrel" "$BUILD/adcp-sim"
e2e_prefix 115200
mkdir -p "$OUT"

# The simulated instrument on COM1: its pseudo-terminal, or with --net ser2net in front of it.
start_instrument() {
    if [ -z "$NET" ]; then
        e2e_sim "$@"
        return
    fi
    e2e_sim_alone "$@"
    e2e_ser2net rfc2217 "$E2E_SIM_DEVICE"
    echo "\"Vantrel Network Port COM1\"=\"rfc2217://127.0.0.1:$E2E_NET_PORT\"" >>"$E2E_PREFIX/user.reg"
    e2e_log "COM1 is rfc2217://127.0.0.1:$E2E_NET_PORT: ser2net in front of $E2E_SIM_DEVICE"
}

keep_captures() {
    local f
    for f in "$E2E_PREFIX"/drive_c/Runs/*; do
        [ -f "$f" ] && cp "$f" "$OUT/" && echo "capture: $OUT/$(basename "$f")"
    done
    return 0
}

if [ -n "${DISPLAY:-}" ]; then
    start_instrument "${SIM_ARGS[@]}" --rotation-seconds 8
    e2e_vantrel
    echo "Vantrel is running on $DISPLAY against the simulated ADCP on COM1${NET:+ (through ser2net, RFC 2217)}. Press Evaluate or Calibrate."
    ((SIM_BAUD == 115200)) || echo "The ADCP runs at $SIM_BAUD baud, the settings say 115200: expect the watchdog's box."
    e2e_wait_exit 86400
    keep_captures
    ((E2E_STATUS == 0)) || { cat "$E2E_WORK/vantrel.log" >&2; exit "$E2E_STATUS"; }
    exit 0
fi

for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || e2e_fail "$tool is not installed (./run demo installs it)"
done
rm -f "$OUT/vantrel-demo.png" "$OUT/vantrel-demo-total-error.png" "$OUT/vantrel-demo-wrong-rate.png" \
    "$OUT"/Vantrel.*.txt "$OUT/report.html"

e2e_xvfb
start_instrument "${SIM_ARGS[@]}" --rotation-seconds 2
e2e_vantrel
e2e_wait_window '^Vantrel' 30
MAIN=$E2E_WID
e2e_log "window up: $(xdotool getwindowname "$MAIN")"

# Evaluate has the input focus when the window opens.
e2e_key "$MAIN" Return
if ((SIM_BAUD != 115200)); then
    e2e_wait_window '^Error$' 30
    BOX=$E2E_WID
    e2e_log "watchdog box up; the simulator says: $(grep garbled "$E2E_WORK/sim.err" || true)"
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$MAIN")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT/vantrel-demo-wrong-rate.png"
    e2e_key "$BOX" Return
    e2e_wait_exit 15
    ((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"
    echo "watchdog box: $OUT/vantrel-demo-wrong-rate.png"
    exit 0
fi
e2e_wait_sim_got '=====\r' 10
e2e_log "Evaluate pressed; the instrument is awake"

e2e_wait_window '^Information$' 60 e2e_past_report
BOX=$E2E_WID
e2e_log "total-error box up"
sleep 0.5
# There is no window manager: the box sits inside the main window's area of the bare screen.
eval "$(xdotool getwindowgeometry --shell "$MAIN")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT/vantrel-demo-total-error.png"
e2e_key "$BOX" Return

e2e_wait_title "$MAIN" '[Finished Calibration] Saved As ' 60
e2e_log "finished: $E2E_TITLE"
# The terminal panel repaints in batches; let the last of the dialogue reach the screen.
sleep 0.5
import -window "$MAIN" "$OUT/vantrel-demo.png"

CAPTURE_WIN=${E2E_TITLE#*Saved As }
CAPTURE=$(e2e_host_path "$CAPTURE_WIN")
[ -f "$CAPTURE" ] || e2e_fail "no capture file at $CAPTURE ($CAPTURE_WIN)"
cp "$CAPTURE" "$OUT/"
grep -q 'Total error:' "$CAPTURE" || e2e_fail "the capture file holds no \"Total error:\" report"

# After the finish the focus is on Close.
e2e_key "$MAIN" Return
e2e_wait_exit 15
((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"

echo "screenshot: $OUT/vantrel-demo.png"
echo "total-error box: $OUT/vantrel-demo-total-error.png"
echo "capture: $OUT/$(basename "$CAPTURE")"

# The compass records of the captures kept so far, as a table and a page.
if [ -x "$BUILD/vantrel-report" ]; then
    "$BUILD/vantrel-report" --limit 1.5 --html "$OUT/report.html" "$OUT"
    echo "report: $OUT/report.html"
fi

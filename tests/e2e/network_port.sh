#!/usr/bin/env bash
# The instrument behind ser2net on loopback (the simulator's pseudo-terminal as its serial line),
# the port stored with vantrel-setup as a URL:
#   rfc2217   a whole evaluation over rfc2217://, the capture byte for byte
#   socket    the same over socket:// (raw TCP)
#   break     the hardware wake-up goes over the wire as SET-CONTROL break on, then off
#   break-box the same wake-up unanswered: the watchdog's box, read through AT-SPI, sends the
#             operator to the wake-up beside the cable (the server's pseudo-terminal drops the
#             break, but the program sees a network line, not a pseudo-terminal)
#   stopped   ser2net stopped mid-run is a lost line (one box, the capture closed with every byte);
#             with the server back, the next press connects again and the instrument wakes
#   silent    a server that accepts and never answers: the port's error comes within its bound
#   network_port.sh VANTREL ADCP_SIM VANTREL_SETUP MODE
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_require_tools

SETUP=$(realpath "${3:?usage: network_port.sh VANTREL ADCP_SIM VANTREL_SETUP MODE}")
MODE=${4:?rfc2217, socket, break, break-box, stopped or silent}
[ "$MODE" != break-box ] || e2e_accessibility_tools "$@"
e2e_setup "$1" "$2"
e2e_prefix 115200
e2e_xvfb
# shellcheck disable=SC2054 # the clock reading's own comma
SIM_ARGS=(--baud 115200 --rotation-seconds 2 --serial 16253 --clock 25/03/14,10:20:30 --total-error 1.37)

store() { # URL [--break KIND]
    "$SETUP" --prefix "$E2E_PREFIX" --port "$@" >"$E2E_WORK/setup.out" 2>&1 ||
        { cat "$E2E_WORK/setup.out" >&2; e2e_fail "vantrel-setup --port $1 failed"; }
}

whole_run() { # SCHEME: evaluation to its finish, the capture against the instrument's own words
    e2e_evaluate_to_finish
    CAPTURE=$(e2e_host_path "$E2E_SAVED_AS")
    [ -f "$CAPTURE" ] || e2e_fail "no capture file at $CAPTURE"
    EXPECTED='=====\rCR1\rTs?\rPS0\rCR1\rTs?\rPS0\rPS3\rax\rDc =====\r'
    e2e_wait_sim_got "$EXPECTED" 5
    [ "$(e2e_received)" = "$EXPECTED" ] || e2e_fail "the instrument received \"$(e2e_received)\""
    e2e_reference "$E2E_WORK/reference" "${SIM_ARGS[@]}" -- \
        send '=====\rCR1\rTs?\rPS0\rCR1\rTs?\rPS0\rPS3\rax\r' \
        await "D = display the error table again, C = continue" send "Dc " \
        await "Leaving the compass routine." send "=====\\r" await "Type a command and press Enter." await ">"
    e2e_compare_capture "$CAPTURE" "$E2E_WORK/reference"
    e2e_report_outcome "$CAPTURE" "1.37 degrees"
    e2e_key "$MAIN" Return
    e2e_wait_exit 15
    ((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"
    echo "PASS: a whole evaluation over $1, capture byte for byte"
}

case $MODE in
rfc2217 | socket)
    e2e_sim_alone "${SIM_ARGS[@]}"
    e2e_ser2net "$([ "$MODE" = rfc2217 ] && echo rfc2217 || echo raw)" "$E2E_SIM_DEVICE"
    store "$MODE://127.0.0.1:$E2E_NET_PORT" --break software
    whole_run "$MODE://"
    ;;
break)
    e2e_sim_alone "${SIM_ARGS[@]}"
    e2e_ser2net rfc2217 "$E2E_SIM_DEVICE"
    python3 "$(dirname "$0")/wire_recorder.py" "$E2E_NET_PORT" "$E2E_WORK/wire" >"$E2E_WORK/recorder.out" &
    E2E_PIDS+=($!)
    for _ in {1..50}; do [ -s "$E2E_WORK/recorder.out" ] && break; sleep 0.1; done
    store "rfc2217://127.0.0.1:$(head -n 1 "$E2E_WORK/recorder.out")" --break hardware
    e2e_vantrel
    e2e_wait_window '^Vantrel' 30
    e2e_key "$E2E_WID" Return
    # A pseudo-terminal carries no break, so the instrument stays asleep and the watchdog ends
    # the run; what matters here is what went over the wire.
    e2e_wait_window '^Error$' 15
    WIRE=$(od -An -v -tx1 "$E2E_WORK/wire" | tr -s ' \n' ' ')
    [[ $WIRE == *" ff fa 2c 05 05 ff f0 ff fa 2c 05 06 ff f0"* ]] ||
        e2e_fail "no SET-CONTROL break on, then off, on the wire:$WIRE"
    [[ $WIRE == *" ff fa 2c 01 00 01 c2 00 ff f0"* ]] || e2e_fail "no SET-BAUDRATE 115200 on the wire:$WIRE"
    e2e_key "$E2E_WID" Return
    e2e_wait_exit 15
    echo "PASS: the wake-up went as SET-CONTROL break on, then off"
    ;;
break-box)
    e2e_accessibility_bus
    e2e_sim_alone "${SIM_ARGS[@]}"
    e2e_ser2net rfc2217 "$E2E_SIM_DEVICE"
    store "rfc2217://127.0.0.1:$E2E_NET_PORT" --break hardware
    e2e_vantrel
    e2e_wait_window '^Vantrel' 30
    e2e_key "$E2E_WID" Return
    e2e_wait_window '^Error$' 15
    BOX=$E2E_WID
    /usr/bin/python3 "$(dirname "$0")/atspi_read.py" "$E2E_VANTREL_PID" >"$E2E_WORK/tree" ||
        e2e_fail "the program's window could not be read through AT-SPI"
    TEXT=$(sed -n 's/^box_text=//p' "$E2E_WORK/tree")
    [[ $TEXT == *"Nothing came from the instrument on COM1 (rfc2217://127.0.0.1:$E2E_NET_PORT). Check its power and cable, that COM1 is the instrument's port, and its wake-up (now a break; vantrel-setup --break software changes it)."* ]] ||
        e2e_fail "the watchdog's box reads \"$TEXT\""
    e2e_key "$BOX" Return
    e2e_wait_exit 15
    echo "PASS: the unanswered break over the network named in the watchdog's box"
    ;;
stopped)
    e2e_sim_alone "${SIM_ARGS[@]}" --rotation-seconds 30
    e2e_ser2net rfc2217 "$E2E_SIM_DEVICE"
    PORT=$E2E_NET_PORT
    store "rfc2217://127.0.0.1:$PORT" --break software
    e2e_vantrel
    e2e_wait_window '^Vantrel' 30
    MAIN=$E2E_WID
    e2e_key "$MAIN" Return
    e2e_wait_sim_got 'ax\r' 30
    e2e_wait_title "$MAIN" '[Running Compass Calibration] logging to ' 5
    NAME=${E2E_TITLE#"Vantrel (V1.0)[Running Compass Calibration] logging to "}
    NAME=${NAME% }
    CAPTURE=$(e2e_host_path "$NAME")
    # The routine's first words reach the capture before the server goes.
    deadline=$((SECONDS + 10))
    until grep -q 'Half turn 1 of 2' "$CAPTURE" 2>/dev/null; do
        ((SECONDS < deadline)) || e2e_fail "the routine's first words did not reach the capture"
        sleep 0.1
    done
    kill -TERM "$E2E_SER2NET_PID"
    wait "$E2E_SER2NET_PID" 2>/dev/null || true
    e2e_wait_window '^Vantrel$' 15
    BOX=$E2E_WID
    grep -q 'Half turn 1 of 2' "$CAPTURE" || e2e_fail "the capture lacks what came before the loss"
    # The capture is closed: the file is no longer open in the program.
    ! ls -l "/proc/$E2E_VANTREL_PID/fd" 2>/dev/null | grep -qF "$(realpath "$CAPTURE")" ||
        e2e_fail "the capture file is still open after the loss"
    e2e_ser2net rfc2217 "$E2E_SIM_DEVICE" "$PORT"
    e2e_key "$BOX" Return
    e2e_key "$MAIN" alt+v # Evaluate again (the terminal panel has the focus)
    e2e_wait_sim_got 'ax\r=====\rCR1\r' 15
    e2e_key "$MAIN" alt+c
    e2e_wait_exit 15
    echo "PASS: the stopped server was a lost line; the next press connected again"
    ;;
silent)
    PORT=$(e2e_free_port)
    # Each connection taken is counted, one line each.
    python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(4)
held = []
with open(sys.argv[2], "a") as log:
    while True:
        held.append(s.accept()[0])
        print("connection", file=log, flush=True)' "$PORT" "$E2E_WORK/connections" &
    E2E_PIDS+=($!)
    for _ in {1..50}; do e2e_listening "$PORT" && break; sleep 0.1; done
    # Written, with the server's silence as the problem that remains (status 1).
    status=0
    "$SETUP" --prefix "$E2E_PREFIX" --port "rfc2217://127.0.0.1:$PORT" >"$E2E_WORK/setup.out" 2>&1 || status=$?
    ((status == 1)) && grep -q "not an RFC 2217 server (no answer to the option negotiation within 5 s)" "$E2E_WORK/setup.out" ||
        { cat "$E2E_WORK/setup.out" >&2; e2e_fail "vantrel-setup did not name the silent server (status $status)"; }
    : >"$E2E_WORK/connections" # vantrel-setup's own
    STARTED=$SECONDS
    e2e_vantrel
    e2e_wait_window '^Vantrel$' 15
    ((SECONDS - STARTED <= 10)) || e2e_fail "the port's error came after $((SECONDS - STARTED)) s"
    # The window's creation tries the port and says so; the terminal panel's activation, once
    # the window is shown, takes that outcome instead of trying again (a second try would
    # hold Close behind its wait and its box, and count a second connection).
    e2e_key "$E2E_WID" Return
    e2e_wait_window '^Vantrel .V' 10
    e2e_key "$E2E_WID" alt+c
    e2e_wait_exit 15
    CONNECTIONS=$(wc -l <"$E2E_WORK/connections")
    ((CONNECTIONS == 1)) || e2e_fail "the program connected $CONNECTIONS times"
    echo "PASS: a server that never answers was tried once and given up within $((SECONDS - STARTED)) s"
    ;;
*) e2e_fail "unknown mode $MODE" ;;
esac

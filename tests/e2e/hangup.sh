#!/usr/bin/env bash
# The line is hung up in the middle of the compass routine: one error box titled "Vantrel", no
# busy loop behind it, and a capture file that holds every byte that came before the hang-up.
#   hangup.sh VANTREL ADCP_SIM
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_require_tools

HANGUP_MS=12000
SAMPLE_MS=2000 # a half turn of 12 s in 6 samples
e2e_setup "$1" "$2"
e2e_prefix 115200
e2e_xvfb
e2e_sim --baud 115200 --serial 16253 --rotation-seconds 24 --hangup-after $((HANGUP_MS / 1000))
e2e_vantrel
e2e_wait_window '^Vantrel' 30
MAIN=$E2E_WID
e2e_key "$MAIN" Return
e2e_wait_window '^Vantrel$' 30
BOX=$E2E_WID
BOX_SHOWN_AT=$SECONDS

# The routine's samples come every SAMPLE_MS from the moment "ax\r" arrived; the transcript has
# that moment on the simulator's own clock, which also times the hang-up.
AX_LINE=$(grep -m 1 ' ax\\r' "$E2E_TRANSCRIPT") || e2e_fail "the hang-up came before the routine started"
AX_MS=${AX_LINE%% *}
((AX_MS < HANGUP_MS - SAMPLE_MS - 50)) || e2e_fail "the routine started too late ($AX_MS ms) to see a sample"
SAMPLES=$(((HANGUP_MS - AX_MS) / SAMPLE_MS))
# A sample due within a few ms of the hang-up may or may not have left.
MAYBE_ONE_LESS=$(( (HANGUP_MS - AX_MS) % SAMPLE_MS < 50 ? 1 : 0 ))

TICKS=$(getconf CLK_TCK)
BEFORE=$(e2e_cpu_ticks "$E2E_VANTREL_PID")
sleep 2
AFTER=$(e2e_cpu_ticks "$E2E_VANTREL_PID")
((AFTER - BEFORE < TICKS / 2)) ||
    e2e_fail "the program used $((AFTER - BEFORE)) of $TICKS ticks a second over 2 s with the error box open"
[ "$(xdotool search --all --onlyvisible --pid "$E2E_VANTREL_PID" --name '^Vantrel$' | wc -l)" = 1 ] ||
    e2e_fail "more than one error box is open"

CAPTURE=$(ls "$E2E_PREFIX"/drive_c/Runs/Vantrel.16253.*.txt) || e2e_fail "no capture file"
CONTENT=$(cat "$CAPTURE"; echo .)
CONTENT=${CONTENT%.}
TAIL=${CONTENT#*Half turn 1 of 2: turn from 0 to 180 degrees now.}
[ "$TAIL" != "$CONTENT" ] || e2e_fail "the capture lacks the first half turn's prompt"
LINE=$'\r\n  Hdg +[0-9]+\\.[0-9]   Pitch +-?[0-9]+\\.[0-9]   Roll +-?[0-9]+\\.[0-9]'
GOT=-1
for ((n = SAMPLES; n >= SAMPLES - MAYBE_ONE_LESS; n--)); do
    [[ $TAIL =~ ^$'\r\n>'($LINE){$n}$ ]] && GOT=$n && break
done
((GOT >= 0)) || e2e_fail "the capture does not end with the prompt and $SAMPLES whole samples: $(printf '%q' "$TAIL")"

# Byte for byte: the same simulator, turning faster, up to the same sample.
STEPS=(send '=====\rCR1\rTs?\rPS0\rCR1\rTs?\rPS0\rPS3\rax\r' await 'degrees now.')
# Up to the next sample, so that the last one is whole.
for ((k = 1; k <= GOT + 1; k++)); do
    STEPS+=(await "$(printf 'Hdg %5.1f' $((30 * k)))")
done
e2e_reference "$E2E_WORK/reference" --baud 115200 --serial 16253 --rotation-seconds 6 -- "${STEPS[@]}"
REFERENCE=$(cat "$E2E_WORK/reference"; echo .)
REFERENCE=${REFERENCE%.}
printf '%s' "${REFERENCE%%$'\r\n  Hdg '"$(printf '%5.1f' $((30 * (GOT + 1))))"*}" >"$E2E_WORK/reference"
e2e_compare_capture "$CAPTURE" "$E2E_WORK/reference"
e2e_report_outcome "$CAPTURE" "incomplete"

e2e_key "$BOX" Return
BEFORE=$(e2e_cpu_ticks "$E2E_VANTREL_PID")
sleep 3
AFTER=$(e2e_cpu_ticks "$E2E_VANTREL_PID")
e2e_check_running "after the error box"
[ -z "$(e2e_find_window '^Vantrel$')" ] || e2e_fail "the error box came again"
((AFTER - BEFORE < TICKS * 3 / 4)) ||
    e2e_fail "the program used $((AFTER - BEFORE)) of $TICKS ticks a second over 3 s after the error box"

e2e_key "$MAIN" alt+c # &Cancel
e2e_wait_exit 15
((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"
echo "PASS: one error box $((SECONDS - BOX_SHOWN_AT)) s ago, no spinning, $GOT samples captured"

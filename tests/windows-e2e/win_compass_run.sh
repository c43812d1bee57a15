#!/usr/bin/env bash
# The Windows program as a Windows user meets it, under Wine: the zip unpacked into a folder of
# its own, the host settings written with Wine's own "reg add", COM3 of the prefix linked to the
# simulator's pseudo-terminal, Vantrel.exe started on an Xvfb display and driven by keyboard
# through the X server, a whole compass run followed to its finish.
#   win_compass_run.sh ZIP ADCP_SIM evaluate|calibrate|cyrillic|hardware-break
# evaluate and calibrate wake the instrument with "=====" and check every command, the finished
# caption and the capture file byte for byte. cyrillic is evaluate on a Russian system (its ANSI
# code page 1251) with an output folder named in Cyrillic: the captions name it as it is named, and
# the capture file is made in it. hardware-break wakes it with a break, which a
# pseudo-terminal cannot carry: Wine's serial trace shows the break set and cleared, nothing else
# goes out, and the watchdog's box says the instrument did not answer.
# WINEPREFIX: a prefix made by tests/windows/make-prefix.sh (shared; this test stops its
# Wine processes when it ends).
set -euo pipefail
# shellcheck source=SCRIPTDIR/../e2e/lib.sh
source "$(dirname "$0")/../e2e/lib.sh"
e2e_require_tools

ZIP=$(realpath "${1:?usage: win_compass_run.sh ZIP ADCP_SIM MODE}")
MODE=${3:?evaluate, calibrate, cyrillic or hardware-break}
: "${WINEPREFIX:?WINEPREFIX must name the test prefix}"
SOFTWARE_BREAK=1
RUNS="C:\\Runs-$MODE\\"
WINE_LANG=C.UTF-8 # Wine takes the system's locale, and so its ANSI code page, from the Unix one
case $MODE in
evaluate)
    KEY=Return # Evaluate has the focus at start
    ROUTINE='ax\r'
    ;;
cyrillic)
    KEY=Return
    ROUTINE='ax\r'
    RUNS="C:\\Замеры компаса\\"
    WINE_LANG=ru_RU.UTF-8
    ;;
calibrate)
    KEY=alt+b # Cali&brate
    ROUTINE='af\rc\ra\r'
    ;;
hardware-break)
    KEY=Return
    SOFTWARE_BREAK=0
    ;;
*)
    echo "unknown mode $MODE" >&2
    exit 2
    ;;
esac

e2e_setup "$2" "$2"
export WINEDEBUG=-all
E2E_PREFIX=$WINEPREFIX
COM=3

# Wine's processes live on in its server after the program ends; they go with the test's display.
win_cleanup() {
    wineserver -k 2>/dev/null || true
    e2e_cleanup
}
trap win_cleanup EXIT

# Unpacked as a user would, into a folder with nothing else in it: a DLL missing from the zip
# stops the program's start.
mkdir "$E2E_WORK/unpacked"
unzip -q "$ZIP" -d "$E2E_WORK/unpacked"
EXE=$(find "$E2E_WORK/unpacked" -maxdepth 2 -name Vantrel.exe)
[ -f "$EXE" ] || e2e_fail "no Vantrel.exe in $ZIP"

# A locale other than C exists only where it has been compiled: this one is compiled into the work
# folder, where the C library looks first (LOCPATH).
LOCALES=$E2E_WORK/locales
mkdir "$LOCALES"
if [ "$WINE_LANG" != C.UTF-8 ]; then
    localedef -i "${WINE_LANG%.UTF-8}" -f UTF-8 "$LOCALES/$WINE_LANG" ||
        e2e_fail "cannot compile the locale $WINE_LANG (localedef; Debian's package locales has its sources)"
fi
wine() { LOCPATH=$LOCALES LANG=$WINE_LANG LC_ALL=$WINE_LANG command wine "$@"; }

wineserver -p # one server for the settings, the program and the end
KEY_PATH='HKCU\Software\Rd Instruments\WinRiver\Settings'
setting() {
    wine reg add "$KEY_PATH" /v "$1" /t REG_SZ /d "$2" /f >>"$E2E_WORK/reg.log" 2>&1 ||
        { cat "$E2E_WORK/reg.log" >&2; e2e_fail "wine reg add \"$1\" failed"; }
}
setting "ADCP COM Port" "COM$COM"
setting "ADCP Baud Rate" 115200
setting "Use Software Break" "$SOFTWARE_BREAK"
setting "Current Filename Prefix" DEMO
setting "Current Output Directory" "$RUNS"
RUNS_HOST=$(e2e_host_path "$RUNS")
rm -rf "$RUNS_HOST"
mkdir -p "$RUNS_HOST"

e2e_xvfb
# shellcheck disable=SC2054 # the clock reading's own comma
SIM_ARGS=(--baud 115200 --rotation-seconds 2 --serial 16253 --clock 25/03/14,10:20:30 --total-error 1.37)
e2e_sim_alone --prefix "$E2E_PREFIX" --com "$COM" "${SIM_ARGS[@]}"
# Registered as Wine registers a serial port (its Ports key), so that Windows' own question
# whether COM3 exists (QueryDosDevice) says yes: a dosdevices link alone opens but is not listed.
# A new Wine session maps the ports anew.
wine reg add 'HKLM\Software\Wine\Ports' /v "COM$COM" /d "$E2E_SIM_DEVICE" /f >>"$E2E_WORK/reg.log" 2>&1 ||
    { cat "$E2E_WORK/reg.log" >&2; e2e_fail "wine reg add of the Ports key failed"; }
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p
[ "$(readlink "$E2E_PREFIX/dosdevices/com$COM")" = "$E2E_SIM_DEVICE" ] ||
    e2e_fail "COM$COM does not lead to the simulator's $E2E_SIM_DEVICE"

# Under Wine the program's windows belong to Wine's processes: found by title on our own display.
e2e_find_window() {
    xdotool search --all --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true
}
e2e_vantrel() {
    # The serial driver's trace shows the break, which the pseudo-terminal cannot carry.
    local debug=-all
    [ "$MODE" = hardware-break ] && debug=-all,+comm
    (cd "$(dirname "$EXE")" &&
        WINEDEBUG=$debug exec env --default-signal=INT LOCPATH="$LOCALES" LANG="$WINE_LANG" \
            LC_ALL="$WINE_LANG" wine "$EXE") \
        >"$E2E_WORK/vantrel.log" 2>&1 &
    E2E_VANTREL_PID=$!
    E2E_PIDS+=($!)
}

e2e_vantrel
e2e_wait_window '^Vantrel' 60
MAIN=$E2E_WID
e2e_key "$MAIN" "$KEY"

if [ "$MODE" = hardware-break ]; then
    # The watchdog's box: nothing came back in its time. Confirmed, the program ends by itself.
    e2e_wait_window '^Error$' 60
    BOX=$E2E_WID
    [ -z "$(e2e_received)" ] || e2e_fail "a hardware wake-up sent bytes: \"$(e2e_received)\""
    on=$(grep -c 'IOCTL_SERIAL_SET_BREAK_ON' "$E2E_WORK/vantrel.log" || true)
    off=$(grep -c 'IOCTL_SERIAL_SET_BREAK_OFF' "$E2E_WORK/vantrel.log" || true)
    ((on == 1 && off == 1)) || e2e_fail "Wine saw $on break(s) set and $off cleared, not one each"
    e2e_key "$BOX" Return
    e2e_wait_exit 20
    ((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"
    [ -z "$(ls -A "$RUNS_HOST")" ] || e2e_fail "a capture file was made: $(ls "$RUNS_HOST")"
    echo "PASS: hardware break set and cleared through Wine, nothing else sent, the watchdog's box shown"
    exit 0
fi

e2e_follow_run "$MAIN" "$RUNS" "$ROUTINE" 60 "${SIM_ARGS[@]}"
NAME=$E2E_CAPTURE_NAME

e2e_key "$MAIN" Return # the focus moved to Close at the finish
e2e_wait_exit 20
((E2E_STATUS == 0)) || e2e_fail "the program ended with status $E2E_STATUS"
echo "PASS: $MODE run under Wine to Close, capture $NAME"

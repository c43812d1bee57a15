# Shared by tools/demo.sh and the end-to-end tests (source it from bash): a throwaway Wine-style
# prefix whose COM1 is the simulator's pseudo-terminal, an Xvfb display of our own, and waits that
# follow the real program through the X server the way an operator watches the screen.
#
#   e2e_setup VANTREL ADCP_SIM   work folder and prefix; children are stopped and the folder
#                                removed on exit (E2E_KEEP=1 keeps it)
#   e2e_prefix [BAUD]            user.reg with the host settings, drive C: with C:\Runs\
#   e2e_xvfb                     starts Xvfb on a free display and exports DISPLAY
#   e2e_sim ARGS...              starts adcp-sim on COM1 with a transcript, waits for "listening"
#   e2e_sim_alone ARGS...        the same without the COM link; E2E_SIM_DEVICE := its device
#   e2e_vantrel                  starts the program against the prefix
#   e2e_wait_window REGEX SECS [GIVE_UP_CMD]
#                                E2E_WID := the program's visible window whose title matches;
#                                fails early once GIVE_UP_CMD succeeds
#   e2e_wait_title WID TEXT SECS waits until the window's title contains TEXT; E2E_TITLE := it
#   e2e_wait_exit SECS           waits for the program's end; E2E_STATUS := its exit status
#   e2e_key WID KEY...           focuses the window and types the keys through XTEST
#   e2e_host_path 'C:\a\b'       the prefix's host path of a Windows path
#   e2e_received                 everything the simulator received, escaped, in one line
#   e2e_wait_sim_got TEXT SECS   waits until the simulator has received TEXT (escaped)
#   e2e_reference OUT SIM_ARGS... -- send TEXT | await TEXT ...
#                                the same simulator's words to a scripted host, recorded in OUT
#   e2e_compare_capture FILE REF the capture file against the reference recording
#   e2e_report_outcome FILE TEXT vantrel-report (beside the program) reads FILE as serial 16253
#                                with the outcome TEXT
#   e2e_follow_run WID RUNS ROUTINE SECS SIM_ARGS...
#                                a run of the simulator of SIM_ARGS (serial 16253, clock
#                                25/03/14,10:20:3x) from its caption to its finish, its commands
#                                (ROUTINE the routine's) and its capture in RUNS against the
#                                reference; E2E_CAPTURE_NAME, E2E_CAPTURE := its capture file
# Every wait fails with a message on stderr and status 1 when its time is up, or at once when the
# program has ended.

# shellcheck shell=bash disable=SC2034 # E2E_WID, E2E_TITLE, E2E_STATUS, E2E_SIM_DEVICE, E2E_CAPTURE* are for the caller
E2E_PIDS=()
E2E_VANTREL_PID=
E2E_SIM_PID=
E2E_WORK=

e2e_fail() {
    echo "FAIL: $*" >&2
    local log
    for log in vantrel.log sim.err; do
        [ -s "${E2E_WORK:-/nonexistent}/$log" ] && { echo "--- $log" >&2; tail -n 20 "$E2E_WORK/$log" >&2; }
    done
    exit 1
}

e2e_log() {
    echo "[$(date +%T)] $*" >&2
}

e2e_cleanup() {
    local i pid
    trap - ERR
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${E2E_PIDS[i]}
        kill -TERM "$pid" 2>/dev/null || continue
        for _ in {1..30}; do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    E2E_PIDS=()
    if [ -n "$E2E_WORK" ] && [ -z "${E2E_KEEP:-}" ]; then
        rm -rf "$E2E_WORK"
    elif [ -n "$E2E_WORK" ]; then
        echo "kept: $E2E_WORK" >&2
    fi
}

e2e_setup() {
    E2E_VANTREL_EXE=$(realpath "$1")
    E2E_SIM_EXE=$(realpath "$2")
    [ -x "$E2E_VANTREL_EXE" ] || e2e_fail "no program at $1"
    [ -x "$E2E_SIM_EXE" ] || e2e_fail "no simulator at $2"
    E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-e2e-XXXXXX")
    E2E_PREFIX=$E2E_WORK/prefix
    E2E_TRANSCRIPT=$E2E_WORK/transcript
    trap e2e_cleanup EXIT
    # A step that fails outside the checks says where, instead of ending the script silently.
    set -E
    trap 'e2e_fail "line $LINENO: \"$BASH_COMMAND\" failed"' ERR
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# For a case read through AT-SPI: skips (77) without the accessibility tools, and runs the
# script again in a D-Bus session of its own (call it with the script's arguments).
e2e_accessibility_tools() {
    local tool
    for tool in dbus-run-session dbus-send /usr/libexec/at-spi-bus-launcher; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
    done
    /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is not installed" >&2; exit 77; }
    if [ -z "${E2E_OWN_SESSION:-}" ]; then
        E2E_OWN_SESSION=1 exec dbus-run-session -- bash "$0" "$@"
    fi
}

# Starts the accessibility bus and switches it on, as a screen reader does.
e2e_accessibility_bus() {
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$E2E_WORK/at-spi.log" 2>&1 &
    E2E_PIDS+=($!)
    local enabled=
    for _ in {1..50}; do
        if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
            org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true \
            >/dev/null 2>&1; then
            enabled=1
            break
        fi
        sleep 0.1
    done
    [ -n "$enabled" ] || { cat "$E2E_WORK/at-spi.log" >&2; e2e_fail "the accessibility bus did not start"; }
}

# Skips a ctest case (status 77) when the X tools are missing.
e2e_require_tools() {
    local t
    for t in Xvfb xdotool; do
        command -v "$t" >/dev/null || { echo "SKIP: $t is not installed" >&2; exit 77; }
    done
}

e2e_prefix() {
    local baud=${1:-115200}
    mkdir -p "$E2E_PREFIX/drive_c/Runs" "$E2E_PREFIX/dosdevices"
    ln -sfn ../drive_c "$E2E_PREFIX/dosdevices/c:"
    cat >"$E2E_PREFIX/user.reg" <<EOF
WINE REGISTRY Version 2
;; All keys relative to \\\\User\\\\S-1-5-21

#arch=win64

[Software\\\\Rd Instruments\\\\WinRiver\\\\Settings] 1700000000
"ADCP Baud Rate"="$baud"
"ADCP COM Port"="COM1"
"Current Filename Prefix"="DEMO"
"Current Output Directory"="C:\\\\Runs\\\\"
"Use Software Break"="1"
EOF
}

e2e_xvfb() {
    local fifo=$E2E_WORK/displayfd display=
    mkfifo "$fifo"
    # -displayfd lets the server pick a free display itself, so parallel runs cannot collide.
    # -noreset: by default the server starts over each time its last client leaves (a wait's
    # xdotool, say), and a client that comes meanwhile is refused.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >"$E2E_WORK/xvfb.log" 2>&1 &
    E2E_PIDS+=($!)
    local xvfb=$!
    exec 4<"$fifo"
    read -r -t 15 display <&4 || true
    exec 4<&-
    [ -n "$display" ] || { cat "$E2E_WORK/xvfb.log" >&2; e2e_fail "Xvfb did not start"; }
    kill -0 "$xvfb" 2>/dev/null || e2e_fail "Xvfb exited"
    export DISPLAY=:$display
}

# What a refused client needs to know: the server's log, whether it runs, and its socket.
e2e_display_state() {
    echo "--- xvfb.log" >&2
    cat "$E2E_WORK/xvfb.log" >&2 2>/dev/null || true
    echo "--- X servers running, and their sockets" >&2
    pgrep -a Xvfb >&2 || echo "(none)" >&2
    ls -la /tmp/.X11-unix/ >&2 2>/dev/null || true
}

e2e_sim() {
    e2e_sim_alone --prefix "$E2E_PREFIX" --com 1 "$@"
}

e2e_sim_alone() {
    "$E2E_SIM_EXE" --transcript "$E2E_TRANSCRIPT" "$@" >"$E2E_WORK/sim.out" 2>"$E2E_WORK/sim.err" &
    E2E_SIM_PID=$!
    E2E_PIDS+=($!)
    local i
    for ((i = 0; i < 100; i++)); do
        grep -q '^adcp-sim listening on ' "$E2E_WORK/sim.out" 2>/dev/null && break
        kill -0 "$E2E_SIM_PID" 2>/dev/null || { cat "$E2E_WORK/sim.err" >&2; e2e_fail "adcp-sim exited"; }
        sleep 0.1
    done
    grep -q '^adcp-sim listening on ' "$E2E_WORK/sim.out" || e2e_fail "adcp-sim did not start listening"
    head -n 1 "$E2E_WORK/sim.out" >&2
    E2E_SIM_DEVICE=$(sed -n '1s/^adcp-sim listening on \([^ ]*\).*/\1/p' "$E2E_WORK/sim.out")
}

e2e_vantrel() {
    # ctest runs the other GUI tests offscreen; this one needs the real X server.
    mkdir -p -m 700 "$E2E_WORK/runtime" # a second start in one case finds it made
    # A background job of a script starts with SIGINT ignored; as from a terminal it ends the program.
    WINEPREFIX=$E2E_PREFIX QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$E2E_WORK/runtime} \
        env --default-signal=INT "$E2E_VANTREL_EXE" >"$E2E_WORK/vantrel.log" 2>&1 &
    E2E_VANTREL_PID=$!
    E2E_PIDS+=($!)
}

e2e_vantrel_ended() {
    # A child that has ended stays a zombie until waited for, and still answers kill -0.
    local state
    state=$(awk '{print $3}' "/proc/$E2E_VANTREL_PID/stat" 2>/dev/null) || return 0
    [ -z "$state" ] || [ "$state" = Z ]
}

e2e_wait_exit() {
    local deadline=$((SECONDS + $1))
    until e2e_vantrel_ended; do
        ((SECONDS < deadline)) || e2e_fail "the program did not end within $1 s"
        sleep 0.1
    done
    E2E_STATUS=0
    wait "$E2E_VANTREL_PID" || E2E_STATUS=$?
}

e2e_check_running() {
    if e2e_vantrel_ended; then
        cat "$E2E_WORK/vantrel.log" >&2
        ! grep -q "could not connect to display" "$E2E_WORK/vantrel.log" || e2e_display_state
        e2e_fail "the program ended early ($1)"
    fi
}

e2e_find_window() {
    xdotool search --all --onlyvisible --pid "$E2E_VANTREL_PID" --name "$1" 2>/dev/null | head -n 1 || true
}

e2e_wait_window() {
    local regex=$1 deadline=$((SECONDS + $2)) give_up=${3:-false} wid
    while :; do
        e2e_check_running "waiting for a window titled /$regex/"
        wid=$(e2e_find_window "$regex")
        [ -n "$wid" ] && { E2E_WID=$wid; return 0; }
        if $give_up; then
            e2e_fail "no window titled /$regex/ came, and the run has gone on ($give_up)"
        fi
        ((SECONDS < deadline)) || e2e_fail "no window titled /$regex/ within $2 s"
        sleep 0.1
    done
}

e2e_wait_title() {
    local wid=$1 text=$2 deadline=$((SECONDS + $3)) title
    while :; do
        e2e_check_running "waiting for \"$text\" in the caption"
        title=$(xdotool getwindowname "$wid" 2>/dev/null) || true
        [[ $title == *"$text"* ]] && { E2E_TITLE=$title; return 0; }
        ((SECONDS < deadline)) || e2e_fail "caption \"$title\" did not come to hold \"$text\" within $3 s"
        sleep 0.1
    done
}

e2e_key() {
    local wid=$1
    shift
    # No window manager: give the window the input focus ourselves, then type as a keyboard does.
    xdotool windowfocus --sync "$wid" 2>/dev/null || xdotool windowfocus "$wid"
    xdotool key --clearmodifiers "$@"
}

e2e_host_path() {
    local win=$1 rest
    if [[ $win =~ ^([A-Za-z]):(.*)$ ]]; then
        rest=${BASH_REMATCH[2]}
        printf '%s/dosdevices/%s:%s\n' "$E2E_PREFIX" "${BASH_REMATCH[1],,}" "${rest//\\//}"
    else
        printf '%s\n' "${win//\\//}"
    fi
}

# True once the simulator has received TEXT (escaped as in e2e_received).
e2e_sim_got() {
    [[ $(e2e_received) == *"$1"* ]]
}

# True once the program has answered the results menu ("D" after the routine's command), which it
# can only do after the total-error report has been dealt with.
e2e_past_report() {
    [[ $(e2e_received) =~ PS3\\r.*D ]]
}

# Starts the program, presses Evaluate, closes the total-error box and waits for the finished
# caption; sets MAIN (the window) and E2E_SAVED_AS (the Windows name of the saved capture).
e2e_evaluate_to_finish() {
    e2e_vantrel
    e2e_wait_window '^Vantrel' 30
    MAIN=$E2E_WID
    e2e_key "$MAIN" Return # Evaluate has the focus at start
    e2e_wait_window '^Information$' 60 e2e_past_report
    e2e_key "$E2E_WID" Return
    e2e_wait_title "$MAIN" '[Finished Calibration] Saved As ' 30
    E2E_SAVED_AS=${E2E_TITLE#"Vantrel (V1.0)[Finished Calibration] Saved As "}
}

# Once the program has ended (it holds the line while it runs): waits until every byte it sent
# has reached the simulator, by writing MARKER on the line behind them and awaiting it there.
e2e_sim_got_all() {
    printf '%s' "$1" >"$E2E_SIM_DEVICE"
    e2e_wait_sim_got "$1" 10
}

e2e_wait_sim_got() {
    local deadline=$((SECONDS + $2))
    until e2e_sim_got "$1"; do
        ((SECONDS < deadline)) || e2e_fail "the instrument did not receive \"$1\" within $2 s"
        sleep 0.1
    done
}

e2e_received() {
    local line
    while IFS= read -r line; do
        printf '%s' "${line#* }"
    done <"$E2E_TRANSCRIPT"
    echo
}

# What the simulator says to a host that plays the program's part, recorded from a second simulator
# with the same options on a pseudo-terminal of its own:
#   e2e_reference OUT SIM_ARGS... -- send TEXT | await TEXT ...
# "send" writes TEXT (with \r escapes); "await" waits until TEXT has come after the last awaited.
# OUT ends with the last awaited TEXT.
e2e_reference() {
    local out=$1 args=() path reader at=0 deadline pos
    shift
    while (($#)) && [ "$1" != -- ]; do
        args+=("$1")
        shift
    done
    shift
    "$E2E_SIM_EXE" "${args[@]}" >"$E2E_WORK/ref-sim.out" 2>&1 &
    E2E_PIDS+=($!)
    for _ in {1..100}; do
        grep -q '^adcp-sim listening on ' "$E2E_WORK/ref-sim.out" && break
        sleep 0.1
    done
    path=$(sed -n 's/^adcp-sim listening on \([^ ]*\).*/\1/p' "$E2E_WORK/ref-sim.out")
    [ -n "$path" ] || e2e_fail "the reference simulator did not start"
    cat "$path" >"$out" &
    reader=$!
    E2E_PIDS+=($!)
    while (($#)); do
        case $1 in
        send) printf '%b' "$2" >"$path" ;;
        await)
            deadline=$((SECONDS + 30))
            while :; do
                pos=$(grep -a -b -o -F -- "$2" "$out" | awk -F: -v at="$at" '$1 >= at {print $1; exit}') || true
                [ -n "$pos" ] && break
                ((SECONDS < deadline)) || e2e_fail "the reference simulator did not say \"$2\""
                sleep 0.05
            done
            at=$((pos + ${#2}))
            ;;
        *) e2e_fail "e2e_reference: unknown step $1" ;;
        esac
        shift 2
    done
    # The record ends with the last awaited text; what follows it is still on its way and may
    # or may not have come.
    kill "$reader" 2>/dev/null || true
    wait "$reader" 2>/dev/null || true
    truncate -s "$at" "$out"
}

# The instrument's clock reading differs from run to run.
e2e_without_clock() {
    sed -E 's#TS = [0-9]{2}/[0-9]{2}/[0-9]{2},[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{2}#TS = <clock>#' "$1"
}

# Fails unless the capture file holds what the reference recording does from the second set-up
# pass's "CR1" reply on, without a prompt at its very end: the run's finish comes at that prompt,
# before the prompt itself reaches the terminal. Of the echoed "CR1" in front of the reply, the
# capture may hold any tail, as the terminal takes the line while it is on its way.
e2e_compare_capture() {
    local first='[Parameters set to FACTORY defaults]' content reference head
    content=$(e2e_without_clock "$1"; echo .)
    content=${content%.}
    reference=$(e2e_without_clock "$2"; echo .)
    reference=${reference%.}
    reference=$first${reference#*"$first"*"$first"}
    reference=${reference%>}
    head=${content%%"$first"*}
    [ "$head" != "$content" ] || e2e_fail "the capture has no reply to CR1"
    [[ ">CR1"$'\r\n' == *"$head" ]] || e2e_fail "the capture starts with \"$head\" before the reply to CR1"
    if [ "${content#"$head"}" != "$reference" ]; then
        diff <(printf '%s' "${content#"$head"}" | cat -A) <(printf '%s' "$reference" | cat -A) >&2 || true
        e2e_fail "the capture (<) differs from what the instrument said (>)"
    fi
}

# What vantrel-report, built beside the program, makes of the capture this run wrote.
e2e_report_outcome() {
    local report row
    report=$(dirname "$E2E_VANTREL_EXE")/vantrel-report
    [ -x "$report" ] || e2e_fail "no vantrel-report beside $E2E_VANTREL_EXE"
    row=$("$report" --csv "$E2E_WORK/report.csv" "$1" >/dev/null && sed -n 2p "$E2E_WORK/report.csv") ||
        e2e_fail "vantrel-report failed on $1"
    [[ $row == '"16253","'*'","'*'","'"$2"'",'* ]] || e2e_fail "vantrel-report's row for $1: $row"
}

# A compass run that a key has started, followed to its finish as the operator sees it: the
# running caption names the capture, the total-error box is confirmed, the finished caption names
# the same file in RUNS, which is the serial number and the instrument's clock without its
# separators. Then every command on its prompt, from the first wake-up to the closing one, and the
# capture, which holds what the instrument said from the second set-up pass's "CR1" on up to the
# closing banner: the same simulator, driven with the same commands, says it again for comparison.
e2e_follow_run() {
    local wid=$1 runs=$2 routine=$3 secs=$4 running finished expected re
    shift 4
    e2e_wait_title "$wid" '[Running Compass Calibration] logging to ' "$secs"
    running=$E2E_TITLE
    e2e_wait_window '^Information$' "$secs" e2e_past_report
    e2e_key "$E2E_WID" Return
    e2e_wait_title "$wid" '[Finished Calibration] Saved As ' 30
    finished=$E2E_TITLE
    E2E_CAPTURE_NAME=${finished#"Vantrel (V1.0)[Finished Calibration] Saved As "}
    re='^'${runs//\\/\\\\}'Vantrel\.16253\.250314102[0-9]{3}\.[0-9]{2}\.txt$'
    [[ $E2E_CAPTURE_NAME =~ $re ]] || e2e_fail "finished caption \"$finished\""
    [ "$running" = "Vantrel (V1.0)[Running Compass Calibration] logging to $E2E_CAPTURE_NAME " ] ||
        e2e_fail "running caption \"$running\" does not name \"$E2E_CAPTURE_NAME\" with one space after it"
    E2E_CAPTURE=$(e2e_host_path "$E2E_CAPTURE_NAME")
    [ -f "$E2E_CAPTURE" ] || e2e_fail "no capture file at $E2E_CAPTURE"

    expected='=====\rCR1\rTs?\rPS0\rCR1\rTs?\rPS0\rPS3\r'$routine'Dc =====\r'
    e2e_wait_sim_got "$expected" 5
    [ "$(e2e_received)" = "$expected" ] ||
        e2e_fail "the instrument received \"$(e2e_received)\", not \"$expected\""

    e2e_reference "$E2E_WORK/reference" "$@" -- \
        send "=====\\rCR1\\rTs?\\rPS0\\rCR1\\rTs?\\rPS0\\rPS3\\r$routine" \
        await "D = display the error table again, C = continue" send "Dc " \
        await "Leaving the compass routine." send "=====\\r" await "Type a command and press Enter." await ">"
    e2e_compare_capture "$E2E_CAPTURE" "$E2E_WORK/reference"
}

# utime + stime of a process, in clock ticks.
e2e_cpu_ticks() {
    awk '{print $14 + $15}' "/proc/$1/stat"
}

# A network serial server in front of the instrument's device: ser2net on a loopback port that the
# kernel has just given out (never a fixed one).
#   e2e_ser2net rfc2217|raw DEVICE [PORT]   starts it (on PORT, or a free one), waits until it
#                                           listens; E2E_NET_PORT := the port, E2E_SER2NET_PID
e2e_free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

e2e_listening() { # PORT: true once something listens on 127.0.0.1:PORT
    grep -qi "^ *[0-9]*: 0100007F:$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp
}

e2e_ser2net() {
    local mode=$1 device=$2 accepter
    command -v ser2net >/dev/null || command -v /usr/sbin/ser2net >/dev/null ||
        { echo "SKIP: ser2net is not installed" >&2; exit 77; }
    E2E_NET_PORT=${3:-$(e2e_free_port)}
    case $mode in
    rfc2217) accepter="telnet(rfc2217),tcp,127.0.0.1,$E2E_NET_PORT" ;;
    raw) accepter="tcp,127.0.0.1,$E2E_NET_PORT" ;;
    esac
    cat >"$E2E_WORK/ser2net.yaml" <<YAML
connection: &instrument
  accepter: $accepter
  connector: serialdev,$device,115200n81,local
  options:
    kickolduser: true
    chardelay: false
YAML
    PATH=$PATH:/usr/sbin ser2net -n -c "$E2E_WORK/ser2net.yaml" -P "$E2E_WORK/ser2net.pid" \
        >>"$E2E_WORK/ser2net.log" 2>&1 &
    E2E_SER2NET_PID=$!
    E2E_PIDS+=($!)
    for _ in {1..100}; do
        e2e_listening "$E2E_NET_PORT" && return 0
        kill -0 "$E2E_SER2NET_PID" 2>/dev/null || break
        sleep 0.05
    done
    cat "$E2E_WORK/ser2net.log" >&2
    e2e_fail "ser2net did not listen on port $E2E_NET_PORT"
}

#!/usr/bin/env bash
# The line as the other serial tools on the machine see it: while the program holds it there is a
# lock file naming the program and an ordinary account cannot open it; after Close, and after
# each signal that ends the program (SIGKILL too), the lock file is gone and minicom, run as an
# ordinary account, opens the line. A line that minicom holds is refused.
#   line_shared.sh VANTREL ADCP_SIM
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
e2e_require_tools
for tool in minicom setpriv script; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "SKIP: needs root to act as an ordinary account" >&2; exit 77; }
LOCKS=/run/lock # where minicom and the program keep their lock files
if [ ! -d "$LOCKS" ] || [ ! -w "$LOCKS" ]; then
    echo "SKIP: $LOCKS is not writable" >&2
    exit 77
fi

e2e_setup "$1" "$2"
e2e_prefix 115200
e2e_xvfb
e2e_sim --baud 115200
DEV=$(sed -n 's/^adcp-sim listening on \([^ ]*\).*/\1/p' "$E2E_WORK/sim.out")
[ -c "$DEV" ] || e2e_fail "no line from the simulator"
chmod 666 "$DEV" # as a dialout member may, the ordinary account could open it
NAME=${DEV#/dev/}
LOCK=$LOCKS/LCK..${NAME//\//_}

NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp TERM=xterm)
other_opens() {
    # shellcheck disable=SC2016 # the inner shell expands $1
    "${NOBODY[@]}" sh -c 'exec 3<>"$1"' sh "$DEV" 2>/dev/null
}
lock_pid() {
    tr -d ' \n' <"$LOCK" 2>/dev/null || true
}
# Waits for a condition, up to SECS: the guard of a killed program finishes a moment after it.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}
no_lock() { [ ! -e "$LOCK" ]; }
alive() { kill -0 "$1" 2>/dev/null; }
gone() { ! alive "$1"; }
# minicom ended from outside leaves its lock file behind (stale); tidy it as the next tool would.
drop_stale_lock() {
    local pid
    pid=$(lock_pid)
    [ -z "$pid" ] || wait_until 5 gone "$pid" || return 1
    rm -f "$LOCK"
}
holds_lock() { [ "$(lock_pid)" = "$1" ]; }
# Ends a minicom and its terminal wrapper. minicom may outlive its terminal's hang-up for a while
# on a busy machine, and this test is not about minicom: ask, then insist, then tidy its lock.
end_minicom() {
    local pid
    pid=$(lock_pid)
    kill "$@" ${pid:+"$pid"} 2>/dev/null || true
    [ -z "$pid" ] || wait_until 5 gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    drop_stale_lock
}

for WAY in Close TERM INT HUP KILL; do
    e2e_vantrel
    e2e_wait_window '^Vantrel' 30
    MAIN=$E2E_WID
    wait_until 5 holds_lock "$E2E_VANTREL_PID" ||
        e2e_fail "no lock file naming the program at $LOCK ($WAY): \"$(lock_pid)\""
    ! other_opens || e2e_fail "an ordinary account opened the line while the program held it ($WAY)"
    case $WAY in
    Close) e2e_key "$MAIN" alt+c ;;
    *) kill -"$WAY" "$E2E_VANTREL_PID" ;;
    esac
    e2e_wait_exit 15
    wait_until 5 no_lock || e2e_fail "the lock file outlived the program ($WAY)"
    wait_until 5 other_opens || e2e_fail "an ordinary account cannot open the line after $WAY"
    e2e_log "released after $WAY"
done

# minicom, as an ordinary user, opens the line the program has closed...
status=0
timeout 3 "${NOBODY[@]}" script -qfec "minicom -D $DEV -b 115200" /dev/null </dev/null >"$E2E_WORK/minicom.out" 2>&1 ||
    status=$?
((status == 124)) || e2e_fail "minicom ended with status $status: $(tr -cd '[:print:]\n' <"$E2E_WORK/minicom.out")"
grep -q "Port $DEV" "$E2E_WORK/minicom.out" || e2e_fail "minicom did not take the line"
end_minicom || e2e_fail "the first minicom did not end"

# ...and while minicom holds it, the program refuses it (the box), leaving minicom's lock alone.
mkfifo "$E2E_WORK/keys"
exec 5<>"$E2E_WORK/keys" # minicom's keyboard: open, silent, never at its end
"${NOBODY[@]}" script -qfec "minicom -D $DEV -b 115200" /dev/null <"$E2E_WORK/keys" >"$E2E_WORK/minicom2.out" 2>&1 &
MINICOM=$!
E2E_PIDS+=("$MINICOM")
wait_until 10 test -s "$LOCK" || e2e_fail "minicom made no lock file"
HOLDER=$(lock_pid)
alive "$HOLDER" || e2e_fail "minicom is not running: $(tr -cd '[:print:]\n' <"$E2E_WORK/minicom2.out")"
e2e_vantrel
e2e_wait_window '^Vantrel$' 30 # the default exception box: the opening was refused
e2e_check_running "with minicom holding the line"
[ "$(lock_pid)" = "$HOLDER" ] || e2e_fail "minicom's lock file changed"
alive "$HOLDER" || e2e_fail "minicom ended while the program started"
for fd in /proc/"$E2E_VANTREL_PID"/fd/*; do
    [ "$(readlink "$fd")" != "$DEV" ] || e2e_fail "the program opened the line minicom holds"
done
kill "$E2E_VANTREL_PID"
e2e_wait_exit 15
[ "$(lock_pid)" = "$HOLDER" ] || e2e_fail "the program removed minicom's lock file"
end_minicom "$MINICOM" || e2e_fail "minicom did not end"
echo "PASS: the line released after Close, SIGTERM, SIGINT, SIGHUP and SIGKILL; minicom's holds"

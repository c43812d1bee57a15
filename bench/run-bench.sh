#!/usr/bin/env bash
# Builds the benchmark programs and runs the benchmarks against BUILD/vantrel and
# BUILD/vantrel-report (a release build), printing one line per benchmark: the result as a ratio
# against its peer measured in this same run, with the raw figures beside it.
#   bench/run-bench.sh [BUILD]          default: build
# Knobs (environment): BENCH_RUNS evaluation runs for the latency (100) in BENCH_ROUNDS (20),
# BENCH_DELIVERIES ("whole split paced"), BENCH_PLACEMENTS ("free onecpu twocpu"),
# BENCH_REALTIME=1 runs the latency's instrument side, responders and X server at a real-time
# priority (chrt -f 10, as root), for a machine busy with other work; BENCH_RECEIVE_MB (50),
# BENCH_MEMORY_MB (100), BENCH_IDLE_SECONDS (60), BENCH_STARTUP_RUNS (20), BENCH_CALLGRIND=0 to
# skip the instruction counts (BENCH_CALLGRIND_RUNS, 5, runs for the prompt path's),
# BENCH_NET_RUNS (40) runs for the latency through ser2net,
# BENCH_REPORT_FILES (10000), BENCH_FLOOD_MB (100), BENCH_ONLY=report
# for the report's benchmarks alone, BENCH_ONLY=latency for the latency alone. Raw results:
# BUILD/bench/results.txt; logs: /tmp/bench-*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
OUT=$BUILD/bench
VANTREL=$BUILD/vantrel
RUNS=${BENCH_RUNS:-100}
RECEIVE_MB=${BENCH_RECEIVE_MB:-50}
MEMORY_MB=${BENCH_MEMORY_MB:-100}
IDLE_SECONDS=${BENCH_IDLE_SECONDS:-60}
STARTUP_RUNS=${BENCH_STARTUP_RUNS:-20}
[ -x "$VANTREL" ] || { echo "bench: no program at $VANTREL (./run build first)" >&2; exit 1; }
mkdir -p "$OUT"
RESULTS=$OUT/results.txt
: >"$RESULTS"

log() { echo "[$(date +%T)] $*" >&2; }

# The report over capture files needs no display and none of the programs built below.
bench_report() {
    log "report: ${BENCH_REPORT_FILES:-10000} capture files and a ${BENCH_FLOOD_MB:-100} MB flood, against grep -c"
    python3 bench/report-files.py "$BUILD/vantrel-report" tests/report/captures >>"$RESULTS"
}
if [ "${BENCH_ONLY:-}" = report ]; then
    bench_report
    python3 bench/report.py "$RESULTS"
    exit 0
fi

cmake -S bench -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$OUT" -j 2 >"$OUT/build.log" 2>&1 || { cat "$OUT/build.log" >&2; exit 1; }

REALTIME=()
[ -z "${BENCH_REALTIME:-}" ] || REALTIME=(chrt -f 10)
XVFB_PID=
cleanup() {
    [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
}
trap cleanup EXIT

# A display of our own with no window manager: the latency benchmark presses Evaluate through
# it, and the start-up benchmark watches windows being mapped on it.
start_xvfb() {
    local fifo display=
    fifo=$(mktemp -u /tmp/bench-displayfd-XXXXXX)
    mkfifo "$fifo"
    # -noreset: a server that starts over when its last client leaves refuses one meanwhile.
    "${REALTIME[@]}" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >/tmp/bench-xvfb.log 2>&1 &
    XVFB_PID=$!
    exec 4<"$fifo"
    read -r -t 15 display <&4 || true
    exec 4<&-
    rm -f "$fifo"
    [ -n "$display" ] || { cat /tmp/bench-xvfb.log >&2; echo "bench: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$display
}
start_xvfb

# In short rounds, the five responders taking turns, the one to go first changing each round,
# so that whatever else the machine does falls on each of them alike: on a virtual machine the
# host's stalls come in bursts, and a burst that falls on one responder's turn alone decides
# its p99. For each way the instrument's reply may reach the host (instrument.h:
# whole, split, paced). Unpinned first, the headline; then in two placements, the same for
# every responder: the instrument side and the responder on one CPU; each on a CPU of its own.
# On a virtual machine waking an idle CPU costs about as much as the whole answer, and whether
# the kernel keeps a responder beside the instrument side decides the unpinned figure more than
# the responder does.
ROUNDS=${BENCH_ROUNDS:-20}
LAST_CPU=$(($(nproc) - 1))
PLACEMENTS=(free onecpu)
((LAST_CPU == 0)) || PLACEMENTS=(free onecpu twocpu)
[ -z "${BENCH_PLACEMENTS:-}" ] || read -r -a PLACEMENTS <<<"$BENCH_PLACEMENTS"
read -r -a DELIVERIES <<<"${BENCH_DELIVERIES:-whole split paced}"
log "latency: $RUNS evaluation runs each for the C loop, the Qt responder bare and capturing, Expect and vantrel, in $ROUNDS rounds, replies delivered: ${DELIVERIES[*]}, placed: ${PLACEMENTS[*]}"
rm -f "$OUT"/latency-*.txt
turns=(floor qt qtshown expect vantrel)
for ((round = 0; round < ROUNDS; round++)); do
    n=$(((RUNS + ROUNDS - 1) / ROUNDS))
    for delivery in "${DELIVERIES[@]}"; do
        for placement in "${PLACEMENTS[@]}"; do
            pin=()
            case $placement in
            onecpu) pin=(taskset -c "$LAST_CPU") ;;
            twocpu) pin=(env BENCH_RESPONDER_CPU="$LAST_CPU" taskset -c 0) ;;
            esac
            first=$((round % ${#turns[@]}))
            for who in "${turns[@]:first}" "${turns[@]:0:first}"; do
                case $who in
                floor) program=$OUT/floor-responder ;;
                qt | qtshown) program=$OUT/qt-responder ;;
                expect) program=bench/expect-responder.exp ;;
                vantrel) program=$VANTREL ;;
                esac
                BENCH_SAMPLES=$OUT/latency-$delivery-$who-$placement.txt "${REALTIME[@]}" "${pin[@]}" \
                    "$OUT/bench-latency" "$n" "$delivery" "$who" "$program" >/dev/null
            done
        done
    done
done
for delivery in "${DELIVERIES[@]}"; do
    for placement in "${PLACEMENTS[@]}"; do
        python3 bench/report.py --latency "$delivery.$placement" \
            floor "$OUT/latency-$delivery-floor-$placement.txt" \
            qt "$OUT/latency-$delivery-qt-$placement.txt" \
            qtshown "$OUT/latency-$delivery-qtshown-$placement.txt" \
            expect "$OUT/latency-$delivery-expect-$placement.txt" \
            vantrel "$OUT/latency-$delivery-vantrel-$placement.txt" >>"$RESULTS"
    done
done
# The same dialogue through ser2net (RFC 2217 on a loopback port) in front of the pseudo-terminal:
# the program with COM1 stored as the server's URL against a plain C client of the same server,
# taking turns in the same rounds, whole delivery, unpinned.
NET_RUNS=${BENCH_NET_RUNS:-40}
log "latency through ser2net: $NET_RUNS evaluation runs each for the C client and vantrel, in $ROUNDS rounds"
rm -f "$OUT"/netlatency-*.txt
for ((round = 0; round < ROUNDS; round++)); do
    n=$(((NET_RUNS + ROUNDS - 1) / ROUNDS))
    order=(netfloor netvantrel)
    ((round % 2 == 0)) || order=(netvantrel netfloor)
    for who in "${order[@]}"; do
        program=$VANTREL
        [ "$who" = netfloor ] && program=$OUT/net-floor-responder
        BENCH_SAMPLES=$OUT/netlatency-$who.txt "${REALTIME[@]}" \
            "$OUT/bench-latency" "$n" whole "$who" "$program" >/dev/null
    done
done
python3 bench/report.py --latency net netfloor "$OUT/netlatency-netfloor.txt" \
    netvantrel "$OUT/netlatency-netvantrel.txt" >>"$RESULTS"
# Instructions from the read that brings a prompt to the write of its command (whole delivery),
# which the machine's load does not move: the program under callgrind, collecting inside the
# port's read handler only, with a dump at each return from the event loop's wait and before
# each write to the line (bench/prompt-path.py).
if [ "${BENCH_CALLGRIND:-1}" != 0 ]; then
    log "latency: instructions on the prompt path under callgrind (${BENCH_CALLGRIND_RUNS:-5} runs, whole)"
    dumps=$(mktemp -d /tmp/bench-prompt-path-XXXXXX)
    BENCH_WRAP="valgrind --tool=callgrind --callgrind-out-file=$dumps/out.%p --collect-atstart=no
        --toggle-collect=TApdComPort::OnReadable() --dump-after=g_poll
        --dump-before=SerialLine::Write*" \
        "$OUT/bench-latency" "${BENCH_CALLGRIND_RUNS:-5}" whole vantrel "$VANTREL" >/dev/null
    python3 bench/prompt-path.py "$dumps" >>"$RESULTS"
    rm -rf "$dumps"
fi
if [ "${BENCH_ONLY:-}" = latency ]; then
    python3 bench/report.py "$RESULTS"
    exit 0
fi

# Twice each, taking turns; the better throughput of each counts (the other lost time to
# whatever else ran). The memory comes from the first run of the program.
log "receive and memory: $RECEIVE_MB MB timed, $MEMORY_MB MB for the memory, against libvterm"
"$OUT/bench-receive" vantrel "$VANTREL" "$RECEIVE_MB" "$MEMORY_MB" >"$OUT/receive-1.txt"
"$OUT/bench-receive" vterm "$OUT/vterm-peer" "$RECEIVE_MB" >>"$OUT/receive-1.txt"
"$OUT/bench-receive" vantrel "$VANTREL" "$RECEIVE_MB" >"$OUT/receive-2.txt"
"$OUT/bench-receive" vterm "$OUT/vterm-peer" "$RECEIVE_MB" >>"$OUT/receive-2.txt"
python3 bench/report.py --best "$OUT/receive-1.txt" "$OUT/receive-2.txt" >>"$RESULTS"

# Instructions per byte of the receive path alone (reading, trigger scan, watchers, capture
# write, teletype screen; not painting): the difference between two stream lengths, so that
# start-up and the set-up pass drop out.
callgrind_ir() { # who program mb toggles...
    local who=$1 program=$2 mb=$3 out
    shift 3
    out=$(mktemp -d /tmp/bench-callgrind-XXXXXX)
    # One file per process: the serial line's guard is a forked child, and its own (empty) dump
    # must not overwrite the reader's.
    BENCH_WRAP="valgrind --tool=callgrind --callgrind-out-file=$out/out.%p --collect-atstart=no $*" \
        "$OUT/bench-receive" "$who" "$program" "$mb" >/dev/null
    local f all
    for _ in {1..100}; do # written as each process ends
        all=1
        for f in "$out"/out.*; do
            grep -qs '^totals:' "$f" || all=0
        done
        ((all)) && break
        sleep 0.1
    done
    sed -n 's/^totals: *//p' "$out"/out.* | sort -n | tail -1
    rm -rf "$out"
}
if [ "${BENCH_CALLGRIND:-1}" != 0 ]; then
    log "receive: instructions per byte under callgrind (0.5 MB and 1.5 MB slices)"
    for who in vantrel vterm; do
        if [ $who = vantrel ]; then
            program=$VANTREL
            toggles=("--toggle-collect=TApdComPort::OnReadable()" "--toggle-collect=TerminalFeed::ProcessQueue()")
        else
            program=$OUT/vterm-peer
            toggles=("--toggle-collect=*Consume*")
        fi
        small=$(callgrind_ir $who "$program" 0.5 "${toggles[@]}")
        large=$(callgrind_ir $who "$program" 1.5 "${toggles[@]}")
        echo "callgrind.$who.ir_per_byte=$(((large - small) / 1048576))" >>"$RESULTS"
    done
fi

log "idle: $IDLE_SECONDS s"
"$OUT/bench-idle" "$IDLE_SECONDS" "$VANTREL" "$OUT/min-window" >>"$RESULTS"

log "start-up: $STARTUP_RUNS starts each"
"$OUT/bench-startup" "$STARTUP_RUNS" "$VANTREL" "$OUT/min-window" >>"$RESULTS"
if [ "${BENCH_CALLGRIND:-1}" != 0 ]; then
    log "start-up: instructions to the mapped window and to its first picture, under callgrind"
    "$OUT/bench-startup" --callgrind "$VANTREL" "$OUT/min-window" >>"$RESULTS"
fi

bench_report
python3 bench/report.py "$RESULTS"

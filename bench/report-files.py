#!/usr/bin/env python3
"""vantrel-report over many capture files and over one flood, against `grep -c` over the same
files, as key=value lines for bench/report.py.

    report-files.py VANTREL_REPORT CAPTURES_DIR
Knobs (environment): BENCH_REPORT_FILES (10000), BENCH_FLOOD_MB (100).

Many files: copies of the real captures in CAPTURES_DIR (evaluation, calibration, pass report,
interrupted run), given 100 instruments' serial numbers and clocks, 100 per folder. Timed: the
report's table over the whole tree, and `grep -r -c --include=Vantrel.*.txt "Total error:"` over
the same tree; the best of three each, taking turns, after one warm-up of each (files cached).
CPU time comes from the child's own rusage, so it is the time on one core.

Flood: a capture whose total-error report starts and never ends, followed by compass samples up
to BENCH_FLOOD_MB and half that, and a proper report at the end. Timed like the above, with the
peak resident memory of each process; linear time shows as the ratio of the two sizes' times, and
bounded memory as the same peak for both.
"""
import os
import shutil
import sys
import tempfile
import time

REPORT, CAPTURES = sys.argv[1], sys.argv[2]
FILES = int(os.environ.get("BENCH_REPORT_FILES", "10000"))
FLOOD_MB = int(os.environ.get("BENCH_FLOOD_MB", "100"))


def run(argv):
    """Wall seconds, CPU seconds and peak RSS (kB) of one run, output discarded."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.execvp(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):  # grep -c says 1 when a file has no match
        sys.exit(f"{argv[0]} failed with {code}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def best(runs, rounds=3):
    """Each command in turn, `rounds` times; the fastest wall time of each, with its CPU and RSS."""
    results = [None] * len(runs)
    for argv in runs:
        run(argv)  # warm-up: the page cache and the binaries
    for _ in range(rounds):
        for i, argv in enumerate(runs):
            r = run(argv)
            if results[i] is None or r[0] < results[i][0]:
                results[i] = r
    return results


def captures():
    texts = []
    for kind in sorted(os.listdir(CAPTURES)):
        for name in os.listdir(os.path.join(CAPTURES, kind)):
            with open(os.path.join(CAPTURES, kind, name), "rb") as f:
                texts.append(f.read())
    return texts


def many_files(root):
    texts = captures()
    size = 0
    for i in range(FILES):
        instrument = 10000 + i % 100
        folder = os.path.join(root, f"instrument-{instrument}")
        os.makedirs(folder, exist_ok=True)
        day = 1 + (i // 100) % 28
        text = texts[i % len(texts)].replace(b"16253", str(instrument).encode())
        text = text.replace(b"TS = 25/03/14", b"TS = 25/03/%02d" % day)
        with open(os.path.join(folder, f"Vantrel.{instrument}.{i:06d}.txt"), "wb") as f:
            f.write(text)
        size += len(text)
    return size


def flood(path, mb):
    setup = (b"CR1\r\n[Parameters set to FACTORY defaults]\r\n>Ts?\r\n"
             b"TS = 25/03/14,10:20:30.50 - Time stamp (yy/mm/dd,hh:mm:ss.ff)\r\n>PS0\r\n"
             b"    Instrument S/N:  16253       Frequency: 614400 HZ\r\n>ax\r\n"
             b"  Total error:   ")  # cut off: the watcher waits for its end string
    line = b"  Hdg 120.0   Pitch   0.3   Roll   0.1\r\n"
    block = line * (1048576 // len(line))
    with open(path, "wb") as f:
        f.write(setup)
        written = len(setup)
        while written < mb * 1048576:
            f.write(block)
            written += len(block)
        f.write(b">\r\n  Total error:   1.37 degrees  <<\r\n>")


def main():
    work = tempfile.mkdtemp(prefix="bench-report-")
    try:
        tree = os.path.join(work, "runs")
        size = many_files(tree)
        (rep, grep) = best([[REPORT, tree],
                            ["grep", "-r", "-c", "--include=Vantrel.*.txt", "Total error:", tree]])
        print(f"report.files={FILES}")
        print(f"report.files_kb={size / 1024:.0f}")
        print(f"report.files.vantrel.ms_per_1000={rep[0] * 1000 * 1000 / FILES:.2f}")
        print(f"report.files.vantrel.cpu_ms_per_1000={rep[1] * 1000 * 1000 / FILES:.2f}")
        print(f"report.files.grep.ms_per_1000={grep[0] * 1000 * 1000 / FILES:.2f}")
        shutil.rmtree(tree)

        for mb in (FLOOD_MB // 2, FLOOD_MB):
            path = os.path.join(work, f"Vantrel.flood.{mb}.txt")
            flood(path, mb)
            (rep, grep) = best([[REPORT, path], ["grep", "-c", "Total error:", path]], rounds=2)
            print(f"report.flood{mb}.mb={os.path.getsize(path) / 1048576:.1f}")
            print(f"report.flood{mb}.vantrel.s={rep[0]:.3f}")
            print(f"report.flood{mb}.vantrel.rss_kb={rep[2]}")
            print(f"report.flood{mb}.grep.s={grep[0]:.3f}")
            print(f"report.flood{mb}.grep.rss_kb={grep[2]}")
            os.remove(path)
        print(f"report.flood_mb={FLOOD_MB}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

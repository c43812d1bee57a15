#!/usr/bin/env python3
"""Instructions on the prompt path, from callgrind dumps of bench-latency's vantrel run.

The program ran under callgrind with a dump after each return from the event loop's wait
(--dump-after=g_poll) and one before each write to the line (--dump-before=SerialLine::Write*):
the part that ends at a write, begins at the wait's return and holds the prompt handler
(TForm1::ApdComPort1TriggerData) is the way from the read that brought a prompt to the write of its
command. In each evaluation run these are steps 0-7, 10 and 12, in order. Under callgrind the
program is slower than the instrument's pauses, so a part may also hold the prompts before it that
ask for nothing (step 10's those of steps 8 and 9), and the answer may have settled meanwhile.
    prompt-path.py DUMP_DIR
prints "callgrind.prompt.<key>=<value>" lines: p50_ir and max_ir over the steps but 3 (the capture
file's creation), step3_ir, first_run_max_ir (the first run of the program: fonts and glyphs
loaded for the first time), later_runs_max_ir, and step<N>_ir (the median of each step).
"""
import glob
import re
import statistics
import sys

STEPS = [0, 1, 2, 3, 4, 5, 6, 7, 10, 12]


def parts(directory):
    found = []
    for path in glob.glob(directory + "/out.*"):
        with open(path, errors="replace") as f:
            text = f.read()
        part = re.search(r"^part: (\d+)", text, re.M)
        trigger = re.search(r"^desc: Trigger: (.*)$", text, re.M)
        total = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
        pid = re.search(r"^pid: (\d+)", text, re.M)
        if not (part and trigger and total and pid):
            continue
        found.append((int(pid.group(1)), int(part.group(1)), trigger.group(1),
                      int(total.group(1)), "ApdComPort1TriggerData" in text))
    found.sort()
    return found


def main():
    found = parts(sys.argv[1])
    paths = []
    previous = ""
    for _, _, trigger, total, handler in found:
        if "SerialLine::Write" in trigger and "g_poll" in previous and handler:
            paths.append(total)
        previous = trigger
    if len(paths) < len(STEPS):
        sys.exit("prompt-path: only %d prompt paths in %s" % (len(paths), sys.argv[1]))
    runs = [paths[i:i + len(STEPS)] for i in range(0, len(paths) - len(STEPS) + 1, len(STEPS))]
    others = [ir for run in runs for step, ir in zip(STEPS, run) if step != 3]
    print("callgrind.prompt.runs=%d" % len(runs))
    print("callgrind.prompt.p50_ir=%d" % statistics.median(others))
    print("callgrind.prompt.max_ir=%d" % max(others))
    print("callgrind.prompt.later_runs_max_ir=%d" %
          max([ir for run in runs[1:] for step, ir in zip(STEPS, run) if step != 3] or [0]))
    print("callgrind.prompt.step3_ir=%d" % statistics.median(run[3] for run in runs))
    print("callgrind.prompt.first_run_max_ir=%d" % max(runs[0]))
    for i, step in enumerate(STEPS):
        print("callgrind.prompt.step%d_ir=%d" % (step, statistics.median(run[i] for run in runs)))


main()

#!/usr/bin/env python3
"""Readiness of the serial line, Windows against Linux, on the same stream.

The responder (tests/windows/readiness_responder) answers each ">" with "CMD\\r". This script plays
the instrument on a pseudo-terminal: it sends ">" at a random moment and times until the whole
command has arrived (prompt-to-command latency), then leaves the line quiet and measures the CPU
the responder (and, under Wine, the Wine server) uses meanwhile. Three responders, one after
another on the same kind of stream:
  linux       the Linux build, poll() on the descriptor (the program's socket notifier)
  wine-poll   the Windows build under Wine, a read every 10 ms (the program's timer today)
  wine-event  the Windows build under Wine, an overlapped WaitCommEvent on a received character
  wine-read   the Windows build under Wine, an overlapped read that ends with the first byte
Usage: wine-readiness.py LINUX_RESPONDER WINDOWS_RESPONDER_EXE [SAMPLES [IDLE_SECONDS]]
Prints "readiness.<who>.<key>=<value>" lines and a ratio of each against linux.
"""
import os
import pty
import random
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import tty

COM = 7
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def cpu_ns(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1_000_000_000 // os.sysconf("SC_CLK_TCK")


def wineserver_pid(prefix):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"WINEPREFIX={prefix}".encode() in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def await_command(master, deadline_s):
    got = b""
    end = time.monotonic() + deadline_s
    while not got.endswith(b"CMD\r"):
        left = end - time.monotonic()
        if left <= 0 or not select.select([master], [], [], left)[0]:
            raise SystemExit(f"wine-readiness: no command from the responder (got {got!r})")
        got += os.read(master, 256)


def measure(who, command, env, samples, idle_s, prefix):
    master, slave = pty.openpty()
    tty.setraw(slave)
    slave_path = os.ttyname(slave)
    if who == "linux":
        os.makedirs(f"{prefix}/dosdevices", exist_ok=True)
        link = f"{prefix}/dosdevices/com{COM}"
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(slave_path, link)
    else:
        subprocess.run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", f"COM{COM}",
                        "/d", slave_path, "/f"], env=env, check=True, **QUIET)
        subprocess.run(["wineserver", "-w"], env=env, check=True)
        subprocess.run(["wineserver", "-p5"], env=env, check=True, **QUIET)
    child = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL)
    try:
        return timed(who, child, master, samples, idle_s, prefix)
    finally:
        os.close(slave)
        os.close(master)
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


def timed(who, child, master, samples, idle_s, prefix):
    os.write(master, b">")
    await_command(master, 60)  # the responder has opened the line
    latencies = []
    for _ in range(samples):
        time.sleep(random.uniform(0.002, 0.025))
        begun = time.perf_counter_ns()
        os.write(master, b">")
        await_command(master, 10)
        latencies.append((time.perf_counter_ns() - begun) / 1000)
    server = wineserver_pid(prefix) if who != "linux" else None
    time.sleep(0.5)
    before = cpu_ns(child.pid) + (cpu_ns(server) if server else 0)
    begun = time.monotonic()
    time.sleep(idle_s)
    span = time.monotonic() - begun
    used = cpu_ns(child.pid) + (cpu_ns(server) if server else 0) - before
    latencies.sort()
    return {
        "p50_us": statistics.median(latencies),
        "p99_us": latencies[int(0.99 * (len(latencies) - 1))],
        "max_us": latencies[-1],
        "idle_percent": 100.0 * used / 1e9 / span,
    }


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    linux, windows = sys.argv[1], sys.argv[2]
    samples = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    idle_s = float(sys.argv[4]) if len(sys.argv) > 4 else 10
    prefix = tempfile.mkdtemp(prefix="vantrel-readiness-")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEARCH="win64",
               WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8")
    env.pop("DISPLAY", None)
    try:
        results = {"linux": measure("linux", [linux, str(COM), "poll"], env, samples, idle_s,
                                    prefix)}
        shutil.rmtree(f"{prefix}/dosdevices")
        subprocess.run(["wine", "wineboot", "-i"], env=env, check=True, **QUIET)
        for mode in ("poll", "read", "event"):
            try:
                results[f"wine-{mode}"] = measure(f"wine-{mode}",
                                                  ["wine", windows, str(COM), mode], env, samples,
                                                  idle_s, prefix)
            except SystemExit as failure:
                print(f"readiness.wine-{mode}.failed={failure}")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, **QUIET)
        shutil.rmtree(prefix, ignore_errors=True)
    base = results["linux"]
    for who, r in results.items():
        for key, value in r.items():
            print(f"readiness.{who}.{key}={value:.3f}" if key == "idle_percent"
                  else f"readiness.{who}.{key}={value:.0f}")
        print(f"readiness.{who}.p50_vs_linux={r['p50_us'] / base['p50_us']:.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""One summary line per benchmark from the key=value results of bench/run-bench.sh: each result
as a ratio against its peer measured in the same run, the raw figures beside it, and whether
the target is met.
    report.py RESULTS                          the summary
    report.py --latency PLACEMENT WHO SAMPLES [...]
                                               latency keys from the samples of interleaved rounds
    report.py --best RESULTS...                receive keys, the best throughput of repeated runs
"""

import sys


def load(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, sep, value = line.strip().partition("=")
            if sep:
                values[key] = float(value)
    return values


def ratio(a, b):
    return a / b if b else float("inf")


def verdict(ok):
    return "met" if ok else "MISSED"


def percentile(values, p):
    values = sorted(values)
    if not values:
        return 0.0
    return values[min(len(values) - 1, int(p / 100 * (len(values) - 1) + 0.5))]


def latency_stats(placement, who, path):
    """The latency keys of one responder from its samples file ("<step> <microseconds>")."""
    steps, micros = [], []
    with open(path) as f:
        for line in f:
            step, value = line.split()
            steps.append(int(step))
            micros.append(float(value))
    others = [m for s, m in zip(steps, micros) if s != 3]
    capture_start = [m for s, m in zip(steps, micros) if s == 3]
    for key, value in (("samples", len(micros)), ("p50_us", percentile(micros, 50)),
                       ("p99_us", percentile(micros, 99)), ("max_us", percentile(micros, 100)),
                       ("step3_p50_us", percentile(capture_start, 50)),
                       ("others_p50_us", percentile(others, 50)),
                       ("others_p99_us", percentile(others, 99))):
        print(f"latency.{placement}.{who}.{key}={value}")


def best(paths):
    """Keys of the first file; throughput the best over all files."""
    merged = load(paths[0])
    for path in paths[1:]:
        for key, value in load(path).items():
            if key.endswith(".mb_per_s"):
                merged[key] = max(merged.get(key, 0), value)
            elif key.endswith(".seconds"):
                merged[key] = min(merged.get(key, value), value)
    for key, value in merged.items():
        print(f"{key}={value}")


def main():
    if sys.argv[1] == "--best":
        best(sys.argv[2:])
        return
    if sys.argv[1] == "--latency":
        for who, path in zip(sys.argv[3::2], sys.argv[4::2]):
            latency_stats(sys.argv[2], who, path)
        return
    r = load(sys.argv[1])
    lines = []

    deliveries = (("whole", "reply and > in one write"), ("split", "reply, then > 5 ms later"),
                  ("paced", "115200 baud in 1 ms chunks"))
    placements = (("free", "unpinned"), ("onecpu", "one CPU"), ("twocpu", "two CPUs"))
    for placement, where in placements:
        for delivery, how in deliveries:
            k = f"latency.{delivery}.{placement}."
            if k + "vantrel.p50_us" not in r:
                continue
            def get(who, key):
                return r.get(k + who + "." + key, 0.0)

            v50, f50, q50, e50 = (get(w, "p50_us") for w in ("vantrel", "floor", "qt", "expect"))
            v99, f99, q99, e99 = (get(w, "p99_us") for w in ("vantrel", "floor", "qt", "expect"))
            # The capture start (step 3) creates a file before its command goes out, which
            # none of the peers does: the targets are taken over the other steps, step 3 shown
            # on its own, and the p50 of all steps beside them.
            vo50, fo50, qo50, eo50 = (get(w, "others_p50_us")
                                      for w in ("vantrel", "floor", "qt", "expect"))
            vo99, fo99, qo99, eo99 = (get(w, "others_p99_us")
                                      for w in ("vantrel", "floor", "qt", "expect"))
            ok = ratio(vo50, qo50) <= 1.15 and vo50 < eo50 and ratio(vo99, fo99) <= 2
            # Beside the targets: the Qt responder that also captures and shows, as the program
            # must (where measured).
            so50, so99 = get("qtshown", "others_p50_us"), get("qtshown", "others_p99_us")
            shown = (f"; beside it, the Qt responder capturing and showing: p50 {so50:.0f} us, "
                     f"vantrel {ratio(vo50, so50):.2f}x it, p99 {so99:.0f} us"
                     if so50 else "")
            lines.append(
                f"latency, {how}, {where}  p50 without step 3 {ratio(vo50, qo50):.2f}x Qt "
                f"responder, {ratio(vo50, fo50):.2f}x C loop, {ratio(vo50, eo50):.2f}x Expect "
                f"(vantrel {vo50:.0f} us, Qt {qo50:.0f} us, C loop {fo50:.0f} us, Expect "
                f"{eo50:.0f} us); p99 without step 3 {ratio(vo99, fo99):.2f}x C loop, "
                f"{ratio(vo99, qo99):.2f}x Qt (vantrel {vo99:.0f} us, Qt {qo99:.0f} us, C loop "
                f"{fo99:.0f} us, Expect {eo99:.0f} us); all steps: p50 vantrel {v50:.0f} us, Qt "
                f"{q50:.0f} us, C loop {f50:.0f} us, Expect {e50:.0f} us, p99 vantrel {v99:.0f} "
                f"us, Qt {q99:.0f} us, C loop {f99:.0f} us, Expect {e99:.0f} us; step 3, which "
                f"creates the capture file first, p50 {get('vantrel', 'step3_p50_us'):.0f} us; "
                f"{get('vantrel', 'samples'):.0f} prompts each{shown} "
                f"[target without step 3: p50 <= 1.15x Qt responder and below Expect, "
                f"p99 <= 2x C loop: {verdict(ok)}]")

    k = "latency.net."
    if k + "netvantrel.p50_us" in r:
        v50, f50 = r[k + "netvantrel.others_p50_us"], r[k + "netfloor.others_p50_us"]
        v99, f99 = r[k + "netvantrel.others_p99_us"], r[k + "netfloor.others_p99_us"]
        lines.append(
            f"latency through ser2net (RFC 2217 on loopback), reply and > in one write, unpinned  "
            f"p50 without step 3 {ratio(v50, f50):.2f}x plain C client (vantrel {v50:.0f} us, "
            f"C client {f50:.0f} us); p99 without step 3 {ratio(v99, f99):.2f}x (vantrel "
            f"{v99:.0f} us, C client {f99:.0f} us); step 3 p50 "
            f"{r[k + 'netvantrel.step3_p50_us']:.0f} us; {r[k + 'netvantrel.samples']:.0f} prompts "
            f"each [target: p50 <= 1.5x C client, p99 <= 2x: "
            f"{verdict(ratio(v50, f50) <= 1.5 and ratio(v99, f99) <= 2)}]")

    if "callgrind.prompt.p50_ir" in r:
        steps = ", ".join(f"{s} {r[f'callgrind.prompt.step{s}_ir']:.0f}"
                          for s in (0, 1, 2, 3, 4, 5, 6, 7, 10, 12))
        lines.append(
            f"latency, prompt path under callgrind (whole)  instructions from the read of a prompt "
            f"to the write of its command: p50 {r['callgrind.prompt.p50_ir']:.0f}, max "
            f"{r['callgrind.prompt.max_ir']:.0f} (without step 3; after the first run "
            f"{r['callgrind.prompt.later_runs_max_ir']:.0f}); step 3 "
            f"{r['callgrind.prompt.step3_ir']:.0f}; by step (median): {steps}; "
            f"{r['callgrind.prompt.runs']:.0f} runs")

    if "receive.vantrel.mb_per_s" in r:
        v, p = r["receive.vantrel.mb_per_s"], r["receive.vterm.mb_per_s"]
        ipb = ""
        if "callgrind.vantrel.ir_per_byte" in r:
            vi, pi = r["callgrind.vantrel.ir_per_byte"], r["callgrind.vterm.ir_per_byte"]
            ipb = f"; {vi:.0f} vs {pi:.0f} instructions/byte ({ratio(vi, pi):.2f}x)"
        ok = v >= 50 and v >= p
        lines.append(
            f"receive  {ratio(v, p):.2f}x libvterm (vantrel {v:.1f} MB/s, libvterm {p:.1f} MB/s, "
            f"{r['receive.vantrel.mb']:.0f} MB through a pseudo-terminal){ipb} "
            f"[target >= 50 MB/s and >= libvterm: {verdict(ok)}]")

    if "receive.vantrel.rss_after_kb" in r:
        before, after = r["receive.vantrel.rss_before_kb"] / 1024, r["receive.vantrel.rss_after_kb"] / 1024
        ok = after - before < 10
        lines.append(
            f"memory   {ratio(after, before):.3f}x start (VmRSS {before:.1f} MB at start, {after:.1f} MB "
            f"after {r['receive.vantrel.total_mb']:.0f} MB received, {after - before:+.1f} MB) "
            f"[target growth < 10 MB: {verdict(ok)}]")

    if "idle.vantrel.percent" in r:
        v, run, w = r["idle.vantrel.percent"], r["idle.vantrel_run.percent"], r["idle.min_window.percent"]
        vm, wm = r["idle.vantrel.cpu_ms"], r["idle.min_window.cpu_ms"]
        against = f"{ratio(vm, wm):.2f}x minimal window" if wm > 0 else "minimal window used none"
        ok = v < 0.5 and run < 0.5
        lines.append(
            f"idle     {v:.3f}% of a core over {r['idle.seconds']:.0f} s, {against} "
            f"(vantrel {vm:.1f} ms, after a set-up pass {r['idle.vantrel_run.cpu_ms']:.1f} ms = {run:.3f}%, "
            f"minimal Qt window {wm:.1f} ms = {w:.3f}%) [target < 0.5%: {verdict(ok)}]")

    if "startup.vantrel.median_ms" in r:
        v, w = r["startup.vantrel.median_ms"], r["startup.min_window.median_ms"]
        ok = ratio(v, w) <= 1.2
        ir = ""
        if "startup.vantrel.instructions" in r:
            vi, wi = r["startup.vantrel.instructions"], r["startup.min_window.instructions"]
            vp, wp = r["startup.vantrel.instructions_to_paint"], r["startup.min_window.instructions_to_paint"]
            ir = (f"; instructions to the mapped window {ratio(vi, wi):.2f}x ({vi / 1e6:.1f} M vs "
                  f"{wi / 1e6:.1f} M), to its first picture {ratio(vp, wp):.2f}x ({vp / 1e6:.1f} M vs "
                  f"{wp / 1e6:.1f} M)")
        lines.append(
            f"startup  {ratio(v, w):.2f}x minimal window (vantrel {v:.1f} ms, minimal Qt window "
            f"{w:.1f} ms, medians to the mapped window; best {r['startup.vantrel.min_ms']:.1f} and "
            f"{r['startup.min_window.min_ms']:.1f} ms){ir} [target <= 1.2x: {verdict(ok)}]")

    if "report.files" in r:
        v, g = r["report.files.vantrel.ms_per_1000"], r["report.files.grep.ms_per_1000"]
        cpu = r["report.files.vantrel.cpu_ms_per_1000"]
        ok = cpu < 250
        lines.append(
            f"report   {ratio(v, g):.2f}x grep -c over {r['report.files']:.0f} capture files "
            f"({r['report.files_kb'] / 1024:.1f} MB): vantrel-report {v:.1f} ms per 1000 files "
            f"({cpu:.1f} ms CPU), grep -c {g:.1f} ms [target well under 1 s CPU per 1000, "
            f"here < 250 ms: {verdict(ok)}]")

    if "report.flood_mb" in r:
        full, half = int(r["report.flood_mb"]), int(r["report.flood_mb"]) // 2
        vf, vh = r[f"report.flood{full}.vantrel.s"], r[f"report.flood{half}.vantrel.s"]
        gf = r[f"report.flood{full}.grep.s"]
        mf, mh = r[f"report.flood{full}.vantrel.rss_kb"] / 1024, r[f"report.flood{half}.vantrel.rss_kb"] / 1024
        gm = r[f"report.flood{full}.grep.rss_kb"] / 1024
        ok = ratio(vf, vh) <= 2.5 and mf - mh < 4
        lines.append(
            f"flood    {ratio(vf, gf):.1f}x grep -c on a {r[f'report.flood{full}.mb']:.0f} MB capture "
            f"whose total-error report never ends (vantrel-report {vf:.2f} s, grep -c {gf:.3f} s); "
            f"{ratio(vf, vh):.2f}x the time of half as much; peak RSS {mf:.1f} MB, {mh:.1f} MB for "
            f"half, grep {gm:.1f} MB [target linear time (<= 2.5x for 2x) and bounded memory "
            f"(< 4 MB more for twice the size): {verdict(ok)}]")

    print("\n".join(lines))


if __name__ == "__main__":
    main()

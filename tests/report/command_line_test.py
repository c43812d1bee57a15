#!/usr/bin/env python3
"""vantrel-report as a user runs it: real captures written by the window program against the
simulator (captures/fleet/ by make_fleet_captures.sh), edge cases beside them, the exit status,
the messages, and the CSV read back with Python's csv module. The report's own time is set with
faketime where a test depends on it.

    command_line_test.py VANTREL_REPORT CAPTURES_DIR
"""
import csv
import datetime
import os
import re
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

REPORT = os.path.abspath(sys.argv[1])
CAPTURES = os.path.abspath(sys.argv[2])
ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
WRITTEN = 1767225600  # 2026-01-01 00:00:00 UTC


FAKETIME = shutil.which("faketime")
NOW = "2026-12-15 12:00:00"  # the report's time in the fleet tests
FLEET = os.path.join(CAPTURES, "fleet")


def run(*args, cwd=None, prefix=(), stdout=subprocess.PIPE, env=ENV):
    return subprocess.run([*prefix, REPORT, *args], stdout=stdout, stderr=subprocess.PIPE,
                          env=env, cwd=cwd, timeout=60)


# faketime preloads its library ahead of a sanitizer build's runtime, which the runtime
# refuses unless told that the order is intended.
FAKETIME_ENV = dict(ENV, ASAN_OPTIONS=":".join(
    filter(None, [ENV.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"])))


def run_at(now, *args):
    """The report as if run at `now` (local time, UTC here)."""
    # the clock runs on from `now`
    return run(*args, prefix=(FAKETIME, "-f", "@" + now), env=FAKETIME_ENV)


def capture(kind):
    folder = os.path.join(CAPTURES, kind)
    (name,) = os.listdir(folder)
    return os.path.join(folder, name)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Folder:
    """A temporary folder of capture files with fixed modification times."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="report-cli-")
        os.chmod(self.path, 0o755)

    def add(self, name, data, written=WRITTEN):
        path = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (written, written))
        return path

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


def table_rows(stdout):
    """The table's lines, after the headline and a blank line, split at its column starts (taken
    from the header)."""
    lines = stdout.decode("utf-8").splitlines()
    lines = lines[lines.index("") + 1:]
    header = lines[0]
    names = header.split()
    starts = []
    at = 0
    for name in names:
        at = header.index(name, at)
        starts.append(at)
        at += len(name)
    rows = []
    for line in lines[1:]:
        fields = [line[s:e].strip() for s, e in zip(starts, starts[1:] + [len(line)])]
        rows.append(dict(zip(names, fields)))
    return rows


class RealCaptures(unittest.TestCase):
    def setUp(self):
        self.dir = Folder()
        for kind in ("evaluation", "calibration", "pass-report", "interrupted"):
            self.dir.add(os.path.join(kind, os.path.basename(capture(kind))), read(capture(kind)))

    def tearDown(self):
        self.dir.close()

    def test_one_row_per_run_with_its_outcome(self):
        result = run("--limit", "1.5", self.dir.path)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        rows = table_rows(result.stdout)
        by_kind = {row["PATH"].split("/")[-2]: row for row in rows}
        self.assertEqual(set(by_kind), {"evaluation", "calibration", "pass-report", "interrupted"})
        for row in rows:
            self.assertEqual(row["SERIAL"], "16253")
            self.assertEqual(row["WRITTEN"], "2026-01-01 00:00:00")
            self.assertRegex(row["CLOCK"], r"^\d\d/\d\d/\d\d,\d\d:\d\d:\d\d\.\d\d$")
        self.assertEqual(by_kind["evaluation"]["OUTCOME"], "1.37 degrees")
        self.assertEqual(by_kind["evaluation"]["LIMIT"], "within")
        self.assertEqual(by_kind["calibration"]["OUTCOME"], "1.37 degrees before correction")
        self.assertEqual(by_kind["calibration"]["LIMIT"], "", "a calibration gets no verdict")
        for kind in ("evaluation", "calibration"):
            self.assertEqual(by_kind[kind]["VALUE"], "1.37")
            self.assertEqual(by_kind[kind]["KIND"], kind)
        self.assertEqual(by_kind["pass-report"]["KIND"], "pass report")
        self.assertEqual(by_kind["interrupted"]["KIND"], "incomplete")
        self.assertEqual(by_kind["pass-report"]["OUTCOME"], "not evaluated")
        self.assertEqual(by_kind["interrupted"]["OUTCOME"], "incomplete")
        self.assertEqual(by_kind["interrupted"]["LIMIT"], "")

    def test_limit_below_the_run_marks_it_above(self):
        rows = table_rows(run("--limit", "1", self.dir.path).stdout)
        marks = sorted(row["LIMIT"] for row in rows)
        self.assertEqual(marks, ["", "", "", "above"])

    def test_since_keeps_later_runs_and_lists_instruments_without_one(self):
        # The evaluation and calibration ran on the simulator's clock of 25/03/14.
        result = run("--since", "2025-03-15", self.dir.path)
        self.assertEqual(result.returncode, 0, result.stderr)
        outcomes = sorted(row["OUTCOME"] for row in table_rows(result.stdout))
        self.assertEqual(outcomes, ["incomplete", "no evaluation since 2025-03-15",
                                    "not evaluated"])
        result = run("--since", "2099-01-01", self.dir.path)
        rows = table_rows(result.stdout)
        self.assertEqual([row["OUTCOME"] for row in rows], ["no evaluation since 2099-01-01"])
        self.assertEqual(rows[0]["SERIAL"], "16253")


class EdgeCases(unittest.TestCase):
    def setUp(self):
        self.dir = Folder()
        evaluation = read(capture("evaluation"))
        self.good = {
            # A serial number with spaces and path characters, in Windows-1252.
            "odd-serial": self.dir.add(
                "Vantrel.odd.txt",
                evaluation.replace(b"S/N:  16253 ", b'S/N:  A 7/..\\"x\xe9 ')),
            "split-clock": self.dir.add(
                "Vantrel.split.txt",
                b"TS = 25/04/01,\r\n09:08:07.06 - Time stamp\r\n>PS0\r\n"
                b"    Instrument S/N:  555       Frequency: 614400 HZ\r\n>"),
            "two-reports": self.dir.add(
                "nested/deeper/Vantrel.two.txt",
                evaluation.replace(b"Total error:   1.37 degrees  <<",
                                   b"Total error:   2.50 degrees  <<\r\n>D\r\n"
                                   b"Total error:   0.80 degrees  <<")),
        }
        self.bad = {
            "empty": self.dir.add("Vantrel.empty.txt", b""),
            "binary": self.dir.add("Vantrel.binary.txt", bytes(range(256)) * 8),
        }
        self.dir.add("notes.txt", b"not named like a capture, so not looked at")

    def tearDown(self):
        self.dir.close()

    def test_rows_from_edge_cases_and_skipped_files_named(self):
        result = run(self.dir.path)
        self.assertEqual(result.returncode, 1, result.stderr)
        err = result.stderr.decode()
        self.assertIn(f"vantrel-report: {self.bad['empty']}: empty file, not a capture; skipped",
                      err)
        self.assertIn(f"vantrel-report: {self.bad['binary']}: binary data, not a capture; skipped",
                      err)
        self.assertEqual(len(err.splitlines()), 2, err)
        rows = {row["PATH"]: row for row in table_rows(result.stdout)}
        self.assertEqual(set(rows), set(self.good.values()))
        self.assertEqual(rows[self.good["odd-serial"]]["SERIAL"], 'A 7/..\\"xé')
        self.assertEqual(rows[self.good["split-clock"]]["CLOCK"], "25/04/01,09:08:07.06")
        self.assertEqual(rows[self.good["split-clock"]]["DATE"], "2025-04-01 09:08:07")
        self.assertEqual(rows[self.good["split-clock"]]["SERIAL"], "555")
        self.assertEqual(rows[self.good["split-clock"]]["OUTCOME"], "incomplete")
        self.assertEqual(rows[self.good["two-reports"]]["OUTCOME"], "0.80 degrees")

    def test_unreadable_file_is_named_and_the_rest_reported(self):
        locked = self.dir.add("Vantrel.locked.txt", read(capture("evaluation")))
        os.chmod(locked, 0)
        prefix = ()
        report = REPORT
        if os.geteuid() == 0:
            # Permissions do not stop root: read as nobody, with a copy of the program it can run.
            report = os.path.join(self.dir.path, "vantrel-report")
            shutil.copy(REPORT, report)
            os.chmod(report, 0o755)
            prefix = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups")
        result = subprocess.run([*prefix, report, self.dir.path], capture_output=True, env=ENV,
                                timeout=60)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"vantrel-report: {locked}: cannot open: Permission denied; skipped",
                      result.stderr.decode())
        paths = [row["PATH"] for row in table_rows(result.stdout)]
        self.assertEqual(sorted(paths), sorted(self.good.values()))

    def test_csv_read_back_by_a_standard_reader(self):
        out = os.path.join(self.dir.path, "out", "report.csv")
        os.makedirs(os.path.dirname(out))
        result = run("--limit", "1.5", "--csv", out, self.dir.path)
        self.assertEqual(result.returncode, 1)
        data = read(out)
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""), "records end in CRLF and only there")
        with open(out, newline="", encoding="utf-8") as f:
            records = list(csv.reader(f, strict=True))
        self.assertEqual(records[0], ["serial", "date", "kind", "outcome", "total error",
                                      "unit", "limit", "instrument clock", "written", "path"])
        table = table_rows(result.stdout)
        self.assertEqual(len(records) - 1, len(table))
        for record, row in zip(records[1:], table):
            self.assertEqual(record[0], row["SERIAL"])
            self.assertEqual(record[3], row["OUTCOME"])
            self.assertEqual(record[9], row["PATH"])
        odd = next(r for r in records if r[9] == self.good["odd-serial"])
        self.assertEqual(odd[0], 'A 7/..\\"xé')
        self.assertEqual(odd[4:7], ["1.37", "degrees", "within"])
        self.assertEqual(odd[1:3], ["2025-03-14 10:20:30", "evaluation"])
        self.assertEqual(odd[7], "25/03/14,10:20:30.50", "the instrument's own text, apart")
        two = next(r for r in records if r[9] == self.good["two-reports"])
        self.assertEqual(two[8], "2026-01-01 00:00:00")
        self.assertEqual(two[4:7], ["0.8", "degrees", "within"])


class CommandLine(unittest.TestCase):
    def test_usage_errors_exit_2_with_a_hint(self):
        for args, message in [((), "no PATH given"),
                              (("--limit", "x", "."), "--limit x"),
                              (("--since", "March", "."), "--since March"),
                              (("--bogus", "."), "unknown option --bogus")]:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertIn(message, result.stderr.decode())
                self.assertIn("--help", result.stderr.decode())

    def test_help_and_version(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"Usage: vantrel-report", result.stdout)
        self.assertLess(len(result.stdout.splitlines()), 24, "help fits a screen")
        result = run("--version")
        self.assertEqual((result.returncode, result.stdout), (0, b"vantrel-report 1.0.0\n"))

    def test_missing_path_is_named_and_others_still_reported(self):
        missing = "/nonexistent/runs"
        result = run(missing, capture("evaluation"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"vantrel-report: {missing}: no such file or folder; skipped",
                      result.stderr.decode())
        self.assertEqual(len(table_rows(result.stdout)), 1)

    def test_unwritable_output_is_a_failure_named_with_its_path(self):
        # A folder that is not there is refused before the table (Outputs); a write that fails
        # only as it is made leaves the table printed.
        out = "/dev/full"
        result = run("--csv", out, capture("evaluation"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"vantrel-report: {out}: cannot write: No space left on device",
                      result.stderr.decode())
        self.assertEqual(len(table_rows(result.stdout)), 1, "the table is still printed")

def fleet_files():
    return sorted(os.path.join(FLEET, n) for n in os.listdir(FLEET))


def csv_records(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f, strict=True))


def days_between(date, now=NOW):
    """Calendar days from a report's "YYYY-MM-DD HH:MM:SS" to `now`."""
    fmt = "%Y-%m-%d %H:%M:%S"
    return (datetime.datetime.strptime(now, fmt).date()
            - datetime.datetime.strptime(date, fmt).date()).days


def carries_sanitizer_runtime(path):
    """A sanitizer build whose runtime is linked in (clang's) rather than loaded (GCC's)."""
    with open(path, "rb") as program:
        return b"AddressSanitizer" in program.read()  # the runtime's own messages


# A runtime linked into the program starts before faketime's preloaded library is ready, and the
# two then wait on each other for ever: the fleet's dates are checked in the optimised build.
@unittest.skipUnless(FAKETIME, "faketime is not installed (./run test installs it)")
@unittest.skipIf(carries_sanitizer_runtime(REPORT),
                 "faketime cannot be preloaded into a program that carries the sanitizer runtime")
class Fleet(unittest.TestCase):
    """Three instruments over two years, as the window program wrote their captures."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="report-fleet-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def report(self, *args, latest=False):
        out = os.path.join(self.work, "out.csv")
        extra = ("--latest",) if latest else ()
        result = run_at(NOW, *extra, *args, "--csv", out, FLEET)
        return result, csv_records(out) if os.path.exists(out) else []

    def test_kinds_iso_dates_and_the_instruments_clock(self):
        result, records = self.report()
        self.assertEqual(result.returncode, 0, result.stderr)
        got = [(r["serial"], r["date"][:10], r["kind"], r["outcome"], r["limit"])
               for r in records]
        self.assertEqual(got, [
            ("8810", "1999-12-31", "incomplete", "incomplete", ""),
            ("8810", "2025-06-05", "evaluation", "1.10 degrees", "within"),
            ("8810", "2026-11-30", "pass report", "not evaluated", ""),
            ("16253", "2025-01-20", "calibration", "2.60 degrees before correction", ""),
            ("16253", "2025-01-20", "evaluation", "0.90 degrees", "within"),
            ("16253", "2026-02-10", "evaluation", "2.35 degrees", "above"),
            ("16253", "2026-02-11", "incomplete", "incomplete", ""),
            ("21077", "2026-10-02", "evaluation", "1.40 degrees", "within"),
            ("21077", "2026-11-20", "calibration", "3.10 degrees before correction", ""),
            ("21077", "2026-12-01", "incomplete", "incomplete", ""),
        ])
        for r in records:
            self.assertRegex(r["date"], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
            clock = r["instrument clock"]
            # The instrument's two-digit form, kept as it wrote it, says the same time.
            self.assertEqual(f"{'19' if clock[:2] >= '69' else '20'}{clock[:2]}-{clock[3:5]}-"
                             f"{clock[6:8]} {clock[9:17]}", r["date"])
            self.assertTrue(os.path.isfile(r["path"]))

    def test_headline_and_report_time(self):
        result = run_at(NOW, FLEET)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines[0], "3 instruments seen: 1 evaluated within the limit of 2 "
                                   "degrees, 1 above it, 1 due for an evaluation (none since "
                                   "the latest calibration).")
        self.assertEqual(lines[1], f"Report made {NOW} from 10 capture files.")
        self.assertEqual(lines[2], "")

    def test_latest_status_per_instrument(self):
        result, records = self.report("--due", "180", latest=True)
        self.assertEqual(result.returncode, 3, result.stderr)
        by = {r["serial"]: r for r in records}
        self.assertEqual(list(by), ["8810", "16253", "21077"])
        self.assertEqual(by["8810"]["status"], "due")
        self.assertEqual(by["16253"]["status"], "above limit, due")
        self.assertEqual(by["21077"]["status"], "due")
        self.assertIn("not evaluated since the calibration of 2026-11-20", by["21077"]["reason"])
        self.assertEqual(by["21077"]["before correction"], "3.10 degrees")
        self.assertTrue(by["16253"]["path"].endswith(".txt"))
        for r in records:
            self.assertEqual(r["age (days)"], str(days_between(r["evaluated"])))
        table = table_rows(result.stdout)
        self.assertEqual([t["STATUS"] for t in table], ["due", "above limit, due", "due"])

    def test_due_at_its_boundaries(self):
        _, records = self.report(latest=True)
        evaluated = {r["serial"]: r["evaluated"] for r in records}
        for serial in ("8810", "16253"):
            days = days_between(evaluated[serial])
            for due, expected in ((days - 1, True), (days, False)):
                with self.subTest(serial=serial, due=due):
                    _, latest = self.report("--due", str(due), latest=True)
                    status = next(r["status"] for r in latest if r["serial"] == serial)
                    self.assertEqual("due" in status, expected, status)
        # DAYS calendar days after the evaluation's date is not yet due, to the last second.
        exact = evaluated["8810"]
        days = days_between(exact)
        at = (datetime.datetime.strptime(exact[:10], "%Y-%m-%d")
              + datetime.timedelta(days=days, hours=23, minutes=59, seconds=59)
              ).strftime("%Y-%m-%d %H:%M:%S")
        out = os.path.join(self.work, "exact.csv")
        run_at(at, "--latest", "--due", str(days), "--csv", out, FLEET)
        self.assertEqual(next(r["status"] for r in csv_records(out) if r["serial"] == "8810"),
                         "ok")

    def test_exit_statuses(self):
        files = fleet_files()
        only = {serial: [f for f in files if f".{serial}." in os.path.basename(f)]
                for serial in ("8810", "16253", "21077")}
        for name, args, status in [
                ("no --due: statuses shown, exit 0", (FLEET,), 0),
                ("all fine", ("--due", "1000", *only["8810"]), 0),
                ("above the limit", ("--due", "1000", *only["16253"]), 3),
                ("calibrated since the evaluation", ("--due", "1000", *only["21077"]), 3),
                ("too old", ("--due", "100", *only["8810"]), 3),
                ("a skipped file wins over due", ("--due", "100", "/nonexistent", FLEET), 1),
                ("a usage error", ("--due", "soon", FLEET), 2)]:
            with self.subTest(name):
                result = run_at(NOW, *args)
                self.assertEqual(result.returncode, status, result.stderr)


class Outputs(unittest.TestCase):
    """Failed writes, spreadsheet formulas, folders past the path limit, control characters."""

    def setUp(self):
        self.dir = Folder()
        self.evaluation = read(capture("evaluation"))

    def tearDown(self):
        self.dir.close()

    def test_every_failed_write_is_exit_1_and_one_line(self):
        cap = capture("evaluation")
        for name, args, stdout, what in [
                ("the table", (), "/dev/full", "standard output: cannot write the table"),
                ("the CSV", ("--csv", "/dev/full"), None, "/dev/full: cannot write"),
                ("the page", ("--html", "/dev/full"), None, "/dev/full: cannot write")]:
            with self.subTest(name):
                if stdout:
                    with open(stdout, "wb") as out:
                        result = run(*args, cap, stdout=out)
                else:
                    result = run(*args, cap)
                self.assertEqual(result.returncode, 1)
                err = result.stderr.decode()
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn(what, err)
                self.assertIn("No space left on device", err)

    def test_an_output_folder_that_is_not_there_is_named_before_anything_is_written(self):
        cap = capture("evaluation")
        missing = os.path.join(self.dir.path, "nodir")
        for option, name in [("--csv", "fleet.csv"), ("--html", "fleet.html")]:
            with self.subTest(option):
                out = os.path.join(missing, name)
                result = run(option, out, cap)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"", "no table ahead of the refusal")
                self.assertEqual(
                    result.stderr.decode(),
                    f"vantrel-report: {out}: cannot write: the folder {missing} does not exist; "
                    "make it first, or name a file in a folder that exists "
                    f"({'the CSV' if option == '--csv' else 'the page'})\n")
                self.assertFalse(os.path.exists(missing))

    def test_formula_cells_are_neutralised(self):
        serials = [b'=HYPERLINK("http://192.0.2.1/x","click")', b"+cmd|' /C calc'!A0",
                   b"@SUM(A1:A9)", b"-2+3", b"\t=1+1"]
        for i, serial in enumerate(serials):
            self.dir.add(f"Vantrel.f{i}.txt", self.evaluation.replace(b"S/N:  16253 ",
                                                                     b"S/N:  " + serial + b" "))
        out = os.path.join(self.dir.path, "f.csv")
        result = run("--csv", out, self.dir.path)
        self.assertEqual(result.returncode, 0, result.stderr)
        cells = sorted(r["serial"] for r in csv_records(out))
        self.assertEqual(cells, sorted(["'" + s.decode() for s in serials[:4]] + ["'=1+1"]),
                         "a leading tab is trimmed as the window trims, then the = neutralised")
        for cell in cells:
            self.assertNotIn(cell[0], "=+-@\t\r", cell)

    def test_a_folder_past_the_path_limit_is_named_and_skipped(self):
        self.dir.add("Vantrel.near.txt", self.evaluation)
        part = "d" * 200
        fd = os.open(self.dir.path, os.O_RDONLY)
        for _ in range(24):
            os.mkdir(part, dir_fd=fd)
            nxt = os.open(part, os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = nxt
        with open(os.open("Vantrel.deep.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd),
                  "wb") as f:
            f.write(self.evaluation)
        os.close(fd)
        try:
            result = run(self.dir.path)
            self.assertEqual(result.returncode, 1)
            err = result.stderr.decode()
            self.assertEqual(len(err.splitlines()), 1, err)
            self.assertIn("path longer than the system allows", err)
            self.assertIn("; skipped", err)
            self.assertIn("from 1 capture file, 1 skipped", result.stdout.decode())
        finally:
            subprocess.run(["rm", "-rf", os.path.join(self.dir.path, part)], check=True)

    def test_no_control_character_reaches_the_terminal_or_a_file(self):
        # Windows-1252 0x81 and 0x9D are C1 controls; a UTF-8 CSI (U+009B) in the file name.
        self.dir.add("Vantrel.c1\xc2\x9b2J.txt".encode("latin-1").decode("utf-8"),
                     self.evaluation.replace(b"S/N:  16253 ", b"S/N:  16\x81\x9d253\x1b[2J "))
        out_csv = os.path.join(self.dir.path, "c.csv")
        out_html = os.path.join(self.dir.path, "c.html")
        result = run("--csv", out_csv, "--html", out_html, "--latest", self.dir.path)
        for name, data in (("table", result.stdout), ("CSV", read(out_csv)),
                           ("page", read(out_html))):
            with self.subTest(name):
                text = data.decode("utf-8")
                bad = [c for c in text if (ord(c) < 32 and c not in "\r\n\t")
                       or 0x7F <= ord(c) <= 0x9F]
                self.assertEqual(bad, [])
        self.assertIn("16253[2J", result.stdout.decode())


    def test_an_output_naming_an_input_is_refused_before_anything_is_written(self):
        cap = self.dir.add("Vantrel.8810.txt", self.evaluation)
        link = os.path.join(self.dir.path, "link.csv")
        os.symlink(cap, link)
        for option, out in (("--html", cap), ("--csv", cap), ("--csv", link)):
            with self.subTest(option=option, out=out):
                self.dir.add("Vantrel.8810.txt", self.evaluation)
                result = run(option, out, self.dir.path)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"", "nothing written, not even the table")
                err = result.stderr.decode()
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertIn("is one of the files read", err)
                self.assertEqual(read(cap), self.evaluation)

    def test_a_reader_that_closes_early_is_exit_1_and_one_line(self):
        cap = capture("evaluation")
        fifo = os.path.join(self.dir.path, "fifo")
        os.mkfifo(fifo)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result = run(cap, stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(result.returncode, 1, "not killed by SIGPIPE (141)")
        self.assertEqual(result.stderr.decode(),
                         "vantrel-report: standard output: cannot write the table: Broken pipe\n")
        # A FIFO whose reader takes 100 bytes of a CSV larger than the pipe holds, and goes.
        folder = os.path.dirname(self.dir.add("many/Vantrel.0.txt", self.evaluation))
        for i in range(1, 1000):
            self.dir.add(f"many/Vantrel.{i}.txt", self.evaluation)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            report = subprocess.Popen([REPORT, "--csv", fifo, folder], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, env=ENV)
            self.assertTrue(select.select([reader], [], [], 60)[0], "nothing written")
            os.read(reader, 100)
        finally:
            os.close(reader)
        err = report.communicate(timeout=60)[1].decode()
        self.assertEqual(report.returncode, 1)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn(f"{fifo}: cannot write: Broken pipe (the CSV)", err)

    def test_a_pipe_of_ones_own_by_its_dev_fd_name_is_written(self):
        # As a shell's process substitution passes it: --csv >(cat) is /dev/fd/N.
        read_end, write_end = os.pipe()
        try:
            result = subprocess.run([REPORT, "--csv", f"/dev/fd/{write_end}",
                                     capture("evaluation")], capture_output=True, env=ENV,
                                    pass_fds=(write_end,), timeout=60)
            os.close(write_end)
            data = os.read(read_end, 1 << 20)
        finally:
            os.close(read_end)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b'"16253"', data)

    def test_bidirectional_controls_are_escaped_everywhere(self):
        # U+202E (right-to-left override) and U+2066 (left-to-right isolate) in a file name; the
        # capture's own text is Windows-1252, which has none.
        self.dir.add("Vantrel.\u202ertl\u2066.txt", self.evaluation)
        out_csv = os.path.join(self.dir.path, "b.csv")
        out_html = os.path.join(self.dir.path, "b.html")
        result = run("--csv", out_csv, "--html", out_html, self.dir.path)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name, data in (("table", result.stdout), ("CSV", read(out_csv)),
                           ("page", read(out_html))):
            with self.subTest(name):
                text = data.decode("utf-8")
                bidi = [hex(ord(c)) for c in text
                        if 0x202A <= ord(c) <= 0x202E or 0x2066 <= ord(c) <= 0x2069]
                self.assertEqual(bidi, [])
                self.assertIn("Vantrel.\ufffdrtl\ufffd.txt", text)

    def test_page_links_follow_the_real_path_of_each_input(self):
        # deep/inner/.. is deep, not the folder the link stands in.
        self.dir.add("deep/Vantrel.real.txt", self.evaluation)
        os.makedirs(os.path.join(self.dir.path, "deep/inner"))
        os.symlink("deep/inner", os.path.join(self.dir.path, "hop"))
        os.makedirs(os.path.join(self.dir.path, "pages"))
        os.symlink("pages", os.path.join(self.dir.path, "to-pages"))
        page = os.path.join(self.dir.path, "to-pages", "p.html")
        given = os.path.join(self.dir.path, "hop", "..", "Vantrel.real.txt")
        result = run("--html", page, given)
        self.assertEqual(result.returncode, 0, result.stderr)
        html = read(os.path.join(self.dir.path, "pages", "p.html")).decode()
        self.assertEqual(re.findall(r'<td class="path wrap"><div><a href="([^"]*)"', html),
                         ["../deep/Vantrel.real.txt"])


class LinksFoundWhileWalking(unittest.TestCase):
    """Another account's link named like a capture, in a folder the report walks, to a file the
    caller may read and the account may not (root's /etc/shadow, a root-only capture): it is named
    as skipped and never read, and nothing of what it leads to reaches the table, CSV or page.
    Links named on the command line are the caller's choice and are read."""

    def setUp(self):
        self.dir = Folder()
        self.evaluation = read(capture("evaluation"))
        private = os.path.join(self.dir.path, "root-only")
        os.mkdir(private, 0o700)
        self.secret = os.path.join(private, "Vantrel.999.250314102030.46.txt")
        with open(self.secret, "wb") as f:
            f.write(self.evaluation.replace(b"16253", b"SECRET77"))
        os.chmod(self.secret, 0o600)
        self.caps = os.path.join(self.dir.path, "caps")
        self.good = self.dir.add("caps/Vantrel.16253.txt", self.evaluation)
        self.link = os.path.join(self.caps, "Vantrel.1.000000000000.01.txt")
        os.symlink(self.secret, self.link)
        os.symlink(private, os.path.join(self.caps, "Vantrel.2.000000000000.01.txt"))
        os.symlink(private, os.path.join(self.caps, "more"))

    def tearDown(self):
        self.dir.close()

    def test_a_link_in_a_walked_folder_is_skipped_and_named(self):
        out_csv = os.path.join(self.dir.path, "r.csv")
        out_html = os.path.join(self.dir.path, "r.html")
        result = run("--csv", out_csv, "--html", out_html, self.caps)
        self.assertEqual(result.returncode, 1, result.stderr)
        err = result.stderr.decode()
        self.assertIn(f"vantrel-report: {self.link}: symbolic link, not followed; skipped", err)
        folder_link = os.path.join(self.caps, "Vantrel.2.000000000000.01.txt")
        self.assertIn(f"vantrel-report: {folder_link}: symbolic link, not followed; skipped", err)
        self.assertEqual(len(err.splitlines()), 2, err)
        self.assertEqual([row["PATH"] for row in table_rows(result.stdout)], [self.good])
        for name, data in (("table", result.stdout), ("CSV", read(out_csv)),
                           ("page", read(out_html))):
            with self.subTest(name):
                self.assertNotIn(b"SECRET77", data)
                self.assertNotIn(b"root-only", data)

    def test_links_named_on_the_command_line_are_read_as_named(self):
        os.symlink(self.caps, os.path.join(self.dir.path, "to-caps"))
        page = os.path.join(self.dir.path, "p.html")
        result = run("--html", page, self.link, os.path.join(self.dir.path, "to-caps"))
        self.assertEqual(result.returncode, 1, result.stderr)
        serials = sorted(row["SERIAL"] for row in table_rows(result.stdout))
        self.assertEqual(serials, ["16253", "SECRET77"], "the named link is read")
        self.assertIn("symbolic link, not followed; skipped", result.stderr.decode(),
                      "inside the named folder the link is still skipped")
        # The page links to the link by its own name, not to where it leads.
        self.assertNotIn(b"root-only", read(page))


class Account:
    """A local account made for one test (useradd) and removed after it."""

    def __init__(self):
        self.name = f"vt-{os.getpid()}-{id(self) % 10000}"
        subprocess.run(["useradd", "--no-create-home", "--no-user-group", "--gid", "nogroup",
                        "--shell", "/usr/sbin/nologin", self.name], check=True,
                       capture_output=True)
        import pwd
        self.uid = pwd.getpwnam(self.name).pw_uid

    def close(self):
        subprocess.run(["userdel", self.name], capture_output=True)


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("useradd"),
                     "needs root to run the report as root against another account")
class OutputsAsRootBesideAnotherAccount(unittest.TestCase):
    """Root's report writing into a folder another account may write in: one others share
    (sticky), or the account's own. That account's link, FIFO or device at the output's name
    leads nowhere, and the report neither waits on it nor writes into it."""

    def setUp(self):
        self.dir = Folder()
        self.account = Account()
        self.shared = os.path.join(self.dir.path, "shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)
        self.theirs = os.path.join(self.dir.path, "theirs")
        os.mkdir(self.theirs, 0o755)
        os.chown(self.theirs, self.account.uid, -1)
        self.private = os.path.join(self.dir.path, "root-only")
        os.mkdir(self.private, 0o700)
        self.victim = os.path.join(self.private, ".bashrc")
        with open(self.victim, "wb") as f:
            f.write(b"# root's own\n")
        os.chmod(self.victim, 0o600)

    def tearDown(self):
        self.account.close()
        self.dir.close()

    def plant(self, folder, name, make):
        path = os.path.join(folder, name)
        make(path)
        os.lchown(path, self.account.uid, -1)
        return path

    def test_another_accounts_link_fifo_or_device_is_not_written(self):
        cap = capture("evaluation")
        cases = [
            ("link into /proc to a root file",
             lambda p: os.symlink("/proc/self/root" + self.victim, p)),
            ("link to a root file", lambda p: os.symlink(self.victim, p)),
            ("link to a device", lambda p: os.symlink("/dev/null", p)),
            ("link to a full device", lambda p: os.symlink("/dev/full", p)),
            ("FIFO", lambda p: os.mkfifo(p)),
            ("device node", lambda p: os.mknod(p, 0o666 | stat.S_IFCHR, os.makedev(1, 3))),
        ]
        for folder in (self.shared, self.theirs):
            for name, make in cases:
                with self.subTest(folder=os.path.basename(folder), case=name):
                    out = self.plant(folder, "fleet.csv", make)
                    # A reader that never reads: writing into the FIFO would wait for ever.
                    reader = os.open(out, os.O_RDONLY | os.O_NONBLOCK) if name == "FIFO" else -1
                    received = b""
                    try:
                        result = subprocess.run([REPORT, "--csv", out, cap], capture_output=True,
                                                env=ENV, timeout=20)
                    finally:
                        os.unlink(out)
                        if reader >= 0:
                            received = os.read(reader, 1 << 16)
                            os.close(reader)
                    self.assertEqual(received, b"", "written into")
                    self.assertEqual(result.returncode, 1, result.stderr)
                    err = result.stderr.decode()
                    self.assertEqual(len(err.splitlines()), 1, err)
                    self.assertIn(f"{out}: ", err)
                    self.assertIn(f"belongs to another account, {self.account.name} "
                                  f"(uid {self.account.uid})", err)
                    self.assertEqual(read(self.victim), b"# root's own\n")
        # Root's own link and FIFO there still lead on; the account's regular file is replaced.
        os.symlink("/dev/null", os.path.join(self.theirs, "own"))
        self.assertEqual(run("--csv", os.path.join(self.theirs, "own"), cap).returncode, 0)
        self.plant(self.theirs, "file.csv", lambda p: open(p, "wb").close())
        self.assertEqual(run("--csv", os.path.join(self.theirs, "file.csv"), cap).returncode, 0)
        self.assertIn(b"16253", read(os.path.join(self.theirs, "file.csv")))

    def test_another_accounts_link_on_the_way_to_the_folder_is_not_followed(self):
        cap = capture("evaluation")
        os.symlink(self.private, os.path.join(self.theirs, "out"))
        os.lchown(os.path.join(self.theirs, "out"), self.account.uid, -1)
        out = os.path.join(self.theirs, "out", "sub", "..", ".bashrc")
        os.mkdir(os.path.join(self.private, "sub"))
        result = run("--csv", out, cap)
        self.assertEqual(result.returncode, 1, result.stderr)
        err = result.stderr.decode()
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn(f"its folder is reached through {self.theirs}/out, a link that belongs to "
                      f"another account, {self.account.name} (uid {self.account.uid})", err)
        self.assertEqual(read(self.victim), b"# root's own\n", "replaced by the CSV")
        self.assertEqual(sorted(os.listdir(self.private)), [".bashrc", "sub"])
        # Root's own link on the way leads on.
        os.symlink(self.private, os.path.join(self.theirs, "root-out"))
        self.assertEqual(run("--csv", os.path.join(self.theirs, "root-out", "r.csv"), cap)
                         .returncode, 0)
        self.assertIn(b"16253", read(os.path.join(self.private, "r.csv")))


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"),
                     "needs root for a private mount namespace")
class DevicesAsRoot(unittest.TestCase):
    """As root, in a private mount namespace with a /dev of its own: outputs that are devices, a
    FIFO or links to them are written in place (as `cat > /dev/null` does) and never replaced."""

    def test_devices_stay_devices(self):
        cap = capture("evaluation")
        script = f"""set -e
mount -t tmpfs none /dev
mknod -m 666 /dev/null c 1 3
mknod -m 666 /dev/full c 1 7
mkfifo /dev/pipe
ln -s /proc/self/fd/1 /dev/stdout
ln -s null /dev/to-null
r={REPORT}
st=0; "$r" --csv /dev/null {cap} >/dev/null || st=$?; echo "csv-null $st"
st=0; "$r" --html /dev/full {cap} >/dev/null 2>/dev/null || st=$?; echo "html-full $st"
st=0; "$r" --csv /dev/to-null {cap} >/dev/null || st=$?; echo "link-null $st"
st=0; "$r" --csv /dev/stdout {cap} | grep -c '^"16253"' | sed 's/^/stdout-rows /'
st=0; "$r" --csv /dev/pipe {cap} >/dev/null 2>/dev/null || st=$?; echo "fifo-unread $st"
python3 -c '
import os, subprocess, sys
fd = os.open("/dev/pipe", os.O_RDONLY | os.O_NONBLOCK)  # a reader, without waiting for a writer
st = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
rows = sum(line.startswith(b"\\"16253\\"") for line in os.read(fd, 1 << 20).splitlines())
print("fifo-read", st)
print("fifo-rows", rows)' "$r" --csv /dev/pipe {cap}
stat -c '%n %F' /dev/null /dev/full /dev/pipe /dev/stdout /dev/to-null
"""
        result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                                capture_output=True, env=ENV, timeout=60)
        if result.returncode != 0 and b"mount" in result.stderr:
            self.skipTest(f"no private mount namespace here: {result.stderr.decode()}")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertEqual(lines, [
            "csv-null 0", "html-full 1", "link-null 0", "stdout-rows 1", "fifo-unread 1",
            "fifo-read 0", "fifo-rows 1",
            "/dev/null character special file", "/dev/full character special file",
            "/dev/pipe fifo", "/dev/stdout symbolic link", "/dev/to-null symbolic link"])
        self.assertTrue(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

#!/usr/bin/env python3
"""vantrel-report as a user runs it: real captures written by the window program in the whole-run
tests, edge cases beside them, the exit status, the messages, and the CSV read back with Python's
csv module.

    command_line_test.py VANTREL_REPORT CAPTURES_DIR
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPORT = os.path.abspath(sys.argv[1])
CAPTURES = os.path.abspath(sys.argv[2])
ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
WRITTEN = 1767225600  # 2026-01-01 00:00:00 UTC


def run(*args, cwd=None, prefix=()):
    return subprocess.run([*prefix, REPORT, *args], capture_output=True, env=ENV, cwd=cwd,
                          timeout=60)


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
    """The table's lines split at its column starts (taken from the header)."""
    lines = stdout.decode("utf-8").splitlines()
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
        for kind in ("evaluation", "calibration"):
            self.assertEqual(by_kind[kind]["OUTCOME"], "1.37 degrees")
            self.assertEqual(by_kind[kind]["TOTAL"], "1.37")
            self.assertEqual(by_kind[kind]["LIMIT"], "within")
        self.assertEqual(by_kind["pass-report"]["OUTCOME"], "not evaluated")
        self.assertEqual(by_kind["interrupted"]["OUTCOME"], "incomplete")
        self.assertEqual(by_kind["interrupted"]["LIMIT"], "")

    def test_limit_below_the_run_marks_it_above(self):
        rows = table_rows(run("--limit", "1", self.dir.path).stdout)
        marks = sorted(row["LIMIT"] for row in rows)
        self.assertEqual(marks, ["", "", "above", "above"])

    def test_since_keeps_later_runs_and_lists_instruments_without_one(self):
        # The evaluation and calibration ran on the simulator's clock of 25/03/14.
        result = run("--since", "2025-03-15", self.dir.path)
        self.assertEqual(result.returncode, 0, result.stderr)
        outcomes = sorted(row["OUTCOME"] for row in table_rows(result.stdout))
        self.assertEqual(outcomes, ["incomplete", "not evaluated"])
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
        self.assertEqual(records[0], ["serial", "clock", "written", "outcome", "total error",
                                      "unit", "limit", "path"])
        table = table_rows(result.stdout)
        self.assertEqual(len(records) - 1, len(table))
        for record, row in zip(records[1:], table):
            self.assertEqual(record[0], row["SERIAL"])
            self.assertEqual(record[3], row["OUTCOME"])
            self.assertEqual(record[7], row["PATH"])
        odd = next(r for r in records if r[7] == self.good["odd-serial"])
        self.assertEqual(odd[0], 'A 7/..\\"xé')
        self.assertEqual(odd[4:7], ["1.37", "degrees", "within"])
        two = next(r for r in records if r[7] == self.good["two-reports"])
        self.assertEqual(two[2], "2026-01-01 00:00:00")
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
        out = "/nonexistent/report.csv"
        result = run("--csv", out, capture("evaluation"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"vantrel-report: {out}: cannot write: No such file or directory",
                      result.stderr.decode())
        self.assertEqual(len(table_rows(result.stdout)), 1, "the table is still printed")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

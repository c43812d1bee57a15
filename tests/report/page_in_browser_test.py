#!/usr/bin/env python3
"""The report's page in a real browser: Debian's Chromium, headless, driven over the DevTools
protocol on a pipe (no network port, no outside library). Over the fleet's captures (made by the
window program against the simulator), 50 instruments more and one with a 300-character serial
number, the page must load with no console error and no request beyond itself, keep to the
window's width, show a readable chart per instrument, link each row to its capture file (still
after the folder is moved), and print on A4 and Letter with nothing cut at the right edge: each
page of the PDF, rendered by pdftoppm, is blank in its right margin, and read back by pdftotext,
the status table's column headers are whole words. A screenshot and the pages
are kept as test artefacts.

    page_in_browser_test.py VANTREL_REPORT CAPTURES_DIR ARTEFACT_DIR
Exit 77 (skipped) when Chromium or pdftoppm is not installed; ./run test installs them.
"""
import base64
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

REPORT, CAPTURES, ARTEFACTS = (os.path.abspath(a) for a in sys.argv[1:4])
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
PDFTOPPM = shutil.which("pdftoppm")
PDFTOTEXT = shutil.which("pdftotext")
TIMEOUT = 60


class Browser:
    """One headless Chromium with a fresh profile, spoken to over --remote-debugging-pipe."""

    def __init__(self, workdir):
        to_chrome_r, self._to_chrome = os.pipe()
        self._from_chrome, from_chrome_w = os.pipe()

        def fds():
            # Copies first: a pipe end may itself be 3 or 4, and dup2 onto itself keeps it
            # close-on-exec.
            reads, writes = os.dup(to_chrome_r), os.dup(from_chrome_w)
            os.dup2(reads, 3)
            os.dup2(writes, 4)

        self.proc = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--no-first-run", "--no-default-browser-check", "--remote-debugging-pipe",
             f"--user-data-dir={os.path.join(workdir, 'profile')}", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(workdir, "chromium.log"), "wb"),
            preexec_fn=fds, close_fds=False)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self._buf = b""
        self._next_id = 0
        self.events = []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]

    def _read_message(self, deadline):
        while b"\0" not in self._buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("Chromium did not answer in time")
            ready, _, _ = select.select([self._from_chrome], [], [], left)
            if ready:
                chunk = os.read(self._from_chrome, 1 << 16)
                if not chunk:
                    raise RuntimeError("Chromium closed its pipe")
                self._buf += chunk
        message, self._buf = self._buf.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=None, **params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self._to_chrome, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + TIMEOUT
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def wait_event(self, method):
        deadline = time.monotonic() + TIMEOUT
        while True:
            for e in self.events:
                if e["method"] == method:
                    return e
            self.events.append(self._read_message(deadline))

    def open(self, url):
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.page(f"{domain}.enable")
        self.page("Emulation.setDeviceMetricsOverride", width=1100, height=900,
                  deviceScaleFactor=1, mobile=False)
        self.page("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired")
        # Anything the page still does after its load event (late requests, errors) shows up here.
        self.page("Runtime.evaluate", expression="new Promise(r => setTimeout(r, 300))",
                  awaitPromise=True)

    def problems(self, own_url):
        found = []
        for e in self.events:
            m, p = e["method"], e.get("params", {})
            if m == "Network.requestWillBeSent" and p["request"]["url"] != own_url:
                found.append(f"request: {p['request']['url']}")
            elif m == "Runtime.consoleAPICalled" and p["type"] in ("error", "warning", "assert"):
                found.append(f"console {p['type']}: {p['args']}")
            elif m == "Runtime.exceptionThrown":
                found.append(f"exception: {p['exceptionDetails']}")
            elif m == "Log.entryAdded" and p["entry"]["level"] in ("error", "warning"):
                found.append(f"log {p['entry']['level']}: {p['entry']['text']}")
        return found

    def evaluate(self, expression):
        result = self.page("Runtime.evaluate", expression=expression, returnByValue=True)
        return result["result"].get("value")

    def pdf(self, path, width_in, height_in):
        pdf = self.page("Page.printToPDF", paperWidth=width_in, paperHeight=height_in,
                        marginTop=0, marginBottom=0, marginLeft=0, marginRight=0,
                        printBackground=True, preferCSSPageSize=False)
        with open(path, "wb") as f:
            f.write(base64.b64decode(pdf["data"]))

    def screenshot(self, path):
        shot = self.page("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:  # already gone: nothing to close
            pass
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_chrome)
        os.close(self._from_chrome)


CHARTS = """(() => [...document.querySelectorAll('#charts figure')].map(f => {
  const svg = f.querySelector('svg');
  const cap = f.querySelector('figcaption');
  const box = svg ? svg.getBoundingClientRect() : null;
  const key = svg ? [...svg.querySelectorAll('g[id$="gnuplot_plot_1"], g[id*="gnuplot_plot_"]')] : [];
  return {caption: cap.textContent, title: cap.title, captionFits: cap.scrollWidth <= cap.clientWidth + 1,
          width: box ? box.width : 0, height: box ? box.height : 0,
          figureFits: f.scrollWidth <= f.clientWidth + 1,
          plots: key.map(g => [...g.querySelectorAll('text')].map(t => t.textContent).join(''))};
}))()"""

WIDE = """(() => ({page: document.documentElement.scrollWidth, view: document.documentElement.clientWidth,
  over: [...document.querySelectorAll('table, figure, svg, h1, p')]
          .filter(e => e.getBoundingClientRect().right > document.documentElement.clientWidth + 1)
          .map(e => e.tagName + '#' + e.id)}))()"""

LINKS = "[...document.querySelectorAll('#runs a')].map(a => [a.getAttribute('href'), a.href])"


def pgm_rows(path):
    """Width, height and the rows of pixels (grey levels) of a binary PGM as pdftoppm -gray
    writes it."""
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P5" and fields[3] == b"255", fields
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]
    return width, height, [pixels[y * width:(y + 1) * width] for y in range(height)]


class PageInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="report-browser-")
        site = os.path.join(cls.work, "site")
        runs = os.path.join(site, "runs")
        fleet = os.path.join(CAPTURES, "fleet")
        shutil.copytree(fleet, os.path.join(runs, "fleet"))
        evaluation = next(n for n in sorted(os.listdir(fleet)) if ".8810." in n)
        with open(os.path.join(fleet, evaluation), "rb") as f:
            text = f.read()
        more = os.path.join(runs, "more runs")  # a space in the folder: links are encoded
        os.makedirs(more)
        # 50 instruments more, over two years, and one with a 300-character serial number.
        serials = [b"%d" % (30000 + 37 * i) for i in range(50)] + [b"LONG-" + b"X" * 295]
        for i, serial in enumerate(serials):
            month = 1 + i % 12
            for year, error in ((b"25", b"%.2f" % (0.5 + (i % 9) * 0.25)), (b"26", b"1.05")):
                name = b"Vantrel.%d.%s%02d.txt" % (i, year, month)
                clock = b"%s/%02d/1" % (year, month)
                with open(os.path.join(more.encode(), name), "wb") as f:
                    f.write(text.replace(b"8810", serial).replace(b"25/06/0", clock)
                            .replace(b"1.10 degrees", error + b" degrees"))
        cls.page = os.path.join(site, "report.html")
        result = subprocess.run([REPORT, "--due", "180", "--html", "report.html", "runs"],
                                capture_output=True, timeout=120, cwd=site)
        assert result.returncode == 3, (result.returncode, result.stderr)
        # The folder copied elsewhere keeps its links.
        moved = os.path.join(cls.work, "moved")
        shutil.move(site, moved)
        cls.page = os.path.join(moved, "report.html")
        cls.browser = Browser(cls.work)
        cls.url = "file://" + urllib.parse.quote(cls.page)
        cls.browser.open(cls.url)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_1_loads_clean_with_readable_charts(self):
        self.assertEqual(self.browser.problems(self.url), [])
        charts = self.browser.evaluate(CHARTS)
        self.assertEqual(len(charts), 3 + 51)
        for c in charts:
            self.assertGreater(c["width"], 300, c)
            self.assertGreater(c["height"], 120, c)
            self.assertTrue(c["captionFits"], c)
            self.assertTrue(c["figureFits"], c)
            self.assertLessEqual(len(c["caption"]), 40, c)
        long = next(c for c in charts if c["title"].startswith("LONG-"))
        self.assertEqual(len(long["title"]), 300)
        self.assertTrue(long["caption"].endswith("\u2026"), long["caption"])
        headline = self.browser.evaluate("document.getElementById('headline').textContent")
        groups = re.fullmatch(r"54 instruments seen: (\d+) evaluated within the limit of 2 "
                              r"degrees, (\d+) above it, (\d+) due for an evaluation \(none in "
                              r"the last 180 days, or none since the latest calibration\)\.",
                              headline)
        self.assertIsNotNone(groups, headline)
        self.assertEqual(sum(int(g) for g in groups.groups()), 54, "the groups add up")
        wide = self.browser.evaluate(WIDE)
        self.assertLessEqual(wide["page"], wide["view"], wide)
        self.assertEqual(wide["over"], [])
        status = self.browser.evaluate(
            "[...document.querySelectorAll('#summary tbody tr')].slice(0, 3)"
            ".map(r => [r.cells[0].textContent, r.cells[1].textContent])")
        self.assertEqual(status, [["8810", "due"], ["16253", "above limit, due"],
                                  ["21077", "due"]])
        os.makedirs(ARTEFACTS, exist_ok=True)
        shot = os.path.join(ARTEFACTS, "vantrel-report-page.png")
        self.browser.screenshot(shot)
        print(f"screenshot: {shot}")

    def test_2_links_resolve_to_the_capture_files(self):
        links = self.browser.evaluate(LINKS)
        self.assertEqual(len(links), 10 + 51 * 2)
        for href, resolved in links:
            self.assertFalse(href.startswith(("/", "file:")), href)
            self.assertTrue(resolved.startswith("file://"), resolved)
            path = urllib.parse.unquote(urllib.parse.urlparse(resolved).path)
            self.assertTrue(os.path.isfile(path), path)
            self.assertRegex(os.path.basename(path), r"^Vantrel\..*\.txt$")

    def test_3_prints_on_a4_and_letter_with_nothing_cut(self):
        os.makedirs(ARTEFACTS, exist_ok=True)
        for paper, width_in, height_in in (("a4", 8.27, 11.69), ("letter", 8.5, 11.0)):
            with self.subTest(paper):
                pdf = os.path.join(self.work, f"{paper}.pdf")
                self.browser.pdf(pdf, width_in, height_in)
                prefix = os.path.join(ARTEFACTS, f"vantrel-report-{paper}")
                for old in os.listdir(ARTEFACTS):
                    if old.startswith(os.path.basename(prefix) + "-"):
                        os.unlink(os.path.join(ARTEFACTS, old))
                subprocess.run([PDFTOPPM, "-r", "40", "-gray", pdf, prefix], check=True,
                               timeout=120)
                # The first page as a picture to look at.
                subprocess.run([PDFTOPPM, "-r", "60", "-png", "-f", "1", "-l", "1", pdf,
                                prefix + "-page"], check=True, timeout=120)
                pages = sorted(p for p in os.listdir(ARTEFACTS)
                               if p.startswith(os.path.basename(prefix) + "-")
                               and p.endswith(".pgm"))
                self.assertGreater(len(pages), 1)
                for name in pages:
                    width, height, rows = pgm_rows(os.path.join(ARTEFACTS, name))
                    self.assertAlmostEqual(width / 40, width_in, delta=0.05)
                    # The stylesheet's 12 mm margin: its right half must stay blank on every page.
                    strip = int(6 / 25.4 * 40)
                    dark = [(x, y) for y, row in enumerate(rows)
                            for x in range(width - strip, width) if row[x] < 200]
                    self.assertEqual(dark[:5], [], f"{name}: drawn into the right margin")
                    # And there is content on it, left of that margin.
                    self.assertTrue(any(min(row[:width - strip]) < 128 for row in rows), name)
                # Read back as text, each column header of the status table is a whole word.
                text = subprocess.run([PDFTOTEXT, "-f", "1", "-l", "1", pdf, "-"],
                                      capture_output=True, check=True, timeout=60).stdout.decode()
                for word in ("serial", "status", "evaluated", "calibrated", "correction", "runs"):
                    self.assertRegex(text, rf"(?<![\w/]){re.escape(word)}(?![\w/])",
                                     f"{paper}: the header {word!r} is broken")
                print(f"{paper}: {len(pages)} pages, {prefix}-*.pgm")

    def test_the_check_sees_an_outside_request(self):
        # The same check on a page that reaches out: it must not pass.
        bad = os.path.join(self.work, "reaches-out.html")
        with open(bad, "w") as f:
            f.write('<!DOCTYPE html><title>x</title><img src="http://192.0.2.1/x.png">')
        self.browser.events.clear()
        self.browser.open("file://" + bad)
        problems = self.browser.problems("file://" + bad)
        self.assertTrue(any("192.0.2.1" in p for p in problems), problems)


if __name__ == "__main__":
    if not CHROMIUM or not PDFTOPPM or not PDFTOTEXT:
        print("SKIP: chromium or pdftoppm (poppler-utils) is not installed", file=sys.stderr)
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)

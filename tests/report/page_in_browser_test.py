#!/usr/bin/env python3
"""The report's page in a real browser: Debian's Chromium, headless, driven over the DevTools
protocol on a pipe (no network port, no outside library). The page must load with no console
error and no request beyond itself, and show a chart with one series per instrument and the limit
line. A screenshot is kept as a test artefact.

    page_in_browser_test.py VANTREL_REPORT CAPTURES_DIR ARTEFACT_DIR
Exit 77 (skipped) when Chromium is not installed; ./run test installs it.
"""
import base64
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

REPORT, CAPTURES, ARTEFACTS = (os.path.abspath(a) for a in sys.argv[1:4])
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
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


CHART = """(() => {
  const svg = document.querySelector('#chart svg');
  if (!svg) return null;
  const groups = [...svg.querySelectorAll('g[id^="gnuplot_plot_"]')];
  const box = svg.getBoundingClientRect();
  return {width: box.width, height: box.height,
          plots: groups.map(g => ({title: [...g.querySelectorAll('text')].map(t => t.textContent).join(''),
                                   marks: g.querySelectorAll('path, use').length}))};
})()"""


class PageInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="report-browser-")
        runs = os.path.join(cls.work, "runs")
        os.makedirs(runs)
        for kind in os.listdir(CAPTURES):
            for name in os.listdir(os.path.join(CAPTURES, kind)):
                shutil.copy(os.path.join(CAPTURES, kind, name), runs)
        # A second instrument, with a run above the limit and one within it a month later.
        evaluation = [n for n in os.listdir(os.path.join(CAPTURES, "evaluation"))][0]
        with open(os.path.join(CAPTURES, "evaluation", evaluation), "rb") as f:
            text = f.read()
        for name, clock, error in (("Vantrel.8810.a.txt", b"25/03/20", b"1.82"),
                                   ("Vantrel.8810.b.txt", b"25/04/21", b"1.12")):
            with open(os.path.join(runs, name), "wb") as f:
                f.write(text.replace(b"16253", b"8810").replace(b"25/03/14", clock)
                        .replace(b"1.37 degrees", error + b" degrees"))
        cls.page = os.path.join(cls.work, "report.html")
        result = subprocess.run([REPORT, "--limit", "1.5", "--html", cls.page, runs],
                                capture_output=True, timeout=60)
        assert result.returncode == 0, result.stderr
        cls.browser = Browser(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_page_loads_clean_with_its_chart(self):
        url = "file://" + self.page
        self.browser.open(url)
        self.assertEqual(self.browser.problems(url), [])
        chart = self.browser.evaluate(CHART)
        self.assertIsNotNone(chart, "no chart in the page")
        self.assertGreater(chart["width"], 300)
        self.assertGreater(chart["height"], 150)
        titles = [p["title"] for p in chart["plots"]]
        self.assertEqual(titles, ["8810", "16253", "limit 1.5 degrees"])
        self.assertTrue(all(p["marks"] > 0 for p in chart["plots"]), chart)
        rows = self.browser.evaluate(
            "[...document.querySelectorAll('#runs tbody tr')]"
            ".map(r => [r.className, r.cells[0].textContent, r.cells[6].textContent])")
        self.assertIn(["above", "8810", "above"], rows)
        self.assertIn(["", "16253", "within"], rows)
        os.makedirs(ARTEFACTS, exist_ok=True)
        shot = os.path.join(ARTEFACTS, "vantrel-report-page.png")
        self.browser.screenshot(shot)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        print(f"screenshot: {shot}")

    def test_the_check_sees_an_outside_request(self):
        # The same check on a page that reaches out: it must not pass.
        bad = os.path.join(self.work, "reaches-out.html")
        with open(bad, "w") as f:
            f.write('<!DOCTYPE html><title>x</title><img src="http://192.0.2.1/x.png">')
        self.browser.open("file://" + bad)
        problems = self.browser.problems("file://" + bad)
        self.assertTrue(any("192.0.2.1" in p for p in problems), problems)


if __name__ == "__main__":
    if not CHROMIUM:
        print("SKIP: chromium is not installed", file=sys.stderr)
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)

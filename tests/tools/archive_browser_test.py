#!/usr/bin/python3
"""tools/archive's page loaded in headless Chromium: the DOM holds the
default rows' table with a column for every machine, every image loads, and
a screenshot of the whole page is kept as ARTIFACT_DIR/index.png (beside the
page it shows).
usage: archive_browser_test.py TOOLS_DIR FIXTURES_DIR ARTIFACT_DIR

The archive is SQLite, filled from the fixtures given two machines'
contexts. Chromium (Debian package chromium) is driven through its DevTools
protocol over a pipe; where it is missing the test says so and exits 77
(skipped)."""

import base64
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import archive_test

TOOLS = FIXTURES = ARTIFACTS = None


class Chromium:
    """Headless Chromium driven over --remote-debugging-pipe: commands go
    out on its fd 3 and answers come back on its fd 4, one JSON message per
    NUL-terminated record."""

    def __init__(self, binary, profile):
        to_browser, self.out = os.pipe()
        self.into, from_browser = os.pipe()

        def onto_3_and_4():
            # Through fds above 4, so that neither end lands on the other.
            high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser, from_browser)]
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        # As root Chromium runs only without its sandbox.
        self.process = subprocess.Popen(
            [binary, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--remote-debugging-pipe", f"--user-data-dir={profile}", "about:blank"],
            pass_fds=(3, 4), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=onto_3_and_4)
        os.close(to_browser)
        os.close(from_browser)
        self.next_id, self.buffer = 0, b""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]

    def call(self, method, session=None, **params):
        """Sends one command and waits for its answer; events are passed over."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.buffer:
                chunk = os.read(self.into, 1 << 16)
                if not chunk:
                    raise RuntimeError(f"Chromium closed the pipe during {method}")
                self.buffer += chunk
            record, self.buffer = self.buffer.split(b"\0", 1)
            answer = json.loads(record)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]

    def page(self, method, **params):
        return self.call(method, session=self.session, **params)

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (awaited)."""
        result = self.page("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, OSError):
            pass
        os.close(self.out)
        os.close(self.into)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# Resolves once the page has loaded and every image has settled: loaded
# (naturalWidth > 0) or failed.
SETTLED = """new Promise(done => {
  const check = () => document.readyState === "complete" &&
      [...document.images].every(i => i.complete) ? done(true) : setTimeout(check, 50);
  check();
})"""
DOM = """({
  header: [...document.querySelectorAll("#default-rows th.machine")].map(th => th.textContent),
  rows: [...document.querySelectorAll("#default-rows tr")].map(tr => [...tr.cells].map(c => c.textContent.trim())),
  images: [...document.images].map(i => ({src: i.getAttribute("src"), width: i.naturalWidth,
                                          shown: i.getBoundingClientRect().width})),
  height: document.documentElement.scrollHeight,
  width: document.documentElement.scrollWidth,
})"""


class PageInChromium(unittest.TestCase):
    def test_the_page_holds_every_machine_and_every_image_loads(self):
        folder = tempfile.mkdtemp(prefix="archive-browser-")
        self.addCleanup(shutil.rmtree, folder)
        url = "sqlite:///" + os.path.join(folder, "a.sqlite")
        files = [archive_test.machine_file(folder, fixture, machine)
                 for fixture, machine in (("lab_a.json", "intel"), ("forward.json", "intel"),
                                          ("lab_mem.json", "intel"), ("lab_b.json", "amd"))]
        site = ARTIFACTS
        shutil.rmtree(site, ignore_errors=True)
        for args in (["add", *files], ["page", site]):
            done = subprocess.run([os.path.join(TOOLS, "archive"), "--db", url, *args], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)

        browser = Chromium(shutil.which("chromium"), os.path.join(folder, "profile"))
        self.addCleanup(browser.close)
        browser.page("Page.enable")
        browser.page("Emulation.setDeviceMetricsOverride", width=1400, height=900, deviceScaleFactor=1, mobile=False)
        browser.page("Page.navigate", url="file://" + os.path.abspath(os.path.join(site, "index.html")))
        self.assertTrue(browser.evaluate(SETTLED))
        dom = browser.evaluate(DOM)

        for machine in ("intel", "amd"):
            self.assertTrue(any(archive_test.LABELS[machine] in th for th in dom["header"]), dom["header"])
        rows = {r[0]: r for r in dom["rows"] if r}
        self.assertEqual(len(rows["movdqu_ld_tp/offset:0"]), 1 + 2 + 2)  # case, two machines, two published
        self.assertGreater(len(dom["images"]), 4)
        broken = [i["src"] for i in dom["images"] if i["width"] == 0 or i["shown"] == 0]
        self.assertEqual(broken, [])

        # The whole page, as tall as it is.
        browser.page("Emulation.setDeviceMetricsOverride", width=1400, height=min(dom["height"], 16000),
                     deviceScaleFactor=1, mobile=False)
        shot = browser.page("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        path = os.path.join(site, "index.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print(f"screenshot: {path}")


def main():
    global TOOLS, FIXTURES, ARTIFACTS
    TOOLS, FIXTURES, ARTIFACTS = sys.argv[1:4]
    archive_test.TOOLS, archive_test.FIXTURES = TOOLS, FIXTURES
    if not shutil.which("chromium"):
        print("skipped: no chromium on PATH (Debian package chromium)")
        return 77
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""tools/archive's page loaded in headless Chromium: the DOM holds the
default rows' table with a column for every machine, every figure of the
answers is the archive's, the switch shows nanoseconds instead of cycles,
every image loads, the figures set side by side have the same axes, and a
screenshot of the whole page is kept as ARTIFACT_DIR/index.png (beside the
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
import statistics
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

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
                                          shown: i.getBoundingClientRect().width,
                                          unit: i.closest("a").className})),
  answers: [...document.querySelectorAll("#summary .fig")].map(f => ({
    machine: Number(f.dataset.machine), cases: f.dataset.cases.split(" "),
    cycles: f.querySelector(".cy").textContent})),
  sideBySide: [...document.querySelectorAll(".figures")].flatMap(div => ["cy", "ns"].map(unit =>
    [...div.querySelectorAll(`a.${unit} img`)].map(i => i.getAttribute("src")))),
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
        files += [archive_test.answers_run(folder, "intel", 1.0, 3.5e9),
                  archive_test.answers_run(folder, "amd", 1.5, 3e9)]
        site = ARTIFACTS
        shutil.rmtree(site, ignore_errors=True)
        for args in (["add", *files], ["name", "2", "Zen 5 VM"], ["page", site]):
            done = subprocess.run([os.path.join(TOOLS, "archive"), "--db", url, *args], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
        shown = subprocess.run([os.path.join(TOOLS, "archive"), "--db", url, "show", "--format", "json"],
                               capture_output=True, text=True, check=True).stdout
        records = {(r["case"], r["machine"]): r for r in json.loads(shown)}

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
        # case, two machines, the three Golden Cove dumps that #1's caches find
        # (its model 167 is Rocket Lake's), the two Zen 5 dumps beside #2, #2 / #1
        self.assertEqual(len(rows["movdqu_ld_tp/offset:0"]), 1 + 2 + 3 + 2 + 1)
        self.assertGreater(len(dom["images"]), 4)
        # Each figure in cycles and in nanoseconds, the switch showing one;
        # where a run recorded no time (lab_a.json), the figure in cycles in
        # either unit.
        units = {i["src"]: i["unit"] for i in dom["images"]}
        self.assertEqual(sorted(src for src, unit in units.items() if unit == "ns"),
                         sorted(src.replace("/", "/ns/", 1) for src, unit in units.items() if unit == "cy"))
        self.assertEqual(sorted(src for src, unit in units.items() if not unit),
                         ["m1/sweep.svg", "m1/wide.svg", "m2/sweep.svg", "m2/wide.svg"])
        broken = [i["src"] for i in dom["images"] if i["width"] == 0 or (i["shown"] == 0) != (i["unit"] == "ns")]
        self.assertEqual(broken, [])

        # Every figure of the answers: the median of its cases' confirmed
        # figures in the archive, as the page writes figures.
        text = plot_module().figure_text
        self.assertEqual({a["machine"] for a in dom["answers"]}, {1, 2})
        self.assertGreater(len(dom["answers"]), 30)
        for answer in dom["answers"]:
            with self.subTest(answer=answer):
                confirmed = [records[(case, answer["machine"])]["median"] for case in answer["cases"]
                             if records.get((case, answer["machine"]), {}).get("status") == "confirmed"]
                self.assertEqual(answer["cycles"], text(statistics.median(confirmed)))

        # Every published core beside the archive's machines: each question's
        # figure has a point for each core that has its figures, a <title>
        # naming its dump, and each machine's mark; a table the cores nearest
        # each machine.
        cores = browser.evaluate("""[...document.querySelectorAll(".cores figure")].map(f => {
            const points = [...f.querySelectorAll("g[id*='-core-']")];
            return {id: f.id, cores: new Set(points.map(g => g.id.split("-core-")[1])).size,
                    dumps: points.filter(g => /: \\S+\\.txt/.test(g.querySelector(":scope > title")?.textContent))
                                 .length / points.length,
                    machines: [...new Set([...f.querySelectorAll("g[id*='-machine-']")]
                                          .map(g => g.id.split("-machine-")[1]))].sort()};
        })""")
        self.assertEqual([c["id"] for c in cores], ["cores-misaligned", "cores-line-split", "cores-lddqu",
                                                    "cores-round-trip", "cores-store-load"])
        for figure in cores:
            with self.subTest(figure=figure["id"]):
                self.assertGreaterEqual(figure["cores"], 150)
                self.assertEqual(figure["dumps"], 1)
                self.assertEqual(figure["machines"], ["1", "2"])
        nearest = browser.evaluate('[...document.querySelectorAll("#nearest td[rowspan]")].map(td => td.textContent)')
        self.assertEqual([n.split(" ")[0] for n in nearest], ["#1", "#2"])

        # The switch: nanoseconds instead of cycles, without script.
        shown_units = """(() => [".cy", ".ns"].map(c => getComputedStyle(
            document.querySelector("#summary .fig " + c)).display))()"""
        self.assertEqual(browser.evaluate(shown_units), ["inline", "none"])
        browser.evaluate('document.querySelector("#in-ns").click()')
        self.assertEqual(browser.evaluate(shown_units), ["none", "inline"])
        self.assertEqual([i["src"] for i in browser.evaluate(DOM)["images"] if i["shown"] == 0],
                         [src for src, unit in units.items() if unit == "cy"])
        browser.evaluate('document.querySelector("#in-ns").click()')

        # Figures side by side: the same ticks on every axis that is not a
        # list of cases, the heat map's colour bar's included.
        pairs = [srcs for srcs in dom["sideBySide"] if len(srcs) == 2]
        self.assertGreater(len(pairs), 5)
        for srcs in pairs:
            with self.subTest(figure=srcs[0]):
                first, second = (axes_ticks(os.path.join(site, src)) for src in srcs)
                common = [key for key in first if key in second]  # a panel one machine lacks is left out
                self.assertTrue(common, (first, second))
                for key in common:
                    for a, b in zip(first[key], second[key]):
                        if a and b:  # not a list of cases, and labelled in both (not under a shared axis)
                            self.assertEqual(a, b, key)

        # The whole page, as tall as it is.
        browser.page("Emulation.setDeviceMetricsOverride", width=1400, height=min(dom["height"], 16000),
                     deviceScaleFactor=1, mobile=False)
        shot = browser.page("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        path = os.path.join(site, "index.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print(f"screenshot: {path}")


def plot_module():
    sys.path.insert(0, TOOLS)
    from xmmtools import plot
    return plot


def axes_ticks(path):
    """{(the axes' y label, how many before it had it): the tick labels of
    its x and y axes} of a matplotlib SVG; None for an axis that names
    cases (a '/' or '_' in a label)."""
    out = {}
    for axes in ET.parse(path).getroot().iter():
        if not axes.get("id", "").startswith("axes_"):
            continue
        ticks, name = [], ""
        for axis in (g for g in axes if g.get("id", "").startswith("matplotlib.axis_")):
            labels = [t.text or "" for tick in axis if tick.get("id", "")[1:].startswith("tick_")
                      for t in tick.iter() if t.tag.endswith("text")]
            ticks.append(None if any("/" in t or "_" in t for t in labels) else labels)
            name = " ".join(t.text or "" for g in axis if g.get("id", "").startswith("text_")
                            for t in g.iter() if t.tag.endswith("text"))
        key = (name, sum(1 for n, _ in out if n == name))
        out[key] = ticks
    return out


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

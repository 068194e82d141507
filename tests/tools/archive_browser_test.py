#!/usr/bin/python3
"""tools/archive's page loaded in headless Chromium: the DOM holds the
default rows' table with a column for every machine, every figure of the
answers is the archive's, the switch shows nanoseconds instead of cycles,
every image loads, the figures set side by side have the same axes, the
page reads at 1400 px (no sideways scroll, no column head a letter a line,
three labelled ticks or more on every axis), the table of published cores
holds every dump and its filter and sort work, and a screenshot of the
whole page is kept as ARTIFACT_DIR/index.png (beside the page it shows).
The page docs/cpus commits shows in its first 1400 x 900 px where the Zen 5
VM stands among the published dumps on each of the five questions.
usage: archive_browser_test.py TOOLS_DIR FIXTURES_DIR ARTIFACT_DIR

The archive is SQLite, filled from the fixtures given two machines'
contexts. Chromium (Debian package chromium) is driven through its DevTools
protocol over a pipe; where it is missing the test says so and exits 77
(skipped)."""

import base64
import fcntl
import json
import os
import re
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

        # At 1400 px nothing scrolls sideways, no column head is squeezed
        # into a letter a line, and every axis of every figure reads by three
        # labels or more.
        self.assertEqual(readable_at_1400(browser), [])
        for name, svg in [(f"cores figure {i}", text) for i, text in enumerate(browser.evaluate(
                '[...document.querySelectorAll(".cores svg")].map(s => s.outerHTML)'))] + \
                [(src, open(os.path.join(site, src), encoding="utf-8").read()) for src in units]:
            with self.subTest(ticks=name):
                self.assertEqual(unreadable_axes(svg), [])

        # Every published core in a table, the archive's machines among its
        # rows; typing in its filter keeps the rows that hold the text.
        cores = browser.evaluate("""({dumps: [...document.querySelectorAll("#cores tbody tr:not(.machine)")].length,
            machines: [...document.querySelectorAll("#cores tbody tr.machine")].map(r => r.cells[1].textContent),
            heads: [...document.querySelectorAll("#cores thead th")].map(th => th.textContent)})""")
        self.assertEqual(cores["dumps"], 207)
        self.assertEqual([m.split(" ")[0] for m in cores["machines"]], ["#1", "#2"])
        self.assertEqual(cores["heads"], ["vendor", "core", "year", "brand", "signature", "misaligned", "line-split",
                                          "lddqu", "round-trip", "store-load", "file"])
        visible = """[...document.querySelectorAll("#cores tbody tr")].filter(r => r.offsetParent !== null)
            .map(r => [r.className, r.cells[3].textContent, r.cells[10].textContent])"""
        browser.evaluate('document.querySelector("#cores-filter").focus()')
        browser.page("Input.insertText", text="9950X")
        rows = browser.evaluate(visible)
        self.assertEqual([r[2] for r in rows if r[0] != "machine"],
                         ["AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_02_256b_InstLatX64.txt",
                          "AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_02_512b_InstLatX64.txt"])
        self.assertEqual(sum(1 for r in rows if r[0] == "machine"), 2)  # the machines stay
        self.assertEqual(browser.evaluate('document.querySelector("#cores-shown").textContent'), "2 of 207 dumps")
        # A click on a figure's head sorts by it, the machines placed by theirs.
        browser.evaluate('document.querySelector("#cores-filter").value = ""; '
                         'document.querySelector("#cores-filter").dispatchEvent(new Event("input"))')
        browser.evaluate('[...document.querySelectorAll("#cores thead th")][8].click()')
        trips = browser.evaluate("""[...document.querySelectorAll("#cores tbody tr")].map(r => r.cells[8].dataset.value)
            .filter(v => v !== undefined).map(Number)""")
        self.assertEqual(trips, sorted(trips))
        self.assertGreaterEqual(len(trips), 207)

        # The whole page, as tall as it is.
        browser.page("Emulation.setDeviceMetricsOverride", width=1400, height=min(dom["height"], 16000),
                     deviceScaleFactor=1, mobile=False)
        shot = browser.page("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        path = os.path.join(site, "index.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        print(f"screenshot: {path}")


class DocsPageInChromium(unittest.TestCase):
    """The page docs/cpus commits (tools/docs-pages makes it from docs/runs;
    the test docs_pages checks that it is what it makes)."""

    def test_the_first_screen_shows_where_the_zen5_vm_stands_on_each_question(self):
        page = os.path.join(os.path.dirname(os.path.abspath(TOOLS)), "docs", "cpus", "index.html")
        folder = tempfile.mkdtemp(prefix="docs-page-browser-")
        self.addCleanup(shutil.rmtree, folder)
        browser = Chromium(shutil.which("chromium"), os.path.join(folder, "profile"))
        self.addCleanup(browser.close)
        browser.page("Page.enable")
        browser.page("Emulation.setDeviceMetricsOverride", width=1400, height=900, deviceScaleFactor=1, mobile=False)
        browser.page("Page.navigate", url="file://" + page)
        self.assertTrue(browser.evaluate(SETTLED))
        # The cells of the Zen 5 VM's column that lie whole in the first screen.
        seen = browser.evaluate("""(() => {
            const heads = [...document.querySelectorAll("#standing tr:first-child th")];
            const column = heads.findIndex(th => th.textContent.includes("Zen 5 VM"));
            return [...document.querySelectorAll("#standing tr")].slice(1).map(tr => tr.cells[column])
                .filter(td => { const r = td.getBoundingClientRect(); return r.top >= 0 && r.bottom <= 900; })
                .map(td => ({question: td.dataset.question, value: Number(td.dataset.value), text: td.innerText}));
        })()""")
        self.assertEqual([s["question"] for s in seen], ["misaligned", "line-split", "lddqu", "round-trip",
                                                         "store-load"])
        figures = [published_module().standing_figures(d.line_figures()) for d in published_module().load()]
        for said in seen:
            with self.subTest(said["question"]):
                found = re.search(r"(\d+) pay more, (\d+) within 1%, (\d+) less of (\d+); nearest \S.*; "
                                  r"(like for like|another layout)$", said["text"])
                self.assertTrue(found, said["text"])
                # Counted again from the published figures: more than 1% above
                # the machine's figure, within 1%, below.
                theirs = [f[said["question"]] for f in figures if said["question"] in f]
                value = said["value"]
                counts = [sum(1 for v in theirs if v > value * 1.01), sum(1 for v in theirs if abs(v - value) <=
                                                                          value * 0.01),
                          sum(1 for v in theirs if v < value * 0.99), len(theirs)]
                self.assertEqual([int(n) for n in found.groups()[:4]], counts)
        self.assertEqual(readable_at_1400(browser), [])


def published_module():
    sys.path.insert(0, TOOLS)
    from xmmtools import published
    return published


def readable_at_1400(browser):
    """What does not read at 1400 px: the page's scroll width beyond it, and
    each column head narrower than two letters and taller than three
    lines; [] where all reads."""
    return browser.evaluate("""(() => {
        const wrong = [];
        const width = document.documentElement.scrollWidth;
        if (width > 1400) wrong.push(`scroll width ${width}`);
        for (const th of document.querySelectorAll("th")) {
            const r = th.getBoundingClientRect(), em = parseFloat(getComputedStyle(th).fontSize);
            if (r.width > 0 && r.width < 2 * em && r.height > 4 * em) wrong.push(`squeezed: ${th.textContent}`);
        }
        return wrong;
    })()""")


def unreadable_axes(svg):
    """The axes of a matplotlib SVG whose x or y axis reads by fewer than
    three labelled ticks: [(axes id, "x" or "y", labels)]. An axis that
    lists cases (a "/" or "_" in a label) is no scale and is left out; one whose
    ticks carry no label (under an axis it shares) reads by the labelled one
    of the same direction in the figure; an axis without ticks (a colour
    bar's other side) shows no value."""
    root = ET.fromstring(svg[svg.index("<svg"):])
    found = []  # (axes id, direction, labels), for every axis with ticks
    for axes in (g for g in root.iter() if g.get("id", "").startswith("axes_")):
        for axis in (g for g in axes if g.get("id", "").startswith("matplotlib.axis_")):
            ticks = [t for t in axis if t.get("id", "")[1:].startswith("tick_")]
            labels = [" ".join("".join(t.itertext()).split()) for t in ticks]
            if ticks and not any("/" in label or "_" in label for label in labels):  # not a list of cases
                found.append((axes.get("id"), ticks[0].get("id")[0], [label for label in labels if label]))
    labelled = {direction for _, direction, labels in found if len(labels) >= 3}
    return [(axes, direction, labels) for axes, direction, labels in found
            if 0 < len(labels) < 3 or (not labels and direction not in labelled)]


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

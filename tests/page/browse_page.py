#!/usr/bin/env python3
"""report.html of qvrun opened in headless Chromium, driven through its
DevTools protocol over a pipe (--remote-debugging-pipe: no port, no
network), on the bundled example and on a run into a folder named with
<, &, " and ':

- the page loads with no error in the console, no uncaught exception and
  no request of any kind but the page itself;
- its tables, read from the DOM, hold every row of trees.tsv and edges.tsv
  with every value as the TSV holds it; the command line shown is the one
  run;
- a click on a column's name sorts the rows by it (numbers as numbers),
  a second click reverses them, and a text column sorts too;
- no id is used twice once the figures are inline, and every figure is
  drawn (its box is not empty);
- a screenshot of the page is not blank.

Exit 77 (a skip) when no browser is installed.

    browse_page.py --bin <build>/bin --data <examples/data> [--screenshot PNG]

--screenshot also saves the top of the example's page (for the README).
"""
import argparse
import base64
import fcntl
import json
import os
import queue
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "travel"))
sys.path.insert(0, os.path.join(HERE, "..", "data", "qvrun"))
import render  # noqa: E402
import check_page as static_page  # noqa: E402

WIDTH, HEIGHT = 1280, 1500


class Browser:
    """One headless Chromium and one page, spoken to by DevTools messages
    (JSON, each ended by a NUL byte) on the file descriptors 3 and 4."""

    def __init__(self, exe):
        self.profile = tempfile.mkdtemp(prefix="qvpage-chrome-")
        to_child, self._w = os.pipe()
        self._r, from_child = os.pipe()

        def fds():
            # Above the numbers that the dups below overwrite.
            a = fcntl.fcntl(to_child, fcntl.F_DUPFD, 10)
            b = fcntl.fcntl(from_child, fcntl.F_DUPFD, 10)
            os.dup2(a, 3)
            os.dup2(b, 4)

        cmd = [exe, "--headless", "--disable-gpu", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--hide-scrollbars", "--remote-debugging-pipe",
               "--user-data-dir=" + self.profile, "--window-size=%d,%d" % (WIDTH, HEIGHT),
               "about:blank"]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=fds, pass_fds=(3, 4))
        os.close(to_child)
        os.close(from_child)
        self.messages = queue.Queue()
        self.events = []
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.send("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.send(domain + ".enable", session=True)
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": 1, "mobile": False},
                  session=True)

    def _read(self):
        buf = b""
        while True:
            chunk = os.read(self._r, 1 << 16)
            if not chunk:
                self.messages.put(None)
                return
            buf += chunk
            while b"\0" in buf:
                msg, buf = buf.split(b"\0", 1)
                self.messages.put(json.loads(msg))

    def _next(self, timeout):
        try:
            msg = self.messages.get(timeout=timeout)
        except queue.Empty:
            sys.exit("FAIL: the browser did not answer in %d s" % timeout)
        if msg is None:
            sys.exit("FAIL: the browser ended")
        return msg

    def send(self, method, params=None, session=False, timeout=60):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = self.session
        os.write(self._w, json.dumps(msg).encode() + b"\0")
        while True:
            m = self._next(timeout)
            if m.get("id") == self.next_id:
                if "error" in m:
                    sys.exit("FAIL: %s: %s" % (method, m["error"]))
                return m.get("result", {})
            self.events.append(m)

    def wait_event(self, method, timeout=60):
        for i, e in enumerate(self.events):
            if e.get("method") == method:
                del self.events[i]
                return e
        while True:
            m = self._next(timeout)
            if m.get("method") == method:
                return m
            self.events.append(m)

    def open(self, url):
        self.events = []
        self.send("Page.navigate", {"url": url}, session=True)
        self.wait_event("Page.loadEventFired")

    def js(self, expr):
        r = self.send("Runtime.evaluate", {"expression": expr, "returnByValue": True,
                                           "awaitPromise": True}, session=True)
        if "exceptionDetails" in r:
            sys.exit("FAIL: %s: %s" % (expr[:60], r["exceptionDetails"]))
        return r["result"].get("value")

    def click(self, selector):
        """A real click of the mouse in the middle of the element."""
        box = self.js("(function(){var e=document.querySelector(%s); e.scrollIntoView({block:'center'});"
                      "var r=e.getBoundingClientRect(); return [r.x+r.width/2, r.y+r.height/2];})()"
                      % json.dumps(selector))
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                   "button": "left", "clickCount": 1}, session=True)

    def screenshot(self, path, clip=None):
        params = {"format": "png"}
        if clip:
            params["clip"] = clip
        data = self.send("Page.captureScreenshot", params, session=True)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.send("Browser.close", timeout=20)
        except SystemExit:
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def run(cmd, cwd, env):
    p = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True)
    if p.returncode != 0:
        sys.exit("FAIL: %s (status %d)\n%s" % (cmd, p.returncode, p.stdout[-3000:]))


TABLE = """(function(id){var t=document.getElementById(id); return Array.prototype.map.call(
t.rows, function(r){return Array.prototype.map.call(r.cells, function(c){return c.textContent;});});})(%s)"""


def check_page(b, outdir, words):
    page = os.path.join(outdir, "report.html")
    url = "file://" + urllib.parse.quote(os.path.abspath(page))
    b.open(url)
    b.js("new Promise(function(r){requestAnimationFrame(function(){requestAnimationFrame(r);});})")
    problems = []
    for e in b.events:
        m, p = e.get("method"), e.get("params", {})
        if m == "Runtime.exceptionThrown":
            problems.append("exception: %s" % p["exceptionDetails"])
        elif m == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert", "warning"):
            problems.append("console %s: %s" % (p["type"], p.get("args")))
        elif m == "Log.entryAdded" and p["entry"]["level"] in ("error", "warning"):
            problems.append("log %s: %s" % (p["entry"]["level"], p["entry"]["text"]))
        elif m == "Network.requestWillBeSent" and p["request"]["url"] != url:
            problems.append("request: %s" % p["request"]["url"])
    if problems:
        sys.exit("FAIL: %s\n%s" % (page, "\n".join(problems[:10])))
    # Every row of each table, as the TSV holds it.
    for name in ("trees", "edges"):
        want = static_page.read_tsv(os.path.join(outdir, name + ".tsv"))
        got = b.js(TABLE % json.dumps(name + "-table"))
        if (sorted(got[0]) != sorted(want[0])
                or sorted(static_page.same_columns(got)) != sorted(static_page.same_columns(want))):
            sys.exit("FAIL: %s: the %s table (%d rows) is not the TSV (%d rows)"
                     % (page, name, len(got) - 1, len(want) - 1))
    shown = b.js("document.querySelector('#run code').textContent")
    if shlex.split(shown) != words:
        sys.exit("FAIL: command line shown %r, run %r" % (shown, words))
    ids = b.js("Array.prototype.map.call(document.querySelectorAll('[id]'), function(e){return e.id;})")
    if len(ids) != len(set(ids)):
        sys.exit("FAIL: ids used twice: %r" % sorted({i for i in ids if ids.count(i) > 1})[:5])
    boxes = b.js("Array.prototype.map.call(document.querySelectorAll('figure svg'), function(s){"
                 "var r=s.getBBox(); return [r.width, r.height];})")
    if not boxes or any(w < 50 or h < 50 for w, h in boxes):
        sys.exit("FAIL: a figure is not drawn: %r" % boxes)
    return len(boxes)


def column(b, table, name):
    return b.js("""(function(){var t=document.getElementById(%s), h=t.tHead.rows[0].cells, j=-1;
for (var k=0;k<h.length;k++) if (h[k].textContent===%s) j=k;
return Array.prototype.map.call(t.tBodies[0].rows, function(r){return r.cells[j].textContent;});})()"""
                % (json.dumps(table), json.dumps(name)))


def click_column(b, table, name):
    j = b.js("""(function(){var h=document.getElementById(%s).tHead.rows[0].cells;
for (var k=0;k<h.length;k++) if (h[k].textContent===%s) return k+1; return 0;})()"""
             % (json.dumps(table), json.dumps(name)))
    if not j:
        sys.exit("FAIL: no column %s in %s" % (name, table))
    b.click("#%s thead th:nth-child(%d)" % (table, j))


def number(t):
    return {"Inf": float("inf"), "-Inf": float("-inf")}.get(t, float(t) if t else float("nan"))


def check_sorting(b):
    """Clicks on the trees' and the edges' columns reorder the rows."""
    before = column(b, "trees-table", "item")
    click_column(b, "trees-table", "item")
    up = column(b, "trees-table", "item")
    n = len(up)
    if [int(x) for x in up] != list(range(1, n + 1)) or up == before:
        sys.exit("FAIL: sorting by item: %r" % up[:12])
    click_column(b, "trees-table", "item")
    down = column(b, "trees-table", "item")
    if down != up[::-1]:
        sys.exit("FAIL: a second click does not reverse: %r" % down[:12])
    for table, name in (("trees-table", "au"), ("edges-table", "bp")):
        click_column(b, table, name)
        vals = [number(x) for x in column(b, table, name)]
        if vals != sorted(vals):
            sys.exit("FAIL: %s by %s not ascending as numbers: %r" % (table, name, vals[:12]))
        click_column(b, table, name)
        vals = [number(x) for x in column(b, table, name)]
        if vals != sorted(vals, reverse=True):
            sys.exit("FAIL: %s by %s not descending: %r" % (table, name, vals[:12]))
    # A text column: the edges by their clades, in either direction.
    click_column(b, "edges-table", "clade")
    clades = column(b, "edges-table", "clade")
    click_column(b, "edges-table", "clade")
    if column(b, "edges-table", "clade") != clades[::-1] or len(set(clades)) < 2:
        sys.exit("FAIL: sorting the clades: %r" % clades[:8])
    state = b.js("document.querySelector('#edges-table th[aria-sort]').textContent + ' ' + "
                 "document.querySelector('#edges-table th[aria-sort]').getAttribute('aria-sort')")
    if state != "clade descending":
        sys.exit("FAIL: the sorted column is shown as %r" % state)


def not_blank(png):
    w, h, rows, bpp = render.read_png(png)
    share = render.ink(rows, bpp)
    if not (w, h) == (WIDTH, HEIGHT) or not 0.02 < share < 0.9:
        sys.exit("FAIL: screenshot %dx%d with %.3f of its pixels inked" % (w, h, share))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--data", required=True)
    ap.add_argument("--screenshot")
    a = ap.parse_args()
    exe = render.find_browser()
    if not exe:
        print("page: no browser to open it in (skipped)")
        return 77
    work = tempfile.mkdtemp(prefix="qvpage-")
    env = dict(os.environ, PATH=os.path.abspath(a.bin) + os.pathsep + os.environ.get("PATH", ""))
    data = os.path.abspath(a.data)
    # The example as the README runs it, and a small run into an odd name.
    runs = [("iq105", ["qvrun", "-s", "1", os.path.join(data, "iq105.sitelh"),
                       os.path.join(data, "trees105.tre"), "iq105"]),
            ("o<&\"'x", ["qvrun", "-q", "-s", "2", "-b", "0.1", os.path.join(data, "iq15.sitelh"),
                         os.path.join(data, "trees15.tre"), "o<&\"'x"])]
    b = Browser(exe)
    try:
        for outdir, words in runs:
            run(words, work, env)
            figures = check_page(b, os.path.join(work, outdir), words)
            png = os.path.join(work, "page.png")
            b.screenshot(png)
            not_blank(png)
            print("page %s: loads clean, tables whole, %d figures" % (outdir, figures))
        # Sorting, on the last page.
        check_sorting(b)
        print("page: sorting ok")
        if a.screenshot:
            b.open("file://" + urllib.parse.quote(os.path.join(work, "iq105", "report.html")))
            # The best tree, the summary and the first rows of the trees.
            b.js("window.scrollTo(0, 0)")
            b.screenshot(os.path.abspath(a.screenshot),
                         {"x": 0, "y": 0, "width": WIDTH, "height": 1240, "scale": 1})
            print("page: screenshot in %s" % a.screenshot)
    finally:
        b.close()
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

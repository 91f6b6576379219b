#!/usr/bin/env python3
"""Checks report.html of a qvrun OUTDIR against the files beside it, read
by Python's own HTML parser (no browser):

    check_page.py OUTDIR [COMMAND-WORD...]

- the trees' and the edges' tables hold exactly the rows of trees.tsv and
  edges.tsv (every column, every value as the csv module reads the TSV,
  which unquotes RFC-4180 fields), ranked by obs;
- every file of OUTDIR but the page itself is linked by a relative path,
  and every link of the page is a file there or a place in the page;
- nothing in the page refers to another place (no src, no link element, no
  href with a scheme), and it forbids itself every request;
- the figures are inline, without their XML declaration, with no id twice;
- with COMMAND-WORDs: the command line shown is those words, as a shell
  would read it back (shlex), and OUTDIR's name appears nowhere raw.

Exit status 0 when every check holds; otherwise a message and status 1.
"""
import csv
import html.parser
import io
import os
import shlex
import sys
import urllib.parse


class Page(html.parser.HTMLParser):
    """Tables (by id) as lists of rows of cell texts, links, ids, and the
    elements and attributes that could make a request."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables, self.links, self.ids, self.refs, self.svgs = {}, [], [], [], 0
        self.table = self.row = self.cell = None
        self.code = None
        self.codes = []
        self.csp = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.append(a["id"])
        for k, v in attrs:
            if k in ("src", "href", "xlink:href", "action", "srcset", "poster", "data"):
                self.refs.append((tag, k, v))
        if tag in ("link", "img", "iframe", "object", "embed", "image", "use", "base"):
            self.refs.append((tag, "element", ""))
        if tag == "meta" and a.get("http-equiv", "").lower() == "content-security-policy":
            self.csp = a.get("content")
        if tag == "svg":
            self.svgs += 1
        if tag == "table" and a.get("id"):
            self.table = self.tables.setdefault(a["id"], [])
        elif tag == "tr" and self.table is not None:
            self.row = []
            self.table.append(self.row)
        elif tag in ("td", "th") and self.row is not None:
            self.cell = []
        elif tag == "a" and "href" in a:
            self.links.append(a["href"])
        elif tag == "code":
            self.code = []

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.row.append("".join(self.cell))
            self.cell = None
        elif tag == "tr":
            self.row = None
        elif tag == "table":
            self.table = None
        elif tag == "code" and self.code is not None:
            self.codes.append("".join(self.code))
            self.code = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)
        if self.code is not None:
            self.code.append(data)


def fail(msg):
    sys.exit("FAIL: " + msg)


def read_tsv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f, delimiter="\t"))


def same_columns(table):
    """The rows of a table (header first) with their columns in the order
    of the names, so that tables whose columns stand in another order
    compare."""
    order = sorted(range(len(table[0])), key=lambda j: table[0][j])
    return [[r[j] for j in order] for r in table[1:]]


def check_table(page, outdir, name):
    want = read_tsv(os.path.join(outdir, name + ".tsv"))
    got = page.tables.get(name + "-table")
    if got is None:
        fail("no table %s-table" % name)
    if sorted(got[0]) != sorted(want[0]) or len(got[0]) != len(want[0]):
        fail("%s: header %r, the TSV has %r" % (name, got[0], want[0]))
    got_rows, want_rows = same_columns(got), same_columns(want)
    if sorted(got_rows) != sorted(want_rows):
        missing = [r for r in want_rows if r not in got_rows]
        fail("%s: %d rows on the page, %d in the TSV; missing e.g. %r"
             % (name, len(got) - 1, len(want) - 1, missing[:1]))
    obs = got[0].index("obs")
    values = [float(r[obs]) for r in got[1:]]
    if values != sorted(values):
        fail("%s: rows not ranked by obs" % name)
    return len(got) - 1


def files_of(outdir):
    out = set()
    for root, _, names in os.walk(outdir):
        for n in names:
            out.add(os.path.relpath(os.path.join(root, n), outdir))
    out.discard("report.html")
    return out


def check(outdir, words):
    path = os.path.join(outdir, "report.html")
    text = open(path, encoding="utf-8").read()
    page = Page()
    page.feed(text)
    page.close()
    counts = [check_table(page, outdir, n) for n in ("trees", "edges")]
    # Links: relative, one per file of the run, each to a file that exists.
    linked = set()
    for href in page.links:
        if href.startswith("#"):
            if href[1:] not in page.ids:
                fail("link to a missing place %s" % href)
            continue
        target = urllib.parse.unquote(href)
        if urllib.parse.urlsplit(href).scheme or target.startswith("/"):
            fail("link that is not relative: %r" % href)
        if not os.path.isfile(os.path.join(outdir, target)):
            fail("link to a missing file %r" % href)
        linked.add(target)
    if files_of(outdir) - linked:
        fail("files not linked: %r" % sorted(files_of(outdir) - linked))
    for tag, attr, value in page.refs:
        if attr == "element" or tag != "a":
            fail("a reference that could make a request: <%s %s=%r>" % (tag, attr, value))
    if not page.csp or "default-src 'none'" not in page.csp:
        fail("no policy that forbids requests: %r" % page.csp)
    if "<?xml" in text:
        fail("an XML declaration inside the page")
    dup = sorted({i for i in page.ids if page.ids.count(i) > 1})
    if dup:
        fail("ids used twice: %r" % dup[:5])
    if page.svgs < 2:
        fail("%d inline figures" % page.svgs)
    if words:
        shown = [c for c in page.codes if c.startswith(shlex.quote(words[0]))]
        if not shown or shlex.split(shown[0]) != words:
            fail("command line shown %r, given %r" % (shown[:1], words))
        name = os.path.basename(os.path.normpath(outdir))
        if any(c in name for c in "<&\"'") and name in text:
            fail("the name %r stands raw in the page" % name)
    print("page: %d trees, %d edges, %d files linked" % (counts[0], counts[1], len(linked)))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    check(sys.argv[1], sys.argv[2:])

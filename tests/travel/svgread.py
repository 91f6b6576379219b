"""Reads the suite's SVG figures back as what a reader of them sees: texts
at their positions, lines, markers with their tooltips, the axes of the
p-value chart and of the fit panels, and the tree of the tree figure, so
that the figure tests compare positions with values instead of pixels."""
import math
import re
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2000/svg}"


def load(path):
    """The root of a figure, after checking the frame every figure has: an
    SVG 1.1 root whose viewBox is 0 0 width height, and no coordinate that
    is not a finite number."""
    root = ET.parse(path).getroot()
    assert root.tag == NS + "svg" and root.get("version") == "1.1", path
    w, h = root.get("width"), root.get("height")
    assert root.get("viewBox") == "0 0 %s %s" % (w, h), (path, root.get("viewBox"))
    for el in root.iter():
        for k, v in el.attrib.items():
            if k in ("x", "y", "x1", "y1", "x2", "y2", "cx", "cy", "r", "width", "height",
                     "d", "transform"):
                assert not re.search(r"nan|inf", v, re.I), (path, el.tag, k, v)
    return root


def tag(el):
    return el.tag[len(NS):] if el.tag.startswith(NS) else el.tag


def title_of(el):
    t = el.find(NS + "title")
    return t.text if t is not None else None


def texts(root):
    """(x, y, text, anchor, fill, title) of every <text>."""
    out = []
    for el in root.iter(NS + "text"):
        out.append((float(el.get("x")), float(el.get("y")), el.text or "",
                    el.get("text-anchor"), el.get("fill"), title_of(el)))
    return out


def lines(root):
    return [(float(el.get("x1")), float(el.get("y1")), float(el.get("x2")),
             float(el.get("y2")), el.get("stroke")) for el in root.iter(NS + "line")]


def path_points(d):
    return [(float(a), float(b)) for a, b in re.findall(r"(-?[\d.]+),(-?[\d.]+)", d)]


def markers(root):
    """(x, y, title, style, half-size) of every marker: a group translated to
    its centre that holds a title and one shape; style tells the shapes and
    colours apart."""
    out = []
    for g in root.iter(NS + "g"):
        m = re.fullmatch(r"translate\((-?[\d.]+),(-?[\d.]+)\)", g.get("transform") or "")
        if not m:
            continue
        shape = [c for c in g if tag(c) != "title"]
        assert len(shape) == 1, ET.tostring(g)
        s = shape[0]
        if tag(s) == "circle":
            half, style = float(s.get("r")), ("circle", s.get("fill"))
        else:
            pts = path_points(s.get("d"))
            half = max(max(abs(a), abs(b)) for a, b in pts)
            style = ("path", s.get("d"), s.get("fill"))
        out.append((float(m.group(1)), float(m.group(2)), title_of(g), style, half))
    return out


def linear(a, b):
    """The map through the points a = (value, position) and b."""
    (va, pa), (vb, pb) = a, b
    return lambda v: pa + (pb - pa) * (v - va) / (vb - va)


def round_steps(values):
    """The values are ticks at round values: equally spaced by 1, 2 or 5
    times a power of ten, each a multiple of the step."""
    assert len(values) >= 2, values
    step = values[1] - values[0]
    assert step > 0
    mant = step / 10 ** math.floor(math.log10(step) + 1e-9)
    assert any(abs(mant - m) < 1e-6 for m in (1, 2, 5)), values
    for k, v in enumerate(values):
        assert abs(v - values[0] - k * step) < 1e-6 * step, values
        assert abs(v / step - round(v / step)) < 1e-6, values


MARKER_TITLE = re.compile(r"^(.*): (\w+) = (\S+)$")


def pvalue_chart(path):
    """The p-value chart: the x positions of 0 and 1 on its axis, the plot
    frame (x0, x1), the row names with their y, and the markers as
    (name, test, value, x, y, style, half-size)."""
    root = load(path)
    ts = texts(root)
    bottom = max(y for x, y, t, a, f, ti in ts if t in ("0", "1"))
    axis = {t: x for x, y, t, a, f, ti in ts if y == bottom and t in ("0", "0.25", "0.5", "0.75", "1")}
    assert set(axis) == {"0", "0.25", "0.5", "0.75", "1"}, axis
    frames = [(float(r.get("x")), float(r.get("x")) + float(r.get("width")),
               float(r.get("y")), float(r.get("y")) + float(r.get("height")))
              for r in root.iter(NS + "rect") if r.get("fill") == "none"]
    assert len(frames) == 1, frames
    names = [(ti or t, y) for x, y, t, a, f, ti in ts if a == "start" and f == "#000000"
             and frames[0][2] < y < frames[0][3]]
    ms = []
    for x, y, title, style, half in markers(root):
        m = MARKER_TITLE.match(title)
        if m and frames[0][2] < y < frames[0][3]:
            ms.append((m.group(1), m.group(2), float(m.group(3)), x, y, style, half))
    return dict(axis=axis, frame=frames[0], names=names, markers=ms, root=root)


def fit_panels(path):
    """The panels of the fit figure, each a dict: its title (rank and name),
    the maps of its axes (X from s, Y from z, built from the ticks), its y
    tick values, its points (r, bp, z, x, y) and the vertices of its curve
    (or None)."""
    root = load(path)
    panels = []
    for g in root.findall(NS + "g"):
        if g.get("transform"):
            continue
        ts = texts(g)
        head = [(t, ti) for x, y, t, a, f, ti in ts if t.startswith("#")]
        assert len(head) == 1, head
        frame = [r for r in g.iter(NS + "rect") if r.get("fill") == "none"][0]
        fx0, fy0 = float(frame.get("x")), float(frame.get("y"))
        fx1, fy1 = fx0 + float(frame.get("width")), fy0 + float(frame.get("height"))
        yt = sorted((float(t), y - 3) for x, y, t, a, f, ti in ts
                    if a == "end" and abs(x - (fx0 - 6)) < 0.01)
        xt = sorted((float(t), x) for x, y, t, a, f, ti in ts
                    if a == "middle" and abs(y - (fy1 + 15)) < 0.01)
        pts = []
        for x, y, title, style, half in markers(g):
            m = re.fullmatch(r"r = (\S+): BP = (\S+), z = (\S+)", title)
            pts.append((float(m.group(1)), float(m.group(2)), float(m.group(3)), x, y))
        curves = [path_points(p.get("d")) for p in g.iter(NS + "path")
                  if p.get("fill") == "none"]
        panels.append(dict(title=head[0][1] or head[0][0], yticks=[v for v, _ in yt],
                           xticks=[v for v, _ in xt], Y=linear(yt[0], yt[-1]),
                           X=linear(xt[0], xt[-1]), points=pts,
                           curve=curves[0] if curves else None,
                           frame=(fx0, fy0, fx1, fy1), texts=ts))
    return panels


def newick(text):
    """(name, length, children) of a Newick tree with labels and lengths."""
    pos = 0

    def sub():
        nonlocal pos
        kids = []
        if text[pos] == "(":
            pos += 1
            kids.append(sub())
            while text[pos] == ",":
                pos += 1
                kids.append(sub())
            assert text[pos] == ")"
            pos += 1
        m = re.match(r"[A-Za-z0-9_]*", text[pos:])
        name = m.group(0)
        pos += len(name)
        length = None
        if pos < len(text) and text[pos] == ":":
            m = re.match(r":([-+.eE\d]+)", text[pos:])
            length = float(m.group(1))
            pos += len(m.group(0))
        return (name, length, kids)

    return sub()


def tree_figure(path):
    """The tree of the tree figure read from its lines alone: every
    horizontal branch must start on the vertical line of a node (its
    parent's position); returns the root as nodes {x, y, leaves, kids,
    leaf}, the leaf names and their tips, the texts and the scale bar."""
    root = load(path)
    ts = texts(root)
    ls = lines(root)
    vert = [(x1, min(y1, y2), max(y1, y2)) for x1, y1, x2, y2, s in ls if x1 == x2 and y1 != y2]
    ymax = max(y2 for x, y1, y2 in vert)
    hor = [(x1, x2, y1) for x1, y1, x2, y2, s in ls if y1 == y2 and y1 <= ymax]
    bar = [(x1, x2, y1) for x1, y1, x2, y2, s in ls if y1 == y2 and y1 > ymax]
    leaf_at = {(round(x - 5, 1), round(y - 4, 1)): t for x, y, t, a, f, ti in ts
               if a == "start" and f == "#000000" and y - 4 <= ymax + 0.01}
    for x1, x2, y in hor:
        assert any(abs(vx - x1) < 0.01 and lo - 0.01 <= y <= hi + 0.01 for vx, lo, hi in vert), \
            ("branch does not start at a node", x1, x2, y)

    def node(vx, lo, hi, y):
        kids = []
        for x1, x2, by in hor:
            if abs(x1 - vx) < 0.01 and lo - 0.01 <= by <= hi + 0.01:
                inner = [v for v in vert if abs(v[0] - x2) < 0.01 and v[1] - 0.01 <= by <= v[2] + 0.01
                         and (x2 != vx or v != (vx, lo, hi))]
                if inner:
                    kids.append(node(inner[0][0], inner[0][1], inner[0][2], by))
                else:
                    name = leaf_at[(round(x2, 1), round(by, 1))]
                    kids.append(dict(x=x2, y=by, leaves=frozenset([name]), kids=[], leaf=name))
        return dict(x=vx, y=y, leaves=frozenset().union(*[k["leaves"] for k in kids]),
                    kids=kids, leaf=None)

    rx, rlo, rhi = min(vert)
    tree = node(rx, rlo, rhi, (rlo + rhi) / 2)
    return dict(tree=tree, texts=ts, bar=bar, root=root)


def inner_nodes(n):
    if n["leaf"] is None:
        yield n
        for k in n["kids"]:
            yield from inner_nodes(k)

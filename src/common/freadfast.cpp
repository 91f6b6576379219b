// The site-file readers' bodies for text in memory (see freadfast.h).
//
// The text is cut into parts of whole lines, one per thread. Each part
// sorts its lines into a few kinds and keeps their values; one pass over
// the kinds, on the calling thread, then plays the stream reader's steps
// (which line starts a row, which ends it, which sizes must agree), and the
// values are copied into place on the threads. The kinds are told from a
// line alone only where the stream reader's steps do not depend on what
// came before; a line that could be read otherwise in some context is
// "unsure", and the pass declines when it meets one where it matters.
#include "freadfast.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "misc.h"
#include "parallel.h"
#include "textscan.h"

namespace {

enum kind : uint8_t {
  k_values,  // values of sites (PAML: of patterns) on consecutive lines
  k_header,  // a header line (PAUP layout 1, PhyML)
  k_other,   // any other line that is not white space or a comment
  k_index,   // PAML: a line of a tree's number alone
  k_break,   // PAUP layout 2: a line that completes the row
  k_unsure,  // a line the stream reader could read otherwise
};

struct event {
  kind k;
  int a;             // k_values: number of the first site or pattern; k_index: the number
  size_t count;      // k_values: how many values (PAML: patterns)
  size_t from;       // k_values: the first of them in the part's values
  const char *end;   // PUZZLE: past the row's last value; PAML: past the line
};

struct part_out {
  std::vector<event> ev;
  std::vector<double> values;
  std::vector<int> reps;  // PAML: each pattern's count
};

int is_white(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
int is_digit(int c) { return c >= '0' && c <= '9'; }

const char *skip_white(const char *p, const char *e) {
  while (p < e && is_white((unsigned char)*p)) p++;
  return p;
}

// A carriage return before the last character of the line: the stream
// reader's line skip ends a line there too, so the line is two lines to it.
bool lone_cr(const char *l, const char *e) {
  return e - l >= 2 && memchr(l, '\r', (size_t)(e - l - 1)) != nullptr;
}

void add(part_out &o, kind k, int a = 0) { o.ev.push_back({k, a, 0, 0, nullptr}); }

// The last value pushed joins the run before it when that run ends just
// before it (and, for numbered sites, its number follows the run's last).
void add_value(part_out &o, bool numbered, int a, const char *end) {
  if (!o.ev.empty()) {
    event &b = o.ev.back();
    if (b.k == k_values && b.from + b.count == o.values.size() - 1 &&
        (!numbered || (long long)b.a + (long long)b.count == a)) {
      b.count++;
      b.end = end;
      return;
    }
  }
  o.ev.push_back({k_values, a, 1, o.values.size() - 1, end});
}

// Runs classify(line, line end, part) over every line of each part on the
// threads. The line end is the line feed or the end of the text.
template <class F>
std::vector<part_out> classify_lines(const char *b, const char *e, size_t part, F classify) {
  std::vector<std::pair<const char *, const char *>> cut = line_parts(b, e, part);
  std::vector<part_out> out(cut.size());
  parallel_for((int)cut.size(), [&](int i, int) {
    const char *pe = cut[i].second;
    for (const char *l = cut[i].first; l < pe;) {
      const char *nl = (const char *)memchr(l, '\n', (size_t)(pe - l));
      const char *le = nl ? nl : pe;
      classify(l, le, out[i]);
      l = nl ? nl + 1 : pe;
    }
  });
  return out;
}

// The events of all parts in order, with the part each came from.
struct cursor {
  const std::vector<part_out> &parts;
  size_t p = 0, i = 0;
  explicit cursor(const std::vector<part_out> &v) : parts(v) {}
  const event *next() {
    while (p < parts.size() && i == parts[p].ev.size()) {
      p++;
      i = 0;
    }
    return p < parts.size() ? &parts[p].ev[i++] : nullptr;
  }
  size_t part() const { return p; }
};

// A stretch of the values of one part that goes into the matrix.
struct piece {
  size_t part, from, count;
};

// The matrix of m rows of n values (m, n > 0) that the pieces hold in
// order, copied on the threads; false (nothing kept) when a value is not
// finite, which the stream reader names.
bool fill(const std::vector<part_out> &parts, const std::vector<piece> &pieces, int m, int n,
          fast_out *o) {
  double **mat = new_mat_unset(m, n);
  std::vector<size_t> at(pieces.size() + 1, 0);
  for (size_t k = 0; k < pieces.size(); k++) at[k + 1] = at[k] + pieces[k].count;
  parallel_for((int)pieces.size(), [&](int k, int) {
    const piece &c = pieces[k];
    if (c.count > 0)
      memcpy(mat[0] + at[k], parts[c.part].values.data() + c.from, c.count * sizeof(double));
  });
  if (any_nonfinite(mat, m, 0, n, nullptr)) {
    free_mat(mat);
    return false;
  }
  o->mat = mat;
  o->m = m;
  o->n = n;
  return true;
}

// Pieces of a value run cut at row ends: a piece never spans two rows, so
// that there are about as many pieces as rows and parts.
void take(std::vector<piece> &pieces, size_t part, size_t from, size_t count) {
  if (!pieces.empty()) {
    piece &b = pieces.back();
    if (b.part == part && b.from + b.count == from) {
      b.count += count;
      return;
    }
  }
  pieces.push_back({part, from, count});
}

// Rows of unknown length: the known column size (demanded or of the first
// row) and the rows so far; false where the stream reader fails.
struct rows_seen {
  int cols, rows = 0;
  explicit rows_seen(int n0) : cols(n0 > 0 ? n0 : 0) {}
  bool end_row(size_t len) {
    if (len == 0 || len > INT_MAX || (cols > 0 && (size_t)cols != len) || rows == INT_MAX)
      return false;
    cols = (int)len;
    rows++;
    return true;
  }
};

bool finish(const std::vector<part_out> &parts, const std::vector<piece> &pieces,
            const rows_seen &r, int m0, const char *b, const char *e, fast_out *o) {
  if (m0 > 0 && m0 != r.rows) return false;
  o->used = (size_t)(e - b);
  if (r.rows == 0) {
    o->mat = nullptr;
    o->m = 0;
    return true;
  }
  if (!mat_claim_fits(r.rows, r.cols)) return false;
  return fill(parts, pieces, r.rows, r.cols, o);
}

}  // namespace

// ---------------------------------------------------------------------------

bool fast_lls(const char *b, const char *e, int m, int n, size_t part, fast_out *o) {
  double **mat = nullptr;
  size_t used = 0;
  if (!span_values(b, (size_t)(e - b), (size_t)m * (size_t)n, part,
                   [&] {
                     mat = new_mat_unset(m, n);
                     return mat[0];
                   },
                   &used))
    return false;
  if (any_nonfinite(mat, m, 0, n, nullptr)) {
    free_mat(mat);
    return false;
  }
  *o = {mat, m, n, used};
  return true;
}

// A row line: white space, a label (any word), n values, and then white
// space or a comment alone; the values of a row on several lines, or more
// of them on its line, are left to the stream reader.
bool fast_puzzle(const char *b, const char *e, int m, int n, size_t part, fast_out *o) {
  std::vector<part_out> parts = classify_lines(b, e, part, [n](const char *l, const char *le, part_out &out) {
    const char *p = skip_white(l, le);
    if (p == le || *p == '#') return;
    while (p < le && !is_white((unsigned char)*p)) p++;
    const size_t before = out.values.size();
    double x;
    for (int k = 0; k < n && p < le; k++) {
      if (span_value(p, le, &x) != 1) break;
      out.values.push_back(x);
    }
    const char *after = p;
    p = skip_white(p, le);
    if (out.values.size() - before != (size_t)n || (p < le && *p != '#')) {
      out.values.resize(before);
      add(out, k_unsure);
      return;
    }
    out.ev.push_back({k_values, 0, (size_t)n, before, after});
  });
  std::vector<piece> pieces;
  cursor c(parts);
  const char *end = nullptr;
  int rows = 0;
  for (const event *v; rows < m && (v = c.next());) {
    if (v->k != k_values) return false;
    pieces.push_back({c.part(), v->from, v->count});
    end = v->end;
    rows++;
  }
  if (rows < m) return false;
  o->used = (size_t)(end - b);
  return fill(parts, pieces, m, n, o);
}

// Lines of a tree's number alone, and pattern lines "j w x ..." whose rest
// is skipped.
bool fast_lfh(const char *b, const char *e, int m, int n, int p, size_t part, fast_out *o) {
  std::vector<part_out> parts = classify_lines(b, e, part, [e](const char *l, const char *le, part_out &out) {
    const char *q = skip_white(l, le);
    if (q == le || *q == '#') return;
    int j, w;
    double x;
    if (span_int(q, le, &j) != 1) return add(out, k_unsure);
    q = skip_white(q, le);
    if (q == le || *q == '#') return add(out, k_index, j);
    if (span_int(q, le, &w) != 1) return add(out, k_unsure);
    q = skip_white(q, le);
    if (q == le || *q == '#' || span_value(q, le, &x) != 1 || lone_cr(l, le))
      return add(out, k_unsure);
    out.values.push_back(x);
    out.reps.push_back(w);
    add_value(out, true, j, le < e ? le + 1 : le);
  });
  // Each tree: its number, then the runs of its patterns 1 .. p; the counts
  // must make up the n sites.
  // The runs of tree i are runs[first[i]] .. runs[first[i + 1] - 1], kept as
  // the trees come (the count of trees is a claim of the header).
  std::vector<piece> runs;
  std::vector<size_t> first(1, 0);
  cursor c(parts);
  const char *end = b;
  for (int i = 1; i <= m; i++) {
    const event *v = c.next();
    if (!v || v->k != k_index || v->a != i) return false;
    long long k = 0;
    for (int j = 1; j <= p;) {
      v = c.next();
      if (!v || v->k != k_values || v->a != j || v->count > (size_t)(p - j + 1)) return false;
      const int *w = parts[c.part()].reps.data() + v->from;
      for (size_t q = 0; q < v->count; q++) {
        if (w[q] <= 0) continue;
        if (w[q] > n - k) return false;
        k += w[q];
      }
      runs.push_back({c.part(), v->from, v->count});
      j += (int)v->count;
      end = v->end;
    }
    if (k != n) return false;
    first.push_back(runs.size());
  }
  double **mat = new_mat_unset(m, n);
  parallel_for(m, [&](int i, int) {
    double *row = mat[i];
    for (size_t k = first[i]; k < first[i + 1]; k++) {
      const piece &r = runs[k];
      const double *x = parts[r.part].values.data() + r.from;
      const int *w = parts[r.part].reps.data() + r.from;
      for (size_t q = 0; q < r.count; q++)
        for (int t = 0; t < w[q]; t++) *row++ = x[q];
    }
  });
  if (any_nonfinite(mat, m, 0, n, nullptr)) {
    free_mat(mat);
    return false;
  }
  *o = {mat, m, n, (size_t)(end - b)};
  return true;
}

// A tab starts a site line ("\t number value ..."), "#" a comment; any
// other line, the end of the input too, completes the row.
bool fast_paup2(const char *b, const char *e, int m0, int n0, size_t part, fast_out *o) {
  std::vector<part_out> parts = classify_lines(b, e, part, [](const char *l, const char *le, part_out &out) {
    if (lone_cr(l, le)) return add(out, k_unsure);
    if (l < le && *l == '#') return;
    if (l == le || *l != '\t') return add(out, k_break);
    // The site number as fscan_i takes it, then the value or "-".
    const char *q = skip_white(l + 1, le);
    if (q == le || *q == '#') return add(out, k_unsure);
    if (*q == '+' || *q == '-') q++;
    while (q < le && is_digit((unsigned char)*q)) q++;
    q = skip_white(q, le);
    if (q == le || *q == '#') return add(out, k_unsure);
    if (*q == '-') return;
    double x;
    if (span_value(q, le, &x) != 1) return add(out, k_unsure);
    if (!(x > 0)) return;
    out.values.push_back(-x);
    add_value(out, false, 0, le);
  });
  std::vector<piece> pieces;
  rows_seen r(n0);
  size_t len = 0;
  cursor c(parts);
  for (const event *v; (v = c.next());) {
    if (v->k == k_unsure) return false;
    if (v->k == k_values) {
      take(pieces, c.part(), v->from, v->count);
      len += v->count;
    } else if (len > 0) {
      if (!r.end_row(len)) return false;
      len = 0;
    }
  }
  if (len > 0 && !r.end_row(len)) return false;
  return finish(parts, pieces, r, m0, b, e, o);
}

// PAUP layout 1 and PhyML: blocks of site lines, each block after a header
// line, that end at the next header or at any other line. A site line is
// white space, the site number and the value. In PAUP's the numbers run 1,
// 2, ... and only white space or a comment follows the value (the stream
// reader takes the next number right after it); its header is
// "Single-site". In PhyML's the number is anything but 0, the rest of the
// line is skipped, and the value is a site likelihood, whose log is kept;
// its header is "Site", blanks, "P(D|M)".
static bool headed_blocks(const char *b, const char *e, int m0, int n0, size_t part, bool phyml,
                          fast_out *o) {
  std::vector<part_out> parts = classify_lines(b, e, part, [phyml](const char *l, const char *le, part_out &out) {
    const char *q = skip_white(l, le);
    if (q == le || *q == '#') return;
    if (lone_cr(q, le)) return add(out, k_unsure);
    if (is_digit((unsigned char)*q) || *q == '+' || *q == '-') {
      int site;
      double x;
      if (span_int(q, le, &site) != 1 || (phyml && site == 0)) return add(out, k_unsure);
      q = skip_white(q, le);
      if (q == le || *q == '#' || span_value(q, le, &x) != 1) return add(out, k_unsure);
      q = skip_white(q, le);
      if (!phyml && q < le && *q != '#') return add(out, k_unsure);
      out.values.push_back(phyml ? log(x) : x);
      return add_value(out, !phyml, site, le);
    }
    const int len = (int)std::min<ptrdiff_t>(le - q, phyml ? 256 : 12);
    add(out, (phyml ? is_phyml_header : is_paup1_header)(q, len) ? k_header : k_other);
  });
  std::vector<piece> pieces;
  rows_seen r(n0);
  bool in_block = false;
  size_t len = 0;
  cursor c(parts);
  for (const event *v; (v = c.next());) {
    if (v->k == k_unsure) return false;
    if (!in_block) {
      if (v->k == k_header) in_block = true;
      continue;
    }
    if (v->k == k_values) {
      if (!phyml && (long long)v->a != (long long)len + 1) return false;
      take(pieces, c.part(), v->from, v->count);
      len += v->count;
      continue;
    }
    if (!r.end_row(len)) return false;
    in_block = v->k == k_header;
    len = 0;
  }
  if (in_block && !r.end_row(len)) return false;
  return finish(parts, pieces, r, m0, b, e, o);
}

bool fast_paup1(const char *b, const char *e, int m0, int n0, size_t part, fast_out *o) {
  return headed_blocks(b, e, m0, n0, part, false, o);
}

bool fast_phyml(const char *b, const char *e, int m0, int n0, size_t part, fast_out *o) {
  return headed_blocks(b, e, m0, n0, part, true, o);
}


// Readers of the site log-likelihood files of other programs.
#include "freadmat.h"

#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <new>

#include "freadfast.h"
#include "misc.h"
#include "textscan.h"

// ---------------------------------------------------------------------------
// Line primitives

int fskipline(FILE *fp) {
  int c;
  while ((c = getc(fp)) != EOF) {
    if (c == '\n') return 0;
    if (c == '\r') {
      c = getc(fp);
      if (c != '\n' && c != EOF) ungetc(c, fp);
      return ferror(fp) ? 1 : 0;
    }
  }
  return ferror(fp) ? 1 : 0;
}

int fskipword(FILE *fp) {
  int c;
  while ((c = getc(fp)) != EOF) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
        c == '\r')
      return 0;
  }
  return ferror(fp) ? 1 : 0;
}

int fread_line(FILE *fp, char *buf, int L) {
  int i = 0;
  while (i < L) {
    int c = getc(fp);
    if (c == EOF || c == '\n') break;
    buf[i++] = (char)c;
  }
  return i;
}

int fread_i_noerror(FILE *fp) {
  int x;
  return fscan_i(fp, &x) ? x : 0;
}

static int at_end(FILE *fp) { return feof(fp) || ferror(fp); }

// Looks line by line for a header line: white space and comments are
// skipped, the first L characters of the line are given to match, and the
// rest of the line is discarded. A line shorter than L has had its line end
// consumed by fread_line already, so nothing more is discarded then: the
// line after a short line is examined like any other. Returns 1 at a
// matching line (the stream then stands at the start of the next line), 0
// at the end of input or on a read error.
static int find_header(FILE *fp, int L, int (*match)(const char *, int)) {
  char buf[256];
  if (L > (int)sizeof buf) L = (int)sizeof buf;
  for (;;) {
    fskipjunk(fp);
    if (at_end(fp)) return 0;
    int len = fread_line(fp, buf, L);
    if (len == L && fskipline(fp)) return 0;
    if (match(buf, len)) return 1;
    if (at_end(fp)) return 0;
  }
}

// "Single-site ..." starts a block of PAUP layout 1.
int is_paup1_header(const char *s, int len) {
  return len >= 11 && memcmp(s, "Single-site", 11) == 0;
}

static int is_blank(char c) { return c == ' ' || c == '\t'; }

// "Site", one or more blanks, "P(D|M)": the header of a PhyML block. Older
// versions put three blanks between the two words, current ones pad the
// first column with more.
int is_phyml_header(const char *s, int len) {
  if (len < 5 || memcmp(s, "Site", 4) != 0 || !is_blank(s[4])) return 0;
  int k = 5;
  while (k < len && is_blank(s[k])) k++;
  return len - k >= 6 && memcmp(s + k, "P(D|M)", 6) == 0;
}

// ---------------------------------------------------------------------------
// Values that are not finite
//
// An infinite or NaN site log-likelihood (written so, overflowing, or the log
// of a site likelihood of 0) would turn its item's totals and statistics into
// NaN or infinities without a word; a file that holds one is bad input. The
// check follows the whole read, so that a file with another fault still gets
// the message of that fault.

// Where the first value that is not finite was met (item 0: none yet).
struct bad_site {
  int item = 0;
  int site = 0;
  int pattern = 0;  // PAML: the site pattern
  double value = 0;  // as read: a PhyML file's site likelihood, else the value
  bool likelihood = false;
};

static void note_bad(bad_site *b, double x, int item, int site, int pattern = 0) {
  if (b->item == 0 && !std::isfinite(x)) *b = {item, site, pattern, x, false};
}

static void refuse_bad(const bad_site &b) {
  if (b.item == 0) return;
  if (b.likelihood)
    error("cant read double: the site likelihood %g has no finite log (item %d, site %d)",
          b.value, b.item, b.site);
  if (b.pattern > 0)
    error("cant read double: %g is not a finite site log-likelihood (item %d, site %d, pattern %d)",
          b.value, b.item, b.site, b.pattern);
  error("cant read double: %g is not a finite site log-likelihood (item %d, site %d)", b.value,
        b.item, b.site);
}

void check_site_values(double *const *rows, int m, int first, int n) {
  long long k;
  if (!any_nonfinite(rows, m, first, n, &k)) return;
  bad_site b;
  note_bad(&b, rows[k / n][first + k % n], (int)(k / n) + 1, (int)(k % n) + 1);
  refuse_bad(b);
}

// ---------------------------------------------------------------------------
// Rows of unknown length (PAUP, PhyML)

// Growing buffer of one row: room for 1000 values at the first value,
// doubled whenever full.
struct rowbuf {
  double *v = nullptr;
  size_t cap = 0;
  int len = 0;
  ~rowbuf() { myfree(v); }
};

static void push_value(rowbuf *b, double x) {
  if ((size_t)b->len == b->cap) {
    if (b->len == INT_MAX) error("cant reallocate memory size=%d", -1);
    size_t cap = b->cap ? 2 * b->cap : 1000;
    if (cap > (size_t)INT_MAX) cap = (size_t)INT_MAX;
    b->v = b->v ? (double *)myrealloc(b->v, mulsize((long long)cap, 1, sizeof(double)))
                : (double *)myalloc(mulsize((long long)cap, 1, sizeof(double)));
    b->cap = cap;
  }
  b->v[b->len++] = x;
}

// Result matrix that grows by one row at a time: the values in one block
// grown by doubling, the row pointers made once the last row is in. Until
// it is handed to the caller the block is freed when a fatal error unwinds
// through the reader.
struct growmat {
  growblock<double> block{SIZE_MAX};
  int rows = 0;
  int cols = 0;  // column size: demanded by the caller or set by the first row
};

// Checks the completed row against the known column size, sets the column
// size and appends the row. A row without values is refused: it would be a
// row of no sites among rows of sites.
static void append_row(growmat *g, rowbuf *b) {
  if (b->len == 0 || (g->cols > 0 && b->len != g->cols))
    error("size of columns mismatch in mat");
  if (g->rows == INT_MAX) error("cant reallocate memory size=%d", -1);
  g->cols = b->len;
  size_t at = (size_t)g->rows * (size_t)g->cols;
  memcpy(g->block.room(at + g->cols) + at, b->v, (size_t)g->cols * sizeof(double));
  g->rows++;
  b->len = 0;
}

// Row check after the whole file, and the sizes stored for the caller.
static double **finish_rows(growmat *g, int *mp, int *np) {
  if (*mp > 0 && *mp != g->rows) error("size of rows mismatch in mat");
  *mp = g->rows;
  if (g->rows == 0) return nullptr;
  *np = g->cols;
  return mat_of_block(g->block.release(), g->rows, g->cols);
}

// ---------------------------------------------------------------------------
// Readers with the sizes in a header

static void check_sizes(const int *mp, const int *np, int m, int n) {
  if (*mp > 0 && *mp != m) error("size of rows mismatch in mat");
  if (*np > 0 && *np != n) error("size of columns mismatch in mat");
}

static void read_lls_values(FILE *fp, double *dst, size_t count, int, int) {
  for (size_t k = 0; k < count; k++) dst[k] = fread_d(fp);
}

// The values of an m x n matrix (m * n != 0) after its header, read as they
// come, checked, and the sizes stored.
static double **sized_body(FILE *fp, int m, int n, int *mp, int *np, row_values_reader get) {
  double **mat = read_mat_grown(fp, m, n, get);
  check_site_values(mat, m, 0, n);
  *mp = m;
  *np = n;
  return mat;
}

// MOLPHY: "M N" and the rest of their line. False for an empty matrix (the
// reader's result is then null).
static bool lls_header(FILE *fp, const int *mp, const int *np, int *m, int *n) {
  *m = fread_i(fp);
  *n = fread_i(fp);
  fskipline(fp);
  check_sizes(mp, np, *m, *n);
  return (long long)*m * *n != 0;
}

// A PUZZLE row starts with the item's label, whatever it holds.
static void read_puzzle_values(FILE *fp, double *dst, size_t count, int row,
                               int col) {
  if (col == 0) {
    fskipjunk(fp);
    fskipword(fp);
    mydprintf(2, "\ni=%d", row + 1);
  }
  for (size_t k = 0; k < count; k++) {
    dst[k] = fread_d(fp);
    mydprintf(2, "\n%lld %lg", (long long)col + (long long)k + 1, dst[k]);
  }
}

static bool puzzle_header(FILE *fp, const int *mp, const int *np, int *m, int *n) {
  *m = fread_i(fp);
  *n = fread_i(fp);
  mydprintf(2, "\nm=%d n=%d", *m, *n);
  fskipline(fp);
  check_sizes(mp, np, *m, *n);
  return (long long)*m * *n != 0;
}

// PAML: "M N P" (trees, sites, site patterns) and the rest of their line.
static bool lfh_header(FILE *fp, const int *mp, const int *np, int *m, int *n, int *p) {
  *m = fread_i(fp);
  *n = fread_i(fp);
  *p = fread_i(fp);
  mydprintf(2, "\nm=%d n=%d p=%d", *m, *n, *p);
  if (*m < 0) error("negative tree numbers");
  check_sizes(mp, np, *m, *n);
  fskipline(fp);
  if ((long long)*m * *n == 0) return false;
  // A row's patterns are collected first and expanded once their repeats
  // are known to make up the row: a pattern's repeat count is data, so a
  // short file that repeats one pattern many times is as large as it says,
  // but sizes and counts alone claim nothing.
  check_mat_claim(*m, *n);
  return true;
}

static double **lfh_body(FILE *fp, int m, int n, int p, int *mp, int *np) {
  growblock<double> block((size_t)m * (size_t)n);
  bad_site bad;
  struct pattern {
    int w;
    double x;
  };
  for (int i = 1; i <= m; i++) {
    int t = fread_i(fp);
    mydprintf(2, "\ni=%d", t);
    if (t != i) error("wrong row index");
    growblock<pattern> pats(p > 0 ? (size_t)p : 0);
    int np = 0, k = 0;
    for (int j = 1; j <= p; j++) {
      int c = fread_i(fp);
      mydprintf(2, "\n%d", c);
      if (c != j) error("wrong column index");
      int w = fread_i(fp);
      double x = fread_d(fp);
      mydprintf(2, " %d %lg", w, x);
      fskipline(fp);
      if (w <= 0) continue;
      if (w > n - k) error("too many repeats");
      note_bad(&bad, x, i, k + 1, j);
      k += w;
      pats.room((size_t)np + 1)[np] = {w, x};
      np++;
    }
    if (k != n) error("too few repeats");
    size_t base = (size_t)(i - 1) * (size_t)n;
    double *row = block.room(base + n) + base;
    const pattern *pv = pats.room((size_t)np);
    for (int q = 0, at = 0; q < np; q++)
      for (int r = 0; r < pv[q].w; r++) row[at++] = pv[q].x;
  }
  refuse_bad(bad);
  *mp = m;
  *np = n;
  return mat_of_block(block.release(), m, n);
}

// ---------------------------------------------------------------------------
// PAUP

// The first 15 characters of the very first line tell the layout: 2 or 1.
static int paup_layout(FILE *fp) {
  char buf[15];
  int len = fread_line(fp, buf, 15);
  if (len == 15) fskipline(fp);
  return len == 15 && (memcmp(buf, "Tree\t-lnL\tSite", 14) == 0 ||
                       memcmp(buf, "Tree\tLength\tCh", 14) == 0)
             ? 2
             : 1;
}

double **fread_mat_paup1(FILE *fp, int *mp, int *np) {
  growmat g;
  if (*np > 0) g.cols = *np;
  rowbuf b;
  while (find_header(fp, 12, is_paup1_header)) {
    b.len = 0;
    while (!at_end(fp)) {
      // The row runs while the site numbers go 1, 2, ...; a non-number
      // reads as 0 and ends it too.
      if (fread_i_noerror(fp) != b.len + 1) break;
      push_value(&b, fread_d(fp));
      fskipjunk(fp);
    }
    append_row(&g, &b);
  }
  double **mat = finish_rows(&g, mp, np);
  check_site_values(mat, *mp, 0, *np);
  return mat;
}

double **fread_mat_paup2(FILE *fp, int *mp, int *np) {
  growmat g;
  if (*np > 0) g.cols = *np;
  rowbuf b;
  bad_site bad;
  for (;;) {
    int c = getc(fp);
    if (c == '#') {
      if (fskipline(fp)) break;
      continue;
    }
    if (c == '\t') {
      // A site line: site number (named only in the message of a value
      // that is not finite), then -lnL; "-" reads as -1. A NaN is neither
      // a value nor an entry left out.
      int site = fread_i_noerror(fp);
      double x = fread_d_paup2(fp);
      if (std::isnan(x) || x > 0) note_bad(&bad, x > 0 ? -x : x, g.rows + 1, site);
      if (x > 0) {
        push_value(&b, -x);
        mydprintf(2, "\n%d %lg", b.len, -x);
      }
      if (fskipline(fp)) break;
      continue;
    }
    // A tree line, an empty line or the end of input completes the row.
    // An empty line has ended already; the line after it is read as usual.
    int err = (c != EOF && c != '\n') ? fskipline(fp) : 0;
    if (b.len > 0) append_row(&g, &b);
    if (c == EOF || err) break;
  }
  // A read error can stop the loop inside a row; it is completed as well.
  if (b.len > 0) append_row(&g, &b);
  double **mat = finish_rows(&g, mp, np);
  mydprintf(2, "\nm=%d", *mp);
  refuse_bad(bad);
  return mat;
}

// ---------------------------------------------------------------------------
// PhyML

static double **read_phyml(FILE *fp, int *mp, int *np) {
  growmat g;
  if (*np > 0) g.cols = *np;
  rowbuf b;
  bad_site bad;
  int blocks = 0;
  // A header found at the end of one block is the start of the next one,
  // so files of several runs can simply be concatenated.
  while (find_header(fp, 256, is_phyml_header)) {
    blocks++;
    mydprintf(2, "\ntree=%d", blocks);
    b.len = 0;
    while (!at_end(fp)) {
      int i = fread_i_noerror(fp);
      mydprintf(2, "\ni=%d", i);
      if (i == 0) break;
      double p = fread_d(fp);
      mydprintf(2, "  p=%lg", p);
      fskipline(fp);
      if (bad.item == 0 && !std::isfinite(log(p))) bad = {blocks, b.len + 1, 0, p, true};
      push_value(&b, log(p));
    }
    // A block without site lines is refused by append_row.
    append_row(&g, &b);
  }
  double **mat = finish_rows(&g, mp, np);
  mydprintf(2, "\nm=%d", *mp);
  refuse_bad(bad);
  return mat;
}

// ---------------------------------------------------------------------------
// The whole input at once

// What a format's header gave: the sizes (PAML: and the patterns) it claims,
// or PAUP's layout.
struct site_header {
  int m = 0, n = 0, p = 0, layout = 0;
};

// Reads the header of a format; false when it makes the matrix empty (the
// reader's result is then null and nothing more is read).
static bool read_header(FILE *fp, int seqmode, const int *mp, const int *np, site_header *h) {
  switch (seqmode) {
    case seqmode_molphy:
    case seqmode_puzzle:
      if (!(seqmode == seqmode_molphy ? lls_header : puzzle_header)(fp, mp, np, &h->m, &h->n))
        return false;
      check_mat_claim(h->m, h->n);
      return true;
    case seqmode_paml:
      return lfh_header(fp, mp, np, &h->m, &h->n, &h->p);
    case seqmode_paup:
      h->layout = paup_layout(fp);
      return true;
    default:  // PhyML has no header
      return true;
  }
}

// The body after the header, as it comes.
static double **stream_body(FILE *fp, int seqmode, const site_header &h, int *mp, int *np) {
  switch (seqmode) {
    case seqmode_molphy:
      return sized_body(fp, h.m, h.n, mp, np, read_lls_values);
    case seqmode_puzzle:
      return sized_body(fp, h.m, h.n, mp, np, read_puzzle_values);
    case seqmode_paml:
      return lfh_body(fp, h.m, h.n, h.p, mp, np);
    case seqmode_paup:
      return h.layout == 2 ? fread_mat_paup2(fp, mp, np) : fread_mat_paup1(fp, mp, np);
    default:
      return read_phyml(fp, mp, np);
  }
}

// The body after the header, from text in memory (false: declined).
static bool fast_body(const char *b, const char *e, int seqmode, const site_header &h, int m0,
                      int n0, size_t part, fast_out *o) {
  switch (seqmode) {
    case seqmode_molphy:
      return fast_lls(b, e, h.m, h.n, part, o);
    case seqmode_puzzle:
      return fast_puzzle(b, e, h.m, h.n, part, o);
    case seqmode_paml:
      return fast_lfh(b, e, h.m, h.n, h.p, part, o);
    case seqmode_paup:
      return (h.layout == 2 ? fast_paup2 : fast_paup1)(b, e, m0, n0, part, o);
    default:
      return fast_phyml(b, e, m0, n0, part, o);
  }
}

// A reader as it comes, from the stream's position.
static double **stream_read(FILE *fp, int seqmode, int *mp, int *np) {
  site_header h;
  return read_header(fp, seqmode, mp, np, &h) ? stream_body(fp, seqmode, h, mp, np) : nullptr;
}

namespace {
// A stream over text in memory, closed when it goes.
struct text_stream {
  FILE *fp;
  text_stream(const char *text, size_t len) : fp(fmemopen(const_cast<char *>(text), len, "r")) {
    if (!fp) error("cant allocate memory size=%d", -1);
  }
  ~text_stream() { fclose(fp); }
  text_stream(const text_stream &) = delete;
  text_stream &operator=(const text_stream &) = delete;
  size_t tell() const {
    off_t at = ftello(fp);
    return at < 0 ? 0 : (size_t)at;
  }
};
}  // namespace

double **fread_mat_text(const char *text, size_t len, int seqmode, int *mp, int *np, size_t *used,
                        size_t part) {
  // The header is read as it comes (it is short, and its messages are the
  // stream reader's); then the body, from memory unless that declines, else
  // as it comes from where the header ended.
  text_stream hs(text, len);
  site_header h;
  if (!read_header(hs.fp, seqmode, mp, np, &h)) {
    *used = hs.tell();
    return nullptr;
  }
  const size_t off = hs.tell();
  fast_out o;
  bool fast = false;
  // Working storage that the reader from memory cannot have is no fault of
  // the file: the stream reader, which needs less, reads it then. The
  // traces of debug level 2 come from the stream reader alone.
  try {
    fast = debugmode < 2 && fast_body(text + off, text + len, seqmode, h, *mp, *np, part, &o);
  } catch (const std::bad_alloc &) {
    fast = false;
  }
  if (!fast) {
    double **mat = stream_body(hs.fp, seqmode, h, mp, np);
    *used = hs.tell();
    return mat;
  }
  // The sizes as the stream reader stores them: a file of rows without a
  // header keeps the caller's column size when it has no rows.
  *mp = o.m;
  if (o.m > 0 || (seqmode != seqmode_paup && seqmode != seqmode_phyml)) *np = o.n;
  *used = off + o.used;
  return o.mat;
}

// The five formats of other programs: the rest of a file or pipe at once,
// else as it comes; the stream is left where the stream reader leaves it.
static double **read_site_file(FILE *fp, int seqmode, int *mp, int *np) {
  text_rest r;
  if (debugmode >= 2 || !read_rest(fp, &r)) return stream_read(fp, seqmode, mp, np);
  size_t used = 0;
  double **mat = fread_mat_text(r.text.get(), r.len, seqmode, mp, np, &used, 0);
  seek_rest(fp, r, used);
  return mat;
}

double **fread_mat_lls(FILE *fp, int *mp, int *np) {
  return read_site_file(fp, seqmode_molphy, mp, np);
}
double **fread_mat_lfh(FILE *fp, int *mp, int *np) {
  return read_site_file(fp, seqmode_paml, mp, np);
}
double **fread_mat_paup(FILE *fp, int *mp, int *np) {
  return read_site_file(fp, seqmode_paup, mp, np);
}
double **fread_mat_puzzle(FILE *fp, int *mp, int *np) {
  return read_site_file(fp, seqmode_puzzle, mp, np);
}
double **fread_mat_phyml(FILE *fp, int *mp, int *np) {
  return read_site_file(fp, seqmode_phyml, mp, np);
}

double **fread_mat_mode(FILE *fp, int seqmode, int *mp, int *np) {
  switch (seqmode) {
    case seqmode_molphy:
    case seqmode_paml:
    case seqmode_paup:
    case seqmode_puzzle:
    case seqmode_phyml:
      return read_site_file(fp, seqmode, mp, np);
    default: {
      double **mat = fread_mat_whole(fp, mp, np);
      if (mat) check_site_values(mat, *mp, 0, *np);
      return mat;
    }
  }
}

const char *seqmode_ext(int seqmode) {
  switch (seqmode) {
    case seqmode_molphy:
      return ".lls";
    case seqmode_paml:
      return ".lnf";
    case seqmode_paup:
      return ".txt";
    case seqmode_puzzle:
      return ".sitelh";
    case seqmode_phyml:
      return ".txt";
    default:
      return ".mt";
  }
}

int seqmode_option(const char *arg) {
  static const struct {
    const char *name;
    int mode;
  } options[] = {{"--molphy", seqmode_molphy}, {"--paml", seqmode_paml},
                 {"--paup", seqmode_paup},     {"--puzzle", seqmode_puzzle},
                 {"--phyml", seqmode_phyml}};
  for (const auto &o : options)
    if (streq(arg, o.name)) return o.mode;
  return -1;
}

double **read_sitelh(const char *name, int seqmode, int *mp, int *np) {
  FILE *fp = stdin;
  if (name) {
    char *fname;
    fp = openfp(name, seqmode_ext(seqmode), "r", &fname);
    progress("\n# reading %s", fname);
    myfree(fname);
  } else {
    progress("\n# reading from stdin");
  }
  *mp = 0;
  *np = 0;
  double **mat = fread_mat_mode(fp, seqmode, mp, np);
  if (name) fclose(fp);
  progress("\n# M:%d N:%d", *mp, *np);
  return mat;
}

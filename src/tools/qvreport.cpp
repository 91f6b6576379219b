// qvreport: prints p-value files (".pv") as tables, one row per item with
// its observed statistic, the p-values of the test groups the file holds
// and, on request, their standard errors and the details of the AU fitting.
// It can reorder the rows by any column, write an aggregation of several
// files item by item (".out"), and combine several files into one
// congruence p-value file in the ".pv" layout.
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "svg.h"
#include "dist.h"
#include "qvreport_usage.h"

namespace {

// ---------------------------------------------------------------------------
// Settings

int sw_sort = 0;     // sort key: 1 label, 2 statistic, k >= 3 p-value column
int sw_verpose = 0;  // column-number line and AU details
int sw_printse = 0;  // standard errors beside the p-values
int sw_prank = 0;    // table of rank, input order and item
int sw_help = 0;     // legend after the tables
int sw_pau = 1;      // show the au group
int sw_pbp = 1;      // show bp
int sw_pba = 1;      // show pp
int sw_pmc = 1;      // show the kh group (kh, sh, wkh, wsh)
int sw_pelw = 1;     // show elw
int sw_psi = 1;      // show si
int sw_prt = 1;      // print the tables at all
int sw_cat = 0;      // aggregation output wanted
const char *fname_cat = nullptr;
int sw_cong = 0;     // congruence output wanted
const char *fname_cong = nullptr;
int trc1 = 0;        // first item position of the window (from 1 on input)
int trc = 0;         // number of items in the window; 0 = all
int trc2 = 0;        // last item position of the window (0-based)
int labeladd = 1;    // added to every item label printed
int sw_tsv = 0;      // one tab-separated table instead of the "#" tables
const char *fname_svg = nullptr;     // p-value figure of the first file
const char *fname_fitsvg = nullptr;  // multiscale fit figure of the first file
const char *fname_cnt = nullptr;     // count table the fit figure reads
const char *fext_cnt = ".cnt";
double cnt_threshold = 0;            // the threshold the count table counted at
const char *fname_rep = nullptr;     // or the replicate statistics it counts
const char *fext_rep = ".rep";
const char *fname_names = nullptr;   // names of the items in the figures
const int fit_panels = 6;            // fit panels without -t

const char *fext_pv = ".pv";
const char *fext_cat = ".out";
const char *fext_cong = ".pv";

// ---------------------------------------------------------------------------
// The file being read

int cm = 0;                  // items
int pvnum = 0;               // p-value columns
int auxnum = 0;              // AU detail columns
int outbit = 0;              // test groups present
int *orderv = nullptr;       // item labels, 0-based
double *obsvec = nullptr;    // observed statistics
double **pvmat = nullptr;    // cm x pvnum p-values
double **semat = nullptr;    // cm x pvnum standard errors
double **auxmat = nullptr;   // cm x auxnum AU details
int *revordv = nullptr;      // revordv[i]: file row shown as table row i

// First column of each group and whether it is shown.
int jbp, jba, jmc, jau, jelw, jsi;
int sw_bp, sw_ba, sw_mc, sw_au, sw_elw, sw_si;
// The test groups of every file read, for the legend.
int outbit_seen = 0;

// Everything kept for aggregation and congruence, by input position.
double ***pvmats = nullptr, ***semats = nullptr, ***auxmats = nullptr;
double **obsvecs = nullptr;
int **revords = nullptr;
int cm0 = 0;  // smallest item count over the files read

// Column layout of the first file, which every later file must share when
// the files are combined.
int outbit_first = 0, auxnum_first = 0;
std::string fname_first;

// ---------------------------------------------------------------------------
// Number formats

void print_real(double x) {
  if (-10 < x && x < 100 && (x > 0.0005 || x < -0.0005))
    printf(" %6.3f", x);
  else if (x == 0)
    printf(" %6s", "0");
  else if ((x < 0.0005 && x > -0.0005) || x > 999999 || x < -99999)
    printf(" %6.0e", x);
  else
    printf(" %6.0f", x);
}

void print_pval(double pv, double se) {
  print_real(pv);
  if (sw_printse) printf(" (%5.3f)", se);
}

void print_pvname(const char *name) {
  printf(" %6s", name);
  if (sw_printse) printf(" %7s", "(se)");
}

char indicate_sort(int col) {
  if (col == sw_sort) return '+';
  if (col == -(long long)sw_sort) return '-';
  return ' ';
}

void print_pvcol(int col) {
  printf(" %5d%c", col, indicate_sort(col));
  if (sw_printse) printf(" %7s", "");
}

// ---------------------------------------------------------------------------
// Reading one file

// The current file as a record, for the shared column names.
pvfile current_file() {
  pvfile f;
  f.cm = cm;
  f.pvnum = pvnum;
  f.auxnum = auxnum;
  f.outbit = outbit;
  f.orderv = orderv;
  f.obsvec = obsvec;
  f.pvmat = pvmat;
  f.semat = semat;
  f.auxmat = auxmat;
  return f;
}

void read_file(FILE *fp, const char *fname) {
  pvfile f;
  // The details are needed only where -v prints them or the fit is drawn.
  read_pvfile(fp, fname, &f,
              (sw_verpose && sw_pau && sw_prt) || fname_fitsvg != nullptr);
  cm = f.cm;
  pvnum = f.pvnum;
  auxnum = f.auxnum;
  outbit = f.outbit;
  orderv = f.orderv;
  obsvec = f.obsvec;
  pvmat = f.pvmat;
  semat = f.semat;
  auxmat = f.auxmat;
}

// Display order of the rows of the current file.
void make_order() {
  revordv = (int *)myalloc(mulsize(cm, 1, sizeof(int)));
  for (int i = 0; i < cm; i++) revordv[i] = i;
  if (sw_sort == 0) return;
  long long k = llabs((long long)sw_sort);
  if (k >= 3 && k >= pvnum + 3) error("-s # <= %d\n", pvnum + 2);
  std::vector<double> key(cm);
  for (int r = 0; r < cm; r++) {
    if (k == 1)
      key[r] = orderv[r];
    else if (k == 2)
      key[r] = obsvec[r];
    else
      key[r] = -pvmat[r][k - 3];
    if (sw_sort < 0) key[r] = -key[r];
  }
  sort(key.data(), revordv, cm);
}

void assign_columns() {
  int j = 0;
  jbp = jba = jmc = jau = 0;
  if (outbit & 1) { jbp = j; j += 1; }
  if (outbit & 2) { jba = j; j += 1; }
  if (outbit & 4) { jmc = j; j += 4; }
  if (outbit & 8) { jau = j; j += 2; }
  jelw = jsi = 0;
  if (outbit & 16) { jelw = j; j += 1; }
  if (outbit & 32) { jsi = j; j += 1; }
  sw_bp = (outbit & 1) && sw_pbp && sw_prt;
  sw_ba = (outbit & 2) && sw_pba && sw_prt;
  sw_mc = (outbit & 4) && sw_pmc && sw_prt;
  sw_au = (outbit & 8) && sw_pau && sw_prt;
  sw_elw = (outbit & 16) && sw_pelw && sw_prt;
  sw_si = (outbit & 32) && sw_psi && sw_prt;
}

// ---------------------------------------------------------------------------
// The table of one file

void print_colnums() {
  printf("\n# %3d%c %3d%c %5d%c", 0, indicate_sort(0), 1, indicate_sort(1), 2,
         indicate_sort(2));
  if (sw_au) {
    print_pvcol(jau + 3);
    print_pvcol(jau + 4);
  }
  if (sw_si) print_pvcol(jsi + 3);
  printf(" |");
  if (sw_bp) print_pvcol(jbp + 3);
  if (sw_ba) print_pvcol(jba + 3);
  if (sw_mc)
    for (int t = 0; t < 4; t++) print_pvcol(jmc + 3 + t);
  if (sw_elw) print_pvcol(jelw + 3);
}

void print_header() {
  printf("\n# %4s %4s %6s", "rank", "item", "obs");
  if (sw_au) {
    print_pvname("au");
    print_pvname("np");
  }
  if (sw_si) print_pvname("si");
  printf(" |");
  if (sw_bp) print_pvname("bp");
  if (sw_ba) print_pvname("pp");
  if (sw_mc) {
    print_pvname("kh");
    print_pvname("sh");
    print_pvname("wkh");
    print_pvname("wsh");
  }
  if (sw_elw) print_pvname("elw");
  printf(" |");
  if (sw_verpose && sw_au)
    printf(" %6s %6s %2s %6s %6s %6s %6s %6s", "pf", "rss", "df", "x", "c",
           "th", "a", "dim");
}

void print_row(int i) {
  int r = revordv[i];
  printf("\n# %4d %4lld %6.1f", i + 1, (long long)orderv[r] + labeladd,
         obsvec[r]);
  const double *pv = pvmat ? pvmat[r] : nullptr;
  const double *se = semat ? semat[r] : nullptr;
  if (sw_au) {
    print_pval(pv[jau], se[jau]);
    print_pval(pv[jau + 1], se[jau + 1]);
  }
  if (sw_si) print_pval(pv[jsi], se[jsi]);
  printf(" |");
  if (sw_bp) print_pval(pv[jbp], se[jbp]);
  if (sw_ba) print_pval(pv[jba], se[jba]);
  if (sw_mc)
    for (int t = 0; t < 4; t++) print_pval(pv[jmc + t], se[jmc + t]);
  if (sw_elw) print_pval(pv[jelw], se[jelw]);
  printf(" |");
  if (sw_verpose && sw_au) {
    const double *ax = auxmat[r];
    print_real(ax[0]);
    print_real(ax[1]);
    printf(" %2.0f", ax[2]);
    print_real(ax[3]);
    print_real(ax[4]);
    print_real(ax[5]);
    if (auxnum > 6) {
      double c = ax[4], dim = ax[6];
      double a = (dim == 0 || c == 0) ? 0 : (dim - 1) * 0.5 / c;
      print_real(a);
      print_real(dim);
    }
  }
}

void print_ranks() {
  printf("\n\n# %6s %6s %6s", "rank", "ordr", "item");
  for (int i = 0; i < cm; i++) {
    int r = revordv[i];
    printf("\n  %6d %6d %6lld", i + 1, r + 1, (long long)orderv[r] + labeladd);
  }
}

void print_legend() {
  static const char *const lines[] = {
      "\n# ABBREVIATIONS",
      "\n# rank: rank of the item",
      "\n# ordr: the input order of the item",
      "\n# item: the label of the item",
      "\n# obs:  observed statistic value",
      "\n# --- p-values using the multiscale bootstrap ---",
      "\n# au:  the approximately unbiased test",
      "\n# np:  the naive p-value",
      "\n# --- p-values using the unscaled bootstrap ---",
      "\n# bp:  the bootstrap probability",
      "\n# pp:  the Bayesian posterior probability",
      "\n# kh:  the Kishino-Hasegawa test",
      "\n# sh:  the Shimodaira-Hasegawa test",
      "\n# wkh: the weighted KH-test",
      "\n# wsh: the weighted SH-test",
      "\n# --- details of the au test ---",
      "\n# pf:  diagnostic p-value",
      "\n# rss: fitting error",
      "\n# df:  fitting degrees of freedom",
      "\n# x:   signed distance",
      "\n# c:   curvature",
      "\n# th:  threshold for the region",
      "\n#\n# OPTIONS",
      "\n# -s: sort by the item",
      "\n# -v: show the details",
      "\n# -e: show the standard errors",
      "\n# --no_au: suppress au test",
      "\n# --no_bp: suppress bp test",
      "\n# --no_pp: suppress pp test",
      "\n# --no_sh: suppress sh test",
      "\n# --no_print: suppress printing",
      "\n# -o file: aggregating output",
      "\n# -c file: testing congruence",
  };
  // The lines of si and elw follow those of np and wsh when a file held
  // them.
  for (const char *s : lines) {
    printf("%s", s);
    if ((outbit_seen & 32) && streq(s, "\n# np:  the naive p-value"))
      printf("\n# si:  the selective-inference p-value");
    if ((outbit_seen & 16) && streq(s, "\n# wsh: the weighted SH-test"))
      printf("\n# elw: the expected likelihood weight (c-ELW)");
  }
  printf("\n");
}

// ---------------------------------------------------------------------------
// Tab-separated table and figures

// The test groups shown, as outbit bits: every group the file holds but
// those hidden by --no_bp, --no_pp, --no_sh and --no_au.
int shown_groups() {
  return (sw_pbp ? 1 : 0) | (sw_pba ? 2 : 0) | (sw_pmc ? 4 : 0) | (sw_pau ? 8 : 0) |
         (sw_pelw ? 16 : 0) | (sw_psi ? 32 : 0);
}

// Display positions lo .. hi of the window of -i and -t in a file of cm
// rows; n is the number of rows when -t is not given.
void row_window(int n, int *lo, int *hi) {
  *lo = trc1 > 0 ? trc1 - 1 : 0;
  if (*lo >= cm) *lo = cm - 1;
  long long last = (long long)*lo + (trc ? trc : n) - 1;
  *hi = last > cm - 1 ? cm - 1 : (int)last;
}

void print_tsv(const char *fname) {
  pvfile f = current_file();
  std::vector<pvcolumn> cols = pv_columns(f, shown_groups(), sw_verpose);
  std::string head = "file\trank\titem\tobs";
  for (const pvcolumn &c : cols) head += "\t" + c.name;
  tsv_header_line(head, fname);
  int lo, hi;
  row_window(cm, &lo, &hi);
  for (int i = lo; i <= hi; i++) {
    // The rank is the association's own (row r of the file, 1 for the best
    // supported), whatever order -s puts the rows in.
    int r = revordv[i];
    printf("%s\t%d\t%lld\t", tsv_field(fname).c_str(), r + 1,
           (long long)orderv[r] + labeladd);
    fprint_exact(stdout, obsvec[r]);
    for (const pvcolumn &c : cols) {
      putchar('\t');
      fprint_exact(stdout, pv_value(f, c, r));
    }
    putchar('\n');
  }
}

// ---------------------------------------------------------------------------
// Names of the rows in the figures

// --names: the label of item i (0-based) is names[i].
std::vector<std::string> names;
std::string fname_names_read;  // the names file as opened, for the messages

void read_names() {
  char *fname = nullptr;
  FILE *fp = openfp(fname_names, "", "r", &fname);
  progress("\n# reading %s", fname);
  fname_names_read = fname;
  myfree(fname);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
  if (ferror(fp)) error("cant read %s", fname_names_read.c_str());
  fclose(fp);
  // One name per line; a last line end closes the last name, and a carriage
  // return before a line feed is not part of the name.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    names.push_back(line);
    start = end + 1;
  }
}

// The names must be those of the file's items: one per item of a file that
// holds every item once (0 .. cm - 1), and one for every item a file of
// fewer rows (quorvex -t) names.
void check_names(const char *fname) {
  if (!fname_names) return;
  int top = 0, complete = 1;
  std::vector<char> seen(cm, 0);
  for (int r = 0; r < cm; r++) {
    int it = orderv[r];
    if (it + 1 > top) top = it + 1;
    if (it < 0 || it >= cm || seen[it]) complete = 0;
    if (it >= 0 && it < cm) seen[it] = 1;
  }
  size_t have = names.size();
  if (complete ? have != (size_t)cm : have < (size_t)top)
    error("%s holds %lu names, %s %d items", fname_names_read.c_str(),
          (unsigned long)have, fname, complete ? cm : top);
}

// The name of file row r: its line of --names, or "item N".
std::string row_name(int r) {
  if (!names.empty() && orderv[r] >= 0 && (size_t)orderv[r] < names.size())
    return names[orderv[r]];
  return "item " + std::to_string((long long)orderv[r] + labeladd);
}

// Characters (UTF-8 code points) of a text.
size_t text_chars(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n++;
  return n;
}

// The first max characters of s, the last of them "..." when s is longer.
std::string short_text(const std::string &s, size_t max) {
  if (text_chars(s) <= max) return s;
  size_t n = 0, i = 0;
  for (; i < s.size(); i++)
    if (((unsigned char)s[i] & 0xC0) != 0x80 && n++ == max - 1) break;
  return s.substr(0, i) + "\u2026";
}

// Width of a text of n characters at font size 11, a little generous.
double text_width(size_t n) { return 6.4 * (double)n; }

// ---------------------------------------------------------------------------
// The p-value chart

// One band per row of the window and a marker per test on a common 0-1
// axis, each test in its own colour and shape and at its own height within
// the band, so that equal values stay side by side; the 0.05 and 0.95
// lines; rows that the AU test (or, without it, the first test shown)
// rejects at 0.05 are shaded. Every marker carries a tooltip with the row,
// the test and the value.
void draw_pvalues(const char *fname) {
  pvfile f = current_file();
  std::vector<pvcolumn> cols;
  for (const pvcolumn &c : pv_columns(f, shown_groups(), 0))
    if (c.kind == 0) cols.push_back(c);
  int ntest = (int)cols.size();
  int lo, hi;
  row_window(cm, &lo, &hi);
  int nrow = hi - lo + 1;

  const size_t maxlabel = 48;
  size_t longest = 4;
  for (int i = lo; i <= hi; i++) {
    size_t n = text_chars(row_name(revordv[i]));
    if (n > longest) longest = n < maxlabel ? n : maxlabel;
  }
  double rankw = text_width(std::to_string(hi + 1).size() + 1);
  double namex = 10 + rankw + 8;
  const double plotw = 440, pad = 7;
  double left = namex + text_width(longest) + 12;
  int width = (int)(left + plotw + 24);
  double rowh = 4.0 * ntest + 8 > 18 ? 4.0 * ntest + 8 : 18;
  double step = ntest > 0 ? (rowh - 8) / ntest : 0;
  double mr = step * 0.85 < 3.4 ? step * 0.85 : 3.4;
  const double legw = 64;
  int perline = (int)((width - 20) / legw);
  if (perline < 1) perline = 1;
  int leglines = ntest > 0 ? (ntest + perline - 1) / perline : 0;
  double top = 34 + 18 * leglines + 24;
  double bottom = top + nrow * rowh;
  int height = (int)(bottom + 44);

  FILE *fp = svg_begin(fname_svg, width, height);
  std::string title = "p-values of " + std::string(fname);
  if (nrow < cm)
    title += "  (rows " + std::to_string(lo + 1) + " to " + std::to_string(hi + 1) +
             " of " + std::to_string(cm) + ")";
  svg_text(fp, 10, 20, "start", "#000000", 14, title);
  for (int t = 0; t < ntest; t++) {
    test_style st = style_of_test(cols[t].name, t);
    double lx = 10 + (t % perline) * legw, ly = 38 + 18 * (t / perline);
    svg_marker(fp, lx + 6, ly, st.shape, 4, st.colour, cols[t].name);
    svg_text(fp, lx + 15, ly + 4, "start", "#000000", 11, cols[t].name);
  }
  auto X = [&](double p) { return left + pad + (plotw - 2 * pad) * p; };
  for (int i = lo; i <= hi; i++) {
    int r = revordv[i];
    double y0 = top + (i - lo) * rowh;
    double key = cols.empty() ? 1 : pvmat[r][cols[0].j];
    if (key < 0.05) svg_rect(fp, left, y0, plotw, rowh, "#fbe3e0", "none");
    if (i > lo) svg_line(fp, left, y0, left + plotw, y0, "#e4e4e4", 0.6, nullptr);
    svg_text(fp, 10 + rankw, y0 + rowh / 2 + 4, "end", "#777777", 11,
             std::to_string(i + 1));
    std::string name = row_name(r), shown = short_text(name, maxlabel);
    if (shown == name)
      svg_text(fp, namex, y0 + rowh / 2 + 4, "start", "#000000", 11, name);
    else
      svg_text_titled(fp, namex, y0 + rowh / 2 + 4, "start", "#000000", 11, shown, name);
  }
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    svg_line(fp, X(t), bottom, X(t), bottom + 5, "#000000", 1, nullptr);
    svg_text(fp, X(t), bottom + 18, "middle", "#000000", 11, exact_text(t));
  }
  svg_rect(fp, left, top, plotw, nrow * rowh, "none", "#888888");
  for (double t : {0.05, 0.95}) {
    svg_line(fp, X(t), top, X(t), bottom, "#c0392b", 1, "4,3");
    svg_text(fp, X(t), top - 6, "middle", "#c0392b", 10, exact_text(t));
  }
  for (int i = lo; i <= hi; i++) {
    int r = revordv[i];
    double y0 = top + (i - lo) * rowh;
    std::string name = row_name(r);
    for (int t = 0; t < ntest; t++) {
      double p = pvmat[r][cols[t].j];
      if (!std::isfinite(p)) continue;
      test_style st = style_of_test(cols[t].name, t);
      double shown = p < 0 ? 0 : p > 1 ? 1 : p;
      svg_marker(fp, X(shown), y0 + 4 + (t + 0.5) * step, st.shape, mr, st.colour,
                 name + ": " + cols[t].name + " = " + exact_text(p));
    }
  }
  svg_text(fp, left + plotw / 2, bottom + 34, "middle", "#000000", 11, "p-value");
  svg_end(fp);
}

// ---------------------------------------------------------------------------
// The multiscale fit

// Per scale of one row: the scale, the number of replicates and the count
// of those that support the row, and whether the counts are at the row's
// own threshold th (the one its fit used).
struct rowcounts {
  std::vector<double> rr, bb, cnt;
  int at_th = 0;
};

// The rows of a file that goes with the current one (called fname) must
// hold its items in its order.
void check_rows(const char *fname, const std::vector<int> &items) {
  if ((int)items.size() != cm)
    error("%s has %d rows, the p-values %d", fname, (int)items.size(), cm);
  for (int r = 0; r < cm; r++)
    if (items[r] != orderv[r])
      error("%s does not belong to the p-values: row %d holds item %d, not %d",
            fname, r + 1, items[r] + 1, orderv[r] + 1);
}

// The count table that belongs to the current file (the same items in the
// same rows), read whole; its counts are at threshold cnt_threshold.
void read_cnt(std::vector<rowcounts> *rows) {
  char *fname = nullptr;
  FILE *fp = openfp(fname_cnt, fext_cnt, "r", &fname);
  progress("\n# reading %s", fname);
  int m = 0, kk = 0;
  int *item = fread_ivec(fp, &m);
  // Copied and freed before any error, which ends the run.
  std::vector<int> items(item, item + (m > 0 ? m : 0));
  myfree(item);
  check_rows(fname, items);
  myfree(fread_vec(fp, &m));
  double **rr = fread_mat(fp, &m, &kk);
  if (kk <= 0) error("no scales in %s", fname);
  double **bb = fread_mat(fp, &m, &kk);
  double **cnt = fread_mat(fp, &m, &kk);
  fclose(fp);
  myfree(fname);
  rows->assign(cm, rowcounts());
  for (int r = 0; r < cm; r++) {
    rowcounts &c = (*rows)[r];
    c.rr.assign(rr[r], rr[r] + kk);
    c.bb.assign(bb[r], bb[r] + kk);
    c.cnt.assign(cnt[r], cnt[r] + kk);
    c.at_th = auxmat[r][5] == cnt_threshold;
  }
  free_mat(rr);
  free_mat(bb);
  free_mat(cnt);
}

// The smoothed count of the values at or below t in the ascending v, as the
// AU fit counts: the i-th smallest value stands at count i + 0.5 and the
// count is interpolated linearly between neighbouring values (a single
// value is counted plainly).
double smoothed_count(const std::vector<double> &v, double t) {
  int n = (int)v.size();
  if (n <= 1) return n == 1 && v[0] <= t ? 1 : 0;
  int c;
  if (v[0] > t) {
    c = 0;
  } else if (t >= v[n - 1]) {
    c = n;
  } else {
    int lo = 0, hi = n - 1;
    while (hi - lo > 1) {
      int mid = (lo + hi) / 2;
      if (t >= v[mid])
        lo = mid;
      else
        hi = mid;
    }
    c = hi;
  }
  int i = c - 1;
  double p;
  if (i < 0) {
    p = v[1] > v[0] ? (t - v[0]) / (v[1] - v[0]) + 0.5 : 0.0;
  } else if (i < n - 1) {
    p = i + 0.5 + (t - v[i]) / (v[i + 1] - v[i]);
  } else {
    double d = v[n - 1] - v[n - 2];
    p = d > 0 ? n - 0.5 + (t - v[n - 1]) / d : n;
  }
  return p > n ? n : p < 0 ? 0 : p;
}

// The replicate statistics of the current file (a binary ".rep" of quorvex
// -r: the same items in the same rows), counted for the rows of the panels
// at each row's own threshold th, as its fit counted them.
void read_rep(const std::vector<int> &want, std::vector<rowcounts> *rows) {
  char *fname = nullptr;
  FILE *fp = openfp(fname_rep, fext_rep, "rb", &fname);
  progress("\n# reading %s", fname);
  int m = 0, kk = 0, nb = 0;
  int *item = fread_bivec(fp, &m);
  std::vector<int> items(item, item + (m > 0 ? m : 0));
  myfree(item);
  check_rows(fname, items);
  myfree(fread_bvec(fp, &m));
  double *rr = fread_bvec(fp, &kk);
  if (kk <= 0) error("no scales in %s", fname);
  std::vector<double> scales(rr, rr + kk);
  myfree(rr);
  int *bb = fread_bivec(fp, &kk);
  std::vector<int> reps(bb, bb + kk);
  myfree(bb);
  nb = fread_bi(fp);
  if (nb != kk) error("%s holds %d matrices for %d scales", fname, nb, kk);
  rows->assign(cm, rowcounts());
  for (int r : want) {
    (*rows)[r].rr = scales;
    (*rows)[r].at_th = 1;
  }
  std::vector<double> v;
  for (int k = 0; k < kk; k++) {
    int mm = cm, n = reps[k];
    double **mat = fread_blmat(fp, &mm, &n);
    for (int r : want) {
      v.assign(mat[r], mat[r] + n);
      sort_values(v.data(), n);
      (*rows)[r].bb.push_back(n);
      (*rows)[r].cnt.push_back(smoothed_count(v, auxmat[r][5]));
    }
    free_lmat(mat, mm);
    if (!quietmode) putdot();
  }
  fclose(fp);
  myfree(fname);
}

// A fit panel's text: the row's rank and name, cut to the panel's width.
std::string panel_title(int i, size_t max) {
  return short_text("#" + std::to_string(i + 1) + "  " + row_name(revordv[i]), max);
}

// One panel per row of the window (at most fit_panels without -t): the
// z-value Phi^-1(1 - BP) of each scale against s = sqrt(1/r) with binomial
// error bars, and the curve z = x / s + c * s of the fitted coefficients,
// drawn only where the points are those the fit counted (at the row's own
// threshold th).
void draw_fit(const char *fname) {
  if (!(outbit & 8)) error("%s holds no au test to draw the fit of", fname);
  if (!fname_cnt && !fname_rep)
    error("--fit_svg needs the count table of --cnt or the replicate statistics of --rep");
  if (fname_cnt && fname_rep) error("--cnt and --rep both give the points of --fit_svg: give one");
  int lo, hi;
  row_window(fit_panels, &lo, &hi);
  int n = hi - lo + 1;
  std::vector<rowcounts> counts;
  if (fname_rep) {
    std::vector<int> want;
    for (int i = lo; i <= hi; i++) want.push_back(revordv[i]);
    read_rep(want, &counts);
  } else {
    read_cnt(&counts);
  }
  const int ncol = 3;
  const double pw = 240, ph = 200, ml = 46, mt = 50, mr = 12, mb = 36;
  int nrowp = (n + ncol - 1) / ncol;
  int width = (int)(ncol * pw + 20), height = (int)(nrowp * ph + 76);
  FILE *fp = svg_begin(fname_fitsvg, width, height);
  // Ids of the panels' clip paths, told apart from those of another figure
  // on the same page by the figure's name (FNV-1a).
  unsigned long long hash = 14695981039346656037ull;
  for (const char *c = fname_fitsvg; *c; c++) hash = (hash ^ (unsigned char)*c) * 1099511628211ull;
  char idbuf[40];
  snprintf(idbuf, sizeof idbuf, "fit%016llx-", hash);
  std::string clip_prefix = idbuf;
  svg_text(fp, 10, 20, "start", "#000000", 14,
           "multiscale bootstrap fit of " + std::string(fname));
  const char *pc = "#1f5fa8", *cc = "#c0392b";
  svg_circle(fp, 16, 38, 3.5, pc, "none");
  svg_text(fp, 24, 42, "start", "#000000", 11,
           "observed z = \u03a6\u207b\u00b9(1 \u2212 BP) \u00b1 binomial error");
  svg_line(fp, 300, 38, 324, 38, cc, 1.5, nullptr);
  svg_text(fp, 330, 42, "start", "#000000", 11,
           "fitted z = x/s + c\u00b7s, s = \u221a(1/r), at threshold th");
  char buf[160];
  if (fname_rep)
    snprintf(buf, sizeof buf,
             "BP: the replicates of the statistics file counted at each row's threshold th, "
             "as its fit counted them.");
  else
    snprintf(buf, sizeof buf,
             "BP: the count table's, at threshold %s; a row fitted at another threshold th "
             "shows no curve (--rep draws its points).",
             exact_text(cnt_threshold).c_str());
  svg_text(fp, 10, 60, "start", "#555555", 10, buf);
  for (int q = 0; q < n; q++) {
    int i = lo + q, r = revordv[i];
    const rowcounts &rc = counts[r];
    double ox = 10 + (q % ncol) * pw, oy = 66 + (q / ncol) * ph;
    double x0 = ox + ml, x1 = ox + pw - mr, y0 = oy + mt, y1 = oy + ph - mb;
    fprintf(fp, "<g>\n");
    // Points with 0 < BP < 1 and their error bars.
    std::vector<double> s, z, zlo, zhi, bp, sc;
    for (size_t k = 0; k < rc.rr.size(); k++) {
      double rk = rc.rr[k], b = rc.bb[k], c = rc.cnt[k];
      if (!(rk > 0) || !(b > 0)) continue;
      double p = c / b;
      if (!(p > 0 && p < 1)) continue;
      double e = sqrt(p * (1 - p) / b);
      double plo = p + e < 1 ? p + e : 1 - 0.5 / b;
      double phi = p - e > 0 ? p - e : 0.5 / b;
      double sv = sqrt(1 / rk), zv = -qnorm(p);
      if (!std::isfinite(sv) || !std::isfinite(zv)) continue;
      s.push_back(sv);
      z.push_back(zv);
      zlo.push_back(-qnorm(plo));
      zhi.push_back(-qnorm(phi));
      bp.push_back(p);
      sc.push_back(rk);
    }
    const double *ax = auxmat[r];
    double beta0 = ax[3], beta1 = ax[4];
    int chi = auxnum > 6 && ax[6] != 0;
    int curve = rc.at_th && !chi && std::isfinite(beta0) && std::isfinite(beta1);
    double smin = 0.75, smax = 1.5;
    for (double v : s) {
      if (v < smin) smin = v;
      if (v > smax) smax = v;
    }
    double zmin = HUGE_VAL, zmax = -HUGE_VAL;
    auto widen = [&](double v) {
      if (std::isfinite(v)) {
        if (v < zmin) zmin = v;
        if (v > zmax) zmax = v;
      }
    };
    for (size_t k = 0; k < s.size(); k++) {
      widen(zlo[k]);
      widen(zhi[k]);
    }
    // The curve widens the range where it is drawn, so that its course
    // shows; where it leaves the panel it is cut at the frame.
    if (curve && !s.empty())
      for (int k = 0; k <= 20; k++) {
        double v = smin + (smax - smin) * k / 20;
        if (v > 0) widen(beta0 / v + beta1 * v);
      }
    if (zmin > zmax) zmin = -1, zmax = 1;
    if (zmax - zmin < 0.2) {
      double mid = (zmin + zmax) / 2;
      zmin = mid - 0.1;
      zmax = mid + 0.1;
    }
    double zpad = (zmax - zmin) * 0.06;
    zmin -= zpad;
    zmax += zpad;
    auto X = [&](double v) { return x0 + (x1 - x0) * (v - smin) / (smax - smin); };
    auto Y = [&](double v) { return y1 - (y1 - y0) * (v - zmin) / (zmax - zmin); };
    svg_text_titled(fp, ox + 4, oy + 14, "start", "#000000", 12, panel_title(i, 34),
                    "#" + std::to_string(i + 1) + "  " + row_name(r));
    double pf = ax[0];
    snprintf(buf, sizeof buf, "AU %.3f   pf %.3f   th %.3g", pvmat[r][jau], pf, ax[5]);
    svg_text(fp, ox + 4, oy + 28, "start", "#333333", 11, buf);
    const char *note = nullptr, *notec = "#555555";
    if (pf < 0.01) {
      note = ax[3] == 0 && ax[4] == 0 ? "fit failed" : "poor fit: pf < 0.01";
      notec = "#c0392b";
    } else if (chi) {
      note = "CHI fit: curve not drawn";
    } else if (!std::isfinite(beta0) || !std::isfinite(beta1)) {
      note = "coefficients not finite: no curve";
    } else if (!rc.at_th) {
      note = "fitted at th, counted at another threshold: no curve";
    }
    if (note) svg_text(fp, ox + 4, oy + 41, "start", notec, 10, note);
    svg_rect(fp, x0, y0, x1 - x0, y1 - y0, "none", "#888888");
    if (zmin < 0 && zmax > 0) svg_line(fp, x0, Y(0), x1, Y(0), "#dddddd", 1, nullptr);
    std::vector<double> ts = round_ticks(smin, smax, 4);
    double sstep = ts.size() > 1 ? ts[1] - ts[0] : 1;
    for (double v : ts) {
      svg_line(fp, X(v), y1, X(v), y1 + 4, "#000000", 1, nullptr);
      svg_text(fp, X(v), y1 + 15, "middle", "#000000", 9, tick_text(v, sstep));
    }
    std::vector<double> tz = round_ticks(zmin, zmax, 4);
    double zstep = tz.size() > 1 ? tz[1] - tz[0] : 1;
    for (double v : tz) {
      svg_line(fp, x0 - 4, Y(v), x0, Y(v), "#000000", 1, nullptr);
      svg_text(fp, x0 - 6, Y(v) + 3, "end", "#000000", 9, tick_text(v, zstep));
    }
    svg_text(fp, (x0 + x1) / 2, y1 + 29, "middle", "#000000", 10, "\u221a(1/r)");
    svg_text(fp, ox + 8, (y0 + y1) / 2, "middle", "#000000", 10, "z");
    if (curve) {
      std::vector<double> cx, cy;
      for (int k = 0; k <= 40; k++) {
        double v = smin + (smax - smin) * k / 40;
        cx.push_back(X(v));
        cy.push_back(Y(beta0 / v + beta1 * v));
      }
      std::string clip = clip_prefix + std::to_string(q + 1);
      svg_clip(fp, clip.c_str(), x0, y0, x1 - x0, y1 - y0);
      svg_polyline(fp, cx, cy, cc, 1.5, clip.c_str());
    }
    for (size_t k = 0; k < s.size(); k++) {
      svg_line(fp, X(s[k]), Y(zlo[k]), X(s[k]), Y(zhi[k]), pc, 1, nullptr);
      svg_marker(fp, X(s[k]), Y(z[k]), 0, 3, pc,
                 "r = " + exact_text(sc[k]) + ": BP = " + exact_text(bp[k]) +
                     ", z = " + exact_text(z[k]));
    }
    fprintf(fp, "</g>\n");
  }
  svg_end(fp);
}

// Reads, sorts and prints input f from fp (called fname in the messages);
// keeps its data when the files are to be combined.
void do_stream(FILE *fp, const char *fname, int f, int keep) {
  int first = f == 0;
  read_file(fp, fname);
  if (keep) {
    // Combining files column by column only makes sense when every file
    // holds the same tests and the same details.
    if (first) {
      outbit_first = outbit;
      auxnum_first = auxnum;
      fname_first = fname;
    } else if ((outbit & pv_allgroups) != (outbit_first & pv_allgroups) ||
               auxnum != auxnum_first) {
      error("columns of %s differ from those of %s", fname,
            fname_first.c_str());
    }
  }
  if (first || cm < cm0) cm0 = cm;
  outbit_seen |= outbit;
  make_order();
  assign_columns();
  if (sw_prt && sw_tsv) {
    print_tsv(fname);
  } else if (sw_prt) {
    if (sw_sort != 0 || sw_verpose) print_colnums();
    print_header();
    for (int i = 0; i < cm; i++) print_row(i);
  }
  if (sw_prank && !sw_tsv) print_ranks();
  if (first && (fname_svg || fname_fitsvg)) check_names(fname);
  if (first && fname_svg) draw_pvalues(fname);
  if (first && fname_fitsvg) draw_fit(fname);
  myfree(orderv);
  orderv = nullptr;
  if (keep) {
    pvmats[f] = pvmat;
    semats[f] = semat;
    auxmats[f] = auxmat;
    obsvecs[f] = obsvec;
    revords[f] = revordv;
  } else {
    free_mat(pvmat);
    free_mat(semat);
    free_mat(auxmat);
    myfree(obsvec);
    myfree(revordv);
  }
  pvmat = semat = auxmat = nullptr;
  obsvec = nullptr;
  revordv = nullptr;
}

void do_file(const char *name, int f, int keep) {
  char *fname = nullptr;
  FILE *fp = openfp(name, fext_pv, "r", &fname);
  if (sw_prt && !sw_tsv) progress("\n# reading %s", fname);
  do_stream(fp, fname, f, keep);
  fclose(fp);
  myfree(fname);
  if (sw_prt && !sw_tsv) printf("\n");
}

// The window of item positions that aggregation and congruence cover.
void set_window() {
  if (trc1 > 0) trc1--;
  if (trc1 >= cm0) trc1 = cm0 - 1;
  if (trc == 0) trc = cm0;
  long long last = (long long)trc1 + trc - 1;
  trc2 = last > cm0 - 1 ? cm0 - 1 : (int)last;
}

// One matrix per window position: a column per file holding its p-values,
// standard errors, AU details and observed statistic.
void do_aggregate(int nfile) {
  progress("\n# aggregating from item %d to item %d", trc1 + 1, trc2 + 1);
  FILE *fp = open_announced(fname_cat, fext_cat, "w");
  int nrow = 2 * pvnum + auxnum + 1;
  double **mat = new_mat(nrow, nfile);
  for (int p = trc1; p <= trc2; p++) {
    for (int f = 0; f < nfile; f++) {
      int r = revords[f][p];
      int k = 0;
      for (int j = 0; j < pvnum; j++) mat[k++][f] = pvmats[f][r][j];
      for (int j = 0; j < pvnum; j++) mat[k++][f] = semats[f][r][j];
      for (int j = 0; j < auxnum; j++) mat[k++][f] = auxmats[f][r][j];
      mat[k][f] = obsvecs[f][r];
    }
    fwrite_mat(fp, mat, nrow, nfile);
    if (fp != stdout) putdot();
  }
  free_mat(mat);
  close_output(fp);
}

// The smallest p-value over the files at each window position, written as
// a p-value file whose rows are ordered by the summed statistics, with an
// extra last row of the column maxima.
void do_congruence(int nfile) {
  int n = trc2 - trc1 + 1;
  int m = n + 1;
  // The smallest of several weights is no weight of anything: elw, which
  // is not a p-value, is left out.
  std::vector<int> col;
  for (int j = 0; j < pvnum; j++)
    if (!((outbit & 16) && j == jelw)) col.push_back(j);
  int ncol = (int)col.size();
  int bit = outbit & ~16;
  if (bit != outbit) progress("\n# the congruence leaves out elw (weights, not p-values)");
  double **cpv = new_mat(m, ncol);
  for (int j = 0; j < ncol; j++) {
    double mx = 0.0;
    for (int i = 0; i < n; i++) {
      double v = 1.0;
      for (int f = 0; f < nfile; f++) {
        double x = pvmats[f][revords[f][trc1 + i]][col[j]];
        if (x < v) v = x;
      }
      cpv[i][j] = v;
      if (v > mx) mx = v;
    }
    cpv[m - 1][j] = mx;
  }

  double *stat = (double *)myalloc(mulsize(m, 1, sizeof(double)));
  for (int i = 0; i < n; i++) {
    double s = 0.0;
    for (int f = 0; f < nfile; f++) {
      double x = obsvecs[f][revords[f][trc1 + i]];
      s += x < 0 ? 0.0 : x;
    }
    stat[i] = s;
  }
  int *item = (int *)myalloc(mulsize(m, 1, sizeof(int)));
  sort(stat, item, n);
  item[m - 1] = m - 1;
  double smallest = stat[0];
  for (int i = 0; i < n; i++) stat[i] -= smallest;
  // The best position gets minus the gap to the second (a gap of 0 gives
  // -0, as the negation does).
  stat[0] = -stat[1];

  double **opv = new_mat(m, ncol);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < ncol; j++) opv[i][j] = cpv[item[i]][j];
  double **ose = new_mat(m, ncol);
  double **oax = new_mat(m, auxnum);

  FILE *fp = open_announced(fname_cong, fext_cong, "w");
  fprintf(fp, "\n# ID:\n%d\n", 1);
  fprintf(fp, "\n# ITEM:\n");
  fwrite_ivec(fp, item, m);
  fprintf(fp, "\n# STAT:\n");
  fwrite_vec(fp, stat, m);
  fprintf(fp, "\n# BIT:\n%d\n", bit);
  fprintf(fp, "\n# PV:\n");
  fwrite_mat(fp, opv, m, ncol);
  fprintf(fp, "\n# SE:\n");
  fwrite_mat(fp, ose, m, ncol);
  fprintf(fp, "\n# AX:\n");
  fwrite_mat(fp, oax, m, auxnum);
  close_output(fp);

  free_mat(cpv);
  free_mat(opv);
  free_mat(ose);
  free_mat(oax);
  myfree(stat);
  myfree(item);
}

// A window bound: a decimal integer that is not negative.
// The per-file store that aggregation and congruence read after all files.
void new_kept(int nfile) {
  pvmats = (double ***)myalloc(mulsize(nfile, 1, sizeof(double **)));
  semats = (double ***)myalloc(mulsize(nfile, 1, sizeof(double **)));
  auxmats = (double ***)myalloc(mulsize(nfile, 1, sizeof(double **)));
  obsvecs = (double **)myalloc(mulsize(nfile, 1, sizeof(double *)));
  revords = (int **)myalloc(mulsize(nfile, 1, sizeof(int *)));
}

void free_kept(int nfile) {
  for (int f = 0; f < nfile; f++) {
    free_mat(pvmats[f]);
    free_mat(semats[f]);
    free_mat(auxmats[f]);
    myfree(obsvecs[f]);
    myfree(revords[f]);
  }
  myfree(pvmats);
  myfree(semats);
  myfree(auxmats);
  myfree(obsvecs);
  myfree(revords);
}

int arg_window(int argc, char **argv, int *i) {
  int x = arg_int(argc, argv, i);
  if (x < 0) byebye();
  return x;
}

// The value of an option that names a file.
const char *arg_name(int argc, char **argv, int *i) {
  if (*i + 1 >= argc) byebye();
  return argv[++*i];
}

// The value of -o or -c: the next argument whatever it looks like, or none
// (standard output) at the end of the command line.
const char *arg_optname(int argc, char **argv, int *i) {
  if (*i + 1 >= argc) return nullptr;
  return argv[++*i];
}

}  // namespace

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvreport_usage);

  std::vector<const char *> inputs;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      inputs.push_back(a);
    } else if (streq(a, "-s")) {
      sw_sort = arg_int(argc, argv, &i);
    } else if (streq(a, "-v")) {
      sw_verpose = 1;
    } else if (streq(a, "-e")) {
      sw_printse = 1;
    } else if (streq(a, "-r")) {
      sw_prank = 1;
    } else if (streq(a, "-h")) {
      sw_help = 1;
    } else if (streq(a, "--no_au")) {
      sw_pau = 0;
    } else if (streq(a, "--no_bp")) {
      sw_pbp = 0;
    } else if (streq(a, "--no_pp")) {
      sw_pba = 0;
    } else if (streq(a, "--no_sh")) {
      sw_pmc = 0;
    } else if (streq(a, "--no_elw")) {
      sw_pelw = 0;
    } else if (streq(a, "--no_si")) {
      sw_psi = 0;
    } else if (streq(a, "--tsv")) {
      sw_tsv = 1;
    } else if (streq(a, "--svg")) {
      fname_svg = arg_name(argc, argv, &i);
    } else if (streq(a, "--fit_svg")) {
      fname_fitsvg = arg_name(argc, argv, &i);
    } else if (streq(a, "--cnt")) {
      fname_cnt = arg_name(argc, argv, &i);
    } else if (streq(a, "--th")) {
      cnt_threshold = arg_dbl(argc, argv, &i);
    } else if (streq(a, "--rep")) {
      fname_rep = arg_name(argc, argv, &i);
    } else if (streq(a, "--names")) {
      fname_names = arg_name(argc, argv, &i);
    } else if (streq(a, "--no_print")) {
      sw_prt = 0;
    } else if (streq(a, "-o")) {
      sw_cat = 1;
      fname_cat = arg_optname(argc, argv, &i);
    } else if (streq(a, "-c")) {
      sw_cong = 1;
      fname_cong = arg_optname(argc, argv, &i);
    } else if (streq(a, "-i")) {
      trc1 = arg_window(argc, argv, &i);
    } else if (streq(a, "-t")) {
      trc = arg_window(argc, argv, &i);
    } else if (streq(a, "-l")) {
      labeladd = arg_int(argc, argv, &i);
    } else if (!common_option(argc, argv, &i)) {
      byebye();
    }
  }
  if (inputs.empty()) error("must specify input-file");
  // The table alone goes to standard output, so that other programs read
  // it as it is: no announcements of the figures or the files they read.
  if (sw_tsv && sw_prt) quietmode = 1;
  if (fname_names) read_names();

  int keep = sw_cat || sw_cong;
  int nfile = (int)inputs.size();
  if (keep) new_kept(nfile);
  for (int f = 0; f < nfile; f++) do_file(inputs[f], f, keep);

  if (sw_help && sw_prt && !sw_tsv) print_legend();
  set_window();
  if (sw_cat) do_aggregate(nfile);
  if (sw_cong) do_congruence(nfile);

  if (!sw_tsv) printf("\n");
  warning_summary();
  fflush_stdout_checked();
  exit_wait();

  if (keep) free_kept(nfile);
  return 0;
}

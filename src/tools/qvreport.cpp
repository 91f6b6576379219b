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

// The test groups shown, as outbit bits.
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
    printf("%s\t%d\t%lld\t", fname, r + 1, (long long)orderv[r] + labeladd);
    fprint_exact(stdout, obsvec[r]);
    for (const pvcolumn &c : cols) {
      putchar('\t');
      fprint_exact(stdout, pv_value(f, c, r));
    }
    putchar('\n');
  }
}

// Label of a display row: its rank and item.
std::string row_label(int i) {
  int r = revordv[i];
  return "#" + std::to_string(i + 1) + "  item " +
         std::to_string((long long)orderv[r] + labeladd);
}

// Dot chart: one line per row of the window, a dot per test on a 0-1 axis,
// with the 0.05 and 0.95 lines; rows that the AU test (or, without it, the
// first test shown) rejects at 0.05 are shaded.
void draw_pvalues(const char *fname) {
  pvfile f = current_file();
  std::vector<pvcolumn> cols;
  for (const pvcolumn &c : pv_columns(f, shown_groups(), 0))
    if (c.kind == 0) cols.push_back(c);
  int lo, hi;
  row_window(cm, &lo, &hi);
  int nrow = hi - lo + 1;
  const double left = 110, plotw = 420, top = 64, rowh = 16;
  int width = (int)(left + plotw + 30), height = (int)(top + nrow * rowh + 40);
  FILE *fp = svg_begin(fname_svg, width, height);
  svg_text(fp, 10, 20, "start", "#000000", 14, "p-values of " + std::string(fname));
  // Legend.
  double lx = 10;
  for (const pvcolumn &c : cols) {
    svg_circle(fp, lx + 5, 38, 4.5, test_colour(c.name), "none");
    svg_text(fp, lx + 13, 42, "start", "#000000", 11, c.name);
    lx += 52;
  }
  auto xpos = [&](double p) { return left + plotw * p; };
  double bottom = top + nrow * rowh;
  for (int i = lo; i <= hi; i++) {
    int r = revordv[i];
    double y = top + (i - lo + 0.5) * rowh;
    double key = cols.empty() ? 1 : pvmat[r][cols[0].j];
    if (key < 0.05)
      svg_rect(fp, left, y - rowh / 2, plotw, rowh, "#fbe3e0", "none");
    svg_text(fp, left - 8, y + 4, "end", "#000000", 11, row_label(i));
    svg_line(fp, left, y, left + plotw, y, "#e4e4e4", 0.6, nullptr);
  }
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    svg_line(fp, xpos(t), bottom, xpos(t), bottom + 5, "#000000", 1, nullptr);
    svg_text(fp, xpos(t), bottom + 18, "middle", "#000000", 11, exact_text(t));
  }
  svg_line(fp, left, bottom, left + plotw, bottom, "#000000", 1, nullptr);
  svg_rect(fp, left, top, plotw, nrow * rowh, "none", "#888888");
  for (double t : {0.05, 0.95}) {
    svg_line(fp, xpos(t), top, xpos(t), bottom, "#c0392b", 1, "4,3");
    svg_text(fp, xpos(t), top - 6, "middle", "#c0392b", 10, exact_text(t));
  }
  for (int i = lo; i <= hi; i++) {
    int r = revordv[i];
    double y = top + (i - lo + 0.5) * rowh;
    for (const pvcolumn &c : cols) {
      double p = pvmat[r][c.j];
      if (!std::isfinite(p)) continue;
      p = p < 0 ? 0 : p > 1 ? 1 : p;
      svg_circle(fp, xpos(p), y, 4, test_colour(c.name), "#ffffff");
    }
  }
  svg_text(fp, left + plotw / 2, bottom + 34, "middle", "#000000", 11, "p-value");
  svg_end(fp);
}

// The count table that belongs to the current file: the same items in the
// same rows.
struct cnttable {
  int kk = 0;
  double **rr = nullptr, **bb = nullptr, **cnt = nullptr;
};

void read_cnt(cnttable *t) {
  char *fname = nullptr;
  FILE *fp = openfp(fname_cnt, fext_cnt, "r", &fname);
  progress("\n# reading %s", fname);
  int m = 0;
  int *item = fread_ivec(fp, &m);
  // The count table's items, checked against the p-values' (freed before
  // any error, which ends the run).
  std::vector<int> items(item, item + (m > 0 ? m : 0));
  myfree(item);
  if (m != cm) error("%s has %d rows, the p-values %d", fname, m, cm);
  for (int r = 0; r < cm; r++)
    if (items[r] != orderv[r])
      error("%s does not belong to the p-values: row %d holds item %d, not %d",
            fname, r + 1, items[r] + 1, orderv[r] + 1);
  myfree(fread_vec(fp, &m));
  t->rr = fread_mat(fp, &m, &t->kk);
  if (t->kk <= 0) error("no scales in %s", fname);
  t->bb = fread_mat(fp, &m, &t->kk);
  t->cnt = fread_mat(fp, &m, &t->kk);
  fclose(fp);
  myfree(fname);
}

// One panel per row of the window (at most fit_panels without -t): the
// z-value Phi^-1(1 - BP) of each scale against sqrt(1/r) with binomial
// error bars, and the curve z = x / s + c * s of the fitted coefficients.
void draw_fit(const char *fname) {
  if (!(outbit & 8)) error("%s holds no au test to draw the fit of", fname);
  if (!fname_cnt) error("--fit_svg needs the count table of --cnt");
  cnttable t;
  read_cnt(&t);
  int lo, hi;
  row_window(fit_panels, &lo, &hi);
  int n = hi - lo + 1;
  const int ncol = 3;
  const double pw = 230, ph = 190, ml = 42, mt = 46, mr = 10, mb = 34;
  int nrowp = (n + ncol - 1) / ncol;
  int width = (int)(ncol * pw + 20), height = (int)(nrowp * ph + 70);
  FILE *fp = svg_begin(fname_fitsvg, width, height);
  svg_text(fp, 10, 20, "start", "#000000", 14,
           "multiscale bootstrap fit of " + std::string(fname));
  svg_circle(fp, 16, 38, 3.5, "#1f5fa8", "none");
  svg_text(fp, 24, 42, "start", "#000000", 11, "observed z = \u03a6\u207b\u00b9(1 \u2212 BP) \u00b1 binomial error");
  svg_line(fp, 300, 38, 324, 38, "#c0392b", 1.5, nullptr);
  svg_text(fp, 330, 42, "start", "#000000", 11, "fitted z = x/s + c\u00b7s, s = \u221a(1/r), at threshold th");
  svg_text(fp, 10, 58, "start", "#555555", 10,
           "The counts are those of the count table (at its threshold); the fit of the p-value "
           "file is at the threshold th, so the curve may lie beside them.");
  for (int q = 0; q < n; q++) {
    int i = lo + q, r = revordv[i];
    double ox = 10 + (q % ncol) * pw, oy = 62 + (q / ncol) * ph;
    double x0 = ox + ml, x1 = ox + pw - mr, y0 = oy + mt, y1 = oy + ph - mb;
    // Points with 0 < BP < 1 and their error bars.
    std::vector<double> s, z, zlo, zhi;
    for (int k = 0; k < t.kk; k++) {
      double rk = t.rr[r][k], b = t.bb[r][k], c = t.cnt[r][k];
      if (!(rk > 0) || !(b > 0)) continue;
      double p = c / b;
      if (!(p > 0 && p < 1)) continue;
      double e = sqrt(p * (1 - p) / b);
      double plo = p + e < 1 ? p + e : 1 - 0.5 / b;
      double phi = p - e > 0 ? p - e : 0.5 / b;
      s.push_back(sqrt(1 / rk));
      z.push_back(-qnorm(p));
      zlo.push_back(-qnorm(plo));
      zhi.push_back(-qnorm(phi));
    }
    const double *ax = auxmat[r];
    double beta0 = ax[3], beta1 = ax[4];
    int chi = auxnum > 6 && ax[6] != 0;
    double smin = 0.75, smax = 1.5;
    for (double v : s) {
      if (v < smin) smin = v;
      if (v > smax) smax = v;
    }
    double zmin = 1e300, zmax = -1e300;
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
    if (!chi)
      for (int k = 0; k <= 20; k++) {
        double v = smin + (smax - smin) * k / 20;
        widen(beta0 / v + beta1 * v);
      }
    if (zmin > zmax) zmin = -1, zmax = 1;
    double pad = (zmax - zmin) * 0.08 + 0.05;
    zmin -= pad;
    zmax += pad;
    auto X = [&](double v) { return x0 + (x1 - x0) * (v - smin) / (smax - smin); };
    auto Y = [&](double v) { return y1 - (y1 - y0) * (v - zmin) / (zmax - zmin); };
    svg_text(fp, ox + 4, oy + 14, "start", "#000000", 12, row_label(i));
    double pf = ax[0];
    char buf[64];
    snprintf(buf, sizeof buf, "AU %.3f   pf %.3f   th %.3g", pvmat[r][jau], pf, ax[5]);
    svg_text(fp, ox + 4, oy + 28, "start", "#333333", 11, buf);
    if (pf < 0.01)
      svg_text(fp, ox + 4, oy + 41, "start", "#c0392b", 10,
               ax[3] == 0 && ax[4] == 0 ? "fit failed" : "poor fit: pf < 0.01");
    else if (chi)
      svg_text(fp, ox + 4, oy + 41, "start", "#555555", 10, "CHI fit: curve not drawn");
    svg_rect(fp, x0, y0, x1 - x0, y1 - y0, "none", "#888888");
    if (zmin < 0 && zmax > 0) svg_line(fp, x0, Y(0), x1, Y(0), "#dddddd", 1, nullptr);
    for (double v : {smin, 1.0, smax}) {
      svg_line(fp, X(v), y1, X(v), y1 + 4, "#000000", 1, nullptr);
      snprintf(buf, sizeof buf, "%.2f", v);
      svg_text(fp, X(v), y1 + 15, "middle", "#000000", 9, buf);
    }
    for (double v : {zmin + pad, zmax - pad}) {
      snprintf(buf, sizeof buf, "%.2f", v);
      svg_line(fp, x0 - 4, Y(v), x0, Y(v), "#000000", 1, nullptr);
      svg_text(fp, x0 - 6, Y(v) + 3, "end", "#000000", 9, buf);
    }
    svg_text(fp, (x0 + x1) / 2, y1 + 28, "middle", "#000000", 10, "\u221a(1/r)");
    svg_text(fp, ox + 10, (y0 + y1) / 2, "middle", "#000000", 10, "z");
    if (!chi) {
      std::string d;
      for (int k = 0; k <= 40; k++) {
        double v = smin + (smax - smin) * k / 40;
        snprintf(buf, sizeof buf, "%s%.1f,%.1f", k ? " L" : "M", X(v), Y(beta0 / v + beta1 * v));
        d += buf;
      }
      fprintf(fp, "<path d=\"%s\" fill=\"none\" stroke=\"#c0392b\" stroke-width=\"1.5\"/>\n",
              d.c_str());
    }
    for (size_t k = 0; k < s.size(); k++) {
      svg_line(fp, X(s[k]), Y(zlo[k]), X(s[k]), Y(zhi[k]), "#1f5fa8", 1, nullptr);
      svg_circle(fp, X(s[k]), Y(z[k]), 3, "#1f5fa8", "none");
    }
  }
  svg_end(fp);
  free_mat(t.rr);
  free_mat(t.bb);
  free_mat(t.cnt);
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

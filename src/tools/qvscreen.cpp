// qvscreen: joins site-likelihood matrices of the same items column-wise
// (for example one matrix per gene) and optionally screens the items by a
// quick KH test against the item of largest total log-likelihood, writing
// the numbers of the items that pass as a selection vector.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dist.h"
#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "qvscreen_usage.h"
#include "textscan.h"

// A matrix whose rows are separate blocks, so that columns can be appended
// to every row in place.
struct mat {
  int m;       // rows
  int n;       // columns
  double **me; // one block per row
};

static mat *datmat = nullptr;
static char **fnamev_in = nullptr;
static int nfile = 0;
static char *fname_out = nullptr;
static char *fname_vt = nullptr;
static const char *fext_mt = ".mt";
static const char *fext_vt = ".vt";
static int sw_kht = 0;
static double khtalpha = 0.0;
static const double varadd = 1.0;

// Reads one text matrix and appends its columns to x (a new matrix when x
// is null). Returns the matrix.
mat *fcatread_mat(FILE *fp, mat *x) {
  int m = fread_i(fp);
  int n = fread_i(fp);
  if (x && m != x->m) error("matrix row size mismatch");
  if (m < 0 || n < 0) error("cant allocate memory size=%d", -1);
  long long total = (long long)(x ? x->n : 0) + n;
  if (total > 0x7fffffffLL) error("cant reallocate memory size=%d", -1);
  size_t bytes = mulsize(total, 1, sizeof(double));
  const bool first = !x;
  if (first) {
    x = (mat *)myalloc(sizeof(mat));
    x->m = m;
    x->n = 0;
    x->me = nullptr;
  }
  // The row pointers of a first matrix grow with its rows, and each row's
  // new values are collected as they arrive before the row is extended, so
  // that damaged sizes end at the missing values, not in huge allocations.
  size_t cap = first ? 0 : (size_t)m;
  // A file whose text holds the values plainly is read at once.
  if (double **all = fread_values_at_once(fp, m, n)) {
    if (first) x->me = (double **)myalloc(mulsize(m, 1, sizeof(double *)));
    for (int i = 0; i < m; i++) {
      x->me[i] = (double *)myrealloc(x->me[i], bytes);
      memcpy(x->me[i] + x->n, all[i], (size_t)n * sizeof(double));
    }
    free_mat(all);
    check_site_values(x->me, m, x->n, n);
    x->n = (int)total;
    return x;
  }
  growblock<double> row((size_t)n);
  for (int i = 0; i < m; i++) {
    if ((size_t)i == cap) {
      size_t old = cap;
      x->me = (double **)grow_block(x->me, &cap, (size_t)i + 1, (size_t)m,
                                    sizeof(double *));
      for (size_t k = old; k < cap; k++) x->me[k] = nullptr;
    }
    for (int j = 0; j < n; j++) {
      double v = fread_d(fp);
      row.room((size_t)j + 1)[j] = v;
    }
    x->me[i] = (double *)myrealloc(x->me[i], bytes ? bytes : 1);
    if (n > 0) memcpy(x->me[i] + x->n, row.room((size_t)n), (size_t)n * sizeof(double));
  }
  check_site_values(x->me, m, x->n, n);
  x->n = (int)total;
  return x;
}

static void parse_args(int argc, char **argv) {
  fnamev_in = (char **)myalloc(mulsize(argc, 1, sizeof(char *)));
  int nname = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      fnamev_in[nname++] = argv[i];
    } else if (streq(a, "--kht")) {
      khtalpha = arg_dbl(argc, argv, &i);
      sw_kht = 1;
    } else if (!common_option(argc, argv, &i)) {
      byebye();
    }
  }
  if (nname < 2) error("must specify input-file and output-file");
  nfile = nname - 1;
  fname_out = fnamev_in[nfile];
  fname_vt = rmvaxt(fname_out);
}

static void read_inputs() {
  for (int f = 0; f < nfile; f++) {
    char *name;
    FILE *fp = openfp(fnamev_in[f], fext_mt, "r", &name);
    progress("\n# reading %s", name);
    int n0 = datmat ? datmat->n : 0;
    datmat = fcatread_mat(fp, datmat);
    progress(" %d", datmat->n - n0);
    fclose(fp);
    myfree(name);
  }
  progress("\n# M:%d N:%d", datmat->m, datmat->n);
}

// The KH screening: every item against the best one by the normal
// approximation of their difference of totals; with a positive threshold
// the items whose p-value reaches it are kept.
static void do_kht() {
  const int m = datmat->m, n = datmat->n;
  double **X = datmat->me;
  // The variance of a difference needs two sites at least.
  if (n < 2) error("too few sites for KH screening: N=%d", n);
  double *xv = (double *)myalloc(mulsize(m, 1, sizeof(double)));
  double *pv = (double *)myalloc(mulsize(m, 1, sizeof(double)));
  int i0 = 0;
  double xmax = -1e30;
  for (int i = 0; i < m; i++) {
    double s = 0.0;
    for (int j = 0; j < n; j++) s += X[i][j];
    xv[i] = s;
    if (s > xmax) {
      xmax = s;
      i0 = i;
    }
  }

  progress("\n# %4s %6s %6s %5s %6s", "item", "obs", "se", "T", "kh");
  for (int i = 0; i < m; i++) {
    double se = 0.0, t = 0.0, p = 1.0;
    if (i != i0) {
      double mean = (xv[i0] - xv[i]) / n;
      double ss = 0.0;
      for (int j = 0; j < n; j++) {
        double d = X[i0][j] - X[i][j] - mean;
        ss += d * d;
      }
      double v = n * ss;
      if (100 * varadd > v)
        warning("small variance [%d,%d]: %g<%g*%g", i0 + 1, i + 1, v, varadd,
                100.0);
      se = sqrt((varadd + v) / (n - 1));
      t = (xv[i0] - xv[i]) / se;
      p = 1.0 - poz(t);
    }
    pv[i] = p;
    progress("\n# %4d %6.2f %6.2f %5.2f %6.3f", i + 1, xv[i0] - xv[i], se, t, p);
  }

  if (khtalpha > 0) {
    // The kept rows move up in place; the others are released.
    int *kept = (int *)myalloc(mulsize(m, 1, sizeof(int)));
    int nk = 0;
    for (int i = 0; i < m; i++) {
      if (pv[i] >= khtalpha) {
        kept[nk] = i;
        X[nk++] = X[i];
      } else {
        myfree(X[i]);
      }
    }
    datmat->m = nk;
    progress("\n# SCREENING BY KH > %6.3f\n# M:%d -> %d", khtalpha, m, nk);
    FILE *fp = open_announced(fname_vt, fext_vt, "w");
    fwrite_ivec(fp, kept, nk);
    close_output(fp);
    myfree(kept);
  }
  myfree(xv);
  myfree(pv);
}

static void write_output() {
  FILE *fp = open_announced(fname_out, fext_mt, "w");
  fwrite_mat(fp, datmat->n > 0 ? datmat->me : nullptr, datmat->m, datmat->n);
  close_output(fp);
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvscreen_usage);
  print_version("qvscreen");
  parse_args(argc, argv);
  read_inputs();
  if (sw_kht) do_kht();
  write_output();
  finish_program();
}

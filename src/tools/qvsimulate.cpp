// qvsimulate: artificial replicate files from simple parametric models, to
// see how the tests behave when the truth is known. The chi and exponential
// models give replicate statistics (".rep"), the normal model item
// replicates (".rmt"); each run makes one or several independent repeats.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "assstat.h"
#include "frontend.h"
#include "misc.h"
#include "parallel.h"
#include "rand.h"
#include "resample.h"
#include "qvsimulate_usage.h"

// Settings
static unsigned long seed = 0;
static char *fname_pa = nullptr;
static int num_repeat = 1;
static int sw_repeat = 0;
static double flucscale = 0.0;
static int mode_rmt = 0;
static int sw_nonpara = 0;
static int repmode = 0;
static int rmtmode = 0;
static char *fname_in = nullptr;
static char *fname_out = nullptr;
static const char *fext_pa = ".pa";
static const char *fext_vt = ".vt";
static const char *fext_rep = ".rep";
static const char *fext_rmt = ".rmt";
static char *fname_vt = nullptr;
static char *fname_rep = nullptr;
static char *fname_rmt = nullptr;

// Scales in force, replicate numbers, and the requested scales.
static int kk = 0;
static double *rr = nullptr;
static int *bb = nullptr;
static double *rr1 = nullptr;

// Replicate statistics of the chi and exponential models.
static int cm = 0;
static int *orderv = nullptr;
static double *obsvec = nullptr;
static double ***statmats = nullptr;

// Item replicates of the normal model.
static int mm = 0;
static double *datvec = nullptr;
static double ***repmats = nullptr;

// The numbered name of repeat num out of max: one digit more than max - 1
// needs, zero-padded. None when there is no base name.
char *fnamenum(const char *basename, int num, int max) {
  if (!basename) return nullptr;
  int top = max - 1 > 1 ? max - 1 : 1;
  int w = (int)floor(log10((double)top) + 2.000001);
  size_t len = strlen(basename) + (size_t)w + 16;
  char *s = (char *)myalloc(len);
  snprintf(s, len, "%s%0*d", basename, w, num);
  return s;
}

static void parse_args(int argc, char **argv) {
  int nname = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      if (nname == 0) {
        fname_in = argv[i];
        fname_out = rmvaxt(argv[i]);
      } else if (nname == 1) {
        myfree(fname_out);
        fname_out = mstrcat(argv[i], "");
      } else {
        byebye();
      }
      nname++;
    } else if (streq(a, "-s")) {
      seed = arg_ulong(argc, argv, &i);
    } else if (streq(a, "-p")) {
      if (i + 1 >= argc) byebye();
      fname_pa = argv[++i];
    } else if (threads_option(argc, argv, &i)) {
    } else if (common_option(argc, argv, &i)) {
    } else if (streq(a, "-r")) {
      num_repeat = arg_int(argc, argv, &i);
      // Fewer than one repeat would make nothing at all.
      if (num_repeat < 1) byebye();
      sw_repeat = 1;
    } else if (streq(a, "-f")) {
      flucscale = arg_dbl(argc, argv, &i);
    } else if (streq(a, "-m")) {
      mode_rmt = 1;
    } else if (streq(a, "--nonpara")) {
      sw_nonpara = 1;
    } else if (streq(a, "--model")) {
      repmode = rmtmode = arg_int(argc, argv, &i);
    } else {
      byebye();
    }
  }
}

static void choose_scales() {
  if (fname_pa) {
    read_scales(fname_pa, fext_pa, 0, &kk, &rr, &bb);
    check_counts(kk, rr, bb);
  } else {
    default_scales(&kk, &rr, &bb);
  }
  rr1 = (double *)myalloc(mulsize(kk, 1, sizeof(double)));
  memcpy(rr1, rr, sizeof(double) * kk);
}

// Opens the model's input, or standard input when there is no name.
static FILE *open_input(char **name) {
  if (fname_vt) {
    FILE *fp = openfp(fname_vt, fext_vt, "r", name);
    progress("\n# reading %s", *name);
    return fp;
  }
  *name = nullptr;
  progress("\n# reading from stdin");
  return stdin;
}

static void close_input(FILE *fp, char *name) {
  if (fp != stdin) fclose(fp);
  myfree(name);
}

// Reads the first input vector (at least one value) and a second one of the
// same length.
static void read_two_vectors(double **first, double **second, int *len) {
  char *name;
  FILE *fp = open_input(&name);
  *len = 0;
  *first = fread_vec(fp, len);
  int n2 = *len;
  *second = fread_vec(fp, &n2);
  if (n2 != *len) error("size mismatch in vec");
  if (*len < 1) error("no items");
  close_input(fp, name);
}

// The integer nearest to a count given as a real, or -1 when it is not
// within 0.01 of a positive integer that an int holds.
static int near_count(double d) {
  if (!(d >= 0.99) || !(d <= (double)INT_MAX)) return -1;
  if (fabs(d - floor(d + 0.5)) > 0.01) return -1;
  return (int)floor(d + 0.5);
}

// Scales enter as 1/sqrt(r): only positive ones mean anything.
static void check_scales_positive() {
  for (int k = 0; k < kk; k++)
    if (!(rr[k] > 0)) error("scale must be positive: rr=%g", rr[k]);
}

static long long total_replicates() {
  long long s = 0;
  for (int k = 0; k < kk; k++) s += bb[k];
  return s;
}

static double ***alloc_mats(int rows) {
  double ***mats = (double ***)myalloc(mulsize(kk, 1, sizeof(double **)));
  for (int k = 0; k < kk; k++) mats[k] = new_lmat(rows, bb[k]);
  return mats;
}

static void print_start(int items) {
  progress("\n# start generating %d repeat%s of total %lld replicates for %d items",
         num_repeat, num_repeat >= 2 ? "s" : "", total_replicates(), items);
  fflush(stdout);
}

// Writes the replicate statistics: binary under a name, text on standard
// output without one.
int write_rep(const char *fname) {
  if (fname) {
    FILE *fp = open_announced(fname, fext_rep, "wb");
    fwrite_rephead(fp, 1, orderv, obsvec, cm, rr, bb, kk);
    for (int k = 0; k < kk; k++) {
      fwrite_repmat(fp, 1, statmats[k], cm, bb[k]);
      putdot();
    }
    close_output(fp);
    progress(";");
  } else {
    progress("\n# writing to stdout\n");
    fwrite_rephead(stdout, 0, orderv, obsvec, cm, rr, bb, kk);
    for (int k = 0; k < kk; k++) fwrite_repmat(stdout, 0, statmats[k], cm, bb[k]);
  }
  return 0;
}

// Writes the item replicates: binary under a name, the text form with its
// headings on standard output without one.
int write_rmt(const char *fname) {
  if (fname) {
    FILE *fp = open_announced(fname, fext_rmt, "wb");
    fwrite_rmthead(fp, 1, datvec, mm, rr, bb, kk);
    for (int k = 0; k < kk; k++) {
      fwrite_rmtmat(fp, 1, k, repmats[k], mm, bb[k]);
      putdot();
    }
    close_output(fp);
    progress(";");
  } else {
    progress("\n# writing to stdout");
    fwrite_rmthead(stdout, 0, datvec, mm, rr, bb, kk);
    for (int k = 0; k < kk; k++) fwrite_rmtmat(stdout, 0, k, repmats[k], mm, bb[k]);
  }
  return 0;
}

// Writes repeat irep under its name.
static void write_repeat(int irep, int (*writer)(const char *),
                         const char *base) {
  if (sw_repeat) {
    char *name = fnamenum(base, irep, num_repeat);
    writer(name);
    myfree(name);
  } else {
    writer(base);
  }
}

static void init_rep_rows() {
  orderv = (int *)myalloc(mulsize(cm, 1, sizeof(int)));
  for (int i = 0; i < cm; i++) orderv[i] = i;
  obsvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  statmats = alloc_mats(cm);
}

// Chi model: an item's statistic is the signed length of a normal vector
// with as many components as its degrees of freedom, centred at the true
// value; a replicate at scale r adds noise of variance 1/r to every
// component.
int do_repchi() {
  double *cvec, *dvec;
  read_two_vectors(&cvec, &dvec, &cm);
  progress("\n# CM:%d", cm);
  progress("\n# OBS:");
  for (int i = 0; i < cm; i++) progress("%g ", cvec[i]);
  progress("\n# DEG:");
  for (int i = 0; i < cm; i++) progress("%g ", dvec[i]);
  // Everything is checked before the work arrays are taken.
  int dmax = 1;
  for (int i = 0; i < cm; i++) {
    const int d = near_count(dvec[i]);
    if (d < 1) error("degrees of freedom must be positive integer");
    if (d > dmax) dmax = d;
  }
  check_scales_positive();
  int *deg = (int *)myalloc(mulsize(cm, 1, sizeof(int)));
  for (int i = 0; i < cm; i++) deg[i] = near_count(dvec[i]);
  init_rep_rows();
  double *x = (double *)myalloc(mulsize(dmax, 1, sizeof(double)));

  print_start(cm);
  double t0 = get_time();
  for (int irep = 0; irep < num_repeat; irep++) {
    for (int i = 0; i < cm; i++) {
      const double c = cvec[i];
      const int D = deg[i];
      const double s = c >= 0 ? 1.0 : -1.0;
      for (int j = 0; j < D; j++) x[j] = flucscale * rnorm();
      x[0] = x[0] + c;
      double sum = 0.0;
      for (int j = 0; j < D; j++) sum += x[j] * x[j];
      obsvec[i] = s * sqrt(sum);
      for (int k = 0; k < kk; k++) {
        const double sr = sqrt(rr[k]);
        double *row = statmats[k] ? statmats[k][i] : nullptr;
        for (int b = 0; b < bb[k]; b++) {
          double ss = 0.0;
          for (int j = 0; j < D; j++) {
            double z = rnorm() / sr + x[j];
            ss += z * z;
          }
          row[b] = s * sqrt(ss);
        }
      }
      putdot();
    }
    write_repeat(irep, write_rep, fname_rep);
  }
  progress("\n# time elapsed for replicate generation t=%g sec", get_time() - t0);
  fflush(stdout);
  myfree(x);
  myfree(deg);
  myfree(cvec);
  myfree(dvec);
  return 0;
}

// A uniform in (0, 1): a draw of exactly 0 is drawn again.
static double positive_uniform() {
  double u;
  do u = genrand_real2();
  while (u == 0.0);
  return u;
}

// Exponential model: an item's statistic is the mean of an exponential
// sample; its replicates are means of resamples, drawn from the sample
// itself (--nonpara) or from the fitted exponential distribution.
int do_repexp() {
  double *muvec, *nvec;
  read_two_vectors(&muvec, &nvec, &cm);
  progress("\n# CM:%d", cm);
  progress("\n# MEAN:");
  for (int i = 0; i < cm; i++) progress("%g ", muvec[i]);
  progress("\n# SAMPLE SIZE:");
  for (int i = 0; i < cm; i++) progress("%g ", nvec[i]);
  // Everything is checked before the work arrays are taken.
  int nmax = 1;
  for (int i = 0; i < cm; i++) {
    const int n = near_count(nvec[i]);
    if (n < 1) error("sample size must be positive integer");
    if (n > nmax) nmax = n;
  }
  int *nsize = (int *)myalloc(mulsize(cm, 1, sizeof(int)));
  for (int i = 0; i < cm; i++) nsize[i] = near_count(nvec[i]);
  init_rep_rows();
  double *y = (double *)myalloc(mulsize(nmax, 1, sizeof(double)));

  print_start(cm);
  double t0 = get_time();
  for (int irep = 0; irep < num_repeat; irep++) {
    for (int i = 0; i < cm; i++) {
      const double mu = muvec[i];
      const int n = nsize[i];
      for (int q = 0; q < n; q++)
        y[q] = (mu - flucscale) - flucscale * log(positive_uniform());
      if (debugmode >= 1) {
        mydprintf(1, "\n# repeat:%d item:%d ", irep, i + 1);
        for (int q = 0; q < n; q++) mydprintf(1, "%g ", y[q]);
      }
      double sum = 0.0;
      for (int q = 0; q < n; q++) sum += y[q];
      obsvec[i] = sum / n;
      for (int k = 0; k < kk; k++) {
        // Resample size from an extended-precision product, truncated.
        long double prod = (long double)n * (long double)rr1[k];
        // A resample of no value has no mean; one beyond an int cannot be
        // drawn.
        if (!(prod >= 1.0L))
          error("scale %g is too small for sample size %d", rr1[k], n);
        if (!(prod <= (long double)INT_MAX))
          error("scale %g is too large for sample size %d", rr1[k], n);
        const int m = (int)prod;
        rr[k] = (double)m / n;
        double *row = statmats[k] ? statmats[k][i] : nullptr;
        for (int b = 0; b < bb[k]; b++) {
          double s = 0.0;
          if (sw_nonpara) {
            for (int j = 0; j < m; j++) {
              int idx = (int)(n * genrand_real2());
              if (idx >= n) idx = n - 1;
              s += y[idx];
            }
            row[b] = s * (1.0 / m);
          } else {
            for (int j = 0; j < m; j++) s += -log(positive_uniform());
            row[b] = obsvec[i] / m * s;
          }
        }
      }
      putdot();
    }
    write_repeat(irep, write_rep, fname_rep);
  }
  progress("\n# time elapsed for replicate generation t=%g sec", get_time() - t0);
  fflush(stdout);
  myfree(y);
  myfree(nsize);
  myfree(muvec);
  myfree(nvec);
  return 0;
}

// Normal model: every item's replicate at scale r is its observed value
// plus normal noise of variance 1/r.
int do_rmtnorm() {
  char *name;
  FILE *fp = open_input(&name);
  mm = 0;
  double *truevec = fread_vec(fp, &mm);
  if (mm < 1) error("no items");
  close_input(fp, name);
  progress("\n# M:%d", mm);
  progress("\n# OBS:");
  for (int i = 0; i < mm; i++) progress("%g ", truevec[i]);
  check_scales_positive();
  datvec = (double *)myalloc(mulsize(mm, 1, sizeof(double)));
  repmats = alloc_mats(mm);

  print_start(mm);
  double t0 = get_time();
  for (int irep = 0; irep < num_repeat; irep++) {
    for (int i = 0; i < mm; i++) datvec[i] = truevec[i] + flucscale * rnorm();
    for (int k = 0; k < kk; k++) {
      const double sr = sqrt(rr[k]);
      if (bb[k] > 0)
        for (int i = 0; i < mm; i++)
          for (int b = 0; b < bb[k]; b++)
            repmats[k][i][b] = datvec[i] + rnorm() / sr;
      putdot();
    }
    write_repeat(irep, write_rmt, fname_rmt);
  }
  progress("\n# time elapsed for bootstrap t=%g sec", get_time() - t0);
  fflush(stdout);
  myfree(truevec);
  return 0;
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvsimulate_usage);
  print_version("qvsimulate");
  parse_args(argc, argv);
  unsigned long used = smrand(seed);
  choose_scales();
  progress("\n# seed:%lu", seed);
  print_clock_seed(seed, used);
  print_scales(kk, rr, bb);
  fname_vt = fname_in;
  if (mode_rmt) {
    fname_rmt = fname_out;
    do_rmtnorm();
  } else {
    fname_rep = fname_out;
    if (repmode == 0)
      do_repchi();
    else if (repmode == 1)
      do_repexp();
    else
      byebye();
  }
  finish_program();
}

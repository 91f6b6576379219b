// qvstatboot: the replicate-statistics file ".rep" straight from site
// log-likelihoods. It draws multiscale bootstrap replicates of the sites and
// keeps, for every replicate, only the statistics of the associations, one
// scale's matrix at a time.
#include <climits>
#include <cstdio>
#include <cstring>

#include "assstat.h"
#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "rand.h"
#include "qvstatboot_usage.h"

// Settings
static unsigned long seed = 0;
static char *fname_pa = nullptr;
static char *fname_ass = nullptr;
static int seqmode = seqmode_mt;
static char *fname_mt = nullptr;
static char *fname_rep = nullptr;
static const char *fext_pa = ".pa";
static const char *fext_ass = ".ass";
static const char *fext_rep = ".rep";
static const char *fext_mt = ".mt";
static const char *fext_molphy = ".lls";
static const char *fext_paml = ".lnf";
static const char *fext_paup = ".txt";
static const char *fext_puzzle = ".sitelh";

// The default table of scales and replicate numbers.
static const int kk0 = 10;
static const double rr0[10] = {0.5, 0.6, 0.7, 0.8, 0.9,
                               1.0, 1.1, 1.2, 1.3, 1.4};
static const int bb0[10] = {10000, 10000, 10000, 10000, 10000,
                            10000, 10000, 10000, 10000, 10000};

// Data
static double **datmat = nullptr;
static int mm = 0, nn = 0;
static double *datvec = nullptr;
static int kk = 0;
static double *rr = nullptr;
static int *bb = nullptr;
static int *bn = nullptr;

// Associations in rank order, with their observed statistics.
static int cm0 = 0, cm = 0;
static int *orderv = nullptr;
static double *obsvec = nullptr;
static int **assvec = nullptr;
static int *asslen = nullptr;
static int **cassvec = nullptr;

// One bootstrap replicate of the m item totals from the n sites, drawing bn
// sites with replacement; the resampled totals are brought back to the size
// of the data. wv (n doubles) and rv (bn doubles) are work arrays; repvec
// is allocated when null.
double *scaleboot1(double *const *datmat, double *repvec, int m, int n,
                   int bn, double *wv, double *rv) {
  if (!repvec) repvec = (double *)myalloc(mulsize(m, 1, sizeof(double)));
  mrandlist(rv, bn);
  for (int j = 0; j < n; j++) wv[j] = 0.0;
  for (int t = 0; t < bn; t++) {
    int s = (int)(n * rv[t]);
    if (s < 0) {
      warning("negative? in rand");
      s = 0;
    }
    if (s >= n) {
      warning("unity? in rand");
      s = n - 1;
    }
    wv[s] += 1.0;
  }
  const double scale = (double)bn / n;
  for (int k = 0; k < m; k++) {
    const double *x = datmat[k];
    double sum = 0.0;
    for (int j = 0; j < n; j++) sum += wv[j] * x[j];
    repvec[k] = sum / scale;
  }
  return repvec;
}

// Draws all replicates and writes their statistics, one cm x bb[k] matrix
// per scale: binary to fp, or as text on standard output when fp is null.
void do_qvstatboot(FILE *fp) {
  double *repvec = (double *)myalloc(mulsize(mm, 1, sizeof(double)));
  double *statvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  double *rw = (double *)myalloc(mulsize(nn, 1, sizeof(double)));
  double *rv = nullptr;
  int rvlen = 0;
  double **statmat = nullptr;
  for (int k = 0; k < kk; k++) {
    if (bn[k] > rvlen) {
      rv = (double *)myrealloc(rv, mulsize(bn[k], 1, sizeof(double)));
      rvlen = bn[k];
    }
    statmat = renew_mat(statmat, cm, bb[k]);
    for (int i = 0; i < bb[k]; i++) {
      scaleboot1(datmat, repvec, mm, nn, bn[k], rw, rv);
      calcmaxs(repvec, mm);
      calcassmins(repvec, assvec, asslen, cm, statvec);
      for (int a = 0; a < cm; a++) statmat[a][i] = statvec[a];
    }
    if (fp) {
      fwrite_repmat(fp, 1, statmat, cm, bb[k]);
      putdot();
    } else {
      fwrite_repmat(stdout, 0, statmat, cm, bb[k]);
    }
  }
  free_mat(statmat);
  myfree(rv);
  myfree(rw);
  myfree(statvec);
  myfree(repvec);
}

static void parse_args(int argc, char **argv) {
  int nname = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      if (nname == 0)
        fname_mt = argv[i];
      else if (nname == 1)
        fname_rep = argv[i];
      else
        byebye();
      nname++;
    } else if (streq(a, "-s")) {
      seed = arg_ulong(argc, argv, &i);
    } else if (streq(a, "-p")) {
      if (i + 1 >= argc) byebye();
      fname_pa = argv[++i];
    } else if (streq(a, "-a")) {
      if (i + 1 >= argc) byebye();
      fname_ass = argv[++i];
    } else if (streq(a, "--molphy")) {
      seqmode = seqmode_molphy;
    } else if (streq(a, "--paml")) {
      seqmode = seqmode_paml;
    } else if (streq(a, "--paup")) {
      seqmode = seqmode_paup;
    } else if (streq(a, "--puzzle")) {
      seqmode = seqmode_puzzle;
    } else {
      byebye();
    }
  }
}

static void read_scales() {
  if (fname_pa) {
    char *name;
    FILE *fp = openfp(fname_pa, fext_pa, "r", &name);
    printf("\n# reading %s", name);
    kk = 0;
    rr = fread_vec(fp, &kk);
    if (kk <= 0) error("no scales in %s", name);
    putdot();
    bb = fread_ivec(fp, &kk);
    putdot();
    for (int k = 0; k < kk; k++)
      if (bb[k] < 0) error("number of replicates out of range for scale %g", rr[k]);
    fclose(fp);
    myfree(name);
  } else {
    kk = kk0;
    rr = (double *)myalloc(sizeof(double) * kk0);
    bb = (int *)myalloc(sizeof(int) * kk0);
    memcpy(rr, rr0, sizeof(double) * kk0);
    memcpy(bb, bb0, sizeof(int) * kk0);
  }
}

static const char *input_ext() {
  switch (seqmode) {
    case seqmode_molphy: return fext_molphy;
    case seqmode_paml: return fext_paml;
    case seqmode_paup: return fext_paup;
    case seqmode_puzzle: return fext_puzzle;
    default: return fext_mt;
  }
}

static void read_input() {
  FILE *fp = stdin;
  char *name = nullptr;
  if (fname_mt) {
    fp = openfp(fname_mt, input_ext(), "r", &name);
    printf("\n# reading %s", name);
  } else {
    printf("\n# reading from stdin");
  }
  mm = nn = 0;
  datmat = fread_mat_mode(fp, seqmode, &mm, &nn);
  if (fname_mt) fclose(fp);
  myfree(name);
  printf("\n# M:%d N:%d", mm, nn);
  if (!datmat) error("no site log-likelihoods in input");
}

// Sample sizes from extended-precision products, truncated; the scales
// become the ones actually used.
static void set_sample_sizes() {
  bn = (int *)myalloc(mulsize(kk, 1, sizeof(int)));
  for (int k = 0; k < kk; k++) {
    long double prod = (long double)nn * (long double)rr[k];
    // A sample of no site has no total to rescale (0/0); one beyond an int
    // cannot be drawn.
    if (!(prod >= 1.0L)) error("scale %g is too small for %d sites", rr[k], nn);
    if (!(prod <= (long double)INT_MAX))
      error("scale %g is too large for %d sites", rr[k], nn);
    bn[k] = (int)prod;
    rr[k] = (double)bn[k] / nn;
  }
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvstatboot_usage);
  print_version("qvstatboot");
  parse_args(argc, argv);
  smrand(seed);
  read_scales();
  printf("\n# seed:%lu", seed);
  printf("\n# K:%d", kk);
  printf("\n# R:");
  for (int k = 0; k < kk; k++) printf("%g ", rr[k]);
  printf("\n# B:");
  for (int k = 0; k < kk; k++) printf("%d ", bb[k]);
  read_input();
  set_sample_sizes();

  datvec = (double *)myalloc(mulsize(mm, 1, sizeof(double)));
  for (int i = 0; i < mm; i++) {
    double s = 0.0;
    for (int j = 0; j < nn; j++) s += datmat[i][j];
    datvec[i] = s;
  }
  load_assoc(fname_ass, fext_ass, datvec, mm, 0, &cm0, &cm, &orderv, &obsvec,
             &assvec, &asslen, &cassvec);

  if (fname_mt && !fname_rep) fname_rep = rmvaxt(fname_mt);
  FILE *fp = nullptr;
  char *name = nullptr;
  if (fname_rep) {
    fp = openfp(fname_rep, fext_rep, "wb", &name);
    printf("\n# writing %s", name);
    fwrite_rephead(fp, 1, orderv, obsvec, cm, rr, bb, kk);
  } else {
    printf("\n# writing to stdout\n");
    fwrite_rephead(stdout, 0, orderv, obsvec, cm, rr, bb, kk);
  }

  fflush(stdout);
  double t0 = get_time();
  do_qvstatboot(fp);
  double t1 = get_time();
  // The file is complete only once its buffered bytes are written.
  if (fp) {
    int bad = ferror(fp);
    if (fclose(fp) != 0 || bad) error("cant write %s", name);
  }
  myfree(name);
  printf("\n# time elapsed for bootstrap t=%g sec", t1 - t0);
  finish_program();
}

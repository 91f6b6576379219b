// qvstatboot: the replicate-statistics file ".rep" straight from site
// log-likelihoods. It draws multiscale bootstrap replicates of the sites and
// keeps, for every replicate, only the statistics of the associations, one
// scale's matrix at a time.
#include <cstdio>
#include <functional>
#include <vector>

#include "assstat.h"
#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "parallel.h"
#include "rand.h"
#include "resample.h"
#include "qvstatboot_usage.h"

// Settings
static unsigned long seed = 0;
static char *fname_pa = nullptr;
static char *fname_ass = nullptr;
static int seqmode = seqmode_mt;
static int sw_itemstat = 0;  // --item_stat: replicate statistic by items
static char *fname_mt = nullptr;
static char *fname_rep = nullptr;
static const char *fext_pa = ".pa";
static const char *fext_ass = ".ass";
static const char *fext_rep = ".rep";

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

// Replicates summed at a time on a thread: their item totals are held in
// the thread's mm x part matrix, and their statistics go into the columns
// of the scale's matrix.
static const int part = 64;

// Draws all replicates and writes their statistics, one cm x bb[k] matrix
// per scale: binary to fp, or as text on standard output when fp is null.
// The replicates come from the random stream in the same order however
// they are shared out, so the file does not depend on the threads. On
// several threads a scale's matrix is written while the next is made.
void do_qvstatboot(FILE *fp) {
  sitesample *ss = new_sitesample(datmat, mm, nn);  // prepared once for all scales
  // The prepared copy is all that is needed from here on.
  free_mat(datmat);
  datmat = nullptr;
  const int nthreads = thread_count();
  const bool overlap = fp && nthreads > 1;
  std::vector<std::vector<double *>> cols(nthreads, std::vector<double *>(cm));
  // The matrix being made, and when the writing overlaps, the one before:
  // each one block of large pages with rows of the largest scale, made once.
  int bmax = 0;
  for (int k = 0; k < kk; k++)
    if (bb[k] > bmax) bmax = bb[k];
  double **stat[2] = {nullptr, nullptr};
  auto slot = [&](int k) { return overlap ? k % 2 : 0; };
  // After each scale the disk may start on what is written.
  auto write_scale = [&](int k) {
    fwrite_repmat(fp ? fp : stdout, fp != nullptr, stat[slot(k)], cm, bb[k]);
    if (fp) start_writeback(fp);
  };
  for (int k = 0; k < kk; k++) {
    if (!stat[slot(k)] && bb[k] > 0) stat[slot(k)] = new_rowblock(cm, bmax);
    double **cur = stat[slot(k)];
    std::function<void()> side;
    if (overlap && k > 0) side = [&, k] { write_scale(k - 1); };
    scaleboot_each(ss, bn[k], bb[k], part, [&](int b0, int nb, double *const *rep, int w) {
      double **c = cols[w].data();
      for (int a = 0; a < cm; a++) c[a] = cur[a] + b0;
      repminmaxs(rep, c, mm, nb, cm, assvec, asslen, cassvec, sw_itemstat, nullptr, nullptr);
    }, side);
    if (overlap) {
      if (k > 0) putdot();
      continue;
    }
    write_scale(k);
    if (fp) putdot();
  }
  if (overlap && kk > 0) {
    write_scale(kk - 1);
    putdot();
  }
  free_sitesample(ss);
  free_rowblock(stat[0], cm, bmax);
  free_rowblock(stat[1], cm, bmax);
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
    } else if (streq(a, "-q")) {
      quietmode = 1;
    } else if (streq(a, "-s")) {
      seed = arg_ulong(argc, argv, &i);
    } else if (streq(a, "-p")) {
      if (i + 1 >= argc) byebye();
      fname_pa = argv[++i];
    } else if (streq(a, "-a")) {
      if (i + 1 >= argc) byebye();
      fname_ass = argv[++i];
    } else if (streq(a, "--item_stat")) {
      sw_itemstat = 1;
    } else if (threads_option(argc, argv, &i)) {
    } else if (seqmode_option(a) >= 0 && seqmode_option(a) != seqmode_phyml) {
      seqmode = seqmode_option(a);  // every input mode but PhyML's
    } else {
      byebye();
    }
  }
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvstatboot_usage);
  print_version("qvstatboot");
  parse_args(argc, argv);
  unsigned long used = smrand(seed);
  if (fname_pa) {
    read_scales(fname_pa, fext_pa, 1, &kk, &rr, &bb);
    check_counts(kk, rr, bb);
  } else {
    default_scales(&kk, &rr, &bb);
  }
  progress("\n# seed:%lu", seed);
  print_clock_seed(seed, used);
  print_scales(kk, rr, bb);
  datmat = read_sitelh(fname_mt, seqmode, &mm, &nn);
  if (!datmat) error("no site log-likelihoods in input");
  // The scales written are the ones drawn.
  bn = (int *)myalloc(mulsize(kk, 1, sizeof(int)));
  sample_sizes(rr, kk, nn, bn, rr);
  datvec = row_totals(datmat, mm, nn);
  load_assoc(fname_ass, fext_ass, datvec, mm, 0, &cm0, &cm, &orderv, &obsvec,
             &assvec, &asslen, &cassvec);
  // The totals served only for the observed statistics.
  myfree(datvec);
  datvec = nullptr;

  if (fname_mt && !fname_rep) fname_rep = rmvaxt(fname_mt);
  FILE *fp = nullptr;
  if (fname_rep) {
    fp = open_announced(fname_rep, fext_rep, "wb");
    fwrite_rephead(fp, 1, orderv, obsvec, cm, rr, bb, kk);
  } else {
    progress("\n# writing to stdout\n");
    fwrite_rephead(stdout, 0, orderv, obsvec, cm, rr, bb, kk);
  }

  fflush(stdout);
  double t0 = get_time();
  do_qvstatboot(fp);
  double t1 = get_time();
  close_output(fp ? fp : stdout);
  progress("\n# time elapsed for bootstrap t=%g sec", t1 - t0);
  finish_program();
}

// qvmultiboot: multiscale bootstrap replicates of the items' total
// log-likelihoods by resampling the estimated site log-likelihoods.
//
// From an M items x N sites matrix it writes the observed item totals
// (".vt") and, for each of K scales r_k, B_k replicates of every item's
// total over a sample of N_k = trunc(r_k N) sites drawn with replacement,
// rescaled to N sites, into one binary replicate file (".rmt"), or their
// text form on standard output when there is no output name. With
// --patterns each replicate draws the counts of the distinct site columns
// instead (new_patternsample in resample.h): other draws, the same
// distribution.
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "copies.h"
#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "parallel.h"
#include "rand.h"
#include "resample.h"
#include "qvmultiboot_usage.h"

// ---------------------------------------------------------------------------
// Settings

static int seqmode = seqmode_mt;
static unsigned long seed = 0;  // 0: from the clock
static const char *fname_pa = nullptr;
static const char *fname_mt = nullptr;   // input (or input list with -g)
static const char *fname_rmt = nullptr;  // output base (or output list)
static const char *fext_pa = ".pa";
static const char *fext_rmt = ".rmt";
static const char *fext_vt = ".vt";
static const char *fext_svt = ".svt";
static double bbfact = 1.0;
static double same_tol = -1;  // --same x; negative: no merging
static int sw_fastrep = 0;
static int sw_multi = 0;
static int sw_patterns = 0;  // --patterns: counts drawn over the distinct columns

// The one-scale table of "-f".
static const int kk00 = 1;
static const double rr00[kk00] = {1.0};
static const int bb00[kk00] = {10000};

// The table in force: requested scales and replicate counts.
static int kk = 0;
static double *rr = nullptr;
static int *bb = nullptr;

// Data of one generation run.
static int *bn = nullptr;       // sample sizes N_k
static double *rr1 = nullptr;   // scales used, N_k / N
static double **datmat = nullptr;  // site log-likelihoods, M x N
static int mm = 0, nn = 0;
static double *datvec = nullptr;   // observed item totals
static double **repmat = nullptr;  // replicates of one scale, M x B_k

// ---------------------------------------------------------------------------
// Generation runs

// A matrix larger than this is made in two parts of items on several
// threads, so that the part being written and the part being made take no
// more memory than the one matrix; a smaller one is made whole while the
// one before it is written. The first and the last scale's matrices, when
// that large, are made in four parts: writing, which the file system does
// on one thread, then begins sooner and has less left to do once the
// threads are done.
static const double part_bytes = 32.0 * 1024 * 1024;

// One unit of the overlapped run: the rows i0 .. i1 - 1 of scale k, the
// first of its scale or not.
struct unit {
  int k, i0, i1;
  bool first;
  double **rows;
};

// The binary matrices of the scales into rfp, made unit by unit on the
// threads while one of them writes the unit made before. The units draw
// their uniforms from the stream as the plain loop does (both parts of a
// scale the same ones), so the file is the same.
static void write_overlapped(const sitesample *ss, FILE *rfp) {
  std::vector<unit> units;
  for (int k = 0; k < kk; k++) {
    const int parts =
        (double)mm * bb[k] * sizeof(double) > part_bytes ? (k == 0 || k == kk - 1 ? 4 : 2) : 1;
    const size_t first = units.size();
    for (int p = 0; p < parts; p++) {
      const int i0 = sitesample_cut(ss, parts, p), i1 = sitesample_cut(ss, parts, p + 1);
      // A matrix of one block of items is not cut.
      if (i1 > i0 || (p == parts - 1 && units.size() == first))
        units.push_back({k, i0, i1, units.size() == first, nullptr});
    }
  }
  // Two sets of rows, each one block of large pages, used in turn: the
  // unit being made and the one being written. A set is kept from unit to
  // unit while the units fit in it, so that its pages are touched once; one
  // too small is made anew with as many rows as the largest unit of that
  // many replicates, so that the four parts of the first scale and the
  // halves of the next share it.
  struct rowset {
    double **rows = nullptr;
    int m = 0, n = 0;
  } sets[2];
  auto rows_for = [&](rowset &r, int m, int n) {
    if (m > r.m || n > r.n) {
      free_rowblock(r.rows, r.m, r.n);
      r.m = m;
      r.n = n;
      for (const unit &o : units)
        if (bb[o.k] == n && o.i1 - o.i0 > r.m) r.m = o.i1 - o.i0;
      r.rows = new_rowblock(r.m, r.n);
    }
    return r.rows;
  };
  // Writes unit u: its scale's counts before its first rows, then its rows;
  // after the last rows of a scale, the disk may start on them.
  auto last_of_scale = [&](size_t u) { return units[u].i1 == mm; };
  auto write_unit = [&](size_t u) {
    const unit &w = units[u];
    if (w.first) {
      fwrite_bi(rfp, mm);
      fwrite_bi(rfp, bb[w.k]);
    }
    if (w.i1 > w.i0 && bb[w.k] > 0) fwrite_bmatrows(rfp, w.rows, w.i1 - w.i0, bb[w.k]);
    if (last_of_scale(u)) start_writeback(rfp);
  };
  mtstate g, start;
  mt_get(&g);
  for (size_t u = 0; u < units.size(); u++) {
    unit &cur = units[u];
    if (cur.first) start = g;  // both parts of a scale draw from its start
    cur.rows = cur.i1 > cur.i0 && bb[cur.k] > 0 ? rows_for(sets[u % 2], cur.i1 - cur.i0, bb[cur.k])
                                                : nullptr;
    std::function<void()> side;
    if (u > 0) side = [&, u] { write_unit(u - 1); };
    scaleboot_items(ss, cur.rows, cur.i0, cur.i1, bn[cur.k], bb[cur.k], start, &g, side);
    if (u > 0 && last_of_scale(u - 1)) putdot();
  }
  if (!units.empty()) {
    // The last unit is written while the other set of rows is freed.
    rowset &spare = sets[units.size() % 2];
    parallel_for(2, [&](int t, int) {
      if (t == 0) {
        write_unit(units.size() - 1);
      } else {
        free_rowblock(spare.rows, spare.m, spare.n);
        spare = rowset();
      }
    });
    putdot();
  }
  for (rowset &r : sets) free_rowblock(r.rows, r.m, r.n);
  mt_set(&g);
}

// --same x: every row within x of an earlier row at every site becomes an
// exact copy of it (the first of its group), so that the tests see one
// tree, however its file rounded it. Says which rows were merged.
static void merge_copies(double **x, int m, int n, double tol) {
  std::vector<int> first = copy_groups(x, m, n, tol);
  int merged = 0;
  for (int i = 0; i < m; i++)
    if (first[(size_t)i] != i) {
      if (merged++ == 0) progress("\n# rows within %g at every site, merged:", tol);
      progress(" %d=%d", i + 1, first[(size_t)i] + 1);
      memcpy(x[i], x[first[(size_t)i]], (size_t)n * sizeof(double));
    }
  if (merged == 0) progress("\n# no rows within %g at every site", tol);
}

// One complete run: read input (standard input when null), write the
// observed totals and the replicates under the base name output (the text
// form on standard output when null).
void genrmt(const char *input, const char *output) {
  datmat = read_sitelh(input, seqmode, &mm, &nn);
  if (same_tol >= 0) merge_copies(datmat, mm, nn, same_tol);

  bn = (int *)myalloc(mulsize(kk, 1, sizeof(int)));
  rr1 = (double *)myalloc(mulsize(kk, 1, sizeof(double)));
  sample_sizes(rr, kk, nn, bn, rr1);

  datvec = row_totals(datmat, mm, nn);

  FILE *rfp = nullptr;
  if (output) {
    FILE *vfp = open_announced(output, fext_vt, "w");
    fwrite_vec(vfp, datvec, mm);
    close_output(vfp);
    rfp = open_announced(output, fext_rmt, "wb");
    fwrite_rmthead(rfp, 1, datvec, mm, rr1, bb, kk);
  } else {
    progress("\n# writing to stdout");
    fwrite_rmthead(stdout, 0, datvec, mm, rr1, bb, kk);
  }

  long long total = 0;
  for (int k = 0; k < kk; k++) total += bb[k];
  progress("\n# start generating total %lld replicates for %d items", total, mm);
  fflush(stdout);
  double t0 = get_time();

  // Prepared once for all scales.
  sitesample *ss = sw_patterns ? new_patternsample(datmat, mm, nn) : new_sitesample(datmat, mm, nn);
  if (sw_patterns) progress("\n# patterns:%d", sitesample_columns(ss));
  // The prepared copy is all that is needed from here on.
  free_mat(datmat);
  datmat = nullptr;
  if (rfp && thread_count() > 1) {
    write_overlapped(ss, rfp);
  } else {
    for (int k = 0; k < kk; k++) {
      repmat = new_lmat(mm, bb[k]);
      repmat = scaleboot_prepared(ss, repmat, bn[k], bb[k]);
      fwrite_rmtmat(rfp ? rfp : stdout, rfp != nullptr, k, repmat, mm, bb[k]);
      if (rfp) {
        start_writeback(rfp);
        putdot();
      }
      free_lmat(repmat, mm);
      repmat = nullptr;
    }
  }
  free_sitesample(ss);

  progress("\n# time elapsed for bootstrap t=%g sec", get_time() - t0);
  close_output(rfp ? rfp : stdout);
  myfree(datvec);
  myfree(bn);
  myfree(rr1);
  datvec = nullptr;
  bn = nullptr;
  rr1 = nullptr;
}

// ---------------------------------------------------------------------------
// Table of scales

static void choose_table() {
  if (fname_pa) {
    read_scales(fname_pa, fext_pa, 0, &kk, &rr, &bb);
  } else if (sw_fastrep) {
    kk = kk00;
    rr = (double *)myalloc(sizeof rr00);
    bb = (int *)myalloc(sizeof bb00);
    for (int i = 0; i < kk; i++) {
      rr[i] = rr00[i];
      bb[i] = bb00[i];
    }
  } else {
    default_scales(&kk, &rr, &bb);
  }
  for (int i = 0; i < kk; i++) bb[i] = scaled_count(bb[i], rr[i], bbfact);
}

// ---------------------------------------------------------------------------

static void parse_command_line(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      take_name(a, &fname_mt, &fname_rmt);
    } else if (streq(a, "-s")) {
      seed = arg_ulong(argc, argv, &i);
    } else if (streq(a, "-p")) {
      if (i + 1 >= argc) byebye();
      fname_pa = argv[++i];
    } else if (streq(a, "-b")) {
      bbfact = arg_dbl(argc, argv, &i);
    } else if (streq(a, "--no_sync")) {
      set_output_sync(false);
    } else if (streq(a, "--same")) {
      same_tol = arg_dbl(argc, argv, &i);
      if (!(same_tol >= 0)) byebye();
    } else if (streq(a, "-f")) {
      sw_fastrep = 1;
    } else if (streq(a, "-g")) {
      sw_multi = 1;
    } else if (streq(a, "--patterns")) {
      sw_patterns = 1;
    } else if (seqmode_option(a) >= 0) {
      seqmode = seqmode_option(a);
    } else if (threads_option(argc, argv, &i)) {
    } else if (!common_option(argc, argv, &i)) {
      byebye();
    }
  }
}

// Reads a list of names from the named ".svt" file, or standard input.
static char **read_list(const char *name, int *count) {
  if (!name) return fread_svec(stdin, count);
  FILE *fp = openfp(name, fext_svt, "r", nullptr);
  char **list = fread_svec(fp, count);
  fclose(fp);
  return list;
}

static void run_list() {
  int count = 0;
  char **inputs = read_list(fname_mt, &count);
  if (count < 0) count = 0;
  int nout = count;
  char **outputs = nullptr;
  if (fname_rmt) {
    outputs = read_list(fname_rmt, &nout);
  } else {
    outputs = (char **)myalloc(mulsize(count > 0 ? count : 1, 1, sizeof(char *)));
    for (int i = 0; i < count; i++) outputs[i] = rmvaxt(inputs[i]);
  }
  for (int i = 0; i < count; i++) {
    progress("\n# %d/%d %s %s", i + 1, count, inputs[i], outputs[i]);
    genrmt(inputs[i], outputs[i]);
  }
  free_svec(inputs, count);
  free_svec(outputs, nout);
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvmultiboot_usage);
  print_version("qvmultiboot");
  parse_command_line(argc, argv);

  unsigned long used = smrand(seed);
  choose_table();
  progress("\n# seed:%lu (MT19937 generator)", seed);
  print_clock_seed(seed, used);
  print_scales(kk, rr, bb);

  if (!sw_multi) {
    char *output = fname_rmt ? mstrcat(fname_rmt, "") : fname_mt ? rmvaxt(fname_mt) : nullptr;
    genrmt(fname_mt, output);
    myfree(output);
  } else {
    run_list();
  }

  warning_summary();
  // The wait of a click-started run comes once, after the last file.
  exit_wait();
  progress("\n# exit normally\n");
  fflush_stdout_checked();
  myfree(rr);
  myfree(bb);
  return 0;
}

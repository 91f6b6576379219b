// qvmerge: pools several replicate files of the same data (replicate
// statistics ".rep" or item replicates ".rmt") into one. Scales that agree
// within a tolerance are pooled, their replicates placed one input after the
// other; chosen scales can be kept, and every row can be sorted.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frontend.h"
#include "misc.h"
#include "qvmerge_usage.h"
#include "resample.h"

// One replicate file in memory.
struct repstat {
  int kk;         // number of scales
  int *bb;        // replicate count of each scale
  double *rr;     // scale value of each scale
  int cm;         // number of rows (items)
  double ***mats; // kk matrices of cm rows and bb[i] columns
  double *obs;    // observed value of each row
  int *ord;       // item label of each row (".rep" only)
};

static int mode_rmt = 0;
static int mode_nop = 0;
static int sw_sort = 1;
static int sw_asciiout = 0;
static int sw_lmat = 0;
static double rreps = 0.005;
static char *fname_pa = nullptr;
static const char *fext_pa = ".pa";
static const char *fext_rep = ".rep";
static const char *fext_rmt = ".rmt";
static char **fnamev_in = nullptr;
static int nfile = 0;
static char *fname_out = nullptr;
static repstat **repins = nullptr;
static repstat repin;
static repstat reppar;
static repstat repout;

// Observed values of the inputs must agree to this absolute difference.
static const double obs_tolerance = 1e-6;

// Room for n elements (at least one, so that an empty table needs no
// special case and draws no zero-size warning).
static void *zalloc(int n, size_t elem) {
  return myalloc(mulsize(n > 0 ? n : 1, 1, elem));
}

static void printrepf(const repstat *rp) {
  print_scales(rp->kk, rp->rr, rp->bb);
  if (mode_rmt)
    progress("\n# MM:%d", rp->cm);
  else
    progress("\n# CM:%d", rp->cm);
}

// Reads the header blocks of one replicate file and, unless only the
// headers are wanted, its matrices.
static repstat *read_repstat(FILE *fp) {
  repstat *rp = (repstat *)myalloc(sizeof(repstat));
  rmthead h;
  fread_rmthead(fp, 1, !mode_rmt, -1, -1, &h, "wrong number of matrices");
  const int cm = h.m, kk = h.kk;
  rp->cm = cm;
  rp->ord = h.ord;
  rp->obs = h.obs;
  rp->kk = kk;
  rp->rr = h.rr;
  rp->bb = h.bb;
  if (mode_nop) {
    progress(" --- skipped.");
    return rp;
  }
  rp->mats = (double ***)zalloc(kk, sizeof(double **));
  for (int i = 0; i < kk; i++) {
    int mr = cm, nc = rp->bb[i];
    rp->mats[i] = sw_lmat ? fread_blmat(fp, &mr, &nc) : fread_bmat(fp, &mr, &nc);
    // A size of 0 demands nothing of the reader: compare what was read.
    if (mr != cm) error("size of rows mismatch in bmat");
    if (nc != rp->bb[i]) error("size of columns mismatch in bmat");
    putdot();
  }
  return rp;
}

static void parse_args(int argc, char **argv) {
  fnamev_in = (char **)myalloc(mulsize(argc, 1, sizeof(char *)));
  int nname = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-')
      fnamev_in[nname++] = argv[i];
    else if (streq(a, "-m"))
      mode_rmt = 1;
    else if (streq(a, "-n"))
      mode_nop = 1;
    else if (streq(a, "-a"))
      sw_asciiout = 1;
    else if (streq(a, "-L"))
      sw_lmat = 1;
    else if (streq(a, "--no_sync"))
      set_output_sync(false);
    else if (streq(a, "--no_sort"))
      sw_sort = 0;
    else if (streq(a, "-e"))
      rreps = arg_dbl(argc, argv, &i);
    else if (streq(a, "-p")) {
      if (i + 1 >= argc) byebye();
      fname_pa = argv[++i];
    } else if (!common_option(argc, argv, &i)) {
      byebye();
    }
  }
  if (nname < 2) error("must specify input-file and output-file");
  nfile = nname - 1;
  fname_out = fnamev_in[nfile];
}

static void read_selection() {
  char *name;
  FILE *fp = openfp(fname_pa, fext_pa, "r", &name);
  progress("\n# reading %s", name);
  int kk = 0;
  reppar.rr = fread_vec(fp, &kk);
  // A negative count reads as no scale at all.
  reppar.kk = kk > 0 ? kk : 0;
  fclose(fp);
  myfree(name);
}

static void read_inputs() {
  repins = (repstat **)myalloc(mulsize(nfile, 1, sizeof(repstat *)));
  for (int f = 0; f < nfile; f++) {
    char *name;
    FILE *fp = openfp(fnamev_in[f], mode_rmt ? fext_rmt : fext_rep, "rb", &name);
    progress("\n# reading %s", name);
    repins[f] = read_repstat(fp);
    fclose(fp);
    myfree(name);
    printrepf(repins[f]);
  }
}

// Every input must describe the same rows as the first one.
static void check_inputs() {
  const repstat *r0 = repins[0];
  repin.cm = r0->cm;
  repin.obs = (double *)zalloc(r0->cm, sizeof(double));
  if (r0->cm > 0) memcpy(repin.obs, r0->obs, sizeof(double) * r0->cm);
  if (!mode_rmt) {
    repin.ord = (int *)zalloc(r0->cm, sizeof(int));
    if (r0->cm > 0) memcpy(repin.ord, r0->ord, sizeof(int) * r0->cm);
  }
  for (int f = 1; f < nfile; f++) {
    const repstat *rp = repins[f];
    if (rp->cm != repin.cm) error("cm mismatch");
    for (int i = 0; i < repin.cm; i++)
      if (fabs(rp->obs[i] - repin.obs[i]) > obs_tolerance)
        error("obs mismatch");
    // Rows with other labels belong to other associations: pooling them
    // would mix the statistics of different hypotheses.
    if (!mode_rmt)
      for (int i = 0; i < repin.cm; i++)
        if (rp->ord[i] != repin.ord[i]) error("ord mismatch");
  }
}

// The first merged scale within the tolerance of r (strictly), or -1.
static int find_scale(const repstat *rp, double r) {
  for (int j = 0; j < rp->kk; j++)
    if (fabs(rp->rr[j] - r) < rreps) return j;
  return -1;
}

static void pool_scales() {
  int total = 0;
  for (int f = 0; f < nfile; f++) total += repins[f]->kk;
  repin.rr = (double *)zalloc(total, sizeof(double));
  repin.bb = (int *)zalloc(total, sizeof(int));
  repin.kk = 0;
  for (int f = 0; f < nfile; f++) {
    const repstat *rp = repins[f];
    for (int k = 0; k < rp->kk; k++) {
      int j = find_scale(&repin, rp->rr[k]);
      if (j < 0) {
        j = repin.kk++;
        repin.rr[j] = rp->rr[k];
        repin.bb[j] = 0;
      }
      if ((long long)repin.bb[j] + rp->bb[k] > INT_MAX)
        error("cant allocate memory size=%d", -1);
      repin.bb[j] += rp->bb[k];
    }
  }
}

// Places the replicates of every input scale after those already placed in
// its merged scale.
static void fill_matrices() {
  const int cm = repin.cm;
  repin.mats = (double ***)zalloc(repin.kk, sizeof(double **));
  int *filled = (int *)zalloc(repin.kk, sizeof(int));
  for (int j = 0; j < repin.kk; j++)
    repin.mats[j] = sw_lmat ? new_lmat(cm, repin.bb[j]) : new_mat(cm, repin.bb[j]);
  for (int f = 0; f < nfile; f++) {
    const repstat *rp = repins[f];
    for (int k = 0; k < rp->kk; k++) {
      int j = find_scale(&repin, rp->rr[k]);
      if (j < 0 || filled[j] + rp->bb[k] > repin.bb[j]) error("internal error");
      if (rp->bb[k] > 0)
        for (int a = 0; a < cm; a++)
          memcpy(repin.mats[j][a] + filled[j], rp->mats[k][a],
                 sizeof(double) * rp->bb[k]);
      filled[j] += rp->bb[k];
    }
  }
  for (int j = 0; j < repin.kk; j++)
    if (filled[j] != repin.bb[j]) error("internal error");
  myfree(filled);
}

// The input matrices are no longer needed once merged.
static void free_inputs() {
  for (int f = 0; f < nfile; f++) {
    repstat *rp = repins[f];
    if (rp->mats)
      for (int k = 0; k < rp->kk; k++) {
        if (sw_lmat)
          free_lmat(rp->mats[k], rp->cm);
        else
          free_mat(rp->mats[k]);
      }
    myfree(rp->mats);
    rp->mats = nullptr;
  }
}

// The wanted scales of the selection file, in its order; the matrices are
// shared with the merged data.
static void select_scales() {
  repout = repin;
  if (!fname_pa) return;
  repout.kk = 0;
  repout.rr = (double *)zalloc(reppar.kk, sizeof(double));
  repout.bb = (int *)zalloc(reppar.kk, sizeof(int));
  repout.mats = (double ***)zalloc(reppar.kk, sizeof(double **));
  for (int s = 0; s < reppar.kk; s++) {
    int j = find_scale(&repin, reppar.rr[s]);
    if (j < 0) {
      warning("scale not found for rr=%g", reppar.rr[s]);
      continue;
    }
    repout.rr[repout.kk] = repin.rr[j];
    repout.bb[repout.kk] = repin.bb[j];
    repout.mats[repout.kk] = repin.mats ? repin.mats[j] : nullptr;
    repout.kk++;
  }
  progress("\n# selected output");
  printrepf(&repout);
}

static void sort_output() {
  progress("\n# sorting");
  for (int k = 0; k < repout.kk; k++) {
    if (repout.bb[k] > 0)
      for (int a = 0; a < repout.cm; a++) sort_vec(repout.mats[k][a], repout.bb[k]);
    putdot();
  }
}

// The output may be one of the inputs (qvmerge a.rep b.rep a): every input
// was read in full and closed before, and the output is atomic, so that
// input stays as it was until the merged file is complete.
static void write_output() {
  FILE *fp = open_announced(fname_out, mode_rmt ? fext_rmt : fext_rep,
                            sw_asciiout ? "w" : "wb");
  const repstat *rp = &repout;
  if (sw_asciiout) {
    if (!mode_rmt) fwrite_ivec(fp, rp->ord, rp->cm);
    fwrite_vec(fp, rp->obs, rp->cm);
    fwrite_vec(fp, rp->rr, rp->kk);
    fwrite_ivec(fp, rp->bb, rp->kk);
    fwrite_i(fp, rp->kk);
    for (int k = 0; k < rp->kk; k++) {
      fwrite_mat(fp, rp->mats[k], rp->cm, rp->bb[k]);
      putdot();
    }
  } else {
    if (!mode_rmt) fwrite_bivec(fp, rp->ord, rp->cm);
    fwrite_bvec(fp, rp->obs, rp->cm);
    fwrite_bvec(fp, rp->rr, rp->kk);
    fwrite_bivec(fp, rp->bb, rp->kk);
    fwrite_bi(fp, rp->kk);
    for (int k = 0; k < rp->kk; k++) {
      fwrite_bmat(fp, rp->mats[k], rp->cm, rp->bb[k]);
      putdot();
    }
  }
  close_output(fp);
}

// The binary replicate file written straight from the inputs: each merged
// scale's rows are the rows of its input scales one after another, in the
// order of the inputs, which are the bytes of the merged matrices, made
// without holding them.
static void write_streamed() {
  FILE *fp = open_announced(fname_out, fext_rmt, "wb");
  const repstat *rp = &repout;
  fwrite_bvec(fp, rp->obs, rp->cm);
  fwrite_bvec(fp, rp->rr, rp->kk);
  fwrite_bivec(fp, rp->bb, rp->kk);
  fwrite_bi(fp, rp->kk);
  for (int k = 0; k < rp->kk; k++) {
    fwrite_bi(fp, rp->cm);
    fwrite_bi(fp, rp->bb[k]);
    int j = find_scale(&repin, rp->rr[k]);
    if (j < 0) error("internal error");
    if (rp->cm > 0 && rp->bb[k] > 0)
      for (int a = 0; a < rp->cm; a++)
        for (int f = 0; f < nfile; f++) {
          const repstat *in = repins[f];
          for (int q = 0; q < in->kk; q++)
            if (find_scale(&repin, in->rr[q]) == j && in->bb[q] > 0)
              fwrite_bmatrows(fp, in->mats[q] + a, 1, in->bb[q]);
        }
    putdot();
  }
  close_output(fp);
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvmerge_usage);
  print_version("qvmerge");
  parse_args(argc, argv);
  if (fname_pa) read_selection();
  read_inputs();
  check_inputs();
  pool_scales();
  // Replicate files written in binary need no merged matrices: their rows
  // go out as they are.
  const bool streamed = mode_rmt && !sw_asciiout;
  if (!mode_nop && !streamed) {
    fill_matrices();
    free_inputs();
  }
  if (nfile > 1) {
    progress("\n# merged input");
    printrepf(&repin);
  }
  select_scales();
  // With only the headers read there is nothing to sort or write: the run
  // ends after showing what the merge would give.
  if (!mode_nop) {
    // Item replicates are sorted never: replicate b of every item is one
    // bootstrap sample, and sorting each item's row would tear the samples
    // apart. Replicate statistics are counted row by row, so they may be.
    if (sw_sort && !mode_rmt) sort_output();
    if (streamed) {
      write_streamed();
      free_inputs();
    } else {
      write_output();
    }
  }
  finish_program();
}

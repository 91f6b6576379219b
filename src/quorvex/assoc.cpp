// Associations and replicate statistics of a run: the penalty of --pdm and
// its adjustment of the log-likelihoods, the associations with their
// observed statistics and ranking, the confidence levels of -v, the scales
// of the rescaled replicates of -f, and the replicate statistics of every
// association at every scale.
#include <cmath>

#include "assstat.h"
#include "frontend.h"
#include "misc.h"
#include "quorvex.h"

namespace {

// Opens a text input role and announces it.
FILE *open_text(const char *name, const char *ext) {
  char *opened = nullptr;
  FILE *fp = openfp(name, ext, "r", &opened);
  progress("\n# reading %s", opened);
  myfree(opened);
  return fp;
}

}  // namespace

int read_pdm() {
  npdm = 0;
  if (!fname_pdm) return 0;
  FILE *fp = open_text(fname_pdm, fext_pdm);
  pdmvec = fread_vec(fp, &npdm);
  fclose(fp);
  progress("\n# pdm:");
  for (int i = 0; i < npdm; i++) progress("%g ", pdmvec[i]);
  progress("\n# aictype:%d", aictype);
  return 0;
}

int do_pdm() {
  if (npdm <= 0) return 0;
  if (npdm != mm) error("size of pdm should be M");
  if (aictype == 0) return 0;
  for (int i = 0; i < mm; i++) {
    double p = pdmvec[i], d;
    switch (aictype) {
      case 1: d = -p; break;
      case 2: d = -p / 2; break;
      case 3: d = -p / 2; break;
      case 4: d = -p; break;
      default: error("aictype should be 0, 1, 2, 3 or 4");
    }
    datvec[i] += d;
    for (int k = 0; k < kk; k++) {
      double dk;
      switch (aictype) {
        case 1: dk = -p / rr[k]; break;
        case 2: dk = -p / 2; break;
        case 3: dk = -(p / 2) * (1 - 1 / rr[k]); break;
        default: dk = -p; break;
      }
      double *row = repmats[k][i];
      for (int b = 0; b < bb[k]; b++) row[b] += dk;
    }
  }
  return 0;
}

int read_assoc() {
  load_assoc(fname_ass, fext_ass, datvec, mm, sw_nosort, &cm0, &cm, &orderv,
             &obsvec, &assvec, &asslen, &cassvec);
  return 0;
}

int read_alpha() {
  if (fname_vt) {
    FILE *fp = open_text(fname_vt, fext_vt);
    nalpha = 0;
    alphavec = fread_vec(fp, &nalpha);
    fclose(fp);
  } else {
    nalpha = nalpha0;
    alphavec = (double *)myalloc(mulsize(nalpha, 1, sizeof(double)));
    for (int i = 0; i < nalpha; i++) alphavec[i] = alphavec0[i];
  }
  return 0;
}

int read_scale() {
  if (fname_pa) {
    FILE *fp = open_text(fname_pa, fext_pa);
    kk1 = 0;
    rr1 = fread_vec(fp, &kk1);
    fclose(fp);
    if (kk1 <= 0) error("no scales for the rescaled replicates");
    // A rescaled replicate is stretched by sqrt(r0 / r); a scale that is not
    // positive has no such factor.
    for (int s = 0; s < kk1; s++)
      if (!(rr1[s] > 0)) error("scale should be positive: %g", rr1[s]);
  } else {
    kk1 = kk0;
    rr1 = (double *)myalloc(mulsize(kk1, 1, sizeof(double)));
    for (int s = 0; s < kk1; s++) rr1[s] = rr0[s];
  }
  progress("\n# RESCALING");
  progress("\n# K:%d", kk1);
  progress("\n# R:");
  for (int s = 0; s < kk1; s++) progress("%g ", rr1[s]);
  return 0;
}

namespace {

// With -f: the scale nearest 1 of the replicates read, and the item means
// there (in buf3) from which the rescaled replicates are made.
int fast_i0 = 0;
double fast_r0 = 1.0;

}  // namespace

int genrep_begin() {
  statmats = nullptr;
  if (sw_fastrep) {
    fast_i0 = find_i0(rr, kk);
    fast_r0 = rr[fast_i0];
    int nb = bb[fast_i0];
    bb1 = (int *)myalloc(mulsize(kk1, 1, sizeof(int)));
    for (int s = 0; s < kk1; s++) bb1[s] = nb;
    for (int j = 0; j < mm; j++) {
      double sum = 0.0;
      for (int b = 0; b < nb; b++) sum += repmats[fast_i0][j][b];
      buf3[j] = sum / nb;
    }
    // From here on the run works on the rescaled scales; the base
    // replicate matrices stay where they are (repmats still has the old kk
    // entries).
    myfree(rr);
    myfree(bb);
    kk = kk1;
    rr = rr1;
    bb = bb1;
  }
  statmats = (double ***)myalloc(mulsize(kk, 1, sizeof(double **)));
  for (int k = 0; k < kk; k++)
    statmats[k] = (double **)myalloc(mulsize(cm, 1, sizeof(double *)));
  return 0;
}

void genrep_scale(int k, int r0, int r1, double **rows) {
  const int n = r1 - r0;
  if (!sw_fastrep) {
    repminmaxs(repmats[k], rows, mm, bb[k], n, assvec + r0, asslen + r0, cassvec + r0,
               sw_itemstat, buf1, buf2);
  } else {
    double rs = sqrt(fast_r0 / rr[k]);
    repminmaxsrs(repmats[fast_i0], rows, mm, bb[k], n, assvec + r0, asslen + r0,
                 cassvec + r0, sw_itemstat, buf1, buf2, buf3, rs);
  }
}

int genrep_rows(int r0, int r1, int last) {
  for (int k = 0; k < kk; k++) {
    // Rows of their own, as a row-by-row matrix has them.
    double **block = new_lmat_unset(r1 - r0, bb[k]);  // genrep_scale fills every entry
    for (int i = r0; i < r1; i++) statmats[k][i] = block[i - r0];
    myfree(block);
    genrep_scale(k, r0, r1, statmats[k] + r0);
    if (!last) continue;
    if (!sw_fastrep && !keep_repmats) {
      free_lmat(repmats[k], mm);
      repmats[k] = nullptr;
    }
    putdot();
  }
  return 0;
}

void genrep_release(int r0, int r1) {
  for (int k = 0; k < kk; k++)
    for (int i = r0; i < r1; i++) {
      myfree(statmats[k][i]);
      statmats[k][i] = nullptr;
    }
}

int genrep() {
  genrep_begin();
  genrep_rows(0, cm, 1);
  return 0;
}

// Count tables: for each association and each scale, how many replicates
// support the association (its replicate statistic is at most the
// threshold), next to the number of replicates and the scale. One table is
// made per replicate file (gencnt); the tables of independent data sets are
// combined (congcnt) into one table for "the association is supported in
// every data set", plus a congruence row for "all data sets support one and
// the same association". The posterior probabilities combine the same way
// (congbap), and the BP can be read off any table (do_cntbp).
#include <cfloat>
#include <cmath>

#include "assstat.h"
#include "frontend.h"
#include "misc.h"
#include "parallel.h"
#include "quorvex.h"
#include "resample.h"

namespace {

// Count of the supporting replicates in one row of statistics: the plain
// count, or with --smooth_cnt the interpolated count of the sorted row.
double count_row(double *row, int nb) {
  if (!sw_smoothcnt) return cntdist(row, nb, threshold, 1);
  sort_vec(row, nb);
  return cntdist(row, nb, threshold, 3);
}

// Counts every association of one scale's statistics into column j.
void count_scale(double **stat, int nb, int j) {
  parallel_for(cm, [&](int a, int) { cntmat[a][j] = count_row(stat[a], nb); });
}

// Reads replicate matrix k of the open file (mm rows, bb[k] columns). A
// scale of no replicates demands no column count from the reader, so its
// columns are checked here.
double **read_repmat(FILE *fp, int k) {
  int m = mm, n = bb[k];
  double **rep = fread_blmat(fp, &m, &n);
  if (n != bb[k]) error("size of columns mismatch in bmat");
  return rep;
}

// A delta-method variance is the difference of two nonnegative terms, each
// a sum of about n rounded values. One that comes out negative by no more
// than that rounding is a variance of 0, not a negative one.
double variance_of(double pos, double neg, int n) {
  double v = pos - neg;
  if (v < 0.0 && -v <= n * DBL_EPSILON * (pos + neg)) return 0.0;
  return v;
}

}  // namespace

int gencnt(char *file, const int *keep) {
  char *opened = nullptr;
  FILE *fp = openfp(file, fext_rmt, "rb", &opened);
  progress("\n# reading %s", opened);
  myfree(opened);

  rmthead h;
  fread_rmthead(fp, 1, 0, mm, -1, &h);
  datvec = h.obs;
  take_scales(h);
  int nkeep = 0;
  for (int k = 0; k < kk; k++) {
    if (keep ? keep[k] != 0 : bb[k] > 0) {
      if (bb[k] == 0) error("no replicates at scale %g in %s", rr[k], file);
      nkeep++;
    }
  }

  if (!sw_fastrep) {
    cntmat = new_mat(cm, nkeep);
    int j = 0;
    for (int k = 0; k < kk; k++) {
      double **rep = read_repmat(fp, k);
      if (keep ? keep[k] != 0 : bb[k] > 0) {
        double **stat = new_lmat(cm, bb[k]);
        repminmaxs(rep, stat, mm, bb[k], cm, assvec, asslen, cassvec, sw_itemstat,
                   buf1, buf2);
        putdot();
        count_scale(stat, bb[k], j);
        free_lmat(stat, cm);
        // The table keeps only the counted scales, in file order.
        rr[j] = rr[k];
        bb[j] = bb[k];
        j++;
      }
      free_lmat(rep, mm);
    }
    kk = nkeep;
    fclose(fp);
    return 0;
  }

  // -f: every rescaled scale is made from the replicates of the counted
  // scale nearest 1 (the first of equally near ones).
  int i0 = -1;
  double best = 0.0;
  for (int k = 0; k < kk; k++) {
    if (!(keep ? keep[k] != 0 : bb[k] > 0)) continue;
    double d = fabs(rr[k] - 1.0);
    if (i0 < 0 || d < best) {
      i0 = k;
      best = d;
    }
  }
  if (i0 < 0) error("no replicates in %s", file);
  double **rep0 = nullptr;
  for (int k = 0; k <= i0; k++) {
    double **rep = read_repmat(fp, k);
    if (k == i0)
      rep0 = rep;
    else
      free_lmat(rep, mm);
  }
  fclose(fp);
  int nb = bb[i0];
  for (int j = 0; j < mm; j++) {
    double sum = 0.0;
    for (int b = 0; b < nb; b++) sum += rep0[j][b];
    buf3[j] = sum / nb;
  }
  double r0 = rr[i0];
  myfree(rr);
  myfree(bb);
  // The rescaled table belongs to the caller like the file's own would, so
  // the scales are a copy of rr1.
  kk = kk1;
  rr = (double *)myalloc(mulsize(kk1, 1, sizeof(double)));
  bb = (int *)myalloc(mulsize(kk1, 1, sizeof(int)));
  for (int s = 0; s < kk1; s++) {
    rr[s] = rr1[s];
    bb[s] = nb;
  }
  cntmat = new_mat(cm, kk1);
  for (int s = 0; s < kk1; s++) {
    double rs = sqrt(r0 / rr1[s]);
    double **stat = new_lmat(cm, nb);
    repminmaxsrs(rep0, stat, mm, nb, cm, assvec, asslen, cassvec, sw_itemstat,
                 buf1, buf2, buf3, rs);
    putdot();
    count_scale(stat, nb, s);
    free_lmat(stat, cm);
  }
  free_lmat(rep0, mm);
  return 0;
}

int congcnt(double ***cntmatm, int **bbm, int mf) {
  // A negative pseudo-count would push the proportions outside [0, 1].
  if (congbpadd < 0) error("congbp should not be negative: %g", congbpadd);
  const double alpha = congbpadd;
  const int cm2 = cm + sw_cong;

  // Shrunk proportions of every file: c/b mapped linearly onto
  // [alpha/b, 1 - alpha/b], so that the variances below stay finite.
  double ***pt = (double ***)myalloc(mulsize(mf > 0 ? mf : 1, 1, sizeof(double **)));
  for (int f = 0; f < mf; f++) {
    pt[f] = new_mat(cm, kk);
    for (int a = 0; a < cm; a++)
      for (int k = 0; k < kk; k++) {
        double b = bbm[f][k], c = cntmatm[f][a][k];
        pt[f][a][k] = (b / 2 + ((b - 2 * alpha) / b) * (c - b / 2)) / b;
      }
  }

  // Their products over the files; the congruence row is their sum.
  double **ps = new_mat(cm2, kk);
  for (int k = 0; k < kk; k++) {
    for (int a = 0; a < cm; a++) {
      double p = 1.0;
      for (int f = 0; f < mf; f++) p *= pt[f][a][k];
      ps[a][k] = p;
    }
    if (sw_cong) {
      double s = 0.0;
      for (int a = 0; a < cm; a++) s += ps[a][k];
      ps[cm][k] = s;
    }
  }

  // Delta-method variances of the products of independent proportions.
  double **vv = new_mat(cm2, kk);
  const int nterms = cm + mf + 4;
  for (int k = 0; k < kk; k++) {
    double y = 0.0;
    for (int f = 0; f < mf; f++) y += 1.0 / bbm[f][k];
    double z = 0.0;
    for (int a = 0; a < cm; a++) {
      double x = 0.0;
      if (ps[a][k] > 0)
        for (int f = 0; f < mf; f++) x += 1.0 / (bbm[f][k] * pt[f][a][k]);
      double p2 = ps[a][k] * ps[a][k];
      double g = p2 * x;
      vv[a][k] = variance_of(g, y * p2, nterms);
      z = z + g;
    }
    if (sw_cong)
      vv[cm][k] = variance_of(z, y * (ps[cm][k] * ps[cm][k]), nterms);
  }

  // Effective numbers of replicates. A variance of exactly 0 (a product
  // known without error, as with --congbp 0 and proportions of 0 or 1)
  // leaves the ratio 0/0; the row then gets the smallest number of
  // replicates of the files at that scale, which is the file's own number
  // when there is one file and claims no more precision than the poorest
  // data set otherwise.
  bbmat = new_mat(cm2, kk);
  int nzero = 0;
  for (int i = 0; i < cm2; i++)
    for (int k = 0; k < kk; k++) {
      if (vv[i][k] == 0.0) {
        int bmin = mf > 0 ? bbm[0][k] : 0;
        for (int f = 1; f < mf; f++)
          if (bbm[f][k] < bmin) bmin = bbm[f][k];
        bbmat[i][k] = bmin;
        nzero++;
      } else {
        bbmat[i][k] = ((1 - ps[i][k]) * ps[i][k]) / vv[i][k];
      }
    }
  if (nzero > 0)
    warning("zero variance in %d cells of the combined table: their number "
            "of replicates is the smallest of the files",
            nzero);
  // A negative variance is no rounding: the delta method fails there (the
  // congruence row, whose shrunk proportions can add up to more than 1). The
  // cell keeps the number it gives, which is not positive; the fits leave
  // such a cell out and the BP of the row is degenerate (do_cntbp).
  for (int i = 0; i < cm2; i++) {
    int nneg = 0;
    for (int k = 0; k < kk; k++)
      if (!(bbmat[i][k] > 0)) nneg++;
    if (nneg > 0)
      warning("no effective replicates in row %d of the combined table at %d "
              "of %d scales: those scales are left out of its fit",
              i + 1, nneg, kk);
  }

  // Effective counts from the plain (unshrunk) proportions.
  cntmat = new_mat(cm2, kk);
  for (int k = 0; k < kk; k++) {
    double s = 0.0;
    for (int a = 0; a < cm; a++) {
      double p = 1.0;
      for (int f = 0; f < mf; f++) p *= cntmatm[f][a][k] / bbm[f][k];
      cntmat[a][k] = bbmat[a][k] * p;
      s += p;
    }
    if (sw_cong) cntmat[cm][k] = bbmat[cm][k] * s;
  }

  for (int f = 0; f < mf; f++) free_mat(pt[f]);
  myfree(pt);
  free_mat(ps);
  free_mat(vv);
  return 0;
}

int congbap(double **bapvecm, int mf) {
  const int cm2 = cm + sw_cong;
  bapvec = (double *)myalloc(mulsize(cm2, 1, sizeof(double)));
  double s = 0.0;
  for (int a = 0; a < cm; a++) {
    double p = 1.0;
    for (int f = 0; f < mf; f++) p *= bapvecm[f][a];
    bapvec[a] = p;
    s += p;
  }
  if (sw_cong) bapvec[cm] = s;
  return 0;
}

int do_cntbp() {
  npvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  nsvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  for (int a = 0; a < cm; a++) {
    int c = find_i0(rrmat[a], kk);
    if (!(bbmat[a][c] > 0)) {
      // The BP of a row without replicates at its scale nearest 1 has no
      // error: it keeps the ratio of the count to the number (the plain
      // combined proportion, when the number is negative) where that is a
      // number, else 0, with the error 0 of a degenerate value.
      warning("no replicates in the count table: row %d, scale %d: bp "
              "degenerated",
              a + 1, c + 1);
      double p = cntmat[a][c] / bbmat[a][c];
      npvec[a] = std::isfinite(p) ? p : 0.0;
      nsvec[a] = 0.0;
      continue;
    }
    npvec[a] = cntmat[a][c] / bbmat[a][c];
    nsvec[a] = sqrt(npvec[a] * (1 - npvec[a]) / bbmat[a][c]);
    // An effective count above the effective number (a congruence row
    // whose products add up to more than 1) leaves no error.
    if (zero_nonfinite({&npvec[a], &nsvec[a]}))
      warning("not a finite number in the bp of row %d: set to 0", a + 1);
  }
  return 0;
}

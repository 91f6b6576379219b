// P-values at a threshold of the association statistic, and confidence
// limits of that statistic.
//
// Fitting straight at the threshold is often ill-conditioned (the bootstrap
// probabilities there may be 0 or 1 at many scales), so vcalpval fits first
// at the median of the statistic and walks the evaluation point toward the
// threshold, accepting a step only while the p-value moves the way the
// point does. invtpval bisects for the point at which the fitted p-value
// equals a level alpha. Both count the sorted replicate rows with the
// smoothed count and fit with calcpval.

#include <cmath>

#include "misc.h"
#include "quorvex.h"

namespace {

// Counts and replicate numbers of one point, one vector pair per function.
struct cntbuf {
  double *cnt = nullptr;
  double *bb = nullptr;
  int cap = 0;

  void fill(double **statps, const int *bbi, int kk, double x) {
    if (kk > cap) {
      myfree(cnt);
      myfree(bb);
      cnt = (double *)myalloc(mulsize(kk, 1, sizeof(double)));
      bb = (double *)myalloc(mulsize(kk, 1, sizeof(double)));
      cap = kk;
    }
    for (int i = 0; i < kk; i++) {
      cnt[i] = cntdist(statps[i], bbi[i], x, 3);
      bb[i] = bbi[i];
    }
  }
};

thread_local cntbuf vc_buf, ci_buf;

}  // namespace

int vcalpval(double **statps, double *rr, int *bb, int kk, double threshold,
             double *thp, double *pvp, double *sep, double *pv0p,
             double *se0p, double *rssp, double *dfp, double **betap,
             double ***vmatp, double kappa) {
  int i0 = find_i0(rr, kk);
  double x = statps[i0][bb[i0] / 2];

  *thp = *dfp = *rssp = *se0p = *pv0p = *sep = *pvp = 0.0;
  if (betap) *betap = nullptr;
  if (vmatp) *vmatp = nullptr;

  double th = threshold;
  double z = 0.0, ze = 0.0;
  double z0 = 0.0, ze0 = 0.0;
  int idf0 = -2;
  double pv = 0.0, se = 0.0, pv0 = 0.0, se0 = 0.0, rss = 0.0, df = 0.0;
  double *beta = nullptr;
  double **vmat = nullptr;

  for (int j = 0; j < vcloopmax; j++) {
    vc_buf.fill(statps, bb, kk, x);
    int ret = calcpval(vc_buf.cnt, rr, vc_buf.bb, kk, &pv, &se, &pv0, &se0,
                       &rss, &df, &beta, &vmat, rrmin, rrmax, kappa);
    if (ret == 0) {
      z = -pv;
      ze = se;
    }
    int idf = (int)df;
    mydprintf(2,
              "\n## vcalpval: %3d %6.3f %6.3f %9.6f %9.6f %3.0f %6.3f %6.3f "
              "%6.3f %6.3f %g",
              j, th, x, pv, se, df, beta ? beta[0] : 0.0,
              beta ? beta[1] : 0.0, z, ze, rss);
    if (idf < dfmin && idf0 < dfmin) return 1;

    if (idf < dfmin || (idf0 >= dfmin && (z - z0) * (x - *thp) > 0.0 &&
                        fabs(z - z0) > vceps2 * ze0)) {
      mydprintf(1, "\n# non-monotone");
      th = x;
      x = vcscale * x + (1.0 - vcscale) * *thp;
      continue;
    }

    double next = x;
    if (idf0 < dfmin || !(fabs(z - z0) < vceps1 * ze0)) {
      next = vcscale * th + (1.0 - vcscale) * x;
    } else if (fabs(th - threshold) < 1e-10) {
      next = th;
    } else {
      th = x;
    }

    *pvp = pv;
    *sep = se;
    *rssp = rss;
    *dfp = df;
    *thp = x;
    *pv0p = pv0;
    *se0p = se0;
    if (betap) *betap = beta;
    if (vmatp) *vmatp = vmat;
    z0 = z;
    ze0 = ze;
    idf0 = idf;

    if (fabs(x - th) < 1e-10) return 0;
    x = next;
  }
  mydprintf(1, "\n# no-convergence");
  return 2;
}

int invtpval(double **statps, double *rr, int *bb, int kk, double alpha,
             double *cival, double *seval, double *eival, double kappa) {
  if (alpha < 0.0) alpha = 0.0;
  if (alpha > 1.0) alpha = 1.0;
  int i0 = find_i0(rr, kk);
  double x1 = statps[i0][0];
  double x2 = statps[i0][bb[i0] - 1];

  double x = 0.0, x0 = 0.0, pv = 0.0, se = 1.0, pv00 = 0.0, e = 0.0;
  double pv0 = 0.0, se0 = 0.0, rss = 0.0, df = 0.0;
  double *beta = nullptr;
  bool found = false;
  for (int j = 0; j < 30; j++) {
    x0 = x;
    x = (x1 + x2) / 2.0;
    mydprintf(2, "\n## invtpval: j=%d x=%g ", j, x);
    ci_buf.fill(statps, bb, kk, x);
    pv00 = pv;

    debugmode--;
    int ret = calcpval(ci_buf.cnt, rr, ci_buf.bb, kk, &pv, &se, &pv0, &se0,
                       &rss, &df, &beta, nullptr, rrmin, rrmax, kappa);
    debugmode++;

    e = pv - alpha;
    mydprintf(2, "%g %g %g %g %g %g %g %g ", pv, se, rss, df,
              beta ? beta[0] : 0.0, beta ? beta[1] : 0.0, e, e / se);
    if ((pv00 - alpha) * (pv - pv00) > 0.0)
      mydprintf(1, "non-monotone in ci (%g %g)->(%g %g)", x0, pv00, x, pv);

    if (ret != 0) {
      warning("degenerecy in pval df=%g", df);
      *cival = x0;
      *seval = 0.0;
      *eival = 0.0;
      return 1;
    }
    if (j > 0 && cieps * se > fabs(e)) {
      found = true;
      break;
    }
    if (e > 0.0)
      x2 = x;
    else
      x1 = x;
  }

  *cival = x;
  // The slope of the last two points carries the p-value's error to the
  // scale of the statistic. When the two p-values are equal the slope is
  // undefined and the error is reported as 0, as for a failed limit.
  *seval = pv != pv00 ? (x - x0) * se / (pv - pv00) : 0.0;
  *eival = e / se;
  if (!found) {
    warning("no convergence in ci: ei=%6.3f", e / se);
    return 1;
  }
  return 0;
}

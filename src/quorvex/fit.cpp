// Fitting of multiscale bootstrap probabilities for one association.
//
// At scale r_k the bootstrap probability p_k = cnt_k / B_k is modelled as
// p_k = Phi(-z_k) with z_k = beta0 * sqrt(r_k) + beta1 / sqrt(r_k): beta0 is
// the signed distance of the observation from the boundary of the
// association's region and beta1 the curvature of that boundary. The AU
// p-value is Phi(-(beta0 - kappa * beta1)) and the naive p-value (the
// bootstrap probability at scale 1) Phi(-(beta0 + beta1)).
//
// Two fits: weighted least squares on the z_k (wlscalcpval) and maximum
// likelihood on the binomial counts (mlecalcpval), which starts from the
// WLS solution and falls back to it. The coefficient vector and covariance
// matrix handed back through betap/vmatp belong to the fitting function and
// stay valid until its next call; working vectors grow and are kept.

#include <cmath>

#include "dist.h"
#include "misc.h"
#include "opt.h"
#include "quorvex.h"

namespace {

// Grows a working vector of doubles to hold at least n values.
void grow(double **v, int *cap, int n) {
  if (n <= *cap) return;
  myfree(*v);
  *v = (double *)myalloc(mulsize(n, 1, sizeof(double)));
  *cap = n;
}

// AU p-value, naive p-value and their delta-method standard errors from
// the coefficients and their covariance.
void pvals_from_coef(const double *beta, double *const *vmat, double kappa,
                     double *pv, double *se, double *pv0, double *se0) {
  double x = beta[0] - kappa * beta[1];
  double y = beta[0] + beta[1];
  *pv = pnorm(-x);
  *se = dnorm(x) * sqrt(vmat[0][0] + kappa * kappa * vmat[1][1] -
                        kappa * vmat[0][1] - kappa * vmat[1][0]);
  *pv0 = pnorm(-y);
  *se0 = dnorm(y) * sqrt(vmat[0][0] + vmat[1][1] + vmat[0][1] + vmat[1][0]);
}

// The fits' storage is one set per thread, so that the associations fitted
// on different threads do not share it.
// WLS storage: the 2 x kk regressor matrix, responses, weights; the
// coefficients handed out.
thread_local double **wls_x = nullptr;
thread_local int wls_cap = 0;
thread_local double *wls_z = nullptr, *wls_w = nullptr;
thread_local int wls_zcap = 0, wls_wcap = 0;
thread_local double wls_beta[3];

// MLE storage: the kept scales and the last iteration's probabilities.
thread_local double *mle_s = nullptr, *mle_r = nullptr, *mle_c = nullptr,
                    *mle_b = nullptr, *mle_p = nullptr;
thread_local int mle_scap = 0, mle_rcap = 0, mle_ccap = 0, mle_bcap = 0,
                 mle_pcap = 0;
thread_local double mle_beta[3];
thread_local double **mle_vmat = nullptr;

// rcalpval's sorted copy of the scales.
thread_local double *rc_sorted = nullptr;
thread_local int rc_cap = 0;

}  // namespace

int wlscalcpval(double *cnts, double *rr, double *bb, int kk, double *pv,
                double *se, double *pv0, double *se0, double *rss, double *df,
                double **betap, double ***vmatp, double rmin, double rmax,
                double kappa) {
  if (kk > wls_cap) {
    free_mat(wls_x);
    wls_x = new_mat(2, kk);
    wls_cap = kk;
  }
  grow(&wls_z, &wls_zcap, kk);
  grow(&wls_w, &wls_wcap, kk);

  int m = 0;
  for (int k = 0; k < kk; k++) {
    // A scale that is not positive, or has no replicates, gives no
    // regressors and no observed probability: it is left out like a scale
    // out of range.
    bool valid = rr[k] > 0.0 && bb[k] > 0.0;
    double s = valid ? sqrt(1.0 / rr[k]) : 0.0;
    wls_x[0][k] = valid ? 1.0 / s : 0.0;
    wls_x[1][k] = s;
    double p = valid ? cnts[k] / bb[k] : 0.0;
    if (rr[k] < rmin || rr[k] > rmax || p >= 1.0 || p <= 0.0) {
      wls_w[k] = 0.0;
      wls_z[k] = 0.0;
    } else {
      double z = -qnorm(p);
      double d = dnorm(z);
      wls_z[k] = z;
      wls_w[k] = bb[k] * d * d / ((1.0 - p) * p);
      m++;
    }
  }
  *df = m - 2;

  int ret;
  double **vmat = nullptr;
  // A normal matrix singular to rounding can leave coefficients that are
  // no numbers; the fit has failed then, as with too few scales.
  bool fitted = false;
  if (m > 1) {
    lsfit(wls_x, wls_z, wls_w, 2, kk, wls_beta, rss, &vmat);
    fitted = std::isfinite(wls_beta[0]) && std::isfinite(wls_beta[1]);
    if (!fitted) vmat = nullptr;
  }
  if (!fitted) {
    double sum = 0.0;
    for (int k = 0; k < kk; k++) sum += wls_z[k];
    *pv = sum < 0.0 ? 1.0 : 0.0;
    *se = 0.0;
    *rss = 0.0;
    wls_beta[0] = wls_beta[1] = 0.0;
    *pv0 = *pv;
    *se0 = 0.0;
    mydprintf(1, "\n# error in wls");
    ret = 1;
  } else {
    pvals_from_coef(wls_beta, vmat, kappa, pv, se, pv0, se0);
    ret = 0;
  }
  wls_beta[2] = 0.0;
  if (betap) *betap = wls_beta;
  if (vmatp) *vmatp = vmat;
  return ret;
}

double log3(double x) {
  if (fabs(x) > 0.001) return -log(1.0 - x);
  double x2 = x * x;
  double x3 = x2 * x;
  double x4 = x3 * x;
  double x5 = x4 * x;
  return x5 / 5.0 + x4 / 4.0 + x3 / 3.0 + x2 / 2.0 + x;
}

int mlecoef(double *cnts, double *rr, double *bb, int kk, double *coef0,
            double **vmat, double *lrt, double *df, double rmin, double rmax) {
  grow(&mle_s, &mle_scap, kk);
  grow(&mle_r, &mle_rcap, kk);
  grow(&mle_c, &mle_ccap, kk);
  grow(&mle_b, &mle_bcap, kk);
  grow(&mle_p, &mle_pcap, kk);

  int m = 0;
  for (int k = 0; k < kk; k++) {
    // A scale that is not positive, or has no replicates, carries no
    // likelihood.
    if (rr[k] < rmin || rr[k] > rmax || !(rr[k] > 0.0) || !(bb[k] > 0.0))
      continue;
    mle_s[m] = sqrt(rr[k]);
    mle_r[m] = rr[k];
    mle_c[m] = cnts[k];
    mle_b[m] = bb[k];
    m++;
  }
  if (m <= 1) return 1;

  double beta0 = coef0[0], beta1 = coef0[1];
  mydprintf(3, "\n### mlecoef: deg=%d, coef0=(%g,%g)", m - 2, beta0, beta1);
  double v00 = 0.0, v01 = 0.0, v11 = 0.0;
  int loop;
  for (loop = 0; loop < mleloopmax; loop++) {
    // A step out of probabilities that underflowed (0/0 in the second
    // derivative) leaves coefficients that are not numbers; the likelihood
    // cannot be evaluated there, so the fit fails like a singular one.
    if (!std::isfinite(beta0) || !std::isfinite(beta1)) {
      mydprintf(1, "\n# no finite step in mle");
      return 2;
    }
    double d1 = 0.0, d2 = 0.0, d11 = 0.0, d12 = 0.0, d22 = 0.0;
    for (int i = 0; i < m; i++) {
      double s = mle_s[i], r = mle_r[i], c = mle_c[i], b = mle_b[i];
      double z = beta0 * s + beta1 / s;
      double p = pnorm(-z);
      double d = dnorm(z);
      double g, h;
      if (p > 0.0 && p < 1.0) {
        g = d * (d * (2.0 * c * p - c - b * p * p) /
                     (p * p * (1.0 - p) * (1.0 - p)) +
                 z * (c - b * p) / (p * (1.0 - p)));
        h = d * (c - b * p) / (p * (1.0 - p));
      } else {
        g = h = 0.0;
      }
      mle_p[i] = p;
      d1 += -h * s;
      d2 += -h / s;
      d11 += g * r;
      d12 += g;
      d22 += g / r;
      mydprintf(3, "\n### mlecoef: %d %g %g %g %g %g", i, z, p, d, g, h);
    }
    double e = d11 * d22 - d12 * d12;
    if (e == 0.0) {
      mydprintf(1, "\n# singular matrix in mle");
      return 2;
    }
    v00 = -d22 / e;
    v01 = d12 / e;
    v11 = -d11 / e;
    double u0 = v00 * d1 + v01 * d2;
    double u1 = v01 * d1 + v11 * d2;
    beta0 += u0;
    beta1 += u1;
    double a = -d11 * u0 * u0 - 2.0 * d12 * u0 * u1 - d22 * u1 * u1;
    mydprintf(2, "\n## mlecoef: %d %g %g %g %g %g", loop, beta0, beta1, u0, u1,
              a);
    if (a < mleeps) break;
  }

  // Deviance against the saturated model, from the probabilities of the
  // last iteration.
  *lrt = 0.0;
  *df = 0.0;
  if (mleloopmax > 0) {
    for (int i = 0; i < m; i++) {
      double p = mle_p[i], c = mle_c[i], b = mle_b[i];
      if (!(p > 0.0 && p < 1.0)) continue;
      *df += 1.0;
      if (c > 0.0) *lrt += c * log(c / b / p);
      if (b > c) *lrt += (b - c) * (log3(p) - log3(c / b));
    }
  }
  *lrt = 2.0 * *lrt;
  *df -= 2.0;

  coef0[0] = beta0;
  coef0[1] = beta1;
  vmat[0][0] = v00;
  vmat[0][1] = vmat[1][0] = v01;
  vmat[1][1] = v11;
  if (loop >= mleloopmax || *df < -0.01) return 1;
  return 0;
}

int mlecalcpval(double *cnts, double *rr, double *bb, int kk, double *pv,
                double *se, double *pv0, double *se0, double *rss, double *df,
                double **betap, double ***vmatp, double rmin, double rmax,
                double kappa) {
  int ret = wlscalcpval(cnts, rr, bb, kk, pv, se, pv0, se0, rss, df, betap,
                        vmatp, rmin, rmax, kappa);
  if (ret) return ret;

  if (!mle_vmat) mle_vmat = new_mat(2, 2);
  mle_beta[0] = wls_beta[0];
  mle_beta[1] = wls_beta[1];
  if (mlecoef(cnts, rr, bb, kk, mle_beta, mle_vmat, rss, df, rmin, rmax)) {
    mydprintf(0, "\n# error in mle, use wls instead");
    return 0;
  }
  pvals_from_coef(mle_beta, mle_vmat, kappa, pv, se, pv0, se0);
  mle_beta[2] = 0.0;
  if (betap) *betap = mle_beta;
  if (vmatp) *vmatp = mle_vmat;
  return 0;
}

int calcpval(double *cnts, double *rr, double *bb, int kk, double *pv,
             double *se, double *pv0, double *se0, double *rss, double *df,
             double **betap, double ***vmatp, double rmin, double rmax,
             double kappa) {
  switch (sw_fitmode) {
    case 0:
      return wlscalcpval(cnts, rr, bb, kk, pv, se, pv0, se0, rss, df, betap,
                         vmatp, rmin, rmax, kappa);
    case 1:
      return mlecalcpval(cnts, rr, bb, kk, pv, se, pv0, se0, rss, df, betap,
                         vmatp, rmin, rmax, kappa);
    case 2:
      return chicalcpval(cnts, rr, bb, kk, pv, se, pv0, se0, rss, df, betap,
                         vmatp, rmin, rmax, kappa);
    default:
      return 2;
  }
}

int rcalpval(double *cnts, double *rr, double *bb, int kk, double *pv,
             double *se, double *pv0, double *se0, double *rss, double *df,
             double **betap, double ***vmatp, double kappa) {
  grow(&rc_sorted, &rc_cap, kk);
  for (int k = 0; k < kk; k++) rc_sorted[k] = rr[k];
  sort_vec(rc_sorted, kk);

  int i1 = 0;
  while (i1 < kk && !(rc_sorted[i1] >= rrmin)) i1++;
  int i2 = i1;
  while (i2 < kk && !(rc_sorted[i2] >= 1.0)) i2++;

  int ret = 1;
  for (int i = i1; i < i2; i++) {
    ret = calcpval(cnts, rr, bb, kk, pv, se, pv0, se0, rss, df, betap, vmatp,
                   rc_sorted[i], rrmax, kappa);
    if (ret != 0) break;
    if (pochisq(*rss, (int)*df) >= pfmin) break;
  }
  return ret;
}

// Selective-inference p-values (si) of the multiscale bootstrap, second
// order, from the AU fit of every association.
//
// With the signed distance beta0 and the curvature beta1 of the fit (the
// bootstrap probability at scale r is Phibar(beta0 sqrt(r) + beta1 /
// sqrt(r)), Phibar the upper normal tail), the p-value of the association,
// given that it is tested because the observation selected it, is
//   beta0 >= 0:  Phibar(beta0 - beta1) / Phibar(-beta1),
//   beta0 <  0:  1 - Phi(beta0 - beta1) / Phi(-beta1)
//                = 1 - Phibar(beta1 - beta0) / Phibar(beta1),
// clipped to [0, 1]. Both forms are a ratio of two upper tails, taken in
// log space so that it stays right when both tails underflow. Its standard
// error follows by the delta method from the covariance of the
// coefficients, as that of the AU p-value does.
//
// The ball model of --chi has no straight line to read the coefficients
// off: its fitted curve psi(s) = sqrt(s) Phibar^-1(bp(1 / s)), s = 1 / r, is
// replaced by its tangent at s = 1 (beta1 = psi'(1), beta0 = psi(1) -
// psi'(1)), which for the straight-line model is the model itself.
//
// The fit of each association is made again, at the point where the AU
// test evaluated it and with the AU test's fitting method; the fits are
// deterministic, so it is the AU test's own fit, whose covariance the AU
// driver does not keep.

#include <cmath>
#include <vector>

#include "dist.h"
#include "frontend.h"
#include "misc.h"
#include "opt.h"
#include "parallel.h"
#include "quorvex.h"

namespace {

const double LOG_SQRT_2PI = 0.91893853320467274;  // log(sqrt(2 pi))

// Step of the tangent's difference quotient in s = 1 / r, and the
// noncentrality above which the ball model is its normal approximation
// (as in the fits).
const double tangent_step = 0.05;
const double chi_ncmax = 1e6;

// Phibar^-1 of the ball model's bootstrap probability at scale r, read off
// the smaller of the two tails so that a probability near 1 keeps its
// digits; NaN where that tail is too small to invert.
double chi_zval(double sid, double a, double m, double r) {
  double aa = a + sid;
  double nc = r * aa * aa;
  if (!(nc < chi_ncmax)) {
    double cv = (m - 1.0) * (0.5 / aa + 0.25 * sid / (aa * aa));
    return sid * sqrt(r) + cv / sqrt(r);
  }
  double x = r * a * a;
  double lo = pchisqnc(x, m, nc), up = tchisqnc(x, m, nc);
  double bp = a >= 0.0 ? lo : up, cbp = a >= 0.0 ? up : lo;
  double small = bp <= cbp ? bp : cbp;
  // qnorm searches [-37, 37]; a tail below about 1e-280 lies beyond it.
  if (!(small > 1e-280)) return NAN;
  return bp <= cbp ? -qnorm(bp) : qnorm(cbp);
}

double chi_psi(double sid, double a, double m, double s) {
  return sqrt(s) * chi_zval(sid, a, m, 1.0 / s);
}

// The state of the tangent coefficient being differentiated: the
// dimension and which coefficient (0 or 1).
struct tangent_of {
  double m = 0.0;
  int which = 0;
};
thread_local tangent_of si_tan;

double tangent_coef(double *parm) {
  double b[2];
  double a = ((si_tan.m - 1.0) * 0.5) / parm[1];
  chitangent(parm[0], a, si_tan.m, &b[0], &b[1]);
  return b[si_tan.which];
}

// A fit failed in the AU test when its goodness of fit and coefficients
// were set to 0 (judge_fit).
bool failed_fit(int i) {
  return pfvec[i] == 0.0 && betamat[i][0] == 0.0 && betamat[i][1] == 0.0 &&
         betamat[i][2] == 0.0;
}

// Per-thread counts and replicate numbers of one association's refit.
thread_local std::vector<double> si_cnt, si_bb;

// The fit of association i as the AU test made it: from its sorted
// replicate statistics at the point thvec[i], or from its row of the
// count table.
int refit(int i, int fromcnt, double **betap, double ***vmatp) {
  double pv, se, pv0, se0, rss, df;
  if (fromcnt)
    return rcalpval(cntmat[i], rrmat[i], bbmat[i], kk, &pv, &se, &pv0, &se0,
                    &rss, &df, betap, vmatp, kappa);
  if (si_cnt.size() < (size_t)kk) {
    si_cnt.resize(kk);
    si_bb.resize(kk);
  }
  for (int k = 0; k < kk; k++) {
    si_cnt[k] = cntdist(statmats[k][i], bb[k], thvec[i], 3);
    si_bb[k] = bb[k];
  }
  return calcpval(si_cnt.data(), rr, si_bb.data(), kk, &pv, &se, &pv0, &se0,
                  &rss, &df, betap, vmatp, rrmin, rrmax, kappa);
}

}  // namespace

double lphibar(double x) {
  // The suite's tail function keeps its relative accuracy down to about
  // 1e-300; beyond x = 30 the asymptotic series of Mills' ratio,
  // 1 - 1/x^2 + 3/x^4 - 15/x^6 + 105/x^8, is exact to double precision.
  if (!(x >= 30.0)) return log(pnorm(-x));
  double r = 1.0 / (x * x);
  double s = 1.0 - r * (1.0 - r * (3.0 - r * (15.0 - r * 105.0)));
  return -0.5 * x * x - log(x) - LOG_SQRT_2PI + log(s);
}

void sipval(double beta0, double beta1, double *const *vmat, double *si,
            double *se) {
  // beta0 >= 0: Phibar(u) / Phibar(v) with u = beta0 - beta1, v = -beta1;
  // beta0 < 0: 1 - Phibar(u) / Phibar(v) with u = beta1 - beta0, v = beta1.
  // u >= v in both, so the ratio is at most 1.
  bool above = beta0 >= 0.0;
  double u = above ? beta0 - beta1 : beta1 - beta0;
  double v = above ? -beta1 : beta1;
  double lv = lphibar(v);
  double ratio = exp(lphibar(u) - lv);
  double p = above ? ratio : 1.0 - ratio;
  // The derivatives are the same in both forms: with a = phi(u) / Phibar(v)
  // and h = phi(v) / Phibar(v), d si / d beta0 = -a and d si / d beta1 =
  // a - ratio h.
  double a = exp(-0.5 * u * u - LOG_SQRT_2PI - lv);
  double h = exp(-0.5 * v * v - LOG_SQRT_2PI - lv);
  double g0 = -a, g1 = a - ratio * h;
  if (p < 0.0) p = 0.0;
  if (p > 1.0) p = 1.0;
  *si = p;
  if (!vmat) {
    *se = 0.0;
    return;
  }
  double q = g0 * g0 * vmat[0][0] + g1 * g1 * vmat[1][1] +
             g0 * g1 * (vmat[0][1] + vmat[1][0]);
  // A covariance gives a form that is not negative but for rounding.
  *se = q < 0.0 ? 0.0 : sqrt(q);
}

int chitangent(double sid, double a, double m, double *beta0, double *beta1) {
  const double h = tangent_step;
  double p0 = chi_psi(sid, a, m, 1.0);
  double d1 = chi_psi(sid, a, m, 1.0 + h) - chi_psi(sid, a, m, 1.0 - h);
  double d2 = chi_psi(sid, a, m, 1.0 + 2 * h) - chi_psi(sid, a, m, 1.0 - 2 * h);
  // Five-point difference quotient of psi'(1).
  double slope = (8.0 * d1 - d2) / (12.0 * h);
  if (std::isfinite(p0) && std::isfinite(slope)) {
    *beta1 = slope;
    *beta0 = p0 - slope;
    return 0;
  }
  // Where the curve lies beyond the tails that can be inverted, its normal
  // approximation, the straight line sid + cv' s, stands for it.
  double aa = a + sid;
  *beta0 = sid;
  *beta1 = (m - 1.0) * (0.5 / aa + 0.25 * sid / (aa * aa));
  return 1;
}

void sifit(const double *beta, double *const *vmat, double *si, double *se) {
  if (beta[2] == 0.0) {
    sipval(beta[0], beta[1], vmat, si, se);
    return;
  }
  // The ball model: the tangent's coefficients, and their covariance
  // J V J' from the Jacobian J of the tangent in (sid, cv).
  double sid = beta[0], cv = beta[1], m = beta[2];
  double a = ((m - 1.0) * 0.5) / cv;
  double t[2];
  chitangent(sid, a, m, &t[0], &t[1]);
  if (!vmat) {
    sipval(t[0], t[1], nullptr, si, se);
    return;
  }
  double parm[3] = {sid, cv, log(m - 1.0)};
  chiseth(parm);
  double jac[2][2];
  si_tan.m = m;
  for (int c = 0; c < 2; c++) {
    si_tan.which = c;
    dfmpridr(parm, jac[c], chixh1, 2, tangent_coef);
  }
  double v[2][2];
  double *vrow[2] = {v[0], v[1]};
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 2; c++) {
      double s = 0.0;
      for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) s += jac[r][i] * vmat[i][j] * jac[c][j];
      v[r][c] = s;
    }
  sipval(t[0], t[1], vrow, si, se);
}

// Rows whose si came out as no number, to be told in order by si_report.
static std::vector<char> si_bad;

void si_begin() {
  myfree(sivec);
  myfree(sisvec);
  sivec = sisvec = nullptr;
  si_bad.clear();
  // A single scale has nothing to fit: si_report says so.
  if (kk <= 1 || !sw_doau) return;
  sivec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  sisvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  si_bad.assign((size_t)cm, 0);
}

void si_rows(int r0, int r1, int fitmode, int fromcnt) {
  if (!sivec) return;
  int mode = sw_fitmode;
  sw_fitmode = fitmode;
  parallel_for(r1 - r0, [&](int q, int) {
    const int i = r0 + q;
    double *beta = nullptr;
    double **vmat = nullptr;
    int ret = 1;
    if (!failed_fit(i)) {
      // The fits' own notices were printed by the AU test already.
      debugmode--;
      ret = refit(i, fromcnt, &beta, &vmat);
      debugmode++;
    }
    if (ret == 0 && beta && vmat) {
      sifit(beta, vmat, &sivec[i], &sisvec[i]);
    } else {
      // Without a fit the si of the row is its au: where no fit can be
      // made, the bootstrap probability is 0 or 1 at nearly every scale,
      // and there the two p-values agree.
      sivec[i] = pvvec[i];
      sisvec[i] = sevec[i];
    }
    si_bad[(size_t)i] = zero_nonfinite({&sivec[i], &sisvec[i]}) != 0;
  });
  sw_fitmode = mode;
}

int si_report() {
  // --no_au with --si is refused at the start; the AU test is off here
  // only because a single scale has nothing to fit.
  if (!sivec) {
    warning("no AU fit with a single scale: no si");
    return 0;
  }
  progress("\n# SI-TEST STARTS");
  for (int i = 0; i < cm; i++) {
    if (si_bad[(size_t)i]) warning("not a finite number in the si of row %d: set to 0", i + 1);
    putdot();
  }
  progress("\n# SI-TEST DONE");
  return 0;
}

int do_sitest(int fitmode, int fromcnt) {
  si_begin();
  si_rows(0, cm, fitmode, fromcnt);
  return si_report();
}

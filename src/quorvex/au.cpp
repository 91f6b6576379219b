// The AU test over all associations: the fit of every association's
// multiscale bootstrap probabilities (from the replicate statistics, or
// from a count table), the goodness-of-fit judgement, the confidence limits
// and, with -c, the count table of the replicate statistics.

#include <cmath>
#include <cstdio>
#include <vector>

#include "dist.h"
#include "frontend.h"
#include "misc.h"
#include "parallel.h"
#include "quorvex.h"

namespace {

// A result vector of cm entries; one left by an earlier run of the test is
// released first.
void newvec(double **v) {
  myfree(*v);
  *v = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
}

void newmat(double ***m, int n) {
  free_mat(*m);
  *m = new_mat(cm, n);
}

void alloc_fit_results() {
  newvec(&pvvec);
  newvec(&sevec);
  newvec(&pv0vec);
  newvec(&se0vec);
  newvec(&rssvec);
  newvec(&dfvec);
  newvec(&pfvec);
  newvec(&thvec);
  newmat(&betamat, 3);
}

}  // namespace

void print_method() {
  progress("\n# calculating approximately unbiased p-values by ");
  switch (sw_fitmode) {
    case 0: progress("WLS (very fast)"); break;
    case 1: progress("MLE (fast)"); break;
    case 2: progress("CHI (slow)"); break;
    default: break;
  }
  progress(" fitting");
  fflush(stdout);
}

namespace {

// The fit of association i returned ret with the coefficients at beta (null
// when it failed at the start). Values that are not finite numbers cannot
// be written as results: they become 0 with a warning naming the row, and
// a fit whose coefficients or goodness of fit are not numbers is a failed
// one. Returns ret, or 3 for a fit failed that way.
int check_fit(int i, int ret, const double *beta) {
  bool coef = std::isfinite(rssvec[i]) && std::isfinite(dfvec[i]);
  if (beta)
    for (int j = 0; j < 3; j++) coef = coef && std::isfinite(beta[j]);
  int n = zero_nonfinite(
      {&pvvec[i], &sevec[i], &pv0vec[i], &se0vec[i], &rssvec[i], &dfvec[i]});
  if (n == 0 && coef) return ret;
  warning("not a finite number in the fit of row %d: set to 0", i + 1);
  return coef || ret ? ret : 3;
}

// The same for one confidence limit of association i at level s; returns
// whether the limit is to be reported as failed.
bool check_limit(int i, int s, int ret, double *ci, double *se, double *ei) {
  if (zero_nonfinite({ci, se, ei}) == 0) return ret != 0;
  warning("not a finite number in the confidence limit of row %d at "
          "alpha=%g: set to 0",
          i + 1, alphavec[s]);
  return true;
}

// Goodness of fit of association i after its fit returned ret; beta points
// at the fitted coefficients.
void judge_fit(int i, int ret, const double *beta) {
  if (ret != 0) {
    pfvec[i] = 0.0;
    warning("regression degenerated: df[%d]=%g", i + 1, dfvec[i]);
    for (int j = 0; j < 3; j++) betamat[i][j] = 0.0;
    return;
  }
  pfvec[i] = pochisq(rssvec[i], (int)dfvec[i]);
  if (pfvec[i] < 0.01)
    warning("theory does not fit well: pfit[%d]=%.4f", i + 1, pfvec[i]);
  for (int j = 0; j < 3; j++) betamat[i][j] = beta[j];
}

}  // namespace

int zero_nonfinite(std::initializer_list<double *> vals) {
  int n = 0;
  for (double *v : vals)
    if (!std::isfinite(*v)) {
      *v = 0.0;
      n++;
    }
  return n;
}

int do_bootrep() {
  progress("\n# AU-TEST STARTS");
  bootrep_begin();
  progress("\n# sorting the replicates");
  bootrep_sort(0, cm, 1);
  print_method();
  double t0 = get_time();
  bootrep_fits(0, cm, nullptr);
  progress("\n# time elapsed for AU test is t=%g sec", get_time() - t0);
  bootrep_limits_start();
  bootrep_limits(0, cm, nullptr);
  progress("\n# AU-TEST DONE");
  return 0;
}

void bootrep_begin() {
  alloc_fit_results();
  newmat(&cimat, nalpha);
  newmat(&csmat, nalpha);
  newmat(&eimat, nalpha);
  newmat(&ci0mat, nalpha);
  newmat(&cs0mat, nalpha);
  newmat(&ei0mat, nalpha);
  if (sw_outcnt) newmat(&cntmat, kk);
}

void bootrep_sort(int r0, int r1, int dots) {
  // Every later count is a bisection in these sorted rows. The rows of all
  // scales are one loop, so that the threads do not wait for the last row
  // of each scale; a scale's dot follows its last row.
  const int n = r1 - r0;
  if (n > 0)
    parallel_for(kk * n,
                 [&](int t, int) { sort_vec(statmats[t / n][r0 + t % n], bb[t / n]); },
                 [&](int t) {
                   if (dots && t % n == n - 1) putdot();
                 });
  else
    for (int k = 0; dots && k < kk; k++) putdot();
}

void bootrep_fits(int r0, int r1, std::vector<held_output> *held) {
  // Each association is fitted on one thread, with that thread's working
  // storage; its lines come out in the order of the associations.
  auto fit = [&](int q, int) {
    const int i = r0 + q;
    mydprintf(1, "\n# rank=%d item=%lld", i + 1, (long long)orderv[i] + 1);
    std::vector<double *> rows(kk);
    for (int k = 0; k < kk; k++) rows[k] = statmats[k][i];
    double *beta = nullptr;
    int ret = vcalpval(rows.data(), rr, bb, kk, threshold, &thvec[i], &pvvec[i],
                       &sevec[i], &pv0vec[i], &se0vec[i], &rssvec[i],
                       &dfvec[i], &beta, nullptr, kappa);
    mydprintf(1, "\n# ret=%d", ret);
    judge_fit(i, check_fit(i, ret, beta), beta);
    if (sw_outcnt) {
      int mode = sw_smoothcnt ? 3 : 2;
      for (int k = 0; k < kk; k++)
        cntmat[i][k] = cntdist(statmats[k][i], bb[k], threshold, mode);
    }
  };
  if (held)
    parallel_for_held(r1 - r0, fit, *held);
  else
    parallel_for(r1 - r0, fit, [](int) { putdot(); });
}

void bootrep_limits_start() {
  progress("\n# ALPHA:");
  for (int s = 0; s < nalpha; s++) progress("%g ", alphavec[s]);
  progress("\n# calculating confidence intervals");
  // The limits are searched with MLE fits even when CHI fitted the
  // p-values.
  if (sw_fitmode == 2) sw_fitmode = 1;
}

void bootrep_limits(int r0, int r1, std::vector<held_output> *held) {
  auto limits = [&](int q, int) {
    const int i = r0 + q;
    std::vector<double *> rows(kk);
    for (int k = 0; k < kk; k++) rows[k] = statmats[k][i];
    for (int s = 0; s < nalpha; s++) {
      mydprintf(1, "\n# invtpval item=%d alpha=%g ", i + 1, alphavec[s]);
      int ret = invtpval(rows.data(), rr, bb, kk, alphavec[s], &cimat[i][s],
                         &csmat[i][s], &eimat[i][s], kappa);
      if (check_limit(i, s, ret, &cimat[i][s], &csmat[i][s], &eimat[i][s]))
        progress(" au item=%2d, alpha=%4.2f", i + 1, alphavec[s]);
      ret = invtpval(rows.data(), rr, bb, kk, alphavec[s], &ci0mat[i][s],
                     &cs0mat[i][s], &ei0mat[i][s], -1.0);
      if (check_limit(i, s, ret, &ci0mat[i][s], &cs0mat[i][s], &ei0mat[i][s]))
        progress(" bp item=%2d, alpha=%4.2f", i + 1, alphavec[s]);
    }
  };
  if (held)
    parallel_for_held(r1 - r0, limits, *held);
  else
    parallel_for(r1 - r0, limits, [](int) { putdot(); });
}

int do_bootcnt() {
  progress("\n# AU-TEST STARTS");
  alloc_fit_results();
  print_method();
  double t0 = get_time();
  parallel_for(cm, [&](int i, int) {
    mydprintf(1, "\n# rank=%d item=%lld", i + 1, (long long)orderv[i] + 1);
    double *beta = nullptr;
    int ret = rcalpval(cntmat[i], rrmat[i], bbmat[i], kk, &pvvec[i],
                       &sevec[i], &pv0vec[i], &se0vec[i], &rssvec[i],
                       &dfvec[i], &beta, nullptr, kappa);
    thvec[i] = threshold;
    mydprintf(1, "\n# ret=%d", ret);
    judge_fit(i, check_fit(i, ret, beta), beta);
  }, [](int) { putdot(); });
  progress("\n# time elapsed for AU test is t=%g sec", get_time() - t0);
  progress("\n# AU-TEST DONE");
  return 0;
}

// Selective-inference p-values: the log tail, the si of fitted coefficients
// of both signs with its delta-method error (also where both normal tails
// underflow), the tangent of the ball model's curve, and the driver, whose
// fits must be the AU test's own.
#include <cmath>
#include <string>
#include <vector>

#include "dist.h"
#include "misc.h"
#include "quorvex.h"
#include "testutil.h"

namespace {

using dv = std::vector<double>;

// The upper normal tail in long double, whose range holds tails that
// underflow in double.
long double qbar(long double x) { return 0.5L * erfcl(x / sqrtl(2.0L)); }

// si by its definition, in long double.
long double si_ref(long double b0, long double b1) {
  if (b0 >= 0) return qbar(b0 - b1) / qbar(-b1);
  return 1 - qbar(b1 - b0) / qbar(b1);
}

TEST(Si, LogUpperTail) {
  for (double x : {-8.0, -1.0, 0.0, 0.5, 3.0, 12.0, 29.5, 30.0, 31.0, 38.0,
                   45.0, 80.0, 140.0}) {
    SCOPED_TRACE(x);
    long double ref = logl(qbar(x));
    // The suite's tail is good to a few 1e-7 of its value.
    EXPECT_NEAR(lphibar(x), (double)ref, 1e-6 + 1e-12 * fabsl(ref));
  }
}

TEST(Si, ValueAndErrorAgainstTheDefinition) {
  // (beta0, beta1): both signs of the distance with curvatures of both
  // signs; a distance of exactly 0 (the first form, si = 1); rows whose
  // tails both underflow in double (beta1 = +-45, +-60).
  struct row {
    double b0, b1;
  };
  const row rows[] = {{0.8, 0.3},  {0.8, -0.4}, {2.5, 1.0},   {-0.7, 0.3},
                      {-0.7, -0.5}, {-2.0, 1.5}, {0.0, 0.6},  {-1e-9, 0.6},
                      {0.5, -45.0}, {-0.5, 45.0}, {3.0, -60.0}, {-1.0, 60.0},
                      {6.0, 0.2},  {-6.0, 0.2}};
  // A covariance with a correlation, as the fits give.
  double v0[2] = {0.04, -0.01}, v1[2] = {-0.01, 0.09};
  double *vm[2] = {v0, v1};
  for (const row &t : rows) {
    SCOPED_TRACE(std::to_string(t.b0) + " " + std::to_string(t.b1));
    double si, se;
    sipval(t.b0, t.b1, vm, &si, &se);
    long double ref = si_ref(t.b0, t.b1);
    ASSERT_TRUE(std::isfinite(si));
    EXPECT_GE(si, 0.0);
    EXPECT_LE(si, 1.0);
    EXPECT_NEAR(si, (double)ref, 3e-7 * (double)ref + 1e-12);
    // The delta method from differences of the definition, taken on the
    // side of beta0 = 0 where the row lies (si jumps there).
    long double h = 1e-5L;
    long double b0lo = t.b0 - h, b0hi = t.b0 + h;
    if (fabs(t.b0) < 1e-4) {
      if (t.b0 >= 0)
        b0lo = t.b0, b0hi = t.b0 + 1e-9L;
      else
        b0lo = t.b0 - 1e-9L, b0hi = t.b0;
    }
    long double g0 = (si_ref(b0hi, t.b1) - si_ref(b0lo, t.b1)) / (b0hi - b0lo);
    long double g1 = (si_ref(t.b0, t.b1 + h) - si_ref(t.b0, t.b1 - h)) / (2 * h);
    long double q = g0 * g0 * v0[0] + g1 * g1 * v1[1] + 2 * g0 * g1 * v0[1];
    double se_ref = (double)sqrtl(q);
    EXPECT_NEAR(se, se_ref, 1e-5 * se_ref + 1e-12);
    double se0;
    sipval(t.b0, t.b1, nullptr, &si, &se0);
    EXPECT_EQ(se0, 0.0);
  }
  // The two forms meet the edges of [0, 1] far from the boundary.
  double si, se;
  sipval(40.0, 0.0, nullptr, &si, &se);
  EXPECT_EQ(si, 0.0);
  sipval(-40.0, 0.0, nullptr, &si, &se);
  EXPECT_EQ(si, 1.0);
}

// psi(s) = sqrt(s) Phibar^-1(bp(1 / s)) of the ball model, from its
// bootstrap probability at scale 1 of the coordinates scaled by sqrt(r).
double psi(double sid, double a, double m, double s) {
  double r = 1.0 / s;
  return sqrt(s) * -qnorm(chibp(sid * sqrt(r), a * sqrt(r), m));
}

TEST(Si, TangentOfTheBallModel) {
  // (sid, cv, m): inside and outside the region, a ball (cv > 0) and the
  // outside of one (cv < 0), small and large dimensions.
  struct row {
    double sid, cv, m;
  };
  const row rows[] = {{0.7, 0.4, 3.0},  {-0.6, 0.3, 2.0}, {1.5, -0.5, 5.0},
                      {-1.2, -0.2, 4.0}, {0.4, 0.8, 20.0}};
  for (const row &t : rows) {
    SCOPED_TRACE(std::to_string(t.sid) + " " + std::to_string(t.cv));
    double a = ((t.m - 1.0) * 0.5) / t.cv;
    double b0, b1;
    ASSERT_EQ(chitangent(t.sid, a, t.m, &b0, &b1), 0);
    // The tangent touches the curve at scale 1: its naive p-value is the
    // ball's bootstrap probability there.
    EXPECT_NEAR(pnorm(-(b0 + b1)), chibp(t.sid, a, t.m), 2e-6);
    // Its slope is that of the curve.
    const double h = 1e-3;
    double slope = (psi(t.sid, a, t.m, 1 + h) - psi(t.sid, a, t.m, 1 - h)) / (2 * h);
    EXPECT_NEAR(b1, slope, 2e-3);
  }
  // A ball too large for the exact probabilities is the straight line of
  // its normal approximation: distance sid, curvature close to cv.
  double b0, b1;
  double a = 1e7;
  chitangent(0.9, a, 2 * 0.5 * a + 1, &b0, &b1);
  EXPECT_NEAR(b0, 0.9, 1e-9);
  EXPECT_NEAR(b1, 0.5, 1e-6);
  // Far outside the region the probability at scale 1 cannot be inverted:
  // the normal approximation stands in.
  EXPECT_EQ(chitangent(60.0, 2.0, 3.0, &b0, &b1), 1);
  EXPECT_EQ(b0, 60.0);
}

TEST(Si, BallModelErrorThroughTheTangent) {
  double beta[3] = {0.7, 0.4, 3.0};
  double v0[2] = {0.03, 0.004}, v1[2] = {0.004, 0.02};
  double *vm[2] = {v0, v1};
  double si, se;
  sifit(beta, vm, &si, &se);
  // The si of the tangent, and the error from central differences of the
  // si as a function of (sid, cv).
  auto si_of = [](double sid, double cv) {
    double a = (2.0 * 0.5) / cv, b0, b1, s, e;
    chitangent(sid, a, 3.0, &b0, &b1);
    sipval(b0, b1, nullptr, &s, &e);
    return s;
  };
  EXPECT_EQ(si, si_of(0.7, 0.4));
  const double h = 1e-3;
  double g0 = (si_of(0.7 + h, 0.4) - si_of(0.7 - h, 0.4)) / (2 * h);
  double g1 = (si_of(0.7, 0.4 + h) - si_of(0.7, 0.4 - h)) / (2 * h);
  double se_ref = sqrt(g0 * g0 * v0[0] + g1 * g1 * v1[1] + 2 * g0 * g1 * v0[1]);
  EXPECT_NEAR(se, se_ref, 0.01 * se_ref);
  // The straight-line fits (third coefficient 0) take the coefficients as
  // they are.
  double lin[3] = {0.7, 0.4, 0.0}, s2, e2;
  sifit(lin, vm, &si, &se);
  sipval(0.7, 0.4, vm, &s2, &e2);
  EXPECT_EQ(si, s2);
  EXPECT_EQ(se, e2);
}

// Globals of a small AU run, restored afterwards.
struct au_state {
  int k0 = kk, c0 = cm, m0 = mm, fit0 = sw_fitmode, au0 = sw_doau,
      oc0 = sw_outcnt, na0 = nalpha;
  double th0 = threshold, kap0 = kappa;
  double *rr0_ = rr, *al0 = alphavec, ***st0 = statmats;
  int *bb0_ = bb, *ord0 = orderv;
  ~au_state() {
    kk = k0, cm = c0, mm = m0, sw_fitmode = fit0, sw_doau = au0;
    sw_outcnt = oc0, nalpha = na0, threshold = th0, kappa = kap0;
    rr = rr0_, alphavec = al0, statmats = st0, bb = bb0_, orderv = ord0;
    myfree(sivec);
    myfree(sisvec);
    sivec = sisvec = nullptr;
  }
};

TEST(Si, DriverRefitsTheAuFitOfTheReplicateStatistics) {
  au_state keep;
  // Two associations at five scales, their statistics logistic about mu
  // with spread sd / sqrt(r): one supported (mu < 0), one not.
  dv scales = {0.5, 0.75, 1.0, 1.25, 1.5};
  std::vector<int> nb = {200, 200, 201, 200, 200};
  const double mu[2] = {-0.5, 0.8}, sd[2] = {0.6, 0.9};
  std::vector<double **> mats(5);
  for (int k = 0; k < 5; k++) {
    mats[k] = new_lmat(2, nb[k]);
    for (int i = 0; i < 2; i++)
      for (int b = 0; b < nb[k]; b++) {
        double u = (b + 0.5) / nb[k];
        mats[k][i][(b * 53 + 7) % nb[k]] = mu[i] + sd[i] / sqrt(scales[k]) * log(u / (1 - u));
      }
  }
  std::vector<int> ord = {0, 1};
  dv alphas = {0.5};
  kk = 5, cm = 2, mm = 4;
  rr = scales.data();
  bb = nb.data();
  statmats = mats.data();
  orderv = ord.data();
  nalpha = 1;
  alphavec = alphas.data();
  threshold = 0.0;
  kappa = 1.0;
  sw_outcnt = 0;
  sw_doau = 1;
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    sw_fitmode = mode;
    {
      StdoutCapture cap;
      do_bootrep();
    }
    // The CHI p-values are followed by MLE intervals: the si must still
    // come from the CHI fits.
    int after = sw_fitmode;
    {
      StdoutCapture cap;
      do_sitest(mode, 0);
      EXPECT_EQ(cap.str(), "\n# SI-TEST STARTS..\n# SI-TEST DONE");
    }
    EXPECT_EQ(sw_fitmode, after);
    for (int i = 0; i < 2; i++) {
      SCOPED_TRACE(i);
      // The si of the coefficients the AU test kept, and the error of
      // the covariance of the AU test's own accepted fit.
      double si, se;
      sifit(betamat[i], nullptr, &si, &se);
      EXPECT_EQ(sivec[i], si);
      double *rows[5];
      for (int k = 0; k < 5; k++) rows[k] = statmats[k][i];
      double th, pv, pse, pv0, se0, rss, df, *beta;
      double **vmat;
      sw_fitmode = mode;
      ASSERT_EQ(vcalpval(rows, rr, bb, kk, threshold, &th, &pv, &pse, &pv0,
                         &se0, &rss, &df, &beta, &vmat, kappa),
                0);
      for (int j = 0; j < 3; j++) EXPECT_EQ(beta[j], betamat[i][j]);
      sifit(beta, vmat, &si, &se);
      sw_fitmode = after;
      EXPECT_EQ(sisvec[i], se);
      EXPECT_GT(se, 0.0);
      EXPECT_EQ(betamat[i][2] != 0.0, mode == 2);
    }
    // Both signs of the distance.
    EXPECT_LT(betamat[0][0], 0.0);
    EXPECT_GT(betamat[1][0], 0.0);
  }
  for (auto m : mats) free_lmat(m, 2);
}

TEST(Si, DriverFromCountTablesAndWithoutFits) {
  au_state keep;
  dv scales = {0.5, 0.7, 1.0, 1.4, 2.0};
  kk = 5, cm = 3, mm = 3;
  threshold = 0.0;
  kappa = 1.0;
  sw_fitmode = 1;
  sw_doau = 1;
  std::vector<int> ord = {0, 1, 2};
  orderv = ord.data();
  // Whole counts of 1000 replicates that follow the model at a distance
  // inside the region (row 0) and outside it (row 2); row 1 has no count
  // between 0 and B, so that no fit can be made.
  const double coef[3][2] = {{-0.6, 0.3}, {0.0, 0.0}, {0.9, 0.2}};
  cntmat = new_mat(cm, kk);
  rrmat = new_mat(cm, kk);
  bbmat = new_mat(cm, kk);
  for (int k = 0; k < kk; k++) {
    double s = sqrt(scales[k]);
    for (int i = 0; i < cm; i++) {
      double p = i == 1 ? (scales[k] < 1 ? 1.0 : 0.0)
                        : pnorm(-(coef[i][0] * s + coef[i][1] / s));
      cntmat[i][k] = floor(1000 * p + 0.5);
      rrmat[i][k] = scales[k];
      bbmat[i][k] = 1000;
    }
  }
  {
    StdoutCapture cap;
    do_bootcnt();
    do_sitest(1, 1);
  }
  for (int i : {0, 2}) {
    double pv, se, pv0, se0, rss, df, *beta, **vmat, si, sse;
    ASSERT_EQ(rcalpval(cntmat[i], rrmat[i], bbmat[i], kk, &pv, &se, &pv0, &se0,
                       &rss, &df, &beta, &vmat, kappa),
              0);
    sipval(beta[0], beta[1], vmat, &si, &sse);
    EXPECT_EQ(sivec[i], si) << i;
    EXPECT_EQ(sisvec[i], sse) << i;
    // The fit finds the coefficients of the counts.
    EXPECT_NEAR(betamat[i][0], coef[i][0], 0.1) << i;
  }
  // The row without a fit keeps its au.
  EXPECT_EQ(pfvec[1], 0.0);
  EXPECT_EQ(sivec[1], pvvec[1]);
  EXPECT_EQ(sisvec[1], sevec[1]);

  // With a single scale there is no AU test to make the si from.
  myfree(sivec);
  sivec = nullptr;
  sw_doau = 0;
  StdoutCapture cap;
  do_sitest(1, 1);
  EXPECT_EQ(cap.str(), "\n#! Warning: no AU fit with a single scale: no si. ");
  EXPECT_EQ(sivec, nullptr);
  free_mat(cntmat);
  free_mat(rrmat);
  free_mat(bbmat);
  cntmat = rrmat = bbmat = nullptr;
}

}  // namespace

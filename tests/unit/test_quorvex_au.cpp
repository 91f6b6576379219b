// The AU test driver over all associations: from a count table
// (do_bootcnt) and from replicate statistics (do_bootrep), with the
// goodness-of-fit warnings, the count table of -c, and the confidence
// limits searched with MLE fits when the p-values came from the ball model.
#include <cmath>
#include <string>
#include <vector>

#include "dist.h"
#include "misc.h"
#include "quorvex.h"
#include "testutil.h"

namespace {

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos;
       p = text.find(what, p + 1))
    n++;
  return n;
}

// Globals of a small run, restored afterwards.
struct run_state {
  int k0 = kk, c0 = cm, m0 = mm, fit0 = sw_fitmode, oc0 = sw_outcnt,
      sc0 = sw_smoothcnt, na0 = nalpha;
  double th0 = threshold, kap0 = kappa;
  double *rr0_ = rr, *al0 = alphavec;
  int *bb0_ = bb, *ord0 = orderv;
  ~run_state() {
    kk = k0;
    cm = c0;
    mm = m0;
    sw_fitmode = fit0;
    sw_outcnt = oc0;
    sw_smoothcnt = sc0;
    nalpha = na0;
    threshold = th0;
    kappa = kap0;
    rr = rr0_;
    alphavec = al0;
    bb = bb0_;
    orderv = ord0;
  }
};

TEST(AuDriver, CountTableFitsAndWarnings) {
  run_state keep;
  std::vector<double> scales = {0.5, 0.7, 1.0, 1.4, 2.0};
  kk = 5;
  cm = 3;
  threshold = 0.25;
  sw_fitmode = 1;
  std::vector<int> ord = {2, 0, 1};
  orderv = ord.data();
  // Rows: a smooth profile; nothing between 0 and B (the fit fails); a
  // profile no straight line follows (poor fit).
  double counts[3][5] = {{93, 81, 62, 41, 22},
                         {100, 100, 100, 0, 0},
                         {95, 10, 90, 5, 60}};
  cntmat = new_mat(cm, kk);
  rrmat = new_mat(cm, kk);
  bbmat = new_mat(cm, kk);
  for (int i = 0; i < cm; i++)
    for (int k = 0; k < kk; k++) {
      cntmat[i][k] = counts[i][k];
      rrmat[i][k] = scales[k];
      bbmat[i][k] = 100;
    }

  StdoutCapture cap;
  do_bootcnt();
  std::string out = cap.str();

  // A dot per association; each warning follows the dot of the previous
  // association.
  EXPECT_NE(out.find("\n# AU-TEST STARTS\n# calculating approximately unbiased "
                     "p-values by MLE (fast) fitting."
                     "\n#! Warning: regression degenerated: df[2]=-2. ."
                     "\n#! Warning: theory does not fit well: pfit[3]=0.0000. ."
                     "\n# time elapsed for AU test is t="),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" sec\n# AU-TEST DONE"), std::string::npos);
  EXPECT_EQ(count_of(out, "#! Warning:"), 2u) << out;

  for (int i = 0; i < cm; i++) EXPECT_EQ(thvec[i], 0.25);
  // The failed fit: zero goodness of fit and coefficients.
  EXPECT_EQ(pfvec[1], 0.0);
  EXPECT_EQ(dfvec[1], -2.0);
  for (int j = 0; j < 3; j++) EXPECT_EQ(betamat[1][j], 0.0);
  // The others carry their fit: pf is the chi-square tail of the deviance.
  EXPECT_EQ(pfvec[0], pochisq(rssvec[0], (int)dfvec[0]));
  EXPECT_GT(pfvec[0], 0.01);
  EXPECT_LT(pfvec[2], 0.01);
  EXPECT_GT(betamat[0][0], 0.0);  // supported at most scales below 1
  EXPECT_EQ(betamat[0][2], 0.0);

  // Two scales: no degree of freedom, pf = 1 and no warning.
  kk = 2;
  cm = 1;
  cntmat[0][0] = 70;
  cntmat[0][1] = 40;
  rrmat[0][1] = 1.4;
  StdoutCapture cap2;
  do_bootcnt();
  out = cap2.str();
  EXPECT_EQ(dfvec[0], 0.0);
  EXPECT_EQ(pfvec[0], 1.0);
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out;

  free_mat(cntmat);
  free_mat(rrmat);
  free_mat(bbmat);
  cntmat = rrmat = bbmat = nullptr;
}

// Replicate statistics of two associations at four scales, in a scrambled
// order: about mu + sd / sqrt(r) * N(0, 1).
struct repdata {
  std::vector<double> scales = {0.6, 0.9, 1.1, 1.5};
  std::vector<int> nb = {120, 120, 120, 121};
  std::vector<int> ord = {1, 0};
  std::vector<double> alphas = {0.1, 0.9};
  double ***mats = nullptr;

  repdata() {
    const double mu[2] = {-0.4, 1.2}, sd[2] = {1.0, 1.5};
    mats = (double ***)myalloc(4 * sizeof(double **));
    for (int k = 0; k < 4; k++) {
      mats[k] = new_lmat(2, nb[k]);
      for (int i = 0; i < 2; i++)
        for (int b = 0; b < nb[k]; b++) {
          int pos = (b * 37 + 11) % nb[k];  // a fixed scramble
          mats[k][i][pos] = mu[i] + sd[i] / sqrt(scales[k]) *
                                        qnorm((b + 0.5) / nb[k]);
        }
    }
    kk = 4;
    cm = 2;
    mm = 3;
    rr = scales.data();
    bb = nb.data();
    orderv = ord.data();
    statmats = mats;
    nalpha = 2;
    alphavec = alphas.data();
    threshold = 0.0;
    kappa = 1.0;
  }
  ~repdata() {
    for (int k = 0; k < 4; k++) free_lmat(mats[k], 2);
    myfree(mats);
    statmats = nullptr;
  }
};

TEST(AuDriver, ReplicateStatisticsWithCountsAndIntervals) {
  for (int smooth = 0; smooth <= 1; smooth++) {
    run_state keep;
    repdata d;
    sw_fitmode = 1;
    sw_outcnt = 1;
    sw_smoothcnt = smooth;
    StdoutCapture cap;
    do_bootrep();
    std::string out = cap.str();

    // One dot per scale while sorting, per association while fitting and
    // while computing the intervals.
    EXPECT_NE(out.find("\n# AU-TEST STARTS\n# sorting the replicates....\n# "
                       "calculating approximately unbiased p-values by MLE "
                       "(fast) fitting.."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n# ALPHA:0.1 0.9 \n# calculating confidence "
                       "intervals..\n# AU-TEST DONE"),
              std::string::npos)
        << out;

    for (int k = 0; k < 4; k++)
      for (int i = 0; i < 2; i++)
        for (int b = 1; b < d.nb[k]; b++)
          ASSERT_LE(statmats[k][i][b - 1], statmats[k][i][b]);

    int fractional = 0;
    for (int i = 0; i < 2; i++) {
      double *rows[4];
      for (int k = 0; k < 4; k++) rows[k] = statmats[k][i];
      double th, pv, se, pv0, se0, rss, df, *beta;
      ASSERT_EQ(vcalpval(rows, rr, bb, kk, 0.0, &th, &pv, &se, &pv0, &se0,
                         &rss, &df, &beta, nullptr, 1.0),
                0);
      EXPECT_EQ(pvvec[i], pv);
      EXPECT_EQ(sevec[i], se);
      EXPECT_EQ(thvec[i], 0.0);
      EXPECT_EQ(betamat[i][1], beta[1]);
      for (int k = 0; k < 4; k++) {
        double c = cntdist(statmats[k][i], bb[k], 0.0, smooth ? 3 : 2);
        EXPECT_EQ(cntmat[i][k], c);
        fractional += cntmat[i][k] != floor(cntmat[i][k]);
      }
    }
    if (smooth)
      EXPECT_GT(fractional, 0);
    else
      EXPECT_EQ(fractional, 0);
    // The supported association has a large p-value, the other a small
    // one; the limits at 0.1 and 0.9 bracket the statistic's range.
    EXPECT_GT(pvvec[0], 0.5);
    EXPECT_LT(pvvec[1], 0.5);
    for (int i = 0; i < 2; i++) {
      EXPECT_LT(cimat[i][0], cimat[i][1]);
      EXPECT_LT(ci0mat[i][0], ci0mat[i][1]);
    }
    free_mat(cntmat);
    cntmat = nullptr;
  }
}

TEST(AuDriver, BallModelPValuesWithMleIntervals) {
  run_state keep;
  repdata d;
  sw_fitmode = 2;
  sw_outcnt = 0;
  StdoutCapture cap;
  do_bootrep();
  std::string out = cap.str();
  EXPECT_NE(out.find("by CHI (slow) fitting"), std::string::npos) << out;
  EXPECT_EQ(sw_fitmode, 1);
  // Three items: the dimension 2 is reported as the third coefficient.
  EXPECT_EQ(betamat[0][2], 2.0);

  for (int i = 0; i < 2; i++) {
    double *rows[4];
    for (int k = 0; k < 4; k++) rows[k] = statmats[k][i];
    for (int s = 0; s < 2; s++) {
      double ci, cs, ei;
      invtpval(rows, rr, bb, kk, alphavec[s], &ci, &cs, &ei, 1.0);
      EXPECT_EQ(cimat[i][s], ci);
      EXPECT_EQ(csmat[i][s], cs);
      invtpval(rows, rr, bb, kk, alphavec[s], &ci, &cs, &ei, -1.0);
      EXPECT_EQ(ci0mat[i][s], ci);
      EXPECT_EQ(ei0mat[i][s], ei);
    }
  }
}

}  // namespace

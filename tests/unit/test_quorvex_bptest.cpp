// BP from the replicate statistics at the scale nearest 1, and PP from the
// observed log-likelihoods with and without a penalty vector.
#include <cmath>
#include <string>
#include <vector>

#include "misc.h"
#include "quorvex.h"
#include "testutil.h"

namespace {

using dv = std::vector<double>;
using iv = std::vector<int>;

TEST(BpTest, SmoothedAndPlainCountAtTheScaleNearestOne) {
  dv far = {9, 9, 9, 9}, s0 = {3, -1, 2, 0}, s1 = {-5, -4, -3, 1};
  double *m0[] = {far.data(), far.data()};
  double *m1[] = {s0.data(), s1.data()};
  double **mats[] = {m0, m1};
  dv scales = {0.5, 1.1};
  iv reps = {4, 4};
  statmats = mats;
  rr = scales.data();
  bb = reps.data();
  kk = 2;
  cm = 2;
  threshold = 0.0;
  int saved = sw_pvaldist;
  struct {
    int smooth;
    double bp0, bp1;
  } cases[] = {{1, 0.375, 0.8125}, {0, 0.5, 0.75}};
  for (auto &c : cases) {
    s0 = {3, -1, 2, 0};
    sw_pvaldist = c.smooth;
    myfree(npvec);  // the previous case's results
    myfree(nsvec);
    StdoutCapture cap;
    do_bptest();
    EXPECT_EQ(cap.str(), "\n# BP-TEST STARTS - DONE");
    EXPECT_EQ(npvec[0], c.bp0);
    EXPECT_EQ(npvec[1], c.bp1);
    EXPECT_DOUBLE_EQ(nsvec[0], sqrt(c.bp0 * (1 - c.bp0) / 4));
    // The smoothed count sorts the row in place; the plain count leaves it.
    EXPECT_EQ(s0, c.smooth ? (dv{-1, 0, 2, 3}) : (dv{3, -1, 2, 0}));
  }
  sw_pvaldist = saved;
}

// The PP of a few associations of three items held in the globals.
struct pprun {
  dv dat, dat00, pdm;
  std::vector<iv> asses = {{0}, {1}, {2}, {2, 0}, {0, 1, 2}};
  std::vector<int *> ap;
  iv lens;
  dv buf = dv(3);
  std::string out;
  void run() {
    mm = 3;
    datvec = dat.data();
    datvec00 = dat00.data();
    pdmvec = pdm.empty() ? nullptr : pdm.data();
    npdm = (int)pdm.size();
    for (auto &a : asses) {
      ap.push_back(a.data());
      lens.push_back((int)a.size());
    }
    assvec = ap.data();
    asslen = lens.data();
    cm = (int)asses.size();
    buf1 = buf.data();
    myfree(bapvec);  // the previous run's weights
    StdoutCapture cap;
    do_batest();
    out = cap.str();
  }
};

TEST(BpTest, PosteriorWeightsOfTheItems) {
  pprun r;
  r.dat = {-10, -10 - log(2.0), -10 - log(4.0)};  // weights 4 : 2 : 1
  r.dat00 = r.dat;
  r.run();
  EXPECT_EQ(r.out, "");
  EXPECT_NEAR(bapvec[0], 4.0 / 7, 1e-15);
  EXPECT_NEAR(bapvec[1], 2.0 / 7, 1e-15);
  EXPECT_NEAR(bapvec[2], 1.0 / 7, 1e-15);
  EXPECT_NEAR(bapvec[3], 5.0 / 7, 1e-15);
  EXPECT_NEAR(bapvec[4], 1.0, 1e-15);
}

TEST(BpTest, PenaltyVectorWithSampleSizeAndCoefficient) {
  double saved_n = bapn, saved_c = bapcoef;
  // Penalised values (already lowered by the penalty step) are ignored: the
  // weights come from the values before it.
  pprun r;
  r.dat = {-100, -100, -100};
  r.dat00 = {-10, -10, -10};
  r.pdm = {0, 2, 4};
  bapn = exp(1.0);  // log n = 1: weights exp(-k/2) = 1 : e^-1 : e^-2
  bapcoef = 1.0;
  r.run();
  EXPECT_EQ(r.out, "\n# ppn:2.71828");
  double z = 1 + exp(-1.0) + exp(-2.0);
  EXPECT_NEAR(bapvec[0], 1 / z, 1e-15);
  EXPECT_NEAR(bapvec[2], exp(-2.0) / z, 1e-15);

  // With n = 1 the penalty vanishes; the coefficient scales the
  // log-likelihood differences.
  pprun q;
  q.dat = {0, 0, 0};
  q.dat00 = {0, -log(2.0), -log(4.0)};
  q.pdm = {7, 1, 3};
  bapn = 1.0;
  bapcoef = 0.5;  // weights 1 : 2^-1/2 : 2^-1
  q.run();
  double y = 1 + pow(2.0, -0.5) + 0.5;
  EXPECT_NEAR(bapvec[0], 1 / y, 1e-15);
  EXPECT_NEAR(bapvec[1], pow(2.0, -0.5) / y, 1e-15);
  bapn = saved_n;
  bapcoef = saved_c;
}

}  // namespace

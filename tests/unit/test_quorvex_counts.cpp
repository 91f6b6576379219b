// Counting primitives: the scale nearest 1, plain, bisection and smoothed
// counts, tail proportions and binomial standard errors.
#include <algorithm>
#include <cmath>
#include <vector>

#include "misc.h"
#include "quorvex.h"
#include "testutil.h"

namespace {

struct count_case {
  std::vector<double> v;  // ascending
  double t;
  int plain;
  double smooth;
};

// Worked by hand from the definition: the i-th smallest value stands at
// count i + 0.5 and the count is interpolated between neighbours.
const count_case count_cases[] = {
    {{-1, 0, 2, 3}, 0.0, 2, 1.5},
    {{-1, 0, 2, 3}, 1.0, 2, 2.0},
    {{-1, 0, 2, 3}, -1.5, 0, 0.0},   // below: 0.5 - 0.5 / 1, clamped at 0
    {{-1, 0, 2, 3}, -1.25, 0, 0.25},
    {{-1, 0, 2, 3}, 3.0, 4, 3.5},
    {{-1, 0, 2, 3}, 3.25, 4, 3.75},
    {{-1, 0, 2, 3}, 9.0, 4, 4.0},    // above: clamped at n
    {{0, 1, 1, 2}, 0.99, 1, 1.49},
    {{0, 1, 1, 2}, 1.0, 3, 2.5},     // the tie makes the count jump
    {{0, 0, 1}, -0.5, 0, 0.0},       // two equal smallest values
    {{0, 1, 1}, 1.0, 3, 3.0},        // two equal largest values
    {{0, 1, 1}, 5.0, 3, 3.0},
    {{2}, 1.0, 0, 0.0},              // a single value: the plain count
    {{2}, 2.0, 1, 1.0},
};

TEST(Counts, PlainBisectionAndSmoothed) {
  for (const count_case &c : count_cases) {
    std::vector<double> v = c.v;
    int n = (int)v.size();
    SCOPED_TRACE(testing::Message() << "n=" << n << " t=" << c.t);
    EXPECT_EQ(cntdist1(v.data(), n, c.t), c.plain);
    EXPECT_EQ(cntdist2(v.data(), n, c.t), c.plain);
    EXPECT_NEAR(cntdist3(v.data(), n, c.t), c.smooth, 1e-12);
    EXPECT_EQ(cntdist(v.data(), n, c.t, 1), c.plain);
    EXPECT_EQ(cntdist(v.data(), n, c.t, 2), c.plain);
    EXPECT_NEAR(cntdist(v.data(), n, c.t, 3), c.smooth, 1e-12);
  }
}

TEST(Counts, ModeFourSortsInPlace) {
  std::vector<double> v = {3, -1, 2, 0};
  EXPECT_DOUBLE_EQ(cntdist(v.data(), 4, 0.0, 4), 1.5);
  EXPECT_EQ(v, (std::vector<double>{-1, 0, 2, 3}));
  std::vector<double> u = {3, -1, 2, 0};
  EXPECT_EQ(cntdist(u.data(), 4, 0.0, 1), 2);
  EXPECT_EQ(u, (std::vector<double>{3, -1, 2, 0}));  // plain leaves it
}

TEST(Counts, TailProportionFollowsQuickSwitch) {
  int saved = sw_pvaldist;
  std::vector<double> v = {3, -1, 2, 0};
  sw_pvaldist = 1;
  EXPECT_DOUBLE_EQ(pvaldist(v.data(), 4, 0.0), 1 - 1.5 / 4);
  EXPECT_EQ(v, (std::vector<double>{-1, 0, 2, 3}));
  std::vector<double> u = {3, -1, 2, 0};
  sw_pvaldist = 0;
  EXPECT_DOUBLE_EQ(pvaldist(u.data(), 4, 0.0), 0.5);  // strictly above 0
  EXPECT_EQ(u, (std::vector<double>{3, -1, 2, 0}));
  std::vector<double> one = {5};
  sw_pvaldist = 1;
  EXPECT_DOUBLE_EQ(pvaldist(one.data(), 1, 4.0), 1.0);
  EXPECT_DOUBLE_EQ(pvaldist(one.data(), 1, 5.0), 0.0);
  sw_pvaldist = saved;
}

TEST(Counts, ScaleNearestOne) {
  double a[] = {0.5, 1.5};
  double b[] = {0.5, 0.8, 1.2};
  double c[] = {1.4, 0.9, 1.1, 1.0};
  double d[] = {0.3};
  EXPECT_EQ(find_i0(a, 2), 0);  // equal distances: the first
  EXPECT_EQ(find_i0(b, 3), 1);
  EXPECT_EQ(find_i0(c, 4), 3);
  EXPECT_EQ(find_i0(d, 1), 0);
}

TEST(Counts, BinomialStandardErrors) {
  double p[] = {0.0, 1.0, 0.5, 0.2};
  double se[4];
  EXPECT_EQ(getseval(p, 4, 100, se), se);
  EXPECT_EQ(se[0], 0.0);
  EXPECT_EQ(se[1], 0.0);
  EXPECT_DOUBLE_EQ(se[2], 0.05);
  EXPECT_DOUBLE_EQ(se[3], 0.04);
  double *fresh = getseval(p, 4, 4, nullptr);
  EXPECT_DOUBLE_EQ(fresh[2], 0.25);
  myfree(fresh);
}

}  // namespace

namespace {

// The one-pass smoothed count equals the count in the sorted vector, bit for
// bit, at every kind of threshold: below, between, at and above the values,
// with ties anywhere, and leaves the vector as it was.
TEST(Counts, OnePassCountEqualsTheSortedCount) {
  std::vector<std::vector<double>> vecs = {
      {3, -1, 2, 0},       {0, 1, 1, 2},        {1, 1, 0},
      {2, 0, 0},           {5, 5, 5},           {7, -3},
      {0.1, 0.2, 0.1, 0.3, 0.2, 0.2, -4e30, 1e30},
  };
  // Pseudo-random vectors with many ties (values on a coarse grid).
  unsigned x = 12345;
  for (int n : {2, 3, 10, 101}) {
    std::vector<double> v(n);
    for (double &e : v) {
      x = x * 1103515245u + 12345u;
      e = (int)((x >> 16) % 13) * 0.25 - 1.5;
    }
    vecs.push_back(v);
  }
  int saved = sw_pvaldist;
  for (const auto &v : vecs) {
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    int n = (int)v.size();
    std::vector<double> ts = {-1e31, 1e31, sorted[0] - 0.3, sorted[n - 1] + 0.3};
    for (int i = 0; i < n; i++) {
      ts.push_back(sorted[i]);
      if (i + 1 < n) ts.push_back((sorted[i] + sorted[i + 1]) / 2);
    }
    for (double t : ts) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " t=" << t);
      EXPECT_EQ(cntscan(v.data(), n, t), cntdist3(sorted.data(), n, t));
      for (int mode = 0; mode < 2; mode++) {
        sw_pvaldist = mode;
        std::vector<double> w = v;
        EXPECT_EQ(pvalscan(v.data(), n, t), pvaldist(w.data(), n, t));
      }
    }
  }
  sw_pvaldist = saved;
}

}  // namespace

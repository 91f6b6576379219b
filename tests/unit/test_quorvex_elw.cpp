// Expected likelihood weights: the item weights of a replicate, the c-ELW
// of associations with its standard error against a direct computation,
// the same sums for any number of threads, and the driver's choice of the
// scale nearest 1 with its handling of values that are not numbers.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "misc.h"
#include "parallel.h"
#include "quorvex.h"
#include "testutil.h"

namespace {

using dv = std::vector<double>;

// A matrix of mm rows and nb columns, row by row, as the replicate readers
// make them.
struct repmat {
  int mm, nb;
  double **m;
  repmat(int mm_, int nb_) : mm(mm_), nb(nb_), m(new_lmat(mm_, nb_)) {}
  ~repmat() { free_lmat(m, mm); }
  repmat(const repmat &) = delete;
  repmat &operator=(const repmat &) = delete;
};

// Log-likelihoods of four items over nb replicates: values of the size of
// real totals (about -5000), spread by up to a few hundred, so that exp(L)
// itself underflows and only the weights relative to the best are finite.
void fill(repmat *r) {
  for (int i = 0; i < r->mm; i++)
    for (int b = 0; b < r->nb; b++)
      r->m[i][b] = -5000.0 - 3.0 * i + 4.0 * sin(0.7 * b + 1.3 * i) +
                   (b % 17 == 0 ? 300.0 * (i % 2) : 0.0);
}

TEST(Elw, WeightsOfEveryReplicateSumToOne) {
  // Replicates chosen for their edges: equal items, one item far below the
  // others (its weight underflows to 0), an item at -inf, values near the
  // overflow of exp, and the ordinary case.
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<dv> reps = {{-10.0, -10.0, -10.0},
                                {-10.0, -900.0, -11.5},
                                {-3.0, -inf, -2.0},
                                {700.0, 709.0, 650.0},
                                {-5012.25, -5011.0, -5013.5}};
  repmat r(3, (int)reps.size());
  for (int b = 0; b < r.nb; b++)
    for (int i = 0; i < 3; i++) r.m[i][b] = reps[b][i];
  for (int b = 0; b < r.nb; b++) {
    SCOPED_TRACE(b);
    double w[3];
    elwweights(r.m, 3, b, w);
    double mx = reps[b][0];
    for (double x : reps[b]) mx = x > mx ? x : mx;
    double s = 0.0;
    for (double x : reps[b]) s += exp(x - mx);
    double sum = 0.0;
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(w[i], exp(reps[b][i] - mx) / s, 1e-16);
      sum += w[i];
    }
    EXPECT_NEAR(sum, 1.0, 4e-16);
  }
  // The same rule over a long run of replicates.
  repmat big(4, 300);
  fill(&big);
  for (int b = 0; b < big.nb; b++) {
    double w[4];
    elwweights(big.m, 4, b, w);
    double sum = 0.0;
    for (double x : w) sum += x;
    ASSERT_NEAR(sum, 1.0, 4e-16) << b;
  }
}

TEST(Elw, AssociationsAgainstDirectComputation) {
  // 150 replicates: two full blocks of the computation and a part of one.
  repmat r(4, 150);
  fill(&r);
  std::vector<std::vector<int>> ass = {{0}, {1, 3}, {2}, {3, 0, 1, 2}, {}};
  std::vector<int *> ap;
  std::vector<int> len;
  for (auto &a : ass) {
    ap.push_back(a.data());
    len.push_back((int)a.size());
  }
  int na = (int)ass.size();
  dv elw(na), se(na);
  calcelw(r.m, 4, r.nb, ap.data(), len.data(), na, elw.data(), se.data());
  for (int a = 0; a < na; a++) {
    SCOPED_TRACE(a);
    // Per replicate: the weights by the definition, their sum over the
    // association; then the mean and sqrt(variance / B).
    dv x(r.nb);
    for (int b = 0; b < r.nb; b++) {
      long double mx = r.m[0][b], s = 0;
      for (int i = 1; i < 4; i++) mx = r.m[i][b] > mx ? r.m[i][b] : mx;
      for (int i = 0; i < 4; i++) s += expl(r.m[i][b] - mx);
      long double t = 0;
      for (int i : ass[a]) t += expl(r.m[i][b] - mx) / s;
      x[b] = (double)t;
    }
    long double mean = 0, var = 0;
    for (double v : x) mean += v;
    mean /= r.nb;
    for (double v : x) var += (v - mean) * (v - mean);
    var /= r.nb;
    EXPECT_NEAR(elw[a], (double)mean, 1e-15);
    EXPECT_NEAR(se[a], (double)sqrtl(var / r.nb), 1e-15);
  }
  // The association of every item weighs 1 in every replicate: no error.
  EXPECT_NEAR(elw[3], 1.0, 1e-15);
  EXPECT_LT(se[3], 1e-16);
  EXPECT_EQ(elw[4], 0.0);
  EXPECT_EQ(se[4], 0.0);
  EXPECT_NEAR(elw[0] + elw[1] + elw[2], 1.0, 1e-15);
}

TEST(Elw, SameBitsForAnyNumberOfThreads) {
  repmat r(4, 1000);
  fill(&r);
  std::vector<int> a0 = {0, 2}, a1 = {1};
  int *ap[2] = {a0.data(), a1.data()};
  int len[2] = {2, 1};
  dv ref(2), rse(2);
  set_threads(1);
  calcelw(r.m, 4, r.nb, ap, len, 2, ref.data(), rse.data());
  for (int t : {2, 3, 8}) {
    set_threads(t);
    dv e(2), s(2);
    calcelw(r.m, 4, r.nb, ap, len, 2, e.data(), s.data());
    EXPECT_EQ(e, ref) << t;
    EXPECT_EQ(s, rse) << t;
  }
  set_threads(0);
}

TEST(Elw, DriverReadsTheScaleNearestOneAndZeroesWhatIsNoNumber) {
  int kk_ = kk, mm_ = mm, cm_ = cm;
  double *rr_ = rr, ***rep_ = repmats;
  int *bb_ = bb, **ass_ = assvec, *len_ = asslen;
  // Scale 0.8 holds values that would give other weights; scale 1.05 is
  // the one nearest 1. Replicate 2 of scale 1.05 holds a NaN.
  repmat s0(2, 3), s1(2, 3);
  const double v0[2][3] = {{0, 0, 0}, {-5, -5, -5}};
  const double v1[2][3] = {{-1, -2, NAN}, {-2, -1, -1}};
  for (int i = 0; i < 2; i++)
    for (int b = 0; b < 3; b++) {
      s0.m[i][b] = v0[i][b];
      s1.m[i][b] = v1[i][b];
    }
  double scales[2] = {0.8, 1.05};
  int reps[2] = {3, 3};
  double **mats[2] = {s0.m, s1.m};
  int i0[1] = {0}, i01[2] = {1, 0};
  int *ap[2] = {i0, i01};
  int len[2] = {1, 2};
  kk = 2;
  mm = 2;
  cm = 2;
  rr = scales;
  bb = reps;
  repmats = mats;
  assvec = ap;
  asslen = len;
  std::string out;
  {
    StdoutCapture cap;
    do_elwtest();
    out = cap.str();
  }
  // Both rows meet the NaN: weights that are no numbers become 0.
  EXPECT_EQ(out,
            "\n# ELW STARTS"
            "\n#! Warning: not a finite number in the elw of row 1: set to 0. "
            "\n#! Warning: not a finite number in the elw of row 2: set to 0.  - DONE");
  EXPECT_EQ(elwvec[0], 0.0);
  EXPECT_EQ(elwsvec[1], 0.0);

  // Without the NaN: item 0 wins replicate 0 by 1, item 1 the others.
  s1.m[0][2] = -3;
  {
    StdoutCapture cap;
    do_elwtest();
    EXPECT_EQ(cap.str(), "\n# ELW STARTS - DONE");
  }
  double w = 1.0 / (1.0 + exp(-1.0));
  EXPECT_NEAR(elwvec[0], (w + (1 - w) + 1.0 / (1.0 + exp(2.0))) / 3, 1e-15);
  EXPECT_NEAR(elwvec[1], 1.0, 1e-15);
  myfree(elwvec);
  myfree(elwsvec);
  elwvec = elwsvec = nullptr;
  kk = kk_, mm = mm_, cm = cm_;
  rr = rr_, repmats = rep_, bb = bb_, assvec = ass_, asslen = len_;
}

}  // namespace

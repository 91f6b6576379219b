// Distribution functions against reference values computed independently
// (tests/data/numerics/make_reference.py), within the accuracy of each
// method; exact comparisons only where a value is fixed by the method
// itself (boundaries, branch choices, purely arithmetic algorithms).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dist.h"
#include "misc.h"
#include "testutil.h"

namespace {

using Records = std::multimap<std::string, std::vector<double>>;

// reference.txt: a name, then the arguments and reference values of one
// case, printed so that they read back exactly.
const Records &reference() {
  static Records recs;
  if (recs.empty()) {
    std::ifstream in(std::string(QV_TEST_DATA) + "/numerics/reference.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ss(line);
      std::string name, word;
      ss >> name;
      std::vector<double> v;
      while (ss >> word) v.push_back(strtod(word.c_str(), nullptr));
      recs.emplace(name, v);
    }
  }
  return recs;
}

std::vector<std::vector<double>> cases(const std::string &name) {
  std::vector<std::vector<double>> out;
  auto range = reference().equal_range(name);
  for (auto it = range.first; it != range.second; ++it)
    out.push_back(it->second);
  EXPECT_FALSE(out.empty()) << "no reference records named " << name;
  return out;
}

}  // namespace

// --- normal distribution ---------------------------------------------------

TEST(Normal, PnormAndDnormMatchReference) {
  // The incomplete gamma stops at a relative term of 3e-7, so the tail
  // that pnorm computes is accurate to 1e-6 relative; the other tail is its
  // complement, up to rounding.
  for (const auto &c : cases("pnorm")) {
    double x = c[0], lo = c[1], up = c[2];
    EXPECT_NEAR(pnorm(x), lo, 1e-6 * std::fmin(lo, up) + 2e-16) << "x=" << x;
  }
  for (const auto &c : cases("dnorm"))
    EXPECT_NEAR(dnorm(c[0]), c[1], 4e-16 * c[1]) << "x=" << c[0];
  EXPECT_EQ(pnorm(0.0), 0.5);
  EXPECT_EQ(dnorm(0.0), 0.3989422804014327);
  EXPECT_NEAR(pnorm(-1.96), 0.025, 1e-4);
}

TEST(Normal, InfiniteArgumentsGiveTheLimits) {
  EXPECT_EQ(pnorm(-INFINITY), 0.0);
  EXPECT_EQ(pnorm(INFINITY), 1.0);
  EXPECT_EQ(pnorm(1e200), 1.0);  // x * x overflows to infinity
  EXPECT_EQ(pnorm(-1e200), 0.0);
  EXPECT_EQ(dnorm(INFINITY), 0.0);
}

TEST(Normal, QnormIsTheBisectionInverseOfPnorm) {
  for (const auto &c : cases("qnorm")) {
    double p = c[0], z = c[1];
    double q = qnorm(p);
    // Against the true quantile: pnorm's relative error of 1e-6 in the
    // smaller tail, divided by the density, plus the bisection width.
    double tail = std::fmin(p, 1.0 - p);
    EXPECT_NEAR(q, z, 1e-6 * tail / dnorm(z) + 1e-10) << "p=" << p;
    // Against pnorm itself: within half the final width 1e-10.
    EXPECT_NEAR(pnorm(q), p, 0.5e-10 * dnorm(q) + 1e-16 * p) << "p=" << p;
  }
  EXPECT_NEAR(qnorm(0.975), 1.959963984540054, 1e-7);
}

TEST(Normal, QnormOutsideTheOpenIntervalIsZero) {
  for (double p : {0.0, 1.0, -0.5, 1.5, -HUGE_VAL, HUGE_VAL, std::nan("")})
    EXPECT_EQ(qnorm(p), 0.0) << "p=" << p;
  // The last midpoint, not exactly 0.
  EXPECT_NEAR(qnorm(0.5), 0.0, 1e-10);
}

TEST(Normal, PozFollowsAlgorithm209) {
  // Bit for bit against the same polynomials evaluated in the reference
  // script (plain double arithmetic), and within the algorithm's accuracy
  // of about 1e-9 of the true distribution.
  for (const auto &c : cases("poz")) {
    double z = c[0];
    EXPECT_EQ(poz(z), c[1]) << "z=" << z;
    EXPECT_NEAR(poz(z), c[2], 2e-9) << "z=" << z;
  }
  EXPECT_EQ(poz(0.0), 0.5);
  for (double z : {6.0, 7.5, 40.0, HUGE_VAL}) {
    EXPECT_EQ(poz(z), 1.0) << "z=" << z;
    EXPECT_EQ(poz(-z), 0.0) << "z=" << -z;
  }
}

// --- chi-square ------------------------------------------------------------

TEST(Chisq, PochisqMatchesReference) {
  // Errors: poz's 1e-9 (doubled) for odd df, and the terms below exp(-20)
  // that Algorithm 299 drops.
  for (const auto &c : cases("pochisq")) {
    double x = c[0];
    int df = static_cast<int>(c[1]);
    EXPECT_NEAR(pochisq(x, df), c[2], 5e-9) << "x=" << x << " df=" << df;
  }
  EXPECT_NEAR(pochisq(3.841, 1), 0.05, 1e-4);
}

TEST(Chisq, PochisqBoundariesAndTwoDegreesOfFreedom) {
  for (int df : {1, 2, 3, 10}) {
    EXPECT_EQ(pochisq(0.0, df), 1.0);
    EXPECT_EQ(pochisq(-2.0, df), 1.0);
  }
  EXPECT_EQ(pochisq(5.0, 0), 1.0);
  EXPECT_EQ(pochisq(5.0, -3), 1.0);
  // df = 2 is exp(-x/2) itself up to x = 40, and 0 beyond.
  for (double x : {0.001, 1.0, 7.3, 39.0, 40.0})
    EXPECT_EQ(pochisq(x, 2), exp(-x / 2.0)) << "x=" << x;
  for (double x : {40.000001, 41.0, 500.0}) EXPECT_EQ(pochisq(x, 2), 0.0);
}

TEST(Chisq, CentralTailsAreTheIncompleteGamma) {
  for (double df : {0.7, 3.0, 12.5})
    for (double x : {0.3, 4.0, 30.0}) {
      EXPECT_EQ(pchisq(x, df), gammp(df / 2.0, x / 2.0));
      EXPECT_EQ(tchisq(x, df), gammq(df / 2.0, x / 2.0));
    }
}

// --- incomplete gamma and log gamma --------------------------------------

TEST(IncompleteGamma, MatchesReference) {
  // The series (x < a + 1) gives P and the continued fraction Q, each to
  // 1e-6 relative; the other tail is the complement. For a = 1e4 near
  // x = a, where each expansion needs several hundred of its 1000 steps,
  // the terms fall off so slowly that the sum stopped at a term of 3e-7 of
  // it misses up to 1e-5 of its value.
  for (const auto &c : cases("gamma")) {
    double a = c[0], x = c[1], p = c[2], q = c[3];
    double direct = (x < a + 1.0) ? p : q;
    double tol = (a > 1000.0 ? 1e-5 : 1e-6) * direct + 2e-16;
    EXPECT_NEAR(gammp(a, x), p, tol) << "a=" << a << " x=" << x;
    EXPECT_NEAR(gammq(a, x), q, tol) << "a=" << a << " x=" << x;
  }
  for (double x : {0.01, 0.5, 2.0, 8.0})
    EXPECT_NEAR(gammp(1.0, x), 1.0 - exp(-x), 1e-6 * (1.0 - exp(-x))) << x;
  EXPECT_EQ(gammp(2.5, 0.0), 0.0);
  EXPECT_EQ(gammq(2.5, 0.0), 1.0);
  EXPECT_EQ(gammp(2.0, INFINITY), 1.0);
  EXPECT_EQ(gammq(2.0, INFINITY), 0.0);
}

TEST(IncompleteGamma, SeriesAndFractionReportLogGamma) {
  double g, gln;
  gser(&g, 3.5, 1.0, &gln);
  EXPECT_EQ(gln, gammln(3.5));
  EXPECT_EQ(g, gammp(3.5, 1.0));
  gcf(&g, 3.5, 9.0, &gln);
  EXPECT_EQ(gln, gammln(3.5));
  EXPECT_EQ(g, gammq(3.5, 9.0));
  gser(&g, 2.0, 0.0, &gln);
  EXPECT_EQ(g, 0.0);
}

TEST(IncompleteGamma, FatalMessages) {
  EXPECT_FATAL(gammp(1.0, -1.0), "Invalid arguments in routine gammp");
  EXPECT_FATAL(gammp(0.0, 1.0), "Invalid arguments in routine gammp");
  EXPECT_FATAL(gammp(2.0, NAN), "Invalid arguments in routine gammp");
  EXPECT_FATAL(gammq(-1.0, 1.0), "Invalid arguments in routine gammq");
  EXPECT_FATAL(gammq(1.0, -0.5), "Invalid arguments in routine gammq");
  EXPECT_FATAL(pnorm(NAN), "Invalid arguments in routine gammq");
  double g, gln;
  EXPECT_FATAL(gser(&g, 1.0, -1.0, &gln), "x less than 0 in routine gser");
  // Near x = a the terms fall off like exp(-n^2 / 2a): for a = 1e8 neither
  // expansion settles within 1000 steps.
  EXPECT_FATAL(gammp(1e8, 1e8 - 2.0),
               "a too large, ITMAX too small in routine gser");
  EXPECT_FATAL(gammq(1e8, 1e8 + 2.0), "a too large, ITMAX too small in gcf");
}

TEST(Gammln, MatchesLogGamma) {
  // The six-term Lanczos series is accurate to about 2e-10.
  for (const auto &c : cases("gammln"))
    EXPECT_NEAR(gammln(c[0]), c[1], 2e-10 * std::fmax(1.0, fabs(c[1])))
        << "x=" << c[0];
  EXPECT_NEAR(gammln(1.0), 0.0, 1e-10);
  EXPECT_NEAR(gammln(0.5), log(sqrt(M_PI)), 1e-10);
}

// --- noncentral chi-square ------------------------------------------------

TEST(NoncentralChisq, MixtureMatchesReference) {
  // Each central tail to 1e-6 relative; the mixture stops once a term adds
  // less than 1e-8 of the sum.
  for (const auto &c : cases("chisqnc")) {
    double x = c[0], df = c[1], nc = c[2], lo = c[3], up = c[4];
    EXPECT_NEAR(pchisqnc(x, df, nc), lo, 2e-6 * lo)
        << "x=" << x << " df=" << df << " nc=" << nc;
    EXPECT_NEAR(tchisqnc(x, df, nc), up, 2e-6 * up)
        << "x=" << x << " df=" << df << " nc=" << nc;
    EXPECT_NEAR(pchisqnc(x, df, nc) + tchisqnc(x, df, nc), 1.0, 1e-7);
  }
}

TEST(NoncentralChisq, ZeroNoncentralityIsTheCentralDistribution) {
  for (double df : {1.0, 2.5, 7.0})
    for (double x : {0.2, 3.0, 15.0}) {
      EXPECT_EQ(pchisqnc(x, df, 0.0), pchisq(x, df));
      EXPECT_EQ(tchisqnc(x, df, 0.0), tchisq(x, df));
    }
  // All terms zero (x = 0): the 1000-term limit ends the sum.
  EXPECT_EQ(pchisqnc(0.0, 3.0, 5.0), 0.0);
  EXPECT_NEAR(tchisqnc(0.0, 3.0, 5.0), 1.0, 1e-7);
}

TEST(NoncentralChisq, NormalApproximationWhenWeightsUnderflow) {
  // exp(-nc/2) is 0 from nc of about 1490 on.
  for (const auto &c : cases("chisqnc_big")) {
    double x = c[0], df = c[1], nc = c[2], lo = c[3], up = c[4];
    ASSERT_EQ(exp(-nc / 2.0), 0.0);
    EXPECT_EQ(pchisqnc(x, df, nc), pchisqnc2(x, df, nc));
    EXPECT_EQ(tchisqnc(x, df, nc), tchisqnc2(x, df, nc));
    EXPECT_NEAR(pchisqnc2(x, df, nc), lo, 2e-5)
        << "x=" << x << " df=" << df << " nc=" << nc;
    EXPECT_NEAR(tchisqnc2(x, df, nc), up, 2e-5)
        << "x=" << x << " df=" << df << " nc=" << nc;
    EXPECT_NEAR(pchisqnc2(x, df, nc) + tchisqnc2(x, df, nc), 1.0, 1e-7);
  }
}

// --- the same bits however often and in whatever order ----------------------
//
// The noncentral tails keep the central terms of recent (x, df) and compute
// new ones several at a time, and ln Gamma keeps its values: every result
// must have the bits of the plain computation.

namespace {

bool same_bits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

// The mixture summed from the plain central tails, one term after another.
double plain_mixture(double x, double df, double nc, bool upper) {
  double w = exp(-nc / 2.0), p = 0.0;
  for (int j = 0; j < 1000; j++) {
    double t = w * (upper ? tchisq(x, df + 2.0 * j) : pchisq(x, df + 2.0 * j));
    p = p + t;
    if (t / p < 1e-8) break;
    w *= (nc / 2.0) / (j + 1);
  }
  return p;
}

void expect_plain_mixture(double x, double df, double nc) {
  EXPECT_TRUE(same_bits(pchisqnc(x, df, nc), plain_mixture(x, df, nc, false)))
      << "lower x=" << x << " df=" << df << " nc=" << nc;
  EXPECT_TRUE(same_bits(tchisqnc(x, df, nc), plain_mixture(x, df, nc, true)))
      << "upper x=" << x << " df=" << df << " nc=" << nc;
}

}  // namespace

// Noncentralities rising (each needing more terms than the last), falling
// and mixed, over arguments whose terms run by the series, by the continued
// fraction, or change from one to the other within a few terms; x = 0 and an
// infinite x, whose terms need no iteration.
TEST(NoncentralChisq, MixtureHasTheBitsOfThePlainSum) {
  const double xs[] = {0.0, 1e-3, 0.5, 3.0, 20.0, 151.3, 900.0, 5000.0, INFINITY};
  const double dfs[] = {0.5, 1.0, 2.7, 10.0, 104.3, 700.0};
  const double ncs[] = {0.0, 0.01, 1.0, 7.5, 60.0, 400.0, 1400.0};
  for (int pass = 0; pass < 3; pass++)
    for (double x : xs)
      for (double df : dfs)
        for (int k = 0; k < 7; k++) {
          int i = pass == 0 ? k : pass == 1 ? 6 - k : (3 * k + 2) % 7;
          expect_plain_mixture(x, df, ncs[i]);
        }
}

// Far more (x, df) than are kept at a time, then the first ones again.
TEST(NoncentralChisq, ManyArgumentsOneAfterAnother) {
  for (int round = 0; round < 2; round++)
    for (int k = 0; k < 3000; k += round ? 97 : 1)
      expect_plain_mixture(2.0 + k * 0.01, 3.5 + (k % 7), 5.0 + (k % 3));
}

// For shapes near 1e5 the terms from the third on (shape 100002 at
// x / 2 = 100002) do not converge within the iteration limit, while the
// first two do. Without noncentrality the mixture stops at its second term
// and must not fail; a noncentrality that reaches the third term ends with
// the message of the incomplete gamma.
TEST(NoncentralChisq, ATermThatFailsCountsOnlyWhenReached) {
  const double x = 200004.0, df = 200000.0;
  EXPECT_TRUE(same_bits(pchisqnc(x, df, 0.0), plain_mixture(x, df, 0.0, false)));
  EXPECT_TRUE(same_bits(tchisqnc(x, df, 0.0), plain_mixture(x, df, 0.0, true)));
  EXPECT_FATAL(pchisqnc(x, df, 1e-3), "a too large, ITMAX too small in routine gser");
  EXPECT_FATAL(tchisqnc(x, df, 1e-3), "a too large, ITMAX too small in routine gser");
  // Shapes that are not positive fail at the first term, a NaN x at once.
  EXPECT_FATAL(pchisqnc(3.0, -3.0, 1.0), "Invalid arguments in routine gammp");
  EXPECT_FATAL(tchisqnc(3.0, 0.0, 1.0), "Invalid arguments in routine gammq");
  EXPECT_FATAL(pchisqnc(NAN, 3.0, 1.0), "Invalid arguments in routine gammp");
}

// Two passes over many arguments in opposite orders: a value kept for one
// argument must never come back for another.
TEST(Gammln, TheSameBitsInEitherOrder) {
  std::vector<double> args, first;
  for (int k = 1; k <= 20000; k++) args.push_back(k * 0.0731);
  for (double a : args) first.push_back(gammln(a));
  for (int k = (int)args.size() - 1; k >= 0; k--)
    EXPECT_TRUE(same_bits(gammln(args[k]), first[k])) << args[k];
}

// --- functions without callers ---------------------------------------------

TEST(Uncalled, ErrorFunctions) {
  for (const auto &c : cases("erfc")) {
    double x = c[0], ref = c[1];
    EXPECT_NEAR(erfcn2(x), ref, 1.2e-7 * ref) << "x=" << x;
    EXPECT_NEAR(erfcn(x), ref, 1e-6 * std::fmin(ref, 2.0 - ref)) << "x=" << x;
    EXPECT_NEAR(erfn(x), 1.0 - ref, 1e-6) << "x=" << x;
  }
  EXPECT_EQ(erfn(-0.8), -erfn(0.8));
}

TEST(Uncalled, Pnorm2UsesPozOrTheMillsRatio) {
  for (const auto &c : cases("pnorm2"))
    EXPECT_NEAR(pnorm2(c[0]), c[1], 2e-9) << "x=" << c[0];
  EXPECT_EQ(pnorm2(5.9), poz(5.9));
  EXPECT_EQ(pnorm2(-5.9), poz(-5.9));
  EXPECT_EQ(pnorm2(6.0), 1.0 - dnorm(6.0) / 6.0);
  EXPECT_EQ(pnorm2(-7.0), -dnorm(-7.0) / -7.0);
}

TEST(Uncalled, PofMatchesIncompleteBeta) {
  // A finite series: exact up to rounding.
  for (const auto &c : cases("pof"))
    EXPECT_NEAR(pof(c[0], static_cast<int>(c[1]), static_cast<int>(c[2])),
                c[3], 1e-12)
        << "F=" << c[0] << " df=" << c[1] << "," << c[2];
  EXPECT_EQ(pof(0.0, 3, 4), 1.0);
  EXPECT_EQ(pof(9e-7, 3, 4), 1.0);
  EXPECT_EQ(pof(2.0, 0, 4), 1.0);
  EXPECT_EQ(pof(2.0, 3, 0), 1.0);
}

TEST(Uncalled, CriticalValues) {
  // Bisection to a width of 1e-6; the tails' own errors divided by the
  // density add at most a few 1e-6.
  for (const auto &c : cases("critz")) EXPECT_NEAR(critz(c[0]), c[1], 1e-5);
  for (const auto &c : cases("critchi"))
    EXPECT_NEAR(critchi(c[0], static_cast<int>(c[1])), c[2], 1e-5)
        << "p=" << c[0] << " df=" << c[1];
  for (const auto &c : cases("critf"))
    EXPECT_NEAR(critf(c[0], static_cast<int>(c[1]), static_cast<int>(c[2])),
                c[3], 1e-5)
        << "p=" << c[0];
  for (const auto &c : cases("critchisqnc"))
    EXPECT_NEAR(critchisqnc(c[0], c[1], c[2]), c[3], 1e-5)
        << "p=" << c[0] << " df=" << c[1] << " nc=" << c[2];

  for (double p : {0.0, 1.0, -1.0}) {
    EXPECT_EQ(critz(p), 0.0);
    EXPECT_EQ(critf(p, 3, 5), 0.0);
  }
  EXPECT_EQ(critchi(0.0, 4), 99999.0);
  EXPECT_EQ(critchi(1.0, 4), 0.0);
  EXPECT_EQ(critchisqnc(0.0, 4.0, 10.0), 100009.0);
  EXPECT_EQ(critchisqnc(1.0, 4.0, 10.0), 0.0);
}

TEST(Uncalled, GammaDistribution) {
  EXPECT_EQ(pgammadist(3.0, 2.5), gammp(2.5, 3.0));
  EXPECT_EQ(tgammadist(3.0, 2.5), gammq(2.5, 3.0));
  EXPECT_FATAL(pgammadist(1.0, 0.0), "Invalid arguments in routine gammp");
}

// Numerical toolkit: LU inversion with its pivot rules, weighted least
// squares against exact rational solutions (tests/data/numerics), the
// numerical derivatives, and the Newton minimiser's stopping rules.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "misc.h"
#include "opt.h"
#include "testutil.h"

namespace {

// Records named `name` in reference.txt, each a vector of numbers.
std::vector<std::vector<double>> reference(const std::string &name) {
  std::ifstream in(std::string(QV_TEST_DATA) + "/numerics/reference.txt");
  std::vector<std::vector<double>> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string word;
    ss >> word;
    if (word != name) continue;
    std::vector<double> v;
    while (ss >> word) v.push_back(strtod(word.c_str(), nullptr));
    out.push_back(v);
  }
  EXPECT_FALSE(out.empty()) << "no reference records named " << name;
  return out;
}

// An n x n matrix from new_mat, freed at the end of the scope.
struct Mat {
  int n;
  double **a;
  Mat(int nn, std::initializer_list<double> v = {}) : n(nn), a(new_mat(nn, nn)) {
    int k = 0;
    for (double x : v) a[k / n][k % n] = x, k++;
  }
  ~Mat() { free_mat(a); }
  Mat(const Mat &) = delete;
  Mat &operator=(const Mat &) = delete;
  double *operator[](int i) { return a[i]; }
};

class DebugLevel {
 public:
  explicit DebugLevel(int level) : saved_(debugmode) { debugmode = level; }
  ~DebugLevel() { debugmode = saved_; }

 private:
  int saved_;
};

}  // namespace

// --- luinverse and sym_mat ---------------------------------------------------

TEST(Luinverse, MatchesExactInverses) {
  for (const auto &c : reference("inverse")) {
    int n = static_cast<int>(c[0]);
    Mat a(n), inv(n);
    double big = 0.0;
    for (int i = 0; i < n * n; i++) {
      a[i / n][i % n] = c[1 + i];
      big = std::fmax(big, fabs(c[1 + n * n + i]));
    }
    luinverse(a.a, inv.a, n);
    for (int i = 0; i < n * n; i++)
      EXPECT_NEAR(inv[i / n][i % n], c[1 + n * n + i], 1e-14 * big)
          << n << "x" << n << " entry " << i;
  }
}

TEST(Luinverse, PivotRowsByScaledSizeWithTiesToTheLaterRow) {
  // Implicit pivoting: row 1 wins column 0 (1/1 against 2/1000), although
  // plain partial pivoting would take row 0. The factors are left in place
  // of the matrix: U's first row is the exchanged row, L's multiplier 2.
  Mat a(2, {2, 1000, 1, 1}), inv(2);
  luinverse(a.a, inv.a, 2);
  EXPECT_EQ(a[0][0], 1.0);
  EXPECT_EQ(a[0][1], 1.0);
  EXPECT_EQ(a[1][0], 2.0);
  EXPECT_EQ(a[1][1], 998.0);
  EXPECT_NEAR(inv[0][0], -1.0 / 998.0, 1e-18);
  EXPECT_NEAR(inv[0][1], 1000.0 / 998.0, 1e-15);

  // Both rows scale to 1 in column 0: the tie goes to row 1.
  Mat b(2, {2, 1, 2, 1.5}), binv(2);
  luinverse(b.a, binv.a, 2);
  EXPECT_EQ(b[0][1], 1.5);
  EXPECT_EQ(b[1][0], 1.0);
  EXPECT_EQ(b[1][1], -0.5);
  EXPECT_EQ(binv[0][0], 1.5);
  EXPECT_EQ(binv[0][1], -1.0);
  EXPECT_EQ(binv[1][0], -2.0);
  EXPECT_EQ(binv[1][1], 2.0);
}

TEST(Luinverse, ZeroPivotIsReplacedByTiny) {
  // First column zero, rows not: the pivot 1e-20 gives entries of 1e20.
  Mat a(2, {0, 1, 0, 2}), inv(2);
  StdoutCapture cap;
  luinverse(a.a, inv.a, 2);
  EXPECT_EQ(cap.str(), "");
  EXPECT_EQ(a[0][0], 1e-20);
  EXPECT_EQ(inv[0][0], -2e20);
  EXPECT_EQ(inv[0][1], 1e20);
  EXPECT_EQ(inv[1][0], 1.0);
  EXPECT_EQ(inv[1][1], 0.0);
}

TEST(Luinverse, ZeroRowIsFatal) {
  Mat a(3, {1, 2, 3, 0, 0, 0, 4, 5, 6}), inv(3);
  EXPECT_FATAL(luinverse(a.a, inv.a, 3), "luinverse: singular matrix");
  Mat z(1, {0}), zinv(1);
  EXPECT_FATAL(luinverse(z.a, zinv.a, 1), "luinverse: singular matrix");
}

TEST(Luinverse, LuinvertReportsAZeroRowAndTouchesNothing) {
  // A row of zeros, or of NaNs (no nonzero number): 1, both matrices as
  // they were. Otherwise the inverse of luinverse and 0.
  double nan = std::nan("");
  for (double x : {0.0, nan}) {
    Mat a(2, {1, 2, x, x}), inv(2, {7, 7, 7, 7});
    EXPECT_EQ(luinvert(a.a, inv.a, 2), 1) << x;
    EXPECT_EQ(a[0][1], 2.0);
    EXPECT_EQ(inv[0][0], 7.0);
    EXPECT_EQ(inv[1][1], 7.0);
  }
  Mat b(2, {2, 1, 1, 1}), binv(2);
  EXPECT_EQ(luinvert(b.a, binv.a, 2), 0);
  EXPECT_EQ(binv[0][0], 1.0);
  EXPECT_EQ(binv[0][1], -1.0);
  EXPECT_EQ(binv[1][1], 2.0);
}

TEST(SymMat, AveragesPairsAndSumsTheirDifferences) {
  Mat a(3, {1, 2, 3, 2.5, 5, -6, 4, -7, 9});
  EXPECT_EQ(sym_mat(a.a, 3), 0.5 + 1.0 + 1.0);
  const double want[9] = {1, 2.25, 3.5, 2.25, 5, -6.5, 3.5, -6.5, 9};
  for (int i = 0; i < 9; i++) EXPECT_EQ(a[i / 3][i % 3], want[i]) << i;
  EXPECT_EQ(sym_mat(a.a, 3), 0.0);
}

// --- lsfit -------------------------------------------------------------------

TEST(Lsfit, MatchesExactWeightedLeastSquares) {
  // Record: X (2 x 5), Y (5), W (5), beta (2), rss, (X'WX)^-1 (2 x 2).
  auto c = reference("wls").at(0);
  ASSERT_EQ(c.size(), 10u + 5 + 5 + 2 + 1 + 4);
  std::vector<double> x0(c.begin(), c.begin() + 5), x1(c.begin() + 5, c.begin() + 10);
  std::vector<double> y(c.begin() + 10, c.begin() + 15), w(c.begin() + 15, c.begin() + 20);
  double *X[2] = {x0.data(), x1.data()};
  double beta[2], rss;
  double **cov = nullptr;
  StdoutCapture cap;
  double *ret = lsfit(X, y.data(), w.data(), 2, 5, beta, &rss, &cov);
  EXPECT_EQ(cap.str(), "");
  EXPECT_EQ(ret, beta);
  EXPECT_NEAR(beta[0], c[20], 1e-12 * fabs(c[20]));
  EXPECT_NEAR(beta[1], c[21], 1e-12 * fabs(c[21]));
  EXPECT_NEAR(rss, c[22], 1e-10 * c[22]);
  ASSERT_NE(cov, nullptr);
  for (int i = 0; i < 4; i++)
    EXPECT_NEAR(cov[i / 2][i % 2], c[23 + i], 1e-11 * fabs(c[23 + i])) << i;
  EXPECT_EQ(cov[0][1], cov[1][0]);
}

TEST(Lsfit, TwoObservationsFitExactlyAndBetaIsAllocatedWhenNull) {
  double x0[2] = {1, 1}, x1[2] = {1, 2}, y[2] = {3, 5}, w[2] = {1, 4};
  double *X[2] = {x0, x1};
  double rss = -1.0;
  double *beta = lsfit(X, y, w, 2, 2, nullptr, &rss, nullptr);
  ASSERT_NE(beta, nullptr);
  EXPECT_NEAR(beta[0], 1.0, 1e-13);
  EXPECT_NEAR(beta[1], 2.0, 1e-13);
  EXPECT_NEAR(rss, 0.0, 1e-25);
  myfree(beta);

  // A one-coefficient fit after a two-coefficient one: the working storage
  // is re-made for the new size.
  double ones[3] = {1, 1, 1}, y3[3] = {1, 2, 6}, w3[3] = {1, 1, 1};
  double *X1[1] = {ones};
  double b1;
  double **cov = nullptr;
  lsfit(X1, y3, w3, 1, 3, &b1, &rss, &cov);
  EXPECT_NEAR(b1, 3.0, 1e-15);
  EXPECT_NEAR(rss, 4.0 + 1.0 + 9.0, 1e-13);
  EXPECT_NEAR(cov[0][0], 1.0 / 3.0, 1e-16);
}

TEST(Lsfit, WarnsAboutAnAsymmetricInverseAndGoesOn) {
  // Regressors 1 and (1, 1 + d, 1 + 3d) with d a power of two: the normal
  // matrix is exact, so the asymmetry of its computed inverse is what
  // luinverse leaves, reproduced here to build the expected message.
  struct Case {
    double d;
    bool second;
  } table[] = {{std::ldexp(1.0, -21), false}, {std::ldexp(1.0, -23), true}};
  for (const Case &t : table) {
    double x0[3] = {1, 1, 1}, x1[3] = {1, 1 + t.d, 1 + 3 * t.d};
    double y[3] = {0.5, 0.75, 1.25}, w[3] = {1, 1, 1};
    Mat n(2, {3, x1[0] + x1[1] + x1[2], x1[0] + x1[1] + x1[2],
              x1[0] * x1[0] + x1[1] * x1[1] + x1[2] * x1[2]}),
        inv(2);
    luinverse(n.a, inv.a, 2);
    double s = sym_mat(inv.a, 2);
    ASSERT_GT(s, 1e-5);
    ASSERT_EQ(s > 0.001, t.second);
    char msg[100];
    snprintf(msg, sizeof msg, "\n#! Warning: lsfit: covmat singularity %g. ", s);
    std::string want = msg;
    if (t.second) want += "\n#! Warning: lsfit: COVARIANCE MATRIX IS SINGULAR. ";

    double *X[2] = {x0, x1};
    double beta[2] = {NAN, NAN}, rss = NAN;
    double **cov = nullptr;
    StdoutCapture cap;
    lsfit(X, y, w, 2, 3, beta, &rss, &cov);
    EXPECT_EQ(cap.str(), want) << "d=" << t.d;
    EXPECT_TRUE(std::isfinite(beta[0]) && std::isfinite(beta[1]));
    EXPECT_TRUE(std::isfinite(rss));
    EXPECT_NE(cov, nullptr);
  }
}

TEST(Lsfit, NoObservationsIsASingularMatrix) {
  double *X[2] = {nullptr, nullptr};
  double beta[2], rss;
  EXPECT_FATAL(lsfit(X, nullptr, nullptr, 2, 0, beta, &rss, nullptr),
               "luinverse: singular matrix");
}

// --- derivatives -------------------------------------------------------------

namespace {
int evals = 0;
int max_moved = 0;         // most coordinates an evaluation moved
std::vector<double> base;  // the point the derivatives are taken at

double linear_cubic(double *p) {
  evals++;
  return 2.0 * p[0] + p[1] * p[1] * p[1];
}

double smooth3(double *p) {
  evals++;
  return sin(p[0]) * exp(p[1]) + p[2] * p[2] * p[0];
}

double quad3(double *p) {
  evals++;
  int moved = 0;
  for (size_t i = 0; i < base.size(); i++) moved += (p[i] != base[i]);
  if (moved > max_moved) max_moved = moved;
  return p[0] * p[0] + 2 * p[1] * p[1] + 3 * p[0] * p[1] - p[2] * p[0] +
         5 * p[2] * p[2];
}

double quad1(double x) {
  evals++;
  return 3.0 * x * x + x;
}
double expo1(double x) { return exp(x); }
}  // namespace

TEST(Derivatives, DfsimpleDividesByTheStoredCoordinates) {
  // 0.1 +- 0.001 round so that their difference is not 0.002; f is linear
  // in coordinate 0, so only the stored difference gives exactly 2.
  ASSERT_NE((0.1 - 0.001) - (0.1 + 0.001), -2.0 * 0.001);
  double parm[2] = {0.1, 0.7}, xh[2] = {0.001, 1e-4}, diff[2];
  dfsimple(parm, diff, xh, 2, linear_cubic);
  EXPECT_EQ(diff[0], 2.0);
  EXPECT_NEAR(diff[1], 3 * 0.49, 2e-8);  // error h^2 f''' / 6 = 1e-8
  EXPECT_EQ(parm[0], 0.1);
  EXPECT_EQ(parm[1], 0.7);
}

TEST(Derivatives, DfridrExtrapolatesToTheDerivative) {
  double err;
  double d = dfridr(expo1, 0.5, 0.1, &err);
  EXPECT_NEAR(d, exp(0.5), 1e-11);
  EXPECT_LT(err, 1e-10);
  // An exact quadratic: every central difference is the derivative up to
  // rounding, so the table stops after its first rows.
  evals = 0;
  d = dfridr(quad1, 0.25, 0.5, &err);
  EXPECT_NEAR(d, 2.5, 1e-14);
  EXPECT_LT(evals, 20);
  EXPECT_LT(err, 1e-14);
  EXPECT_FATAL(dfridr(expo1, 1.0, 0.0, &err), "h must be nonzero in dfridr");
}

TEST(Derivatives, DfmpridrGradientCoordinateByCoordinate) {
  double parm[3] = {0.3, -0.2, 1.5}, xh[3] = {0.1, 0.1, 0.1}, diff[3];
  dfmpridr(parm, diff, xh, 3, smooth3);
  EXPECT_NEAR(diff[0], cos(0.3) * exp(-0.2) + 2.25, 1e-10);
  EXPECT_NEAR(diff[1], sin(0.3) * exp(-0.2), 1e-10);
  EXPECT_NEAR(diff[2], 2 * 1.5 * 0.3, 1e-10);
  EXPECT_EQ(parm[0], 0.3);
  EXPECT_EQ(parm[1], -0.2);
  EXPECT_EQ(parm[2], 1.5);

  // The working vector only grows.
  EXPECT_GE(dfmpridrn0, 3);
  double *kept = dfmpridrpar;
  int n0 = dfmpridrn0;
  dfmpridr(parm, diff, xh, 2, smooth3);
  EXPECT_EQ(dfmpridrpar, kept);
  EXPECT_EQ(dfmpridrn0, n0);
}

TEST(Derivatives, DdfsimpleHessianFromSecondDifferences) {
  base = {0.4, -1.1, 2.0};
  std::vector<double> parm = base;
  double xh[3] = {1e-3, 1e-3, 1e-3};
  Mat h(3);
  evals = 0;
  max_moved = 0;
  ddfsimple(parm.data(), h.a, xh, 3, quad3);
  EXPECT_EQ(evals, 1 + 2 * 3 + 2 * 3 * 2);
  EXPECT_EQ(max_moved, 2);
  const double want[9] = {2, 3, -1, 3, 4, 0, -1, 0, 10};
  for (int i = 0; i < 9; i++) EXPECT_NEAR(h[i / 3][i % 3], want[i], 1e-6) << i;
  EXPECT_EQ(h[0][2], h[2][0]);
  EXPECT_EQ(parm, base);
}

// --- dfnmin ------------------------------------------------------------------

namespace {
double xh_grad[2] = {0.01, 0.01};
double xh_hess[2] = {1e-3, 1e-3};
double (*objective)(double *) = nullptr;

void num_grad(double *p, double *g) { dfmpridr(p, g, xh_grad, 2, objective); }
void num_hess(double *p, double **h) { ddfsimple(p, h, xh_hess, 2, objective); }

double bowl(double *p) {
  double u = p[0] - 1.0, v = p[1] + 2.0;
  return u * u + 2.0 * v * v + u * v + 7.0;
}
double valley(double *p) {
  double s = p[1] + p[0];
  return cosh(p[0] - 1.0) + s * s;
}

// One-variable functions with exact derivatives.
double expf1(double *p) { return exp(p[0]); }
void dexpf1(double *p, double *g) { g[0] = exp(p[0]); }
void ddexpf1(double *p, double **h) { h[0][0] = exp(p[0]); }
double sq1(double *p) { return p[0] * p[0]; }
void dsq1(double *p, double *g) { g[0] = 2.0 * p[0]; }
void ddsq1(double *, double **h) { h[0][0] = 2.0; }
double well(double *p) { return p[0] * p[0] * p[0] * p[0] - 2.0 * p[0] * p[0]; }
void dwell(double *p, double *g) { g[0] = 4.0 * p[0] * p[0] * p[0] - 4.0 * p[0]; }
void ddwell(double *p, double **h) { h[0][0] = 12.0 * p[0] * p[0] - 4.0; }
void ddzero(double *, double **h) { h[0][0] = 0.0; }
}  // namespace

TEST(Dfnmin, ConvergesOnAQuadraticAndASmoothValley) {
  objective = bowl;
  double p[2] = {4.0, 3.0};
  int iter = 0;
  double fret = 0.0;
  double **hinv = nullptr;
  dfnmin(p, 2, 1e-20, 50, 10, &iter, &fret, &hinv, bowl, num_grad, num_hess);
  EXPECT_NEAR(p[0], 1.0, 1e-7);
  EXPECT_NEAR(p[1], -2.0, 1e-7);
  EXPECT_NEAR(fret, 7.0, 1e-12);
  EXPECT_EQ(fret, bowl(p));
  EXPECT_LE(iter, 4);
  // The Hessian is [[2, 1], [1, 4]]; its inverse, symmetrised.
  ASSERT_NE(hinv, nullptr);
  EXPECT_NEAR(hinv[0][0], 4.0 / 7.0, 1e-6);
  EXPECT_NEAR(hinv[0][1], -1.0 / 7.0, 1e-6);
  EXPECT_NEAR(hinv[1][1], 2.0 / 7.0, 1e-6);
  EXPECT_EQ(hinv[0][1], hinv[1][0]);
  free_mat(hinv);

  objective = valley;
  double q[2] = {-0.5, 2.0};
  dfnmin(q, 2, 1e-20, 50, 10, &iter, &fret, &hinv, valley, num_grad, num_hess);
  EXPECT_NEAR(q[0], 1.0, 1e-6);
  EXPECT_NEAR(q[1], -1.0, 1e-6);
  EXPECT_NEAR(fret, 1.0, 1e-12);
  EXPECT_LT(iter, 51);
  free_mat(hinv);
}

TEST(Dfnmin, WithoutStepReductionsItNeverMoves) {
  double p[1] = {2.0};
  int iter = 0;
  double fret = 0.0, **hinv = nullptr;
  dfnmin(p, 1, 1e-10, 30, 0, &iter, &fret, &hinv, expf1, dexpf1, ddexpf1);
  EXPECT_EQ(p[0], 2.0);
  EXPECT_EQ(iter, 1);
  EXPECT_EQ(fret, exp(2.0));
  EXPECT_EQ(hinv[0][0], 1.0 / exp(2.0));  // taken at the start point
  free_mat(hinv);
}

TEST(Dfnmin, NoDecreaseEndsAfterMaxbackReductions) {
  // At the minimum the Newton step is zero: the trial value equals fp at
  // every step length 1, 0.1, 0.01, 0.001, and the point stays.
  double p[1] = {0.0};
  int iter = 0;
  double fret = -1.0, **hinv = nullptr;
  std::string out;
  {
    DebugLevel level(3);
    StdoutCapture cap;
    dfnmin(p, 1, 1e-10, 30, 4, &iter, &fret, &hinv, sq1, dsq1, ddsq1);
    out = cap.str();
  }
  EXPECT_EQ(out,
            "\n### dfnmin: lam=1 fnew=0 fp=0"
            "\n### dfnmin: lam=0.1 fnew=0 fp=0"
            "\n### dfnmin: lam=0.01 fnew=0 fp=0"
            "\n### dfnmin: lam=0.001 fnew=0 fp=0");
  EXPECT_EQ(iter, 1);
  EXPECT_EQ(p[0], 0.0);
  EXPECT_EQ(fret, 0.0);
  free_mat(hinv);
}

TEST(Dfnmin, IterationLimitReportsItmaxPlusOne) {
  // exp has no minimum: every Newton step is -1 and decreases f, and
  // g'H^-1 g = exp(x) never falls below gtol 0.
  double p[1] = {2.0};
  int iter = 0;
  double fret = 0.0, **hinv = nullptr;
  std::string out;
  {
    DebugLevel level(3);
    StdoutCapture cap;
    dfnmin(p, 1, 0.0, 3, 10, &iter, &fret, &hinv, expf1, dexpf1, ddexpf1);
    out = cap.str();
  }
  EXPECT_EQ(iter, 4);
  EXPECT_EQ(p[0], -1.0);
  EXPECT_EQ(fret, exp(-1.0));
  EXPECT_EQ(hinv[0][0], 1.0 / exp(0.0));  // from the last iteration's start
  EXPECT_NE(out.find("\n### dfnmin: loop=3 sum=1 fp=0.367879"), std::string::npos)
      << out;
  free_mat(hinv);
}

TEST(Dfnmin, NegativeCurvatureReversesTheNewtonStep) {
  // At 0.3 the double well x^4 - 2x^2 curves downwards: the Newton step
  // points at the maximum at 0, the reversed step towards the well at 1.
  double p[1] = {0.3};
  int iter = 0;
  double fret = 0.0, **hinv = nullptr;
  std::string out;
  {
    DebugLevel level(3);
    StdoutCapture cap;
    dfnmin(p, 1, 1e-30, 1, 10, &iter, &fret, &hinv, well, dwell, ddwell);
    out = cap.str();
  }
  EXPECT_EQ(out.rfind("\n### dfnmin: lam=-1 ", 0), 0u) << out;
  EXPECT_GT(p[0], 0.3);
  EXPECT_EQ(iter, 2);
  free_mat(hinv);

  dfnmin(p, 1, 1e-30, 50, 10, &iter, &fret, &hinv, well, dwell, ddwell);
  EXPECT_NEAR(p[0], 1.0, 1e-8);
  EXPECT_NEAR(fret, -1.0, 1e-15);
  free_mat(hinv);
}

TEST(Dfnmin, SingularHessianStopsWithoutInverse) {
  // A Hessian of zeros gives no Newton step: the point stays, the value is
  // that of the start, and no inverse is handed out.
  double p[1] = {1.0};
  int iter = 0;
  double fret = 0.0, **hinv = nullptr;
  dfnmin(p, 1, 1e-10, 30, 10, &iter, &fret, &hinv, sq1, dsq1, ddzero);
  EXPECT_EQ(p[0], 1.0);
  EXPECT_EQ(fret, 1.0);
  EXPECT_EQ(iter, 1);
  EXPECT_EQ(hinv, nullptr);
}

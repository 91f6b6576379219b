// Probability distribution functions. Their values reach the programs'
// p-values, so each follows its published method with the constants,
// iteration limits and tolerances given here, and the operations are written
// in the order that fixes the rounding.
#include "dist.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "misc.h"

namespace {

// Coefficients of the Lanczos approximation in gammln.
const double cof[6] = {76.18009172947146,     -86.50532032941678,
                       24.01409824083091,     -1.231739572450155,
                       0.001208650973866179,  -5.395239384953e-06};

// Incomplete gamma: iteration limit, relative tolerance, and the underflow
// guard of the continued fraction.
const int ITMAX = 1000;
const double EPS = 3e-7;
const double FPMIN = 1e-30;

// Bisection bounds and widths of the inverse functions.
const double Z_MAX = 6.0;         // poz is 0 or 1 beyond this
const double Z_EPSILON = 1e-6;    // critz
const double CHI_MAX = 99999.0;   // critchi, critchisqnc
const double CHI_EPSILON = 1e-6;
const double F_MAX = 9999.0;      // critf
const double F_EPSILON = 1e-6;

const double LOG_SQRT_PI = 0.5723649429247001;  // ln sqrt(pi)
const double I_SQRT_PI = 0.5641895835477563;    // 1 / sqrt(pi)
const double BIGX = 20.0;  // exp(-x) is taken as 0 below -BIGX in pochisq

double ex(double x) { return (x < -BIGX) ? 0.0 : exp(x); }

// Memos. The ball-model fits evaluate the noncentral chi-square millions of
// times over few distinct arguments: the shapes df/2 + j of the mixture
// terms repeat with every evaluation at the same dimension, every term of
// one mixture has the same x, and a step in the signed distance alone
// changes the noncentrality but not the central terms. Each memo returns
// the value its function computed for the same arguments (compared bit by
// bit), so the results are those of computing afresh.

uint64_t bits_of(double x) {
  uint64_t k;
  memcpy(&k, &x, sizeof k);
  return k;
}

size_t hash_bits(uint64_t k, int shift) {
  return (size_t)((k * 0x9E3779B97F4A7C15ULL) >> shift);
}

// A direct-mapped memo of a function of one double: the argument's bits and
// the value. This memo and the ones below are one per thread.
struct value_slot {
  uint64_t key;
  double value;
  bool used;
};

// ln Gamma by argument.
const int GLN_BITS = 12;
thread_local value_slot gln_memo[1 << GLN_BITS];

// qnorm by argument: the fits ask for the quantiles of proportions of
// replicates, which repeat from fit to fit, and each costs some forty
// normal probabilities.
const int QNORM_BITS = 12;
thread_local value_slot qnorm_memo[1 << QNORM_BITS];

// log of the last x of gser and gcf.
thread_local uint64_t logx_key = 0;
thread_local double logx_value = 0.0;
thread_local bool logx_used = false;

double log_of_x(double x) {
  uint64_t k = bits_of(x);
  if (!logx_used || logx_key != k) {
    logx_value = log(x);
    logx_key = k;
    logx_used = true;
  }
  return logx_value;
}

}  // namespace

double dnorm(double x) { return exp(-x * x / 2.0) * 0.3989422804014327; }

double pnorm(double x) { return 0.5 * erfcn(-x * 0.7071067811865476); }

double qnorm(double p) {
  // A NaN p is outside (0, 1) as well.
  if (!(p > 0.0 && p < 1.0)) return 0.0;
  const uint64_t k = bits_of(p);
  value_slot &slot = qnorm_memo[hash_bits(k, 64 - QNORM_BITS)];
  if (slot.used && slot.key == k) return slot.value;
  double lo = -37.0, hi = 37.0, z = 0.0;
  while (hi - lo > 1e-10) {
    if (pnorm(z) > p)
      hi = z;
    else
      lo = z;
    z = (hi + lo) / 2.0;
  }
  slot.key = k;
  slot.value = z;
  slot.used = true;
  return z;
}

// ACM Algorithm 209 (Ibbetson): normal probability by polynomials in |z|/2.
double poz(double z) {
  double x;
  if (z == 0.0) {
    x = 0.0;
  } else {
    double y = 0.5 * fabs(z);
    if (y >= Z_MAX * 0.5) {
      x = 1.0;
    } else if (y < 1.0) {
      double w = y * y;
      x = ((((((((0.000124818987 * w - 0.001075204047) * w + 0.005198775019) *
                     w -
                 0.019198292004) *
                    w +
                0.059054035642) *
                   w -
               0.151968751364) *
                  w +
              0.319152932694) *
                 w -
             0.531923007300) *
                w +
            0.797884560593) *
           y * 2.0;
    } else {
      y -= 2.0;
      x = (((((((((((((-0.000045255659 * y + 0.000152529290) * y -
                      0.000019538132) *
                         y -
                     0.000676904986) *
                        y +
                    0.001390604284) *
                       y -
                   0.000794620820) *
                      y -
                  0.002034254874) *
                     y +
                 0.006549791214) *
                    y -
                0.010557625006) *
                   y +
               0.011630447319) *
                  y -
              0.009279453341) *
                 y +
             0.005353579108) *
                y -
            0.002141268741) *
               y +
           0.000535310849) *
              y +
          0.999936657524;
    }
  }
  return z > 0.0 ? ((x + 1.0) * 0.5) : ((1.0 - x) * 0.5);
}

// ACM Algorithm 299 (Hill and Pike): upper tail of the chi-square
// distribution with integer degrees of freedom.
double pochisq(double x, int df) {
  if (x <= 0.0 || df < 1) return 1.0;
  double a = 0.5 * x;
  bool even = (df % 2) == 0;
  double y = 0.0;
  if (df > 1) y = ex(-a);
  double s = even ? y : (2.0 * poz(-sqrt(x)));
  if (df <= 2) return s;
  double m = 0.5 * (df - 1.0);
  double z = even ? 1.0 : 0.5;
  if (a > BIGX) {
    double e = even ? 0.0 : LOG_SQRT_PI;
    double c = log(a);
    while (z <= m) {
      e = e + log(z);
      s += ex(c * z - a - e);
      z += 1.0;
    }
    return s;
  }
  double e = even ? 1.0 : (I_SQRT_PI / sqrt(a));
  double c = 0.0;
  while (z <= m) {
    e = e * (a / z);
    c = c + e;
    z += 1.0;
  }
  return c * y + s;
}

// Poisson mixture of central chi-square tails with weights
// exp(-nc/2) (nc/2)^j / j!, summed until a term adds less than 1e-8 of the
// total or 1000 terms.
namespace {

const int MIX_TERMS = 1000;

// The central terms central(x, df + 2j), j = 0, 1, ..., of recent (x, df,
// tail) triples, in an open-addressed table that is emptied when half full
// or when it holds too many terms. A mixture takes the terms it finds and
// computes and adds the ones it needs beyond them.
struct mix_entry {
  uint64_t x, df;
  int tail;  // 0 lower, 1 upper
  bool used;
  std::vector<double> terms;
};
const int MIX_BITS = 11;
const int MIX_SLOTS = 1 << MIX_BITS;
const size_t MIX_MAX_TERMS = (size_t)1 << 20;
const size_t MIX_RESERVE = 128;  // terms kept allocated in an emptied entry
thread_local std::vector<mix_entry> mix_table;
thread_local int mix_filled = 0;
thread_local size_t mix_stored = 0;

std::vector<double> &mix_terms(double x, double df, int tail) {
  if (mix_table.empty()) mix_table.resize(MIX_SLOTS);
  if (mix_filled >= MIX_SLOTS / 2 || mix_stored >= MIX_MAX_TERMS) {
    for (mix_entry &e : mix_table) {
      e.used = false;
      e.terms.clear();
      if (e.terms.capacity() > MIX_RESERVE) std::vector<double>().swap(e.terms);
    }
    mix_filled = 0;
    mix_stored = 0;
  }
  const uint64_t kx = bits_of(x), kd = bits_of(df);
  size_t i = hash_bits(kx ^ (kd * 31 + (uint64_t)tail), 64 - MIX_BITS);
  for (;; i = (i + 1) & (MIX_SLOTS - 1)) {
    mix_entry &e = mix_table[i];
    if (!e.used) {
      e.x = kx;
      e.df = kd;
      e.tail = tail;
      e.used = true;
      e.terms.reserve(MIX_RESERVE);
      mix_filled++;
      return e.terms;
    }
    if (e.x == kx && e.df == kd && e.tail == tail) return e.terms;
  }
}

// The iterations of the incomplete gamma run for up to LANES shapes at once
// (gser and gcf use one lane; the mixtures several, see central_lanes).
const int LANES = 4;

// The series of P(a, x) for n <= LANES shapes a[l] at one x > 0: sum 1/a
// and its terms, each the previous one times x / (a + n), until a term
// falls below EPS of the sum. The lanes are interleaved, each stopping at
// its own convergence, where sum[l] is taken and ok[l] set; a lane that
// does not converge within ITMAX iterations keeps ok[l] false.
void gser_lanes(int n, const double *a, double x, double *sum, bool *ok) {
  double ap[LANES], s[LANES], del[LANES];
  int left = n;
  for (int l = 0; l < n; l++) {
    ap[l] = a[l];
    s[l] = 1.0 / a[l];
    del[l] = s[l];
    ok[l] = false;
  }
  for (int it = 1; it <= ITMAX && left > 0; it++) {
    for (int l = 0; l < n; l++) {
      if (ok[l]) continue;
      ++ap[l];
      del[l] *= x / ap[l];
      s[l] += del[l];
      if (fabs(del[l]) < fabs(s[l]) * EPS) {
        sum[l] = s[l];
        ok[l] = true;
        left--;
      }
    }
  }
}

// The continued fraction of Q(a, x) (modified Lentz method) for n <= LANES
// shapes a[l] at one finite x, lanes interleaved in the same way; h[l] is
// the fraction at convergence.
void gcf_lanes(int n, const double *a, double x, double *h, bool *ok) {
  double b[LANES], c[LANES], d[LANES], hh[LANES];
  int left = n;
  for (int l = 0; l < n; l++) {
    b[l] = x + 1.0 - a[l];
    c[l] = 1.0e30;
    d[l] = 1.0 / b[l];
    hh[l] = d[l];
    ok[l] = false;
  }
  for (int i = 1; i <= ITMAX && left > 0; i++) {
    for (int l = 0; l < n; l++) {
      if (ok[l]) continue;
      double an = -i * (i - a[l]);
      b[l] += 2.0;
      d[l] = an * d[l] + b[l];
      if (fabs(d[l]) < FPMIN) d[l] = FPMIN;
      c[l] = b[l] + an / c[l];
      if (fabs(c[l]) < FPMIN) c[l] = FPMIN;
      d[l] = 1.0 / d[l];
      double del = d[l] * c[l];
      hh[l] *= del;
      if (fabs(del - 1.0) < EPS) {
        h[l] = hh[l];
        ok[l] = true;
        left--;
      }
    }
  }
}

// Terms j0 .. j0 + n - 1 (n <= LANES) of a mixture: out[l] is
// pchisq(x, df + 2 (j0 + l)), or tchisq with tail set, by the steps of
// pchisq, gammp, gser and gcf (or tchisq and gammq), with the iterations of
// the terms, which are independent, run side by side so that the processor
// overlaps them. The terms that can be used are counted from the first: a
// term whose arguments are invalid or whose iteration does not converge
// ends the count, and is left to the plain function, which reports the
// error if the mixture gets that far. Returns the count.
int central_lanes(double x, double df, int j0, int n, int tail, double *out) {
  const double X = x / 2.0;
  double A[LANES];
  int ns = 0, nc = 0, is[LANES], ic[LANES];
  double as[LANES], ac[LANES];
  int usable = n;
  for (int l = 0; l < n; l++) {
    A[l] = (df + 2.0 * (j0 + l)) / 2.0;
    if (!(X >= 0.0) || !(A[l] > 0.0)) {
      usable = l;
      break;
    }
    if (X < A[l] + 1.0) {
      if (X <= 0.0) {
        out[l] = tail ? 1.0 - 0.0 : 0.0;  // gser of x = 0 gives 0
      } else {
        is[ns] = l;
        as[ns++] = A[l];
      }
    } else if (std::isinf(X)) {
      out[l] = tail ? 0.0 : 1.0 - 0.0;  // gcf of x = inf gives 0
    } else {
      ic[nc] = l;
      ac[nc++] = A[l];
    }
  }
  double r[LANES];
  bool ok[LANES];
  if (ns > 0) {
    gser_lanes(ns, as, X, r, ok);
    for (int k = 0; k < ns; k++) {
      const int l = is[k];
      if (!ok[k]) {
        if (l < usable) usable = l;
        continue;
      }
      const double gamser = r[k] * exp(-X + A[l] * log_of_x(X) - gammln(A[l]));
      out[l] = tail ? 1.0 - gamser : gamser;
    }
  }
  if (nc > 0) {
    gcf_lanes(nc, ac, X, r, ok);
    for (int k = 0; k < nc; k++) {
      const int l = ic[k];
      if (!ok[k]) {
        if (l < usable) usable = l;
        continue;
      }
      const double gammcf = exp(-X + A[l] * log_of_x(X) - gammln(A[l])) * r[k];
      out[l] = tail ? gammcf : 1.0 - gammcf;
    }
  }
  return usable;
}

// w0 is exp(-nc / 2), the weight of the first term.
double chisqnc_mix(double x, double df, double nc, double w0, int tail) {
  std::vector<double> &terms = mix_terms(x, df, tail);
  double w = w0;
  double p = 0.0;
  for (int j = 0; j < MIX_TERMS; j++) {
    if (j == (int)terms.size()) {
      double c[LANES];
      const int n = MIX_TERMS - j < LANES ? MIX_TERMS - j : LANES;
      const int got = central_lanes(x, df, j, n, tail, c);
      for (int l = 0; l < got; l++) terms.push_back(c[l]);
      if (got == 0)  // reports the error of term j
        terms.push_back(tail ? tchisq(x, df + 2.0 * j) : pchisq(x, df + 2.0 * j));
      mix_stored += terms.size() - j;
    }
    double t = w * terms[j];
    p = p + t;
    if (t / p < 1e-8) break;
    w *= (nc / 2.0) / (j + 1);
  }
  return p;
}
}  // namespace

double pchisqnc(double x, double df, double nc) {
  const double w0 = exp(-nc / 2.0);
  if (w0 == 0.0) return pchisqnc2(x, df, nc);
  return chisqnc_mix(x, df, nc, w0, 0);
}

double tchisqnc(double x, double df, double nc) {
  const double w0 = exp(-nc / 2.0);
  if (w0 == 0.0) return tchisqnc2(x, df, nc);
  return chisqnc_mix(x, df, nc, w0, 1);
}

namespace {
// Normal approximation of the noncentral chi-square: the argument ra - cv
// of its upper tail (the lower tail is at cv - ra).
double chisqnc2_arg(double x, double df, double nc) {
  double sd = sqrt(nc);
  double c1 = (df - 1.0) / (2.0 * sd);
  double c2 = (df - 1.0) / (4.0 * nc);
  double cv = sqrt(x) - sd;
  double ra = c1 - cv * c2;
  return ra - cv;
}
}  // namespace

double pchisqnc2(double x, double df, double nc) {
  // cv - ra is exactly -(ra - cv) in binary floating point.
  return pnorm(-chisqnc2_arg(x, df, nc));
}

double tchisqnc2(double x, double df, double nc) {
  return pnorm(chisqnc2_arg(x, df, nc));
}

double pchisq(double x, double df) { return gammp(df / 2.0, x / 2.0); }

double tchisq(double x, double df) { return gammq(df / 2.0, x / 2.0); }

// Lanczos approximation of ln Gamma(x), six terms.
double gammln(double x) {
  const uint64_t k = bits_of(x);
  value_slot &slot = gln_memo[hash_bits(k, 64 - GLN_BITS)];
  if (slot.used && slot.key == k) return slot.value;
  double y = x;
  double tmp = x + 5.5;
  tmp -= (x + 0.5) * log(tmp);
  double ser = 1.000000000190015;
  for (int j = 0; j <= 5; j++) ser += cof[j] / ++y;
  const double value = -tmp + log(2.5066282746310005 * ser / x);
  slot.key = k;
  slot.value = value;
  slot.used = true;
  return value;
}

// A NaN argument fails the range test as well.
double gammp(double a, double x) {
  if (!(x >= 0.0) || !(a > 0.0)) error("Invalid arguments in routine gammp");
  double gamser, gammcf, gln;
  if (x < a + 1.0) {
    gser(&gamser, a, x, &gln);
    return gamser;
  }
  gcf(&gammcf, a, x, &gln);
  return 1.0 - gammcf;
}

double gammq(double a, double x) {
  if (!(x >= 0.0) || !(a > 0.0)) error("Invalid arguments in routine gammq");
  double gamser, gammcf, gln;
  if (x < a + 1.0) {
    gser(&gamser, a, x, &gln);
    return 1.0 - gamser;
  }
  gcf(&gammcf, a, x, &gln);
  return gammcf;
}

void gser(double *gamser, double a, double x, double *gln) {
  *gln = gammln(a);
  if (x <= 0.0) {
    if (x < 0.0) error("x less than 0 in routine gser");
    *gamser = 0.0;
    return;
  }
  double sum;
  bool ok;
  gser_lanes(1, &a, x, &sum, &ok);
  if (!ok) error("a too large, ITMAX too small in routine gser");
  *gamser = sum * exp(-x + a * log_of_x(x) - (*gln));
}

void gcf(double *gammcf, double a, double x, double *gln) {
  *gln = gammln(a);
  // The upper tail vanishes at infinity; the fraction itself would turn
  // into NaN there and never meet its tolerance.
  if (std::isinf(x) && x > 0.0) {
    *gammcf = 0.0;
    return;
  }
  double h;
  bool ok;
  gcf_lanes(1, &a, x, &h, &ok);
  if (!ok) error("a too large, ITMAX too small in gcf");
  *gammcf = exp(-x + a * log_of_x(x) - (*gln)) * h;
}

double erfcn(double x) {
  return x < 0.0 ? 1.0 + gammp(0.5, x * x) : gammq(0.5, x * x);
}

double erfn(double x) {
  return x < 0.0 ? -gammp(0.5, x * x) : gammp(0.5, x * x);
}

// Chebyshev-type fit of erfc with fractional error below 1.2e-7 everywhere.
double erfcn2(double x) {
  double z = fabs(x);
  double t = 1.0 / (1.0 + 0.5 * z);
  double ans =
      t *
      exp(-z * z - 1.26551223 +
          t * (1.00002368 +
               t * (0.37409196 +
                    t * (0.09678418 +
                         t * (-0.18628806 +
                              t * (0.27886807 +
                                   t * (-1.13520398 +
                                        t * (1.48851587 +
                                             t * (-0.82215223 +
                                                  t * 0.17087277)))))))));
  return x >= 0.0 ? ans : 2.0 - ans;
}

double pnorm2(double x) {
  if (fabs(x) < 5.999999) return poz(x);
  if (x > 0.0) return 1.0 - dnorm(x) / x;
  return -dnorm(x) / x;
}

double critz(double p) {
  if (!(p > 0.0 && p < 1.0)) return 0.0;
  double minz = -Z_MAX, maxz = Z_MAX, zval = 0.0;
  while (maxz - minz > Z_EPSILON) {
    if (poz(zval) > p)
      maxz = zval;
    else
      minz = zval;
    zval = (maxz + minz) * 0.5;
  }
  return zval;
}

double critchi(double p, int df) {
  double minchisq = 0.0, maxchisq = CHI_MAX;
  if (p <= 0.0) return maxchisq;
  if (p >= 1.0) return 0.0;
  double chisqval = df / sqrt(p);
  while (maxchisq - minchisq > CHI_EPSILON) {
    if (pochisq(chisqval, df) < p)
      maxchisq = chisqval;
    else
      minchisq = chisqval;
    chisqval = (maxchisq + minchisq) * 0.5;
  }
  return chisqval;
}

double critchisqnc(double p, double df, double nc) {
  double minchisq = 0.0, maxchisq = nc + CHI_MAX;
  if (p <= 0.0) return maxchisq;
  if (p >= 1.0) return 0.0;
  double chisqval = nc + df / sqrt(p);
  while (maxchisq - minchisq > CHI_EPSILON) {
    if (tchisqnc(chisqval, df, nc) < p)
      maxchisq = chisqval;
    else
      minchisq = chisqval;
    chisqval = (maxchisq + minchisq) * 0.5;
  }
  return chisqval;
}

// Upper tail of the F distribution with integer degrees of freedom by the
// finite series of ACM Algorithm 322 (Dorrer): starting terms for odd or
// even df1 and df2, one recurrence over df2 and one over df1 in steps of 2.
double pof(double F, int df1, int df2) {
  if (F < F_EPSILON || df1 < 1 || df2 < 1) return 1.0;
  int a = (df1 % 2) ? 1 : 2;
  int b = (df2 % 2) ? 1 : 2;
  double w = (F * df1) / df2;
  double z = 1.0 / (1.0 + w);
  double d, p, y;
  if (a == 1) {
    if (b == 1) {
      p = sqrt(w);
      y = 0.3183098861837907;  // 1 / pi
      d = y * z / p;
      p = 2.0 * y * atan(p);
    } else {
      p = sqrt(w * z);
      d = 0.5 * p * z / w;
    }
  } else if (b == 1) {
    p = sqrt(z);
    d = 0.5 * z * p;
    p = 1.0 - p;
  } else {
    d = z * z;
    p = w * z;
  }
  y = 2.0 * w / z;
  for (int j = b + 2; j <= df2; j += 2) {
    d *= (1.0 + a / (j - 2.0)) * z;
    p = (a == 1) ? (p + d * y / (j - 1.0)) : ((p + w) * z);
  }
  y = w * z;
  z = 2.0 / z;
  b = df2 - 2;
  for (int i = a + 2; i <= df1; i += 2) {
    int j = i + b;
    d *= y * j / (i - 2.0);
    p -= z * d / j;
  }
  // Rounding can carry the accumulated lower tail just outside [0, 1].
  if (p < 0.0)
    p = 0.0;
  else if (p > 1.0)
    p = 1.0;
  return 1.0 - p;
}

double critf(double p, int df1, int df2) {
  if (!(p > 0.0 && p < 1.0)) return 0.0;
  double maxf = F_MAX, minf = 0.0;
  double fval = 1.0 / p;
  while (fabs(maxf - minf) > F_EPSILON) {
    if (pof(fval, df1, df2) < p)
      maxf = fval;
    else
      minf = fval;
    fval = (maxf + minf) * 0.5;
  }
  return fval;
}

double pgammadist(double x, double nu) { return gammp(nu, x); }

double tgammadist(double x, double nu) { return gammq(nu, x); }

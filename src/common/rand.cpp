// Seeding, uniform vectors and the normal, gamma and chi-square samplers,
// all drawing from the one MT19937 stream.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "misc.h"
#include "rand.h"

unsigned long smrand(unsigned long seed) {
  unsigned long used = seed != 0 ? seed : (uint32_t)get_date();
  init_genrand(used);
  return used;
}

void print_clock_seed(unsigned long seed, unsigned long used) {
  if (seed == 0) printf("\n# seed from the clock: %lu", used);
}

void mrandlist(double a[], int len) { genrand_real2_list(a, len); }

// Kinderman and Monahan's ratio-of-uniforms method with the quadratic
// squeezes. Each attempt takes u and then v from the stream.
double rnorm() {
  static int init = 0;
  static double a2;  // sqrt(8/e)
  if (!init) {
    a2 = 1.7155277699214135;
    init = 1;
  }
  for (;;) {
    double u = genrand_real2();
    if (u == 0.0) continue;  // x = v/u needs u > 0
    double v = (genrand_real2() - 0.5) * a2;
    double x = v / u;
    double x2 = x * x;
    double u2 = u * u;
    if (x2 <= 6.0 - 8.0 * u + 2.0 * u2) return x;  // inner squeeze
    if (x2 >= 2.0 * (1.0 - u2) / u) continue;      // outer squeeze
    if (u2 <= exp(-x2 / 2.0)) return x;
  }
}

// Cheng's algorithm GB for shape a > 1. The constants derived from the
// shape are kept while consecutive calls use the same shape.
double rgammaXG(double a) {
  static double a0 = -1.0, b, c, d;
  static const double con1 = 1.3862943611198906;  // ln 4
  static const double con2 = 2.504077396776274;   // 1 + ln 4.5
  if (a != a0) {
    a0 = a;
    b = a - con1;
    double s = sqrt(2.0 * a - 1.0);
    c = a + s;
    d = 1.0 / s;
  }
  for (;;) {
    double u1 = genrand_real2();
    double u2 = genrand_real2();
    double v = d * log(u2 / (1.0 - u2));
    double x = a * exp(v);
    double z = u1 * u2 * u2;
    double r = b + c * v - x;
    if (r >= 4.5 * z - con2) return x;
    if (r >= log(z)) return x;
  }
}

double rchisq(double df) {
  if (df < 2.0) {
    double x = rnorm();
    return x * x;
  }
  return 2.0 * rgammaXG(df / 2.0);
}

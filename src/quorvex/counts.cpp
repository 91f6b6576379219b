// Counting primitives: the scale nearest 1, the count of replicate values at
// or below a threshold (plain, by bisection in an ascending vector, or
// smoothed by linear interpolation), tail proportions and binomial standard
// errors.
#include <cmath>

#include "misc.h"
#include "quorvex.h"

int find_i0(double *rr, int kk) {
  double *d = (double *)myalloc(mulsize(kk, 1, sizeof(double)));
  for (int i = 0; i < kk; i++) d[i] = fabs(rr[i] - 1.0);
  int i0 = argmin_vec(d, kk);
  myfree(d);
  return i0;
}

int cntdist1(const double *vec, int bb, double t) {
  int n = 0;
  for (int i = 0; i < bb; i++)
    if (vec[i] <= t) n++;
  return n;
}

int cntdist2(double *vec, int bb, double t) {
  if (bb <= 0) return 0;
  if (vec[0] > t) return 0;
  if (t >= vec[bb - 1]) return bb;
  int lo = 0, hi = bb - 1;
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (t >= vec[mid])
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

// The i-th smallest value stands at count i + 0.5; between neighbouring
// values the count is interpolated linearly. A single value has no
// neighbour to interpolate with, so it is counted plainly.
double cntdist3(double *vec, int bb, double t) {
  int n = bb;
  if (n <= 1) return (double)cntdist1(vec, bb, t);
  int i = cntdist2(vec, bb, t) - 1;
  double p;
  if (i < 0) {
    if (vec[1] > vec[0])
      p = (t - vec[0]) / (vec[1] - vec[0]) + 0.5;
    else
      p = 0.0;
  } else if (i < n - 1) {
    p = i + 0.5 + (t - vec[i]) / (vec[i + 1] - vec[i]);
  } else {
    double d = vec[n - 1] - vec[n - 2];
    if (d > 0)
      p = n - 0.5 + (t - vec[n - 1]) / d;
    else
      p = n;
  }
  if (p > n) return n;
  if (p < 0) return 0;
  return p;
}

double cntdist(double *vec, int bb, double t, int modesw) {
  switch (modesw) {
    case 1:
      return cntdist1(vec, bb, t);
    case 2:
      return cntdist2(vec, bb, t);
    case 3:
      return cntdist3(vec, bb, t);
    default:
      sort_vec(vec, bb);
      return cntdist3(vec, bb, t);
  }
}

double pvaldist(double *vec, int bb, double t) {
  return 1.0 - cntdist(vec, bb, t, sw_pvaldist ? 4 : 1) / bb;
}

// The smoothed count of cntdist3 reads only the values next to t in the
// ascending order: the largest value at or below t and the smallest above
// it, or the two smallest or the two largest values at the ends. One pass
// finds them without sorting, and the same arithmetic follows.
double tailscan::count() const {
  if (n <= 1) return (double)below;
  int i = below - 1;
  double p;
  if (i < 0) {
    if (min2 > min1)
      p = (t - min1) / (min2 - min1) + 0.5;
    else
      p = 0.0;
  } else if (i < n - 1) {
    p = i + 0.5 + (t - lo) / (hi - lo);
  } else {
    double d = max1 - max2;
    if (d > 0)
      p = n - 0.5 + (t - max1) / d;
    else
      p = n;
  }
  if (p > n) return n;
  if (p < 0) return 0;
  return p;
}

double tailscan::pval() const {
  double c = sw_pvaldist ? count() : (double)below;
  return 1.0 - c / n;
}

double cntscan(const double *vec, int bb, double t) {
  tailscan s(t);
  for (int k = 0; k < bb; k++) s.add(vec[k]);
  return s.count();
}

double pvalscan(const double *vec, int bb, double t) {
  tailscan s(t);
  for (int k = 0; k < bb; k++) s.add(vec[k]);
  return s.pval();
}

double *getseval(double *pval, int m, double nb, double *seval) {
  if (!seval) seval = (double *)myalloc(mulsize(m, 1, sizeof(double)));
  for (int i = 0; i < m; i++)
    seval[i] = sqrt(pval[i] * (1.0 - pval[i]) / nb);
  return seval;
}

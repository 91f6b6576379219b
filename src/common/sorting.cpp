// One quicksort for doubles, integers and pointers. It is not stable, so the
// order in which equal keys come out is part of the output (rankings with
// ties): the partitioning below must not be changed. Rows of doubles sorted
// for their values alone take sort_values, which gives the same bits
// faster (see misc.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "misc.h"

namespace {

template <class T, class LessEq, class GreaterEq>
void quicksort(T *x, int *order, int dim, LessEq le, GreaterEq ge) {
  if (order)
    for (int p = 0; p < dim; p++) order[p] = p;
  if (dim < 2) return;
  // Pending ranges; the smaller part is always taken next, so at most
  // log2(dim) pairs wait at once.
  std::vector<int> stack;
  stack.reserve(64);
  int l = 0, r = dim - 1;
  for (;;) {
    while (r > l) {
      int k = (l + r) / 2;
      T v = x[k];
      int i = l - 1, j = r + 1;
      for (;;) {
        while (i < r) {
          i++;
          if (!le(x[i], v)) break;
        }
        while (j > l) {
          j--;
          if (!ge(x[j], v)) break;
        }
        if (i > j) break;
        // The upward scan ran to the end (or the downward one to the start):
        // the pivot moves to the last (first) place so that the step
        // makes progress.
        if (i == r)
          j = k;
        else if (j == l)
          i = k;
        T t = x[i];
        x[i] = x[j];
        x[j] = t;
        if (order) {
          int o = order[i];
          order[i] = order[j];
          order[j] = o;
        }
        if (i == r) {
          j = r - 1;
          break;
        }
        if (j == l) {
          i = l + 1;
          break;
        }
      }
      if (j - l > r - i) {
        stack.push_back(l);
        stack.push_back(j);
        l = i;
      } else {
        stack.push_back(i);
        stack.push_back(r);
        r = j;
      }
    }
    if (stack.empty()) return;
    r = stack.back();
    stack.pop_back();
    l = stack.back();
    stack.pop_back();
  }
}

// Doubles other than NaN in ascending order are their keys in ascending
// unsigned order: a negative value has all its bits flipped, any other one
// its sign bit set.
const uint64_t SIGN_BIT = 0x8000000000000000ULL;
inline uint64_t order_key(uint64_t b) { return (b & SIGN_BIT) ? ~b : (b | SIGN_BIT); }
inline uint64_t from_order_key(uint64_t k) { return (k & SIGN_BIT) ? (k & ~SIGN_BIT) : ~k; }

// Least-significant-digit radix sort of n doubles without NaN by 11-bit
// digits of their keys; a digit that all keys share is skipped. Its
// scratch is kept between calls and only grown, one per thread.
const int RADIX_BITS = 11, RADIX_PASSES = 6, RADIX_BUCKETS = 1 << RADIX_BITS;
thread_local std::vector<uint64_t> radix_scratch;
thread_local uint32_t radix_count[RADIX_PASSES][RADIX_BUCKETS];

void radix_sort(double *x, int n) {
  if (radix_scratch.size() < 2 * (size_t)n) radix_scratch.resize(2 * (size_t)n);
  uint64_t *a = radix_scratch.data(), *b = a + n;
  memset(radix_count, 0, sizeof radix_count);
  for (int i = 0; i < n; i++) {
    uint64_t k;
    memcpy(&k, &x[i], sizeof k);
    k = order_key(k);
    a[i] = k;
    for (int p = 0; p < RADIX_PASSES; p++)
      radix_count[p][(k >> (p * RADIX_BITS)) & (RADIX_BUCKETS - 1)]++;
  }
  for (int p = 0; p < RADIX_PASSES; p++) {
    const int shift = p * RADIX_BITS;
    uint32_t *count = radix_count[p];
    if (count[(a[0] >> shift) & (RADIX_BUCKETS - 1)] == (uint32_t)n) continue;
    uint32_t start = 0;
    for (int d = 0; d < RADIX_BUCKETS; d++) {
      uint32_t c = count[d];
      count[d] = start;
      start += c;
    }
    for (int i = 0; i < n; i++) b[count[(a[i] >> shift) & (RADIX_BUCKETS - 1)]++] = a[i];
    std::swap(a, b);
  }
  for (int i = 0; i < n; i++) {
    uint64_t k = from_order_key(a[i]);
    memcpy(&x[i], &k, sizeof k);
  }
}

}  // namespace

void sort(double *xve, int *order, int dim) {
  quicksort(
      xve, order, dim, [](double a, double b) { return a <= b; },
      [](double a, double b) { return a >= b; });
}

void sort_values(double *x, int n) {
  // One pass: is there a NaN or a -0.0? Their bits tell both (exponent all
  // ones with a nonzero fraction; the sign bit alone).
  const uint64_t exp_bits = 0x7ff0000000000000ULL, neg_zero = 0x8000000000000000ULL;
  bool plain = true;
  for (int i = 0; i < n; i++) {
    uint64_t b;
    memcpy(&b, &x[i], sizeof b);
    plain &= ((b & ~neg_zero) <= exp_bits) & (b != neg_zero);
  }
  if (!plain)
    sort(x, nullptr, n);
  else if (n < 256)
    std::sort(x, x + n);
  else
    radix_sort(x, n);
}

void isort(int *xve, int *order, int dim) {
  quicksort(
      xve, order, dim, [](int a, int b) { return a <= b; },
      [](int a, int b) { return a >= b; });
}

void mypsort(void **xve, int *order, int dim,
             int (*compar)(const void *, const void *)) {
  quicksort(
      xve, order, dim,
      [compar](void *a, void *b) { return compar(a, b) <= 0; },
      [compar](void *a, void *b) { return compar(a, b) >= 0; });
}

int *perm_ivec(int *px, int *iv, int n) {
  for (int s = 0; s < n; s++) {
    if (px[s] >= n) continue;  // already moved in an earlier cycle
    int saved = iv[s];
    int p = s;
    while (px[p] != s) {
      int q = px[p];
      iv[p] = iv[q];
      px[p] += n;
      p = q;
    }
    iv[p] = saved;
    px[p] += n;
  }
  for (int p = 0; p < n; p++) px[p] -= n;
  return iv;
}

int sort_vec(double *v, int n) {
  for (int p = 1; p < n; p++)
    if (v[p - 1] > v[p]) {
      sort_values(v, n);
      return 0;
    }
  return 1;
}

int argmin_vec(const double *vec, int n) {
  int best = 0;
  for (int p = 1; p < n; p++)
    if (vec[p] < vec[best]) best = p;
  return best;
}

int argmax_vec(const double *vec, int n) {
  int best = 0;
  for (int p = 1; p < n; p++)
    if (vec[p] > vec[best]) best = p;
  return best;
}

double fsquare(double x) { return x * x; }

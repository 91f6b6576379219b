// One quicksort for doubles, integers and pointers. It is not stable, so the
// order in which equal keys come out is part of the output (rankings with
// ties): the partitioning below must not be changed.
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

}  // namespace

void sort(double *xve, int *order, int dim) {
  quicksort(
      xve, order, dim, [](double a, double b) { return a <= b; },
      [](double a, double b) { return a >= b; });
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
      sort(v, nullptr, n);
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

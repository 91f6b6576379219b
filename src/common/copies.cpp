// Copies among the rows of a site matrix (see copies.h). Rows are compared
// only with rows of a nearby total, so that the work follows the number of
// rows that could be copies, not the square of the rows.
#include "copies.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace {

double row_sum(const double *r, int n) {
  double s = 0;
  for (int j = 0; j < n; j++) s += r[j];
  return s;
}

// |a - b| <= tol, with room for the rounding of the difference itself, so
// that values printed tol apart (14.1882 and 14.1881 for 1e-4) are within
// it.
bool near(double a, double b, double tol) {
  return std::fabs(a - b) <= tol * (1 + 1e-12) + 4 * DBL_EPSILON * std::max(std::fabs(a), std::fabs(b));
}

bool within(const double *a, const double *b, int n, double tol) {
  for (int j = 0; j < n; j++)
    if (!near(a[j], b[j], tol)) return false;
  return true;
}

// The place value of the last of digits significant digits of v.
double unit_of(double v, int digits) {
  if (v == 0 || !std::isfinite(v)) return 0;
  return std::pow(10.0, std::floor(std::log10(std::fabs(v))) - digits + 1);
}

// The rows in order of their totals (equal totals in row order), and the
// place of every row in that order.
void sort_by_total(const std::vector<double> &sum, std::vector<int> *order,
                   std::vector<int> *pos) {
  const size_t m = sum.size();
  order->resize(m);
  std::iota(order->begin(), order->end(), 0);
  std::stable_sort(order->begin(), order->end(), [&](int a, int b) { return sum[(size_t)a] < sum[(size_t)b]; });
  pos->resize(m);
  for (size_t k = 0; k < m; k++) (*pos)[(size_t)(*order)[k]] = (int)k;
}

}  // namespace

std::vector<int> copy_groups(double *const *x, int m, int n, double tol) {
  std::vector<int> first((size_t)(m > 0 ? m : 0));
  std::iota(first.begin(), first.end(), 0);
  if (m < 2) return first;
  if (tol <= 0) {
    // Identical rows: by a hash of their bytes, confirmed value by value.
    std::unordered_multimap<size_t, int> seen;
    for (int i = 0; i < m; i++) {
      size_t h = std::hash<std::string_view>()(
          std::string_view((const char *)x[i], (size_t)n * sizeof(double)));
      auto range = seen.equal_range(h);
      for (auto it = range.first; it != range.second; ++it)
        if (memcmp(x[it->second], x[i], (size_t)n * sizeof(double)) == 0) {
          first[(size_t)i] = it->second;
          break;
        }
      if (first[(size_t)i] == i) seen.emplace(h, i);
    }
    return first;
  }
  // Rows within tol of each other have totals within n * tol (and a little
  // for the rounding of the sums): only rows so near in their totals are
  // compared, in order of the rows.
  std::vector<double> sum((size_t)m);
  for (int i = 0; i < m; i++) sum[(size_t)i] = row_sum(x[i], n);
  std::vector<int> order, pos;
  sort_by_total(sum, &order, &pos);
  for (int i = 0; i < m; i++) {
    const double s = sum[(size_t)i];
    const double reach = n * tol * (1 + 1e-9) + 1e-12 * std::fabs(s);
    int best = i;
    for (int dir = -1; dir <= 1; dir += 2)
      for (int k = pos[(size_t)i] + dir; k >= 0 && k < m; k += dir) {
        const int j = order[(size_t)k];
        if (std::fabs(sum[(size_t)j] - s) > reach) break;
        if (j < best && first[(size_t)j] == j && within(x[i], x[j], n, tol)) best = j;
      }
    first[(size_t)i] = best;
  }
  return first;
}

int written_digits(double *const *x, int m, int n) {
  if (m <= 0 || n <= 0) return 17;
  int most = 1;
  const long total = (long)m * n;
  const long step = total > 4000 ? total / 4000 : 1;
  char buf[40];
  for (long k = 0; k < total; k += step) {
    double v = x[k / n][k % n];
    if (v == 0 || !std::isfinite(v)) continue;
    for (int d = 1; d <= 17; d++) {
      snprintf(buf, sizeof buf, "%.*e", d - 1, v);
      if (strtod(buf, nullptr) == v) {
        most = std::max(most, d);
        break;
      }
    }
  }
  return most;
}

std::vector<near_copy> rounding_copies(double *const *x, int m, int n,
                                       const std::vector<int> &first, int digits) {
  std::vector<near_copy> found;
  if (m < 2 || n < 1) return found;
  // A unit of the last digit is at most |v| 10^(1 - digits), so two rows
  // within it at every site have totals within that of the larger total.
  const double rel = std::pow(10.0, 1 - digits) * (1 + 1e-9);
  std::vector<double> sum((size_t)m), mag((size_t)m);
  for (int i = 0; i < m; i++) {
    sum[(size_t)i] = row_sum(x[i], n);
    double a = 0;
    for (int j = 0; j < n; j++) a += std::fabs(x[i][j]);
    mag[(size_t)i] = a;
  }
  std::vector<int> order, pos;
  sort_by_total(sum, &order, &pos);
  for (int i = 0; i < m; i++) {
    if (first[(size_t)i] != i) continue;  // merged already: not a hint
    int best = -1;
    double bestgap = 0;
    for (int dir = -1; dir <= 1; dir += 2)
      for (int k = pos[(size_t)i] + dir; k >= 0 && k < m; k += dir) {
        const int j = order[(size_t)k];
        const double reach = rel * std::max(mag[(size_t)i], mag[(size_t)j]);
        if (std::fabs(sum[(size_t)j] - sum[(size_t)i]) > reach) break;
        if (j >= i || first[(size_t)j] != j || (best >= 0 && j > best)) continue;
        double gap = 0;
        bool ok = true;
        for (int s = 0; s < n && ok; s++) {
          const double a = x[i][s], b = x[j][s];
          if (a == b) continue;
          // Beyond the largest unit the two values can have: no need to
          // find their units.
          const double d = std::fabs(a - b);
          if (d > rel * std::max(std::fabs(a), std::fabs(b))) {
            ok = false;
            break;
          }
          const double u = std::max(unit_of(a, digits), unit_of(b, digits));
          ok = near(a, b, u);
          gap = std::max(gap, d);
        }
        if (ok) {
          best = j;
          bestgap = gap;
        }
      }
    if (best >= 0) found.push_back({i, best, bestgap});
  }
  return found;
}

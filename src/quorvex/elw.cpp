// Expected likelihood weights (c-ELW) of every association. In each
// replicate of the scale nearest 1 the items' replicate log-likelihoods (as
// read, after the penalty of --pdm, not centred) become weights
// exp(L_i - max_j L_j) / sum_j exp(L_j - max_j L_j), which sum to 1 over the
// items; an association's weight is the sum of its items' weights, and its
// c-ELW the mean of that weight over the replicates, with the standard
// error of the mean.
//
// The replicates are taken in blocks of a fixed size, so that the sums do
// not depend on the number of threads: each block gives the mean of its
// values and their sum of squares about that mean, and the blocks are
// joined in order.

#include <cmath>
#include <vector>

#include "misc.h"
#include "parallel.h"
#include "quorvex.h"

namespace {

// Replicates per block.
const int elw_block = 64;

// Weights of the mm items in the n <= elw_block replicates b0 .. b0 + n - 1
// of repmat, item by item: w[j * n + t] is the weight of item j in
// replicate b0 + t. A replicate with a value that is not a number, or with
// no finite largest value, gives weights that are not numbers.
void block_weights(double *const *repmat, int mm, int b0, int n, double *w) {
  double mx[elw_block], sum[elw_block];
  for (int t = 0; t < n; t++) {
    mx[t] = repmat[0][b0 + t];
    sum[t] = 0.0;
  }
  for (int j = 1; j < mm; j++) {
    const double *row = repmat[j] + b0;
    for (int t = 0; t < n; t++)
      if (row[t] > mx[t]) mx[t] = row[t];
  }
  for (int j = 0; j < mm; j++) {
    const double *row = repmat[j] + b0;
    double *wj = w + (size_t)j * n;
    for (int t = 0; t < n; t++) {
      wj[t] = exp(row[t] - mx[t]);
      sum[t] += wj[t];
    }
  }
  for (int j = 0; j < mm; j++) {
    double *wj = w + (size_t)j * n;
    for (int t = 0; t < n; t++) wj[t] = wj[t] / sum[t];
  }
}

// Per-thread scratch of one block: the item weights and one association's
// weights.
thread_local std::vector<double> elw_w, elw_x;

}  // namespace

void elwweights(double *const *repmat, int mm, int b, double *w) {
  block_weights(repmat, mm, b, 1, w);
}

void calcelw(double *const *repmat, int mm, int nb, int *const *ass,
             const int *alen, int na, double *elw, double *se) {
  if (na <= 0) return;
  if (nb <= 0 || mm <= 0) {
    for (int a = 0; a < na; a++) elw[a] = se[a] = 0.0;
    return;
  }
  int nblk = (nb + elw_block - 1) / elw_block;
  // Per block and association: the sum of the weights and their sum of
  // squares about the block's mean.
  std::vector<double> bsum((size_t)nblk * na), bss((size_t)nblk * na);
  parallel_for(nblk, [&](int k, int) {
    int b0 = k * elw_block;
    int n = nb - b0 < elw_block ? nb - b0 : elw_block;
    if (elw_w.size() < (size_t)mm * n) elw_w.resize((size_t)mm * n);
    if (elw_x.size() < (size_t)n) elw_x.resize(n);
    double *w = elw_w.data(), *x = elw_x.data();
    block_weights(repmat, mm, b0, n, w);
    for (int a = 0; a < na; a++) {
      for (int t = 0; t < n; t++) x[t] = 0.0;
      for (int j = 0; j < alen[a]; j++) {
        const double *wj = w + (size_t)ass[a][j] * n;
        for (int t = 0; t < n; t++) x[t] += wj[t];
      }
      double s = 0.0;
      for (int t = 0; t < n; t++) s += x[t];
      double mean = s / n, q = 0.0;
      for (int t = 0; t < n; t++) {
        double d = x[t] - mean;
        q += d * d;
      }
      bsum[(size_t)k * na + a] = s;
      bss[(size_t)k * na + a] = q;
    }
  });
  // The sum of squares about the overall mean is that of every block about
  // its own mean plus n (block mean - overall mean)^2 per block.
  for (int a = 0; a < na; a++) {
    double s = 0.0;
    for (int k = 0; k < nblk; k++) s += bsum[(size_t)k * na + a];
    double mean = s / nb, q = 0.0;
    for (int k = 0; k < nblk; k++) {
      int n = nb - k * elw_block < elw_block ? nb - k * elw_block : elw_block;
      double d = bsum[(size_t)k * na + a] / n - mean;
      q += bss[(size_t)k * na + a] + n * d * d;
    }
    elw[a] = mean;
    // The error of a mean of nb values: sqrt(variance / nb), the variance
    // taken over the nb values (for weights of 0 and 1 the binomial error of
    // the bp).
    se[a] = sqrt(q / nb / nb);
  }
}

int do_elwtest() {
  progress("\n# ELW STARTS");
  int i0 = find_i0(rr, kk);
  myfree(elwvec);
  myfree(elwsvec);
  elwvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  elwsvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  calcelw(repmats[i0], mm, bb[i0], assvec, asslen, cm, elwvec, elwsvec);
  for (int a = 0; a < cm; a++)
    if (zero_nonfinite({&elwvec[a], &elwsvec[a]}))
      warning("not a finite number in the elw of row %d: set to 0", a + 1);
  progress(" - DONE");
  return 0;
}

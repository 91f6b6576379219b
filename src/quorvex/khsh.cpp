// The KH and SH tests of every association and their weighted forms, from
// the replicates at the scale nearest 1 centred to mean zero: the resampling
// null distribution of the log-likelihood differences.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "assstat.h"
#include "frontend.h"
#include "misc.h"
#include "parallel.h"
#include "quorvex.h"

namespace {

// Working arrays kept between calls and only enlarged, one set per thread.
thread_local std::vector<double> kh_diff;        // calckhpval: replicate differences
thread_local std::vector<double> mc_stat;        // calcmcpval: association item x replicate
thread_local std::vector<double> mc_obs;         // calcmcpval: observed maxima
thread_local std::vector<double> mc_cmax;        // calcmcpval: complement maximum per replicate
thread_local std::vector<unsigned char> mc_in;   // calcmcpval: membership of the association

template <class T>
void grow(std::vector<T> &v, size_t n) {
  if (v.size() < n) v.resize(n);
}

// The largest item values of each replicate, in descending order. Rounding
// is monotone, so max over c of (x[c] - x[a]) equals (max over c of x[c]) -
// x[a] bit for bit; the largest value over the complement of a small
// association is therefore the first listed value whose item lies outside
// it, found without a pass over all items. Only values above -1e30 are
// listed, as the running maximum that starts there would ignore the others.
constexpr int NTOP = 8;
struct toplist {
  double **repmat = nullptr;
  int mm = 0, nb = 0;
  std::vector<double> val;  // nb x NTOP
  std::vector<int> idx;     // nb x NTOP
  std::vector<int> cnt;     // nb
} top;

bool top_covers(double **repmat, int mm, int nb) {
  return top.repmat && top.repmat == repmat && top.mm == mm && top.nb == nb;
}

// cmax[b] = the largest repmat[c][b] over the nc complement items (from
// -1e30), the items taken in the outer loop so that rows are read in order.
void complement_max(double **repmat, int nb, const int *cass, int nc,
                    double *cmax) {
  for (int b = 0; b < nb; b++) cmax[b] = -1e30;
  for (int j = 0; j < nc; j++) {
    const double *row = repmat[cass[j]];
    for (int b = 0; b < nb; b++)
      if (row[b] > cmax[b]) cmax[b] = row[b];
  }
}

// sk[b] = the running maximum of w[c] * (repmat[c][b] - ta[b]) over the
// complement items c in order, raised only by strictly larger values. Four
// items are taken per pass over the replicates, still one after another for
// each replicate, so the result is that of the plain loop.
void weighted_max(double **repmat, const double *w, const double *__restrict ta,
                  const int *cass, int nc, int nb, double *__restrict sk) {
  int j = 0;
  for (; j + 4 <= nc; j += 4) {
    const double *__restrict t0 = repmat[cass[j]];
    const double *__restrict t1 = repmat[cass[j + 1]];
    const double *__restrict t2 = repmat[cass[j + 2]];
    const double *__restrict t3 = repmat[cass[j + 3]];
    double w0 = w[cass[j]], w1 = w[cass[j + 1]], w2 = w[cass[j + 2]],
           w3 = w[cass[j + 3]];
    for (int b = 0; b < nb; b++) {
      double a = ta[b], cur = sk[b];
      double y0 = w0 * (t0[b] - a), y1 = w1 * (t1[b] - a);
      double y2 = w2 * (t2[b] - a), y3 = w3 * (t3[b] - a);
      cur = y0 > cur ? y0 : cur;
      cur = y1 > cur ? y1 : cur;
      cur = y2 > cur ? y2 : cur;
      cur = y3 > cur ? y3 : cur;
      sk[b] = cur;
    }
  }
  for (; j < nc; j++) {
    const double *__restrict tc = repmat[cass[j]];
    double wc = w[cass[j]];
    for (int b = 0; b < nb; b++) {
      double y = wc * (tc[b] - ta[b]), cur = sk[b];
      sk[b] = y > cur ? y : cur;
    }
  }
}

}  // namespace

void mc_maketop(double **repmat, int mm, int nb) {
  // Each replicate's list takes the items in order; blocks of replicates
  // are made on the threads into lists of this call, kept once complete.
  std::vector<double> vals((size_t)nb * NTOP, 0.0);
  std::vector<int> idxs((size_t)nb * NTOP, 0), cnts(nb, 0);
  const int span = 512;  // replicates a task
  parallel_for((nb + span - 1) / span, [&](int t, int) {
    const int b0 = t * span, b1 = nb - b0 < span ? nb : b0 + span;
    for (int j = 0; j < mm; j++) {
      const double *row = repmat[j];
      for (int b = b0; b < b1; b++) {
        double v = row[b];
        if (!(v > -1e30)) continue;
        double *val = &vals[(size_t)b * NTOP];
        int *idx = &idxs[(size_t)b * NTOP];
        int n = cnts[b];
        if (n == NTOP && !(v > val[NTOP - 1])) continue;
        int p = n < NTOP ? n : NTOP - 1;  // slot freed at the end
        while (p > 0 && v > val[p - 1]) {
          val[p] = val[p - 1];
          idx[p] = idx[p - 1];
          p--;
        }
        val[p] = v;
        idx[p] = j;
        if (n < NTOP) cnts[b] = n + 1;
      }
    }
  });
  top.repmat = repmat;
  top.mm = mm;
  top.nb = nb;
  top.val = std::move(vals);
  top.idx = std::move(idxs);
  top.cnt = std::move(cnts);
}

void mc_droptop() {
  top.repmat = nullptr;
  top.mm = top.nb = 0;
  std::vector<double>().swap(top.val);
  std::vector<int>().swap(top.idx);
  std::vector<int>().swap(top.cnt);
}

namespace {

// Classes of exact copies among the items of one replicate matrix: items
// whose observed values and replicate rows are the same bits share the
// class of the first of them. A hash of each row, taken once, leaves the
// rows to compare to those with the same hash and observed value.
struct copyclasses {
  const double *datvec = nullptr;
  double **repmat = nullptr;
  int mm = 0, nb = 0;
  std::vector<int> cls;
} copies;

bool same_bits(double x, double y) { return memcmp(&x, &y, sizeof x) == 0; }

bool same_row(double **repmat, int nb, int a, int c) {
  return memcmp(repmat[a], repmat[c], (size_t)nb * sizeof(double)) == 0;
}

uint64_t row_hash(const double *row, int nb, double obs) {
  uint64_t h = 0x9e3779b97f4a7c15ull, x;
  memcpy(&x, &obs, sizeof x);
  h = (h ^ x) * 0xff51afd7ed558ccdull;
  for (int b = 0; b < nb; b++) {
    memcpy(&x, &row[b], sizeof x);
    h = (h ^ x) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
  }
  return h;
}

// Whether items a and c are exact copies: the same observed value and the
// same replicate row.
bool is_copy(const double *datvec, double **repmat, int mm, int nb, int a, int c) {
  if (!same_bits(datvec[a], datvec[c])) return false;
  if (copies.repmat == repmat && copies.datvec == datvec && copies.mm == mm &&
      copies.nb == nb)
    return copies.cls[a] == copies.cls[c];
  return same_row(repmat, nb, a, c);
}

}  // namespace

void mc_makecopies(double *datvec, double **repmat, int mm, int nb) {
  std::vector<uint64_t> hash(mm);
  parallel_for_spread(mm, [&](int j, int) { hash[j] = row_hash(repmat[j], nb, datvec[j]); });
  std::vector<int> order(mm);
  for (int j = 0; j < mm; j++) order[j] = j;
  std::sort(order.begin(), order.end(), [&](int x, int y) {
    return hash[x] != hash[y] ? hash[x] < hash[y] : x < y;
  });
  std::vector<int> cls(mm);
  // Within a run of equal hashes (items ascending), each item joins the
  // class of the first earlier item it copies, else starts its own.
  for (int s = 0; s < mm;) {
    int e = s + 1;
    while (e < mm && hash[order[e]] == hash[order[s]]) e++;
    for (int p = s; p < e; p++) {
      int j = order[p];
      cls[j] = j;
      for (int q = s; q < p; q++) {
        int r = order[q];
        if (cls[r] == r && same_bits(datvec[r], datvec[j]) && same_row(repmat, nb, r, j)) {
          cls[j] = r;
          break;
        }
      }
    }
    s = e;
  }
  copies.datvec = datvec;
  copies.repmat = repmat;
  copies.mm = mm;
  copies.nb = nb;
  copies.cls = std::move(cls);
}

void mc_dropcopies() {
  copies.datvec = nullptr;
  copies.repmat = nullptr;
  copies.mm = copies.nb = 0;
  std::vector<int>().swap(copies.cls);
}

// An association that holds every item contains the best item of every
// replicate: its hypothesis cannot be rejected, and both tests give 1. An
// item outside that is an exact copy of the chosen item inside is no
// competitor of it (their difference is nothing in every replicate); when
// only such copies lie outside, nothing speaks against the association and
// the test gives 1 as well.
double calckhpval(double *datvec, double **repmat, int mm, int nb, int *ass,
                  int *cass, int alen, double **wt) {
  int nc = mm - alen;
  if (nc <= 0) return 1.0;
  int a = ass[0], c = -1;
  if (!wt) {
    for (int i = 1; i < alen; i++)
      if (datvec[ass[i]] > datvec[a]) a = ass[i];
    for (int j = 0; j < nc; j++) {
      int cj = cass[j];
      if ((c < 0 || datvec[cj] > datvec[c]) && !is_copy(datvec, repmat, mm, nb, a, cj))
        c = cj;
    }
    if (c < 0) return 1.0;
  } else {
    // The pair starts as the first item inside and the first complement
    // item that is not a copy of it, as the running minimum from 1e30 may
    // never move.
    double xmin = 1e30;
    for (int i = 0; i < alen; i++) {
      int ai = ass[i], ci = -1;
      double x = -1e30;
      const double *w = wt[ai];
      for (int j = 0; j < nc; j++) {
        int cj = cass[j];
        double y = w[cj] * (datvec[cj] - datvec[ai]);
        if ((ci < 0 || y > x) && !is_copy(datvec, repmat, mm, nb, ai, cj)) {
          if (i == 0 && c < 0) c = cj;
          if (y > x) x = y;
          ci = cj;
        }
      }
      if (ci < 0) return 1.0;
      if (x < xmin) {
        xmin = x;
        a = ai;
        c = ci;
      }
    }
  }
  double t = datvec[c] - datvec[a];
  grow(kh_diff, nb);
  double *d = kh_diff.data();
  const double *tc = repmat[c], *ta = repmat[a];
  for (int b = 0; b < nb; b++) d[b] = tc[b] - ta[b];
  return pvalscan(d, nb, t);
}

double calcmcpval(double *datvec, double **repmat, int mm, int nb, int *ass,
                  int *cass, int alen, double **wt) {
  int nc = mm - alen;
  if (nc <= 0) return 1.0;
  if (!wt) {
    grow(mc_cmax, nb);
    double *cmax = mc_cmax.data();
    if (alen < NTOP && top_covers(repmat, mm, nb)) {
      // At most NTOP - 1 listed items can be members, so a full list always
      // holds a complement item; a list that is not full holds every item
      // above -1e30.
      grow(mc_in, mm);
      for (int i = 0; i < alen; i++) mc_in[ass[i]] = 1;
      for (int b = 0; b < nb; b++) {
        const double *val = &top.val[(size_t)b * NTOP];
        const int *idx = &top.idx[(size_t)b * NTOP];
        int n = top.cnt[b];
        double x0 = -1e30;
        for (int p = 0; p < n; p++)
          if (!mc_in[idx[p]]) {
            x0 = val[p];
            break;
          }
        cmax[b] = x0;
      }
      for (int i = 0; i < alen; i++) mc_in[ass[i]] = 0;
    } else {
      complement_max(repmat, nb, cass, nc, cmax);
    }
    return plain_shpval(datvec, repmat, mm, nb, ass, cass, alen, cmax);
  }
  grow(mc_stat, (size_t)alen * nb);
  grow(mc_obs, alen);
  double *s = mc_stat.data();
  for (int k = 0; k < alen; k++) {
    int a = ass[k];
    const double *ta = repmat[a];
    const double *w = wt[a];
    double *sk = s + (size_t)k * nb;
    for (int b = 0; b < nb; b++) sk[b] = -1e30;
    weighted_max(repmat, w, ta, cass, nc, nb, sk);
  }
  double *o = mc_obs.data();
  calcmaxass(datvec, wt, mm, ass, cass, alen, o);
  double pmax = 0.0;
  for (int k = 0; k < alen; k++) {
    double p = pvalscan(s + (size_t)k * nb, nb, o[k]);
    if (p > pmax) pmax = p;
  }
  return pmax;
}

double plain_shpval(double *datvec, double **repmat, int mm, int nb, int *ass,
                    int *cass, int alen, const double *cmax) {
  grow(mc_obs, alen);
  double *o = mc_obs.data();
  calcmaxass(datvec, nullptr, mm, ass, cass, alen, o);
  double pmax = 0.0;
  for (int k = 0; k < alen; k++) {
    const double *ta = repmat[ass[k]];
    tailscan sc(o[k]);
    for (int b = 0; b < nb; b++) sc.add(cmax[b] - ta[b]);
    double p = sc.pval();
    if (p > pmax) pmax = p;
  }
  return pmax;
}

int do_mctest() {
  progress("\n# MC-TEST STARTS");
  int i0 = find_i0(rr, kk);
  int nb = bb[i0];
  // Both are filled in full below, on the threads. The rows are padded
  // for the blocked loops, which read whole tiles past their ends.
  const int nbpad = mc_padding(nb);
  double **tmat = new_lmat_unset(mm, nbpad);
  double **wmat = new_lmat_unset(mm, mc_padding(mm));
  double *mean = (double *)myalloc(mulsize(mm, 1, sizeof(double)));
  // The result vectors, those of an earlier run released first.
  for (double **v : {&khpvec, &mcpvec, &khwpvec, &mcwpvec, &khsvec, &mcsvec, &khwsvec, &mcwsvec}) {
    myfree(*v);
    *v = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  }

  progress("\n# centering the replicates");
  parallel_for_spread(mm, [&](int j, int) {
    const double *src = repmats[i0][j];
    double *tj = tmat[j];
    double sum = 0.0;
    for (int b = 0; b < nb; b++) sum += src[b];
    mean[j] = sum / nb;
    for (int b = 0; b < nb; b++) tj[b] = src[b] - mean[j];
    for (int b = nb; b < nbpad; b++) tj[b] = 0.0;
  });

  // Each association's p-values are computed on one thread; the dots come
  // in the order of the associations.
  auto dot = [](int) { putdot(); };
  progress("\n# calculating kh-pvalue");
  mc_makecopies(datvec, tmat, mm, nb);
  parallel_for(cm, [&](int i, int) {
    khpvec[i] = calckhpval(datvec, tmat, mm, nb, assvec[i], cassvec[i],
                           asslen[i], nullptr);
  }, dot);
  getseval(khpvec, cm, nb, khsvec);

  progress("\n# calculating mc-pvalue");
  // The complements of the large associations pass over the replicates
  // together, a group at a time, with the largest complement value of
  // each replicate kept for the group; a small one finds it in the lists
  // of the largest values.
  {
    std::vector<int> large;
    for (int i = 0; i < cm; i++)
      if (asslen[i] >= NTOP && mm - asslen[i] > 0) large.push_back(i);
    const int group = 256;
    std::vector<double> cmax((size_t)group * nb);
    for (size_t g0 = 0; g0 < large.size(); g0 += group) {
      const int n = large.size() - g0 < (size_t)group ? (int)(large.size() - g0) : group;
      std::vector<int *> cs(n);
      std::vector<int> ncs(n);
      std::vector<double *> rows(n);
      for (int g = 0; g < n; g++) {
        cs[g] = cassvec[large[g0 + g]];
        ncs[g] = mm - asslen[large[g0 + g]];
        rows[g] = cmax.data() + (size_t)g * nb;
      }
      mc_complementmax(tmat, nb, n, cs.data(), ncs.data(), rows.data());
      parallel_for(n, [&](int g, int) {
        const int i = large[g0 + g];
        mcpvec[i] = plain_shpval(datvec, tmat, mm, nb, assvec[i], cassvec[i], asslen[i],
                                 rows[g]);
      });
    }
  }
  mc_maketop(tmat, mm, nb);
  parallel_for(cm, [&](int i, int) {
    if (asslen[i] >= NTOP && mm - asslen[i] > 0) return;  // done above
    mcpvec[i] = calcmcpval(datvec, tmat, mm, nb, assvec[i], cassvec[i],
                           asslen[i], nullptr);
  }, dot);
  mc_droptop();
  getseval(mcpvec, cm, nb, mcsvec);

  progress("\n# calculating the variances");
  // The sums of all pairs, then each row's weights, warnings and dot; a
  // row's output comes in the order of the rows. Row j fills (j, k) and
  // (k, j) for k < j: it reads only sums below the diagonal of its own
  // row and writes weights above it only in other rows.
  mc_pairsums(tmat, mm, nb, wmat);
  parallel_for(mm, [&](int j, int) {
    wmat[j][j] = 0.0;
    for (int k = 0; k < j; k++) {
      double s = wmat[j][k];
      if (s < varadd * 100)
        warning("small variance [%d,%d]: %g<%g*%g", j + 1, k + 1, s, varadd, 100.0);
      wmat[k][j] = wmat[j][k] = 1.0 / sqrt((s + varadd) / (nb - 1));
    }
  }, dot);

  progress("\n# calculating weighted kh-pvalue");
  parallel_for(cm, [&](int i, int) {
    khwpvec[i] = calckhpval(datvec, tmat, mm, nb, assvec[i], cassvec[i],
                            asslen[i], wmat);
  }, dot);
  mc_dropcopies();
  getseval(khwpvec, cm, nb, khwsvec);

  progress("\n# calculating weighted mc-pvalue");
  mc_weightedsh(datvec, tmat, mm, nb, cm, assvec, asslen, cassvec, wmat, mcwpvec);
  for (int i = 0; i < cm; i++) putdot();
  getseval(mcwpvec, cm, nb, mcwsvec);

  progress("\n# MC-TEST DONE");
  free_lmat(tmat, mm);
  free_lmat(wmat, mm);
  myfree(mean);
  return 0;
}

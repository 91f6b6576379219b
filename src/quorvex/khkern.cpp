// The work of the KH and SH tests that grows with the square of the items,
// done for all items or associations at once: the sums of squares of the
// pairwise replicate differences behind the weights, the weighted SH
// statistics of every association item against its complement, and the
// largest replicate value over the complement of each large association.
//
// Each is a loop over three indices (two items and a replicate), cut into
// blocks as a matrix product is: a panel of one operand stays in cache
// while the other streams past, and the partial results of a tile stay in
// vector registers. Every sum and every running maximum still takes its
// terms one after another in the order of the plain loop (replicates
// ascending for a sum, complement items ascending for a maximum); blocking
// only changes which of the independent results are worked on together, so
// the numbers are those of the plain loops bit for bit, on any processor
// and for any number of threads. Vector operations act lane by lane with
// the rounding of scalar double operations; nothing is fused.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "assstat.h"
#include "misc.h"
#include "parallel.h"
#include "quorvex.h"

// The vector helpers below are always inlined into the entry points of
// each width, so no vector value crosses a call and the note on the
// calling convention of vector values does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace {

// Replicates of a block of the pair sums; replicates and complement items
// of a block of the weighted maxima (the replicate block a multiple of
// every tile width).
constexpr int PB = 256;
constexpr int WB = 240;
constexpr int WC = 64;

// A row of the weighted maxima: the item of a single association and the
// tail count of its maxima.
struct wrow {
  int a;
  tailscan *scan;
};

// An item of larger associations, with up to MAXG of them: item a, their
// complements (bits set for the items outside) and tail counts; the items
// outside every one of them (keep, as bits) and the items other than a
// inside some of them (near, ascending), made for the task that takes it.
struct witem {
  int a;
  int ng;
  const int *assoc;             // ng associations
  const uint64_t *const *bits;  // their complements
  tailscan *const *scan;        // their tail counts
  const uint64_t *keep;
  const int *near;
  int nnear;
};

// What one task of the weighted maxima works on: rows of single
// associations, or items of larger ones; slots: the rows of maxima it keeps
// for a block of replicates (one per row, or one per item and one per
// association of each item).
struct wtask {
  int row0, nrow;    // into the rows
  int item0, nitem;  // into the items
  int slots;
};

}  // namespace

// The tiles are compiled once for each vector width, each copy for the
// instructions of its width: GCC takes the instructions of a function from
// where it is defined, so each copy is defined under its own target.
#define QV_INLINE inline __attribute__((always_inline))
#if defined(__x86_64__) || defined(__i386__)
#define QV_STRINGIFY(x) #x
#if defined(__clang__)
#define QV_TILES_BEGIN(isa) \
  _Pragma(QV_STRINGIFY(clang attribute push(__attribute__((target(#isa))), apply_to = function)))
#define QV_TILES_END _Pragma("clang attribute pop")
#else
#define QV_TILES_BEGIN(isa) _Pragma("GCC push_options") _Pragma(QV_STRINGIFY(GCC target(#isa)))
#define QV_TILES_END _Pragma("GCC pop_options")
#endif
namespace wide8 {
QV_TILES_BEGIN(avx512f)
// The step of a running maximum in the lanes of a mask, in one instruction.
#define QV_MASKED_MAX(y, cur, m) _mm512_mask_max_pd(cur, (__mmask8)(m), y, cur)
#include "khtiles.h"
#undef QV_MASKED_MAX
QV_TILES_END
}  // namespace wide8
namespace wide4 {
QV_TILES_BEGIN(avx2)
#include "khtiles.h"
QV_TILES_END
}  // namespace wide4
#endif
namespace wide2 {
#include "khtiles.h"
}  // namespace wide2

namespace {

// The work of one task at each width, compiled for its instructions (a
// function of its own: code inside it, lambdas included, would otherwise
// be compiled for the default ones).
typedef void pair_fn(double *const *t, double *const *s, int j0, int j1, int b0, int nbk,
                     const double *packed, int first);
typedef void weighted_fn(double *const *t, double *const *w, int mm, int nb, const wrow *rows,
                         const witem *items, const wtask &tk, int b0, double *o, int *next,
                         unsigned char *masks);

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) void pair_rows8(double *const *t, double *const *s, int j0,
                                                   int j1, int b0, int nbk,
                                                   const double *packed, int first) {
  wide8::pair_rows<8, 6, 2>(t, s, j0, j1, b0, nbk, packed, first);
}
__attribute__((target("avx2"))) void pair_rows4(double *const *t, double *const *s, int j0,
                                                int j1, int b0, int nbk, const double *packed,
                                                int first) {
  wide4::pair_rows<4, 3, 3>(t, s, j0, j1, b0, nbk, packed, first);
}
__attribute__((target("avx512f"))) void weighted_task8(double *const *t, double *const *w,
                                                       int mm, int nb, const wrow *rows,
                                                       const witem *items, const wtask &tk,
                                                       int b0, double *o, int *next, unsigned char *masks) {
  wide8::weighted_task<8, 6, 2, 6, 3>(t, w, mm, nb, rows, items, tk, b0, o, next, masks);
}
__attribute__((target("avx2"))) void weighted_task4(double *const *t, double *const *w, int mm,
                                                    int nb, const wrow *rows,
                                                    const witem *items, const wtask &tk,
                                                    int b0, double *o, int *next, unsigned char *masks) {
  wide4::weighted_task<4, 3, 2, 4, 2>(t, w, mm, nb, rows, items, tk, b0, o, next, masks);
}
#endif
void pair_rows2(double *const *t, double *const *s, int j0, int j1, int b0, int nbk,
                const double *packed, int first) {
  wide2::pair_rows<2, 4, 2>(t, s, j0, j1, b0, nbk, packed, first);
}
void weighted_task2(double *const *t, double *const *w, int mm, int nb, const wrow *rows,
                    const witem *items, const wtask &tk, int b0, double *o, int *next, unsigned char *masks) {
  wide2::weighted_task<2, 3, 2, 4, 2>(t, w, mm, nb, rows, items, tk, b0, o, next, masks);
}

// The widest vectors of the processor: doubles per vector (8, 4 or 2),
// the pair tile's panel width, and the task functions.
struct kernels {
  int nk;
  pair_fn *pairs;
  weighted_fn *weighted;
};

int width_cap = 0;  // 0: the widest the processor has

kernels widest_kernels() {
#if defined(__x86_64__) || defined(__i386__)
  int vl = widest_vector_doubles();
  if (width_cap > 0 && width_cap < vl) vl = width_cap;
  if (vl == 8) return {8 * 2, pair_rows8, weighted_task8};
  if (vl == 4) return {4 * 3, pair_rows4, weighted_task4};
#endif
  return {2 * 2, pair_rows2, weighted_task2};
}

// The working storage of the weighted maxima on one thread, kept between
// tasks and runs and only enlarged.
struct wspace {
  std::vector<double> o;
  std::vector<int> next;
  std::vector<unsigned char> masks;
};
thread_local wspace wspaces;

template <class T>
void grow(std::vector<T> &v, size_t n) {
  if (v.size() < n) v.resize(n);
}

}  // namespace

int mc_padding(int n) { return (n + 47) / 48 * 48; }

void mc_cap_width(int vl) { width_cap = vl; }

void mc_pairsums(double *const *t, int mm, int nb, double *const *s) {
  if (mm <= 1 || nb <= 0) return;
  const kernels kn = widest_kernels();
  const int nk = kn.nk;
  const int npanel = (mm + nk - 1) / nk;
  std::vector<double> packed((size_t)npanel * PB * nk);
  // Rows in blocks of a few tiles; the blocks near the end of the triangle
  // have the most pairs and are handed out first. Fewer rows to a block
  // when the blocks would not keep every thread busy (each pair's sum is
  // the same whatever the block it falls in).
  int rows_per_task = 192;
  while (rows_per_task > 24 && (mm + rows_per_task - 1) / rows_per_task < 4 * thread_count())
    rows_per_task /= 2;
  const int ntask = (mm + rows_per_task - 1) / rows_per_task;
  for (int b0 = 0; b0 < nb; b0 += PB) {
    const int nbk = nb - b0 < PB ? nb - b0 : PB;
    parallel_for(npanel, [&](int p, int) {
      double *dst = packed.data() + (size_t)p * PB * nk;
      for (int c = 0; c < nk; c++) {
        const int k = p * nk + c;
        const double *src = k < mm ? t[k] + b0 : nullptr;
        for (int b = 0; b < nbk; b++) dst[(size_t)b * nk + c] = src ? src[b] : 0.0;
      }
    });
    parallel_for(ntask, [&](int task, int) {
      const int j0 = (ntask - 1 - task) * rows_per_task;
      const int j1 = j0 + rows_per_task < mm ? j0 + rows_per_task : mm;
      kn.pairs(t, s, j0, j1, b0, nbk, packed.data(), b0 == 0);
    });
  }
}

void mc_weightedsh(double *datvec, double **t, int mm, int nb, int cm, int *const *assvec,
                   const int *asslen, int *const *cassvec, double **wt, double *pv) {
  // The observed maxima of every association item, and a tail count for
  // each (a row of a single association, or an item's share in a larger
  // one).
  std::vector<size_t> first(cm + 1, 0);
  for (int i = 0; i < cm; i++) first[i + 1] = first[i] + (mm - asslen[i] > 0 ? asslen[i] : 0);
  std::vector<tailscan> scans(first[cm]);
  parallel_for(cm, [&](int i, int) {
    const int n = asslen[i];
    if (mm - n <= 0) return;
    std::vector<double> obs(n);
    calcmaxass(datvec, wt, mm, assvec[i], cassvec[i], n, obs.data());
    for (int k = 0; k < n; k++) scans[first[i] + k] = tailscan(obs[k]);
  });

  // Rows of single associations; for every item, its places in the larger
  // associations (association, position) and their complements as bits.
  std::vector<wrow> rows;
  std::vector<std::vector<std::pair<int, int>>> held(mm);
  const size_t words = ((size_t)mm + 63) / 64;
  std::vector<std::vector<uint64_t>> bits(cm);
  size_t places = 0;
  for (int i = 0; i < cm; i++) {
    if (mm - asslen[i] <= 0) continue;
    if (asslen[i] == 1) {
      rows.push_back({assvec[i][0], &scans[first[i]]});
      continue;
    }
    bits[i].assign(words, 0);
    for (int j = 0; j < mm - asslen[i]; j++)
      bits[i][(size_t)cassvec[i][j] >> 6] |= (uint64_t)1 << (cassvec[i][j] & 63);
    for (int k = 0; k < asslen[i]; k++) held[assvec[i][k]].push_back({i, k});
    places += asslen[i];
  }
  // An item's places, at most MAXG to an item of the work.
  const int MAXG = 64;
  std::vector<int> assp(places);
  std::vector<const uint64_t *> bitp(places);
  std::vector<tailscan *> scanp(places);
  std::vector<witem> items;
  size_t at = 0;
  for (int a = 0; a < mm; a++)
    for (size_t h = 0; h < held[a].size(); h += MAXG) {
      const int ng = held[a].size() - h < (size_t)MAXG ? (int)(held[a].size() - h) : MAXG;
      items.push_back({a, ng, &assp[at], &bitp[at], &scanp[at], nullptr, nullptr, 0});
      for (int g = 0; g < ng; g++, at++) {
        const std::pair<int, int> &ik = held[a][h + g];
        assp[at] = ik.first;
        bitp[at] = bits[ik.first].data();
        scanp[at] = &scans[first[ik.first] + ik.second];
      }
    }

  // Tasks: a few tiles of rows, or a few items with their associations.
  std::vector<wtask> tasks;
  const int rows_per_task = 6 * 16;
  for (int r = 0; r < (int)rows.size(); r += rows_per_task) {
    int n = (int)rows.size() - r < rows_per_task ? (int)rows.size() - r : rows_per_task;
    tasks.push_back({r, n, 0, 0, n});
  }
  const int items_per_task = 48;
  for (int i = 0; i < (int)items.size();) {
    int n = 0, slots = 0;
    while (i + n < (int)items.size() && n < items_per_task && (n == 0 || slots + 1 + items[i + n].ng <= 6 * MAXG))
      slots += 1 + items[i + n++].ng;
    tasks.push_back({0, 0, i, n, slots});
    i += n;
  }
  // The far and near items of the items of larger associations.
  std::vector<uint64_t> keeps(items.size() * words);
  std::vector<size_t> nearat(items.size() + 1, 0);
  std::vector<int> nears;
  {
    std::vector<unsigned char> mark(mm, 0);
    for (size_t i = 0; i < items.size(); i++) {
      const witem &it = items[i];
      for (int g = 0; g < it.ng; g++) {
        const int as = it.assoc[g];
        for (int q = 0; q < asslen[as]; q++) mark[assvec[as][q]] = 1;
      }
      mark[it.a] = 1;
      uint64_t *keep = &keeps[i * words];
      for (int c = 0; c < mm; c++) {
        if (!mark[c])
          keep[(size_t)c >> 6] |= (uint64_t)1 << (c & 63);
        else if (c != it.a)
          nears.push_back(c);
        mark[c] = 0;
      }
      nearat[i + 1] = nears.size();
    }
    for (size_t i = 0; i < items.size(); i++) {
      items[i].keep = &keeps[i * words];
      items[i].near = nears.data() + nearat[i];
      items[i].nnear = (int)(nearat[i + 1] - nearat[i]);
    }
  }

  // A block of replicates at a time, all tasks on it together: the
  // threads then read the same replicates of the complement items.
  const kernels kn = widest_kernels();
  for (int b0 = 0; b0 < nb; b0 += WB)
    parallel_for((int)tasks.size(), [&](int k, int) {
      const wtask &tk = tasks[k];
      wspace &ws = wspaces;
      grow(ws.o, (size_t)tk.slots * WB);
      grow(ws.next, tk.nitem);
      // Room for the masks of the far items of the task, or of the near
      // items of one item, in a block of complement items.
      grow(ws.masks, (size_t)(tk.nitem > 4 ? tk.nitem : 4) * WC * 16);
      kn.weighted(t, wt, mm, nb, rows.data(), items.data(), tk, b0, ws.o.data(), ws.next.data(),
                  ws.masks.data());
    });

  // Each association: the largest tail proportion of its items, in order.
  for (int i = 0; i < cm; i++) {
    if (mm - asslen[i] <= 0) {
      pv[i] = 1.0;
      continue;
    }
    double pmax = 0.0;
    for (int k = 0; k < asslen[i]; k++) {
      double p = scans[first[i] + k].pval();
      if (p > pmax) pmax = p;
    }
    pv[i] = pmax;
  }
}

void mc_complementmax(double *const *t, int nb, int n, int *const *cass, const int *nc,
                      double *const *cmax) {
  // Replicates in spans that keep the span of every item in the caches
  // while each complement passes over it.
  const int span = 64;
  parallel_for((nb + span - 1) / span, [&](int task, int) {
    const int b0 = task * span, nbk = nb - b0 < span ? nb - b0 : span;
    double acc[span];
    for (int i = 0; i < n; i++) {
      for (int b = 0; b < nbk; b++) acc[b] = -1e30;
      const int *c = cass[i];
      for (int j = 0; j < nc[i]; j++) {
        const double *row = t[c[j]] + b0;
        for (int b = 0; b < nbk; b++) acc[b] = row[b] > acc[b] ? row[b] : acc[b];
      }
      for (int b = 0; b < nbk; b++) cmax[i][b0 + b] = acc[b];
    }
  });
}

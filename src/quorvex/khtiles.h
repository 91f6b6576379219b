// The tiles of the blocked loops of khkern.cpp, for vectors of VL doubles.
// Included once for each vector width, inside a namespace of its own and
// under the instructions of that width (see khkern.cpp); it includes
// nothing and is not a header of its own.

template <int VL>
struct vec {
  typedef double d __attribute__((vector_size(VL * sizeof(double))));
};

template <int VL>
QV_INLINE typename vec<VL>::d load(const double *p) {
  typename vec<VL>::d v;
  memcpy(&v, p, sizeof v);
  return v;
}

template <int VL>
QV_INLINE void store(double *p, typename vec<VL>::d v) {
  memcpy(p, &v, sizeof v);
}

// x in every lane (x - +0 is x for every x, -0 and NaN included).
template <int VL>
QV_INLINE typename vec<VL>::d splat(double x) {
  return x - (typename vec<VL>::d){};
}

// The running maximum's step, lane by lane: y when y > cur, else cur.
template <int VL>
QV_INLINE typename vec<VL>::d vmax(typename vec<VL>::d y, typename vec<VL>::d cur) {
  return y > cur ? y : cur;
}

// ---------------------------------------------------------------------------
// Pair sums: s[j][k] = sum over b of (t[j][b] - t[k][b])^2 for k < j.
//
// The replicates are taken in blocks of PB. For a block, the values of
// every item are packed replicate by replicate into panels of NK items
// (panel p, replicate b: items p * NK .. p * NK + NK - 1, zeros past the
// last item), so that the values of NK items at one replicate are one run
// of memory. A tile of MJ rows j and one panel keeps its MJ x NK running
// sums in registers over the block; each row's value at a replicate is
// taken into every lane. The sums live between blocks in s itself.

template <int VL, int MJ, int NV>
QV_INLINE void pair_tile(double *const *t, double *const *s, int j0, int b0, int nbk,
                         const double *panel, int k0, int first) {
  typedef typename vec<VL>::d vd;
  constexpr int NK = VL * NV;
  vd acc[MJ][NV];
#pragma GCC unroll 16
  for (int r = 0; r < MJ; r++)
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++)
      acc[r][v] = first ? splat<VL>(0.0) : load<VL>(s[j0 + r] + k0 + v * VL);
  const double *tj[MJ];
#pragma GCC unroll 16
  for (int r = 0; r < MJ; r++) tj[r] = t[j0 + r] + b0;
  for (int b = 0; b < nbk; b++) {
    const double *pk = panel + (size_t)b * NK;
    vd x[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++) x[v] = load<VL>(pk + v * VL);
#pragma GCC unroll 16
    for (int r = 0; r < MJ; r++) {
      const vd a = splat<VL>(tj[r][b]);
#pragma GCC unroll 16
      for (int v = 0; v < NV; v++) {
        const vd d = a - x[v];
        acc[r][v] = acc[r][v] + d * d;
      }
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < MJ; r++)
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++) store<VL>(s[j0 + r] + k0 + v * VL, acc[r][v]);
}

// The same for the rows of a tile past the last item or of fewer rows:
// one row at a time, each lane its own sum as above.
template <int VL, int NV>
QV_INLINE void pair_row(const double *tj, double *sj, int b0, int nbk, const double *panel,
                        int k0, int first) {
  typedef typename vec<VL>::d vd;
  constexpr int NK = VL * NV;
  vd acc[NV];
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) acc[v] = first ? splat<VL>(0.0) : load<VL>(sj + k0 + v * VL);
  for (int b = 0; b < nbk; b++) {
    const double *pk = panel + (size_t)b * NK;
    const vd a = splat<VL>(tj[b0 + b]);
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++) {
      const vd d = a - load<VL>(pk + v * VL);
      acc[v] = acc[v] + d * d;
    }
  }
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) store<VL>(sj + k0 + v * VL, acc[v]);
}

// Rows j0 .. j1 - 1 against the panels that hold some k below them, for
// the block of nbk replicates from b0 (the first block when first is set).
template <int VL, int MJ, int NV>
QV_INLINE void pair_rows(double *const *t, double *const *s, int j0, int j1, int b0, int nbk,
                         const double *packed, int first) {
  constexpr int NK = VL * NV;
  for (int p = 0; p * NK < j1 - 1; p++) {
    const double *panel = packed + (size_t)p * PB * NK;
    const int k0 = p * NK;
    int j = j0;
    for (; j + MJ <= j1; j += MJ)
      if (k0 < j + MJ - 1) pair_tile<VL, MJ, NV>(t, s, j, b0, nbk, panel, k0, first);
    for (; j < j1; j++)
      if (k0 < j) pair_row<VL, NV>(t[j], s[j], b0, nbk, panel, k0, first);
  }
}

// The running maximum's step taken only where the mask byte m is 0xff (it
// is 0 or 0xff), in every lane: y when y > cur, else cur; cur where m is 0.
template <int VL>
QV_INLINE typename vec<VL>::d vmaxif(typename vec<VL>::d y, typename vec<VL>::d cur,
                                     unsigned char m) {
#ifdef QV_MASKED_MAX
  if constexpr (VL == 8) return QV_MASKED_MAX(y, cur, m);
#endif
  // Added to y: -0 leaves every value as it is (-0 + -0 is -0), -inf makes
  // it -inf (or NaN from +inf), which never raises a running maximum that
  // starts at -1e30.
  static const double pass[2] = {-HUGE_VAL, -0.0};
  return vmax<VL>(y + splat<VL>(pass[m & 1]), cur);
}

QV_INLINE unsigned char mask_of(const uint64_t *bits, int c) {
  return (unsigned char)(0u - (unsigned)((bits[c >> 6] >> (c & 63)) & 1));
}

// ---------------------------------------------------------------------------
// Weighted maxima: for an association item a and replicate b, the running
// maximum from -1e30 over the complement items c, ascending, of
// w[a][c] * (t[c][b] - t[a][b]).
//
// The replicates are taken in blocks of WB (a multiple of every tile
// width), the complement items in blocks of WC. A task holds a set of
// association items; for each block of replicates its maxima start at
// -1e30, every block of complement items passes, and the finished maxima
// of the block go on into the tail counts, replicates in order.
//
// An association of one item a has every other item outside: its rows are
// done MR at a time with MR x NV maxima in registers, and an item c equal
// to one of the rows' own items is passed over for that row alone. An item
// of larger associations serves all of them at once. The items outside
// every one of them (far) are outside each: one maximum over them, MR items
// at a time as the rows are, serves all. For the items inside some of them
// (near), y is made once for each c and replicate and taken into the
// maximum of each association that does not hold c (told by a bit of that
// association's complement). An association's maximum is then the larger
// of its far and near ones.

// MR rows (items rows[r].a) over the complement items c0 .. c1 - 1 for NV
// vectors of replicates from b0 + bj, MR x NV maxima in registers. With
// MASKED, c counts for row r only where fmask[(c - c0) * MR + r] is 0xff.
template <int VL, int MR, int NV, bool MASKED, class Row>
QV_INLINE void maxima_tile(double *const *t, double *const *w, const Row *rows,
                           const unsigned char *fmask, double *o, int b0, int bj, int c0,
                           int c1) {
  typedef typename vec<VL>::d vd;
  vd acc[MR][NV], ta[MR][NV];
  const double *wr[MR];
#pragma GCC unroll 16
  for (int r = 0; r < MR; r++) {
    wr[r] = w[rows[r].a];
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++) {
      acc[r][v] = load<VL>(o + (size_t)r * WB + bj + v * VL);
      ta[r][v] = load<VL>(t[rows[r].a] + b0 + bj + v * VL);
    }
  }
  for (int c = c0; c < c1; c++) {
    const double *tc = t[c] + b0 + bj;
    vd x[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++) x[v] = load<VL>(tc + v * VL);
#pragma GCC unroll 16
    for (int r = 0; r < MR; r++) {
      const vd wv = splat<VL>(wr[r][c]);
#pragma GCC unroll 16
      for (int v = 0; v < NV; v++) {
        const vd y = wv * (x[v] - ta[r][v]);
        if constexpr (MASKED)
          acc[r][v] = vmaxif<VL>(y, acc[r][v], fmask[(c - c0) * MR + r]);
        else
          acc[r][v] = vmax<VL>(y, acc[r][v]);
      }
    }
  }
#pragma GCC unroll 16
  for (int r = 0; r < MR; r++)
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++) store<VL>(o + (size_t)r * WB + bj + v * VL, acc[r][v]);
}

// Complement item c for the rows of a tile except those whose item is c.
template <int VL, int NV>
QV_INLINE void rows_one(double *const *t, double *const *w, const wrow *rows, int nrow,
                        double *o, int b0, int nbk, int c) {
  typedef typename vec<VL>::d vd;
  for (int r = 0; r < nrow; r++) {
    const int a = rows[r].a;
    if (a == c) continue;
    const vd wv = splat<VL>(w[a][c]);
    const double *tc = t[c] + b0, *ta = t[a] + b0;
    double *or_ = o + (size_t)r * WB;
    for (int b = 0; b < nbk; b += VL)
      store<VL>(or_ + b, vmax<VL>(wv * (load<VL>(tc + b) - load<VL>(ta + b)), load<VL>(or_ + b)));
  }
}

// Rows r0 .. r0 + MR - 1 (all of them items of single associations) over
// the complement items c0 .. c1 - 1 for a block of nbk replicates: the
// stretches between the rows' own items go through the tile, each own item
// through rows_one, in ascending order.
template <int VL, int MR, int NV>
QV_INLINE void rows_block(double *const *t, double *const *w, const wrow *rows, int nrow,
                          double *o, int b0, int nbk, int c0, int c1) {
  constexpr int NR = VL * NV;
  if (nrow < MR) {
    // A short last tile: one item of c at a time for each row.
    for (int c = c0; c < c1; c++) rows_one<VL, NV>(t, w, rows, nrow, o, b0, nbk, c);
    return;
  }
  int own[MR], nown = 0;
  for (int r = 0; r < MR; r++)
    if (rows[r].a >= c0 && rows[r].a < c1) own[nown++] = rows[r].a;
  for (int i = 1; i < nown; i++)
    for (int k = i; k > 0 && own[k] < own[k - 1]; k--) {
      int x = own[k];
      own[k] = own[k - 1];
      own[k - 1] = x;
    }
  int from = c0;
  for (int i = 0; i <= nown; i++) {
    const int to = i < nown ? own[i] : c1;
    if (to > from)
      for (int bj = 0; bj < nbk; bj += NR) maxima_tile<VL, MR, NV, false>(t, w, rows, nullptr, o, b0, bj, from, to);
    if (i < nown && (i == 0 || own[i] != own[i - 1])) {
      rows_one<VL, NV>(t, w, rows, MR, o, b0, nbk, own[i]);
      from = own[i] + 1;
    }
  }
}

// One item of larger associations over the near items c of the list
// (those in some of its associations; ascending): y is made once for each
// c and taken into the maxima of MG associations of the item that do not
// hold c (nmask[i * MG + g] for the i-th item of the list).
template <int VL, int MG, int NV>
QV_INLINE void near_tile(double *const *t, double *const *w, const witem &it,
                         const unsigned char *nmask, double *o, int b0, int bj, const int *list,
                         int n) {
  typedef typename vec<VL>::d vd;
  vd acc[MG][NV], ta[NV];
  const double *wr = w[it.a];
#pragma GCC unroll 16
  for (int v = 0; v < NV; v++) ta[v] = load<VL>(t[it.a] + b0 + bj + v * VL);
#pragma GCC unroll 16
  for (int g = 0; g < MG; g++)
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++) acc[g][v] = load<VL>(o + (size_t)g * WB + bj + v * VL);
  for (int i = 0; i < n; i++) {
    const int c = list[i];
    const double *tc = t[c] + b0 + bj;
    const unsigned char *m = nmask + i * MG;
    const vd wv = splat<VL>(wr[c]);
    vd y[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++) y[v] = wv * (load<VL>(tc + v * VL) - ta[v]);
#pragma GCC unroll 16
    for (int g = 0; g < MG; g++)
#pragma GCC unroll 16
      for (int v = 0; v < NV; v++) acc[g][v] = vmaxif<VL>(y[v], acc[g][v], m[g]);
  }
#pragma GCC unroll 16
  for (int g = 0; g < MG; g++)
#pragma GCC unroll 16
    for (int v = 0; v < NV; v++) store<VL>(o + (size_t)g * WB + bj + v * VL, acc[g][v]);
}

// near_tile for ng associations, 1 <= ng <= MG, each number its own tile.
template <int VL, int MG, int NV>
QV_INLINE void near_tiles(double *const *t, double *const *w, const witem &it, int ng,
                          const unsigned char *nmask, double *o, int b0, int bj,
                          const int *list, int n) {
  if constexpr (MG > 1) {
    if (ng < MG) return near_tiles<VL, MG - 1, NV>(t, w, it, ng, nmask, o, b0, bj, list, n);
  }
  near_tile<VL, MG, NV>(t, w, it, nmask, o, b0, bj, list, n);
}

// The maximum over the whole complement of association item a in
// replicate b, plainly: complement items ascending.
QV_INLINE double plain_maximum(double *const *t, double *const *w, int mm, int a,
                               const uint64_t *out, int b) {
  double cur = -1e30;
  const double ta = t[a][b];
  for (int c = 0; c < mm; c++)
    if (mask_of(out, c)) {
      const double y = w[a][c] * (t[c][b] - ta);
      cur = y > cur ? y : cur;
    }
  return cur;
}

// The block of replicates b0 .. b0 + WB - 1 of one task.
template <int VL, int MR, int NV, int MG, int NVG>
QV_INLINE void weighted_task(double *const *t, double *const *w, int mm, int nb,
                             const wrow *rows, const witem *items, const wtask &tk, int b0,
                             double *o, int *next, unsigned char *masks) {
  constexpr int NR = VL * NV, NRG = VL * NVG;
  static_assert(WB % NR == 0 && WB % NRG == 0, "blocks of whole tiles");
  // An item's maxima: over the far items (slot i of the first nitem) and,
  // for each of its associations, over the near items outside it (the
  // slots after those).
  double *onear = o + (size_t)tk.nitem * WB;
  // The replicates past nb up to a whole tile are read (the rows are
  // padded) and their maxima dropped.
  {
    const int nbr = nb - b0 < WB ? nb - b0 : WB;  // replicates kept
    const int nbk = (nbr + 47) / 48 * 48;          // replicates worked
    for (size_t i = 0; i < (size_t)tk.slots * WB; i++) o[i] = -1e30;
    for (int i = 0; i < tk.nitem; i++) next[i] = 0;
    for (int c0 = 0; c0 < mm; c0 += WC) {
      const int c1 = mm - c0 < WC ? mm : c0 + WC;
      for (int r = 0; r < tk.nrow; r += MR) {
        const int n = tk.nrow - r < MR ? tk.nrow - r : MR;
        rows_block<VL, MR, NV>(t, w, rows + tk.row0 + r, n, o + (size_t)r * WB, b0, nbk, c0, c1);
      }
      const witem *its = items + tk.item0;
      // Which complement items of the block each item's rows take: the far
      // items for the tiles of MR items, then the near items of each item
      // for each of its associations.
      const int nc = c1 - c0;
      int i = 0;
      for (; i < tk.nitem; i += MR) {
        const int n = tk.nitem - i < MR ? tk.nitem - i : MR;
        unsigned char *fm = masks + (size_t)i * WC;
        for (int r = 0; r < n; r++)
          for (int q = 0; q < nc; q++) fm[q * n + r] = mask_of(its[i + r].keep, c0 + q);
        if (n == MR)
          for (int bj = 0; bj < nbk; bj += NR)
            maxima_tile<VL, MR, NV, true>(t, w, its + i, fm, o + (size_t)i * WB, b0, bj, c0, c1);
        else
          for (int r = 0; r < n; r++) {
            for (int q = 0; q < nc; q++) fm[q] = mask_of(its[i + r].keep, c0 + q);
            for (int bj = 0; bj < nbk; bj += NR)
              maxima_tile<VL, 1, NV, true>(t, w, its + i + r, fm, o + (size_t)(i + r) * WB, b0,
                                           bj, c0, c1);
          }
      }
      int slot = 0;
      for (i = 0; i < tk.nitem; i++) {
        const witem &it = its[i];
        // The near items of this block of complement items: those from
        // where the last block left off.
        const int *lo = it.near + next[i], *hi = it.near + it.nnear;
        const int *end = lo;
        while (end < hi && *end < c1) end++;
        next[i] = (int)(end - it.near);
        const int n = (int)(end - lo);
        for (int g0 = 0; n > 0 && g0 < it.ng; g0 += MG) {
          const int ng = it.ng - g0 < MG ? it.ng - g0 : MG;
          for (int q = 0; q < n; q++)
            for (int g = 0; g < ng; g++) masks[q * ng + g] = mask_of(it.bits[g0 + g], lo[q]);
          double *on = onear + (size_t)(slot + g0) * WB;
          for (int bj = 0; bj < nbk; bj += NRG) near_tiles<VL, MG, NVG>(t, w, it, ng, masks, on, b0, bj, lo, n);
        }
        slot += it.ng;
      }
    }
    for (int r = 0; r < tk.nrow; r++) {
      const double *x = o + (size_t)r * WB;
      tailscan *sc = rows[tk.row0 + r].scan;
      for (int b = 0; b < nbr; b++) sc->add(x[b]);
    }
    // The maximum over an association's complement is the larger of the
    // two: the far items and its near ones make up the complement. Equal
    // values are the same number but for zeros of opposite signs, where
    // the first of them in the order of the complement decides: those are
    // made again plainly.
    int slot = 0;
    for (int i = 0; i < tk.nitem; i++) {
      const witem &it = items[tk.item0 + i];
      const double *far = o + (size_t)i * WB;
      for (int g = 0; g < it.ng; g++) {
        const double *nr = onear + (size_t)(slot + g) * WB;
        for (int b = 0; b < nbr; b++) {
          double x = nr[b] > far[b] ? nr[b] : far[b];
          if (x == 0.0 && nr[b] == far[b] && std::signbit(nr[b]) != std::signbit(far[b]))
            x = plain_maximum(t, w, mm, it.a, it.bits[g], b0 + b);
          it.scan[g]->add(x);
        }
      }
      slot += it.ng;
    }
  }
}

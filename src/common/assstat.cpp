// Statistics of associations of items (see assstat.h).
#include "assstat.h"

#include <vector>

#include "misc.h"
#include "parallel.h"

namespace {

// Grow-only scratch arrays of calcmaxs and getcass, one set per thread.
thread_local double *maxs_buf = nullptr;
thread_local int maxs_len = 0;
thread_local int *cass_buf = nullptr;
thread_local int cass_len = 0;

// The largest of the other values for each of the m values of x, by the
// two sweeps of calcmaxs, into y.
void largest_others(const double *x, int m, double *y) {
  double v = -1e30;
  for (int i = 0; i < m; i++) {
    y[i] = v;
    if (x[i] > v) v = x[i];
  }
  v = -1e30;
  for (int i = m - 1; i >= 0; i--) {
    if (v > y[i]) y[i] = v;
    if (x[i] > v) v = x[i];
  }
}

}  // namespace

double *calcmaxs(double *xx, int m) {
  if (m <= 0) return xx;
  if (m > maxs_len) {
    maxs_buf = (double *)keep_scratch(
        myrealloc(maxs_buf, mulsize(m, 1, sizeof(double))));
    maxs_len = m;
  }
  double *y = maxs_buf;
  largest_others(xx, m, y);
  for (int i = 0; i < m; i++) xx[i] = y[i] - xx[i];
  return xx;
}

double *calcassmins(const double *xx, int *const *assvec, const int *asslen,
                    int cm, double *yy) {
  for (int a = 0; a < cm; a++) {
    double x = 1e30;
    const int *ass = assvec[a];
    for (int i = 0; i < asslen[a]; i++)
      if (xx[ass[i]] < x) x = xx[ass[i]];
    yy[a] = x;
  }
  return yy;
}

double *calcmaxass(const double *xx, double *const *wt, int m, const int *ass,
                   const int *cass, int n, double *out) {
  if (!out) out = (double *)myalloc(mulsize(n, 1, sizeof(double)));
  int nc = m - n;
  if (!wt) {
    double x0 = -1e30;
    for (int j = 0; j < nc; j++)
      if (xx[cass[j]] > x0) x0 = xx[cass[j]];
    for (int i = 0; i < n; i++) out[i] = x0 - xx[ass[i]];
  } else {
    for (int i = 0; i < n; i++) {
      int a = ass[i];
      const double *w = wt[a];
      double xa = xx[a], x0 = -1e30;
      for (int j = 0; j < nc; j++) {
        int c = cass[j];
        double y = w[c] * (xx[c] - xa);
        if (y > x0) x0 = y;
      }
      out[i] = x0;
    }
  }
  return out;
}

int *getcass(const int *ass, int n, int m, int *cass) {
  if (m > cass_len) {
    cass_buf = (int *)keep_scratch(myrealloc(cass_buf, mulsize(m, 1, sizeof(int))));
    cass_len = m;
  }
  int *cnt = cass_buf;
  for (int i = 0; i < m; i++) cnt[i] = 0;
  for (int i = 0; i < n; i++) cnt[ass[i]]++;
  if (!cass) cass = (int *)myalloc(mulsize(m - n > 0 ? m - n : 0, 1, sizeof(int)));
  int k = 0;
  for (int i = 0; i < m; i++)
    if (cnt[i] == 0) {
      if (k < m - n) cass[k] = i;
      k++;
    }
  if (k != m - n) error("\n# duplicate associations");
  return cass;
}

int compdvec(const void *xp, const void *yp) {
  const dvec *x = (const dvec *)xp, *y = (const dvec *)yp;
  int n = x->len < y->len ? x->len : y->len;
  for (int i = 0; i < n; i++) {
    if (x->ve[i] < y->ve[i]) return -1;
    if (x->ve[i] > y->ve[i]) return 1;
  }
  if (x->len < y->len) return -1;
  if (x->len > y->len) return 1;
  return 0;
}

namespace {

// Replicates are taken in blocks: the item values of a block are gathered
// from the item rows, and the statistics scattered into the association
// rows, a block at a time rather than one strided column at a time. Each
// replicate is computed exactly as on its own, so the blocks are shared out
// among the threads, each with its own working storage.
constexpr int REPBLOCK = 64;
thread_local std::vector<double> rep_in, rep_out, rep_others;
thread_local std::vector<unsigned char> rep_mark;

// The statistic of an association kept below 1e30, the value of an
// association without items, as calcassmins keeps it.
inline double below_none(double s) { return s < 1e30 ? s : 1e30; }

// The best NLEAD items of one replicate, best first, equal values in item
// order; the places not filled hold -1e30 and no item (-1).
constexpr int NLEAD = 4;
struct leaders {
  double v[NLEAD];
  int j[NLEAD];
};

inline void clear_leaders(leaders &l) {
  for (int k = 0; k < NLEAD; k++) {
    l.v[k] = -1e30;
    l.j[k] = -1;
  }
}

// Offers item j of value v; items come in ascending order.
inline void add_leader(leaders &l, double v, int j) {
  if (!(v > l.v[NLEAD - 1])) return;
  int p = NLEAD - 1;
  for (; p > 0 && v > l.v[p - 1]; p--) {
    l.v[p] = l.v[p - 1];
    l.j[p] = l.j[p - 1];
  }
  l.v[p] = v;
  l.j[p] = j;
}

// For every item, the associations of several items that hold it.
struct holders {
  std::vector<int> start, assoc;  // assoc[start[j] .. start[j + 1]) hold j
};

holders make_holders(int m, int cm, int *const *assvec, const int *asslen) {
  holders h;
  h.start.assign(m + 1, 0);
  for (int a = 0; a < cm; a++)
    if (asslen[a] > 1)
      for (int i = 0; i < asslen[a]; i++) h.start[assvec[a][i] + 1]++;
  for (int j = 0; j < m; j++) h.start[j + 1] += h.start[j];
  h.assoc.resize(h.start[m]);
  std::vector<int> next(h.start.begin(), h.start.end() - 1);
  for (int a = 0; a < cm; a++)
    if (asslen[a] > 1)
      for (int i = 0; i < asslen[a]; i++) h.assoc[next[assvec[a][i]]++] = a;
  return h;
}

// The statistics of the cm associations in one replicate x of m items, each
// against its complement: (best value outside) - (best value inside), the
// outside -1e30 when the association holds every item. lead holds the
// replicate's best items and mark[a] gets bit k when association a holds
// lead k. An association that holds a leader has the first leader it holds
// as its best inside, and the first it does not hold as its best outside;
// only when it holds every leader is its complement searched. One that
// holds none has the first leader outside and its own items searched. So
// an association costs O(1) or O(its items), and at most O(m). An
// association of one item takes the best other value from "others" (the two
// sweeps of calcmaxs), so that its statistic is the very number calcmaxs
// gives; others is null when no association has one item, and mark and
// lead are not used when none has several.
void complement_stats(const double *x, int m, int *const *assvec,
                      const int *asslen, int *const *cassvec, int cm,
                      const double *others, const leaders &lead,
                      const holders &hold, unsigned char *mark, double *yy) {
  if (mark) {
    for (int a = 0; a < cm; a++) mark[a] = 0;
    for (int k = 0; k < NLEAD && lead.j[k] >= 0; k++) {
      const int j = lead.j[k];
      for (int h = hold.start[j]; h < hold.start[j + 1]; h++)
        mark[hold.assoc[h]] |= (unsigned char)(1u << k);
    }
  }
  for (int a = 0; a < cm; a++) {
    const int *ass = assvec[a];
    const int n = asslen[a];
    if (n == 1) {
      yy[a] = below_none(others[ass[0]] - x[ass[0]]);
      continue;
    }
    double in = -1e30, out = -1e30;
    const unsigned mk = mark[a];
    if (mk == 0) {
      out = lead.v[0];
      for (int i = 0; i < n; i++)
        if (x[ass[i]] > in) in = x[ass[i]];
    } else {
      int k = 0;
      while (!(mk & (1u << k))) k++;
      in = lead.v[k];
      k = 0;
      while (k < NLEAD && (mk & (1u << k))) k++;
      if (k < NLEAD) {
        out = lead.v[k];
      } else {
        const int *cass = cassvec[a];
        for (int j = 0; j < m - n; j++)
          if (x[cass[j]] > out) out = x[cass[j]];
      }
    }
    yy[a] = below_none(out - in);
  }
}

template <class Value>
void blocked_stats(double *const *repmat, double **statmat, int m, int bb,
                   int cm, int *const *assvec, const int *asslen,
                   int *const *cassvec, int itemstat, Value value) {
  bool single = false, several = false;  // associations of one, of more items
  for (int a = 0; a < cm; a++) {
    if (asslen[a] == 1) single = true;
    if (asslen[a] > 1) several = true;
  }
  if (itemstat) single = several = false;
  holders hold;
  if (several) hold = make_holders(m, cm, assvec, asslen);
  if (single && !several) {
    // Associations of one item each: the two sweeps of largest_others run
    // down the item rows of a block of replicates at once, each replicate
    // with its own running maximum, so that no replicate is gathered into
    // a row of its own; each replicate meets the same comparisons in the
    // same order, so the statistics are the same numbers.
    parallel_for((bb + REPBLOCK - 1) / REPBLOCK, [&](int t, int) {
      const int b0 = t * REPBLOCK;
      const int nb = bb - b0 < REPBLOCK ? bb - b0 : REPBLOCK;
      if (rep_in.size() < (size_t)REPBLOCK * m) rep_in.resize((size_t)REPBLOCK * m);
      if (rep_others.size() < (size_t)REPBLOCK * m) rep_others.resize((size_t)REPBLOCK * m);
      double *x = rep_in.data(), *y = rep_others.data();  // item j at j * REPBLOCK
      double v[REPBLOCK];
      for (int i = 0; i < nb; i++) v[i] = -1e30;
      for (int j = 0; j < m; j++) {
        const double *row = repmat[j] + b0;
        double *xj = x + (size_t)j * REPBLOCK, *yj = y + (size_t)j * REPBLOCK;
        for (int i = 0; i < nb; i++) {
          const double w = value(row[i], j);
          xj[i] = w;
          yj[i] = v[i];
          v[i] = w > v[i] ? w : v[i];
        }
      }
      for (int i = 0; i < nb; i++) v[i] = -1e30;
      for (int j = m - 1; j >= 0; j--) {
        const double *xj = x + (size_t)j * REPBLOCK;
        double *yj = y + (size_t)j * REPBLOCK;
        for (int i = 0; i < nb; i++) {
          yj[i] = v[i] > yj[i] ? v[i] : yj[i];
          v[i] = xj[i] > v[i] ? xj[i] : v[i];
        }
      }
      for (int a = 0; a < cm; a++) {
        const int j = assvec[a][0];
        const double *xj = x + (size_t)j * REPBLOCK, *yj = y + (size_t)j * REPBLOCK;
        double *out = statmat[a] + b0;
        for (int i = 0; i < nb; i++) out[i] = below_none(yj[i] - xj[i]);
      }
    });
    return;
  }
  parallel_for((bb + REPBLOCK - 1) / REPBLOCK, [&](int t, int) {
    if (rep_in.size() < (size_t)REPBLOCK * m) rep_in.resize((size_t)REPBLOCK * m);
    if (rep_out.size() < (size_t)REPBLOCK * cm)
      rep_out.resize((size_t)REPBLOCK * cm);
    if (single && rep_others.size() < (size_t)m) rep_others.resize(m);
    if (several && rep_mark.size() < (size_t)cm) rep_mark.resize(cm);
    double *others = single ? rep_others.data() : nullptr;
    unsigned char *mark = several ? rep_mark.data() : nullptr;
    leaders lead[REPBLOCK] = {};
    int b0 = t * REPBLOCK;
    int nb = bb - b0 < REPBLOCK ? bb - b0 : REPBLOCK;
    if (several) {
      for (int i = 0; i < nb; i++) clear_leaders(lead[i]);
      for (int j = 0; j < m; j++) {
        const double *row = repmat[j] + b0;
        for (int i = 0; i < nb; i++) {
          const double v = value(row[i], j);
          rep_in[(size_t)i * m + j] = v;
          add_leader(lead[i], v, j);
        }
      }
    } else {
      for (int j = 0; j < m; j++) {
        const double *row = repmat[j] + b0;
        for (int i = 0; i < nb; i++)
          rep_in[(size_t)i * m + j] = value(row[i], j);
      }
    }
    for (int i = 0; i < nb; i++) {
      double *x = &rep_in[(size_t)i * m];
      double *y = &rep_out[(size_t)i * cm];
      if (itemstat) {
        calcmaxs(x, m);
        calcassmins(x, assvec, asslen, cm, y);
      } else {
        if (single) largest_others(x, m, others);
        complement_stats(x, m, assvec, asslen, cassvec, cm, others, lead[i],
                         hold, mark, y);
      }
    }
    for (int a = 0; a < cm; a++) {
      double *row = statmat[a] + b0;
      for (int i = 0; i < nb; i++) row[i] = rep_out[(size_t)i * cm + a];
    }
  });
}

}  // namespace

void repminmaxs(double *const *repmat, double **statmat, int m, int bb, int cm,
                int *const *assvec, const int *asslen, int *const *cassvec,
                int itemstat, double *, double *) {
  blocked_stats(repmat, statmat, m, bb, cm, assvec, asslen, cassvec, itemstat,
                [](double v, int) { return v; });
}

void repminmaxsrs(double *const *repmat, double **statmat, int m, int bb,
                  int cm, int *const *assvec, const int *asslen,
                  int *const *cassvec, int itemstat, double *, double *,
                  const double *repmean, double rs) {
  blocked_stats(repmat, statmat, m, bb, cm, assvec, asslen, cassvec, itemstat,
                [repmean, rs](double v, int j) {
                  return (v - repmean[j]) * rs + repmean[j];
                });
}

void free_ivecs(int **vv, int n) {
  if (!vv) return;
  for (int i = 0; i < n; i++) myfree(vv[i]);
  myfree(vv);
}

void load_assoc(const char *fname_ass, const char *fext_ass,
                const double *datvec, int mm, int sw_nosort, int *cm0p,
                int *cmp, int **ordervp, double **obsvecp, int ***assvecp,
                int **asslenp, int ***cassvecp) {
  if (!fname_ass) {
    fload_assoc(nullptr, nullptr, datvec, mm, sw_nosort, cm0p, cmp, ordervp,
                obsvecp, assvecp, asslenp, cassvecp);
    return;
  }
  char *name = nullptr;
  FILE *fp = openfp(fname_ass, fext_ass, "r", &name);
  progress("\n# reading %s", name);
  fload_assoc(fp, name, datvec, mm, sw_nosort, cm0p, cmp, ordervp, obsvecp,
              assvecp, asslenp, cassvecp);
  fclose(fp);
  myfree(name);
}

void fload_assoc(FILE *fp, const char *name, const double *datvec, int mm,
                 int sw_nosort, int *cm0p, int *cmp, int **ordervp,
                 double **obsvecp, int ***assvecp, int **asslenp,
                 int ***cassvecp) {
  int cm0 = 0;
  int **assvec0 = nullptr, *asslen0 = nullptr;

  // 1-2. The associations of the file, or the identity association.
  if (fp) {
    cm0 = fread_i(fp);
    if (cm0 <= 0) error("no associations in %s", name);
    // The arrays grow with the associations read, so that a count in a
    // short file ends in the read error.
    growblock<int *> vecs((size_t)cm0);
    growblock<int> lens((size_t)cm0);
    for (int i = 0; i < cm0; i++) {
      int n = 0;
      int *v = fread_ivec(fp, &n);
      vecs.room((size_t)i + 1)[i] = v;
      if (n <= 0) error("empty association: ass[%d]", i + 1);
      lens.room((size_t)i + 1)[i] = n;
      for (int j = 0; j < n; j++)
        if (v[j] < 0 || v[j] >= mm)
          error("ass out of range: ass[%d][%d]=%lld", i + 1, j + 1,
                (long long)v[j] + 1);
    }
    assvec0 = vecs.release();
    asslen0 = lens.release();
  } else {
    progress("\n# generate the identity association");
    cm0 = mm;
    assvec0 = (int **)myalloc(mulsize(cm0, 1, sizeof(int *)));
    asslen0 = (int *)myalloc(mulsize(cm0, 1, sizeof(int)));
    for (int i = 0; i < cm0; i++) {
      assvec0[i] = (int *)myalloc(sizeof(int));
      assvec0[i][0] = i;
      asslen0[i] = 1;
    }
  }

  // 3. Complements.
  int **cassvec0 = (int **)myalloc(mulsize(cm0, 1, sizeof(int *)));
  for (int i = 0; i < cm0; i++)
    cassvec0[i] = getcass(assvec0[i], asslen0[i], mm, nullptr);

  // 4. How many are kept.
  progress("\n# CM:%d", cm0);
  int cm = *cmp;
  if (cm <= 0 || cm > cm0) cm = cm0;
  if (cm < cm0) progress(" -> %d", cm);

  // 5. Observed statistics of each association's items, ascending.
  dvec *recs = (dvec *)myalloc(mulsize(cm0, 1, sizeof(dvec)));
  dvec **recp = (dvec **)myalloc(mulsize(cm0, 1, sizeof(dvec *)));
  for (int i = 0; i < cm0; i++) {
    recs[i].len = asslen0[i];
    recs[i].ve = calcmaxass(datvec, nullptr, mm, assvec0[i], cassvec0[i],
                            asslen0[i], nullptr);
    sort_values(recs[i].ve, recs[i].len);
    recp[i] = &recs[i];
  }

  // 6. Ranking.
  int *orderv = (int *)myalloc(mulsize(cm0, 1, sizeof(int)));
  if (sw_nosort) {
    for (int r = 0; r < cm0; r++) orderv[r] = r;
  } else {
    mypsort((void **)recp, orderv, cm0, compdvec);
  }

  // 7. Debug listing.
  if (debugmode >= 1) {
    mydprintf(1, "\n# observed statistics for the associations");
    mydprintf(1, "\n# %4s %4s ", "rank", "item");
    for (int r = 0; r < cm0; r++) {
      mydprintf(1, "\n# %4d %4d ", r + 1, orderv[r] + 1);
      for (int j = 0; j < recp[r]->len; j++)
        mydprintf(1, " %6.2f", recp[r]->ve[j]);
    }
  }

  // 8. The kept associations in rank order.
  double *obsvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  int **assvec = (int **)myalloc(mulsize(cm, 1, sizeof(int *)));
  int *asslen = (int *)myalloc(mulsize(cm, 1, sizeof(int)));
  int **cassvec = (int **)myalloc(mulsize(cm, 1, sizeof(int *)));
  for (int r = 0; r < cm; r++) {
    // The arrays change hands rather than being copied: an association of
    // every item has an empty complement, which would warn once more.
    int i = orderv[r];
    obsvec[r] = recp[r]->ve[0];
    asslen[r] = asslen0[i];
    assvec[r] = assvec0[i];
    cassvec[r] = cassvec0[i];
    assvec0[i] = cassvec0[i] = nullptr;
  }

  // 9. Release what was read.
  for (int i = 0; i < cm0; i++) myfree(recs[i].ve);
  myfree(recs);
  myfree(recp);
  free_ivecs(assvec0, cm0);
  free_ivecs(cassvec0, cm0);
  myfree(asslen0);

  *cm0p = cm0;
  *cmp = cm;
  *ordervp = orderv;
  *obsvecp = obsvec;
  *assvecp = assvec;
  *asslenp = asslen;
  *cassvecp = cassvec;
}

void fwrite_rephead(FILE *fp, int binary, const int *orderv,
                    const double *obsvec, int cm, const double *rr,
                    const int *bb, int kk) {
  if (binary) {
    fwrite_bivec(fp, orderv, cm);
    fwrite_bvec(fp, obsvec, cm);
    fwrite_bvec(fp, rr, kk);
    fwrite_bivec(fp, bb, kk);
    fwrite_bi(fp, kk);
  } else {
    fwrite_ivec(fp, orderv, cm);
    fwrite_vec(fp, obsvec, cm);
    fwrite_vec(fp, rr, kk);
    fwrite_ivec(fp, bb, kk);
    fprintf(fp, "%d\n", kk);
  }
}

void fwrite_repmat(FILE *fp, int binary, double *const *mat, int cm, int b) {
  if (binary)
    fwrite_bmat(fp, mat, cm, b);
  else
    fwrite_mat(fp, mat, cm, b);
}

void fwrite_repmathead(FILE *fp, int binary, int cm, int b) {
  // Without rows, either writer writes the header alone.
  fwrite_repmat(fp, binary, nullptr, cm, b);
}

void fwrite_repmatrows(FILE *fp, int binary, double *const *rows, int first, int count,
                       int b) {
  if (b <= 0) return;
  if (binary)
    fwrite_bmatrows(fp, rows, count, b);
  else
    fwrite_matrows(fp, rows, first, count, b);
}

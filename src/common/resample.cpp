// Multiscale bootstrap of site log-likelihoods (see resample.h).
#include "resample.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "parallel.h"
#include "rand.h"

// ---------------------------------------------------------------------------
// Table of scales

static const int kk0 = 10;
static const double rr0[kk0] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4};
static const int bb0[kk0] = {10000, 10000, 10000, 10000, 10000,
                             10000, 10000, 10000, 10000, 10000};

void default_scales(int *kk, double **rr, int **bb) {
  *kk = kk0;
  *rr = (double *)myalloc(sizeof rr0);
  *bb = (int *)myalloc(sizeof bb0);
  memcpy(*rr, rr0, sizeof rr0);
  memcpy(*bb, bb0, sizeof bb0);
}

void read_scales(const char *name, const char *ext, int dots, int *kk,
                 double **rr, int **bb) {
  char *fname;
  FILE *fp = openfp(name, ext, "r", &fname);
  progress("\n# reading %s", fname);
  *kk = 0;
  *rr = fread_vec(fp, kk);
  if (*kk <= 0) error("no scales in %s", fname);
  if (dots) putdot();
  *bb = fread_ivec(fp, kk);
  if (dots) putdot();
  fclose(fp);
  myfree(fname);
}

void check_counts(int kk, const double *rr, const int *bb) {
  for (int k = 0; k < kk; k++)
    if (bb[k] < 0) error("number of replicates out of range for scale %g", rr[k]);
}

void print_scales(int kk, const double *rr, const int *bb) {
  progress("\n# K:%d", kk);
  progress("\n# R:");
  for (int k = 0; k < kk; k++) progress("%g ", rr[k]);
  progress("\n# B:");
  for (int k = 0; k < kk; k++) progress("%d ", bb[k]);
}

int scaled_count(int b, double r, double factor) {
  long double p = (long double)factor * (long double)b;
  if (!(p > -1.0L && p < 2147483648.0L))
    error("number of replicates out of range for scale %g", r);
  return (int)p;
}

void sample_sizes(const double *rr, int kk, int n, int *bn, double *used) {
  for (int k = 0; k < kk; k++) {
    long double p = (long double)rr[k] * (long double)n;
    // A sample of no site has no total to rescale (0/0); one beyond an int
    // cannot be drawn.
    if (!(p >= 1.0L)) error("scale %g is too small for %d sites", rr[k], n);
    if (!(p < 2147483648.0L)) error("scale %g is too large for %d sites", rr[k], n);
    bn[k] = (int)p;
    used[k] = (double)bn[k] / (double)n;
  }
}

double *row_totals(double *const *x, int m, int n) {
  double *t = (double *)myalloc(mulsize(m, 1, sizeof(double)));
  for (int i = 0; i < m; i++) {
    double s = 0.0;
    for (int j = 0; j < n; j++) s = s + x[i][j];
    t[i] = s;
  }
  return t;
}

// ---------------------------------------------------------------------------
// The replicate file ".rmt"

void fwrite_rmthead(FILE *fp, int binary, const double *obs, int m,
                    const double *rr, const int *bb, int kk) {
  if (binary) {
    fwrite_bvec(fp, obs, m);
    fwrite_bvec(fp, rr, kk);
    fwrite_bivec(fp, bb, kk);
    fwrite_bi(fp, kk);
  } else {
    fprintf(fp, "\n# OBS:\n");
    fwrite_vec(fp, obs, m);
    fprintf(fp, "\n# R:\n");
    fwrite_vec(fp, rr, kk);
    fprintf(fp, "\n# B:\n");
    fwrite_ivec(fp, bb, kk);
    fprintf(fp, "\n# RMAT:\n");
    fwrite_i(fp, kk);
  }
}

namespace {

// One vector of the header in either form, of length *len; want of 0 or
// more is demanded (unlike the readers' own demand, a demanded 0 counts).
double *read_head_vec(FILE *fp, int binary, int want, int *len) {
  int n = want > 0 ? want : 0;
  double *v = binary ? fread_bvec(fp, &n) : fread_vec(fp, &n);
  if (want >= 0 && n != want) error(binary ? "size mismatch in bvec" : "size mismatch in vec");
  *len = n;
  return v;
}

int *read_head_ivec(FILE *fp, int binary, int want, int *len) {
  int n = want > 0 ? want : 0;
  int *v = binary ? fread_bivec(fp, &n) : fread_ivec(fp, &n);
  if (want >= 0 && n != want) error(binary ? "size mismatch in bivec" : "size mismatch in ivec");
  *len = n;
  return v;
}

}  // namespace

void check_labels(const int *ord, int m) {
  for (int i = 0; i < m; i++)
    if (ord[i] < 0 || ord[i] == INT_MAX)
      error("label out of range: ord[%d]=%d", i + 1, ord[i]);
}

void fread_rmtvecs(FILE *fp, int binary, int rep, int want_m, int want_kk,
                   rmthead *h) {
  if (rep) {
    h->ord = read_head_ivec(fp, binary, want_m, &h->m);
    check_labels(h->ord, h->m);
    want_m = h->m;
  }
  h->obs = read_head_vec(fp, binary, want_m, &h->m);
  h->rr = read_head_vec(fp, binary, want_kk, &h->kk);
  int nb;
  h->bb = read_head_ivec(fp, binary, h->kk, &nb);
}

void fread_rmtcount(FILE *fp, int binary, int rep, const rmthead &h,
                    const char *count_msg) {
  int count = binary ? fread_bi(fp) : fread_i(fp);
  if (count != h.kk) error("%s", count_msg);
  for (int k = 0; k < h.kk; k++)
    if (h.bb[k] < 0) error(rep ? "wrong size in rep" : "wrong size in rmt");
}

void fread_rmthead(FILE *fp, int binary, int rep, int want_m, int want_kk,
                   rmthead *h, const char *count_msg) {
  fread_rmtvecs(fp, binary, rep, want_m, want_kk, h);
  if (!count_msg) count_msg = rep ? "wrong number of matrices" : "wrong size in rmt";
  fread_rmtcount(fp, binary, rep, *h, count_msg);
}

void fwrite_rmtmat(FILE *fp, int binary, int k, double *const *mat, int m, int b) {
  if (binary) {
    fwrite_bmat(fp, mat, m, b);
  } else {
    fprintf(fp, "\n## RMAT[%d]:\n", k);
    fwrite_mat(fp, mat, m, b);
  }
}

// ---------------------------------------------------------------------------
// Resampling
//
// Replicate entry (i, b) is (sum over j = 0..N-1 of w[j] * x[i][j]) / s,
// each product and each partial sum rounded to double, the sites taken in
// ascending order, with w the counts of the sites drawn for replicate b and
// s = N_k / N. Every site is visited, drawn or not, as in that loop: a site
// drawn zero times adds a zero product, which leaves a finite sum as it is
// (the sums start at +0 and never become -0) and turns it into NaN when
// the value is an infinity or NaN.
//
// The sums of a batch of replicates are a product of two matrices, the
// values (items x sites) times the counts (sites x replicates), each sum
// over the sites running in order; they are formed in blocks that stay in
// the caches, as a dense matrix product is:
//   - a panel of replicates is drawn first, their counts held as one byte a
//     site (a count past 255, which a sample of many times the sites may
//     reach, is kept exactly beside);
//   - the items are taken in groups whose running sums for the panel stay
//     in the second-level cache, and the sites in segments whose values for
//     a group stay there too, so that the matrix is fetched from memory
//     once a panel, not once a replicate;
//   - for each segment the counts of a few replicates are laid out site by
//     site as doubles, and a kernel keeps the running sums of a block of
//     items (up to three vectors) for those replicates in vector registers,
//     taking each vector of values once for all of their products.
// The running sums are carried from segment to segment in ascending order
// of the sites, so every entry is that of the loop above.

namespace {

// The work is done in vectors of vlen = 8, 4 or 2 doubles, the widest the
// processor has, chosen when a matrix is prepared. Vector operations act
// lane by lane with the same rounding as scalar double operations, so
// every width gives the same sums.
static const int max_vecs = 3;  // vectors of items in a block
static const int panel = 64;    // replicates drawn and summed together
static const size_t group_bytes = 128 * 1024;   // a group's running sums for a panel
static const size_t segment_bytes = 256 * 1024;  // a group's values over a segment
static const size_t pack_bytes = 32 * 1024;      // counts of a segment laid out for the kernel

// n zeros in store, from a cache-line boundary on.
static double *aligned_zeros(std::vector<double> &store, size_t n) {
  store.assign(n + 8, 0.0);
  double *p = store.data();
  while ((reinterpret_cast<uintptr_t>(p) & 63) != 0) p++;
  return p;
}

// Memory from myalloc (zeroed, its pages touched only when used), freed
// with myfree.
struct my_delete {
  void operator()(void *p) const { myfree(p); }
};

// The matrix held site by site, one item block after another: block k
// holds, for every site j, its vecs[k] * vlen item values (zeros past the
// last item) at data + offset[k] + j * vecs[k] * vlen.
struct siteblocks {
  int vlen = 2;            // doubles per vector
  std::vector<int> first;  // first item of each block
  std::vector<int> vecs;   // vectors of items in each block
  std::vector<size_t> offset;
  std::unique_ptr<double[], my_delete> store;
  double *data = nullptr;  // aligned to the vector size
};

// The blocks are filled on the threads.
static void make_siteblocks(siteblocks &sb, double **x, int m, int n, int vlen) {
  sb.vlen = vlen;
  const int nvec = (m + vlen - 1) / vlen;
  const int nblk = (nvec + max_vecs - 1) / max_vecs;
  size_t total = 0;
  int item = 0;
  for (int k = 0; k < nblk; k++) {
    // The vectors spread evenly over the blocks.
    int vecs = nvec / nblk + (k < nvec % nblk);
    sb.first.push_back(item);
    sb.vecs.push_back(vecs);
    sb.offset.push_back(total);
    total += (size_t)vecs * vlen * (size_t)n;
    item += vecs * vlen;
  }
  sb.store.reset(static_cast<double *>(myalloc(mulsize((long long)total + 8, 1, sizeof(double)))));
  sb.data = sb.store.get();
  while ((reinterpret_cast<uintptr_t>(sb.data) & 63) != 0) sb.data++;
  parallel_for(nblk, [&](int k, int) {
    double *blk = sb.data + sb.offset[k];
    const int w = sb.vecs[k] * vlen;
    for (int v = 0; v < w; v++) {
      if (sb.first[k] + v >= m) {
        for (int j = 0; j < n; j++) blk[(size_t)j * w + v] = 0.0;
        continue;
      }
      const double *row = x[sb.first[k] + v];
      for (int j = 0; j < n; j++) blk[(size_t)j * w + v] = row[j];
    }
  });
}

// A count past 255 of a column of a row: its column and the count.
struct bigcount {
  int col, count;
};

// The working storage of one thread: the counts of a panel of replicates,
// one row of bytes a replicate (all zero between panels), the counts past
// 255 of each row (their bytes left as they are), a chunk of uniforms and
// their sites, the counts of a segment laid out for the kernel and the
// running sums of a group of items; the counts of one replicate, for
// patterns and for a row counted again.
struct sumspace {
  size_t rowlen = 0;
  std::unique_ptr<uint8_t[], my_delete> counts;
  std::vector<bigcount> big[panel];  // ascending columns
  std::vector<int> pcount;           // the counts of one replicate, when needed
  std::vector<double> u;
  std::vector<int> drawn;
  std::vector<double> packstore;
  double *pack = nullptr;
  std::vector<double> sumstore;
  double *sums = nullptr;
  void make(int n, int chunk, int vlen) {
    rowlen = ((size_t)n + 63) & ~(size_t)63;
    counts.reset(static_cast<uint8_t *>(myalloc(mulsize(panel, (long long)rowlen, 1))));
    u.resize(chunk);
    drawn.resize(chunk);
    pack = aligned_zeros(packstore, pack_bytes / sizeof(double));
    // A group holds at least one block.
    size_t sums_len = group_bytes / sizeof(double);
    const size_t block_len = (size_t)max_vecs * vlen * panel;
    if (sums_len < block_len) sums_len = block_len;
    sums = aligned_zeros(sumstore, sums_len);
  }
  uint8_t *row(int r) { return counts.get() + (size_t)r * rowlen; }
};

// The sites trunc(n * u) of len uniforms drawn from g into j.
static void draw_sites(int n, int len, mtstate &g, double *u, int *j) {
  const double dn = (double)n;
  mt_real2_list(&g, u, len);
  int bad = 0;
  for (int t = 0; t < len; t++) {
    j[t] = (int)(dn * u[t]);
    bad |= (j[t] < 0) | (j[t] >= n);
  }
  if (!bad) return;
  for (int t = 0; t < len; t++) {
    if (j[t] < 0) {
      warning("negative? in rand");
      j[t] = 0;
    }
    if (j[t] >= n) {
      warning("unity? in rand");
      j[t] = n - 1;
    }
  }
}

// Draws the next bn uniforms of the stream g for replicate r of the panel,
// chunk at a time, and counts the site of each in its zero row of n bytes
// (a count past 255 into big). The bytes wrap past 255 unchecked; that one
// did shows in their sum, short of bn by 256 a wrap, and the replicate is
// then counted again in full.
static void count_replicate(int n, int bn, mtstate &g, sumspace &ws, int chunk, int r) {
  int *j = ws.drawn.data();
  uint8_t *row = ws.row(r);
  const bool may_wrap = bn > 255;
  mtstate before;
  if (may_wrap) before = g;
  for (int t0 = 0; t0 < bn; t0 += chunk) {
    const int len = bn - t0 < chunk ? bn - t0 : chunk;
    draw_sites(n, len, g, ws.u.data(), j);
    for (int t = 0; t < len; t++) row[j[t]]++;
  }
  if (!may_wrap) return;
  uint64_t sum = 0;
  for (int s = 0; s < n; s++) sum += row[s];
  if (sum == (uint64_t)bn) return;
  std::vector<int> &exact = ws.pcount;
  exact.assign(n, 0);
  g = before;
  for (int t0 = 0; t0 < bn; t0 += chunk) {
    const int len = bn - t0 < chunk ? bn - t0 : chunk;
    draw_sites(n, len, g, ws.u.data(), j);
    for (int t = 0; t < len; t++) exact[j[t]]++;
  }
  for (int s = 0; s < n; s++)
    if (exact[s] > 255) ws.big[r].push_back({s, exact[s]});
}

// The kernels for vectors of VL doubles. They are always inlined into the
// entry points below, each compiled for the instructions of its width.
#define QV_INLINE inline __attribute__((always_inline))

template <int VL>
struct vec {
  typedef double type __attribute__((vector_size(VL * sizeof(double)), may_alias));
};

// Continues the running sums of NV vectors of items for R replicates,
// sum[v * R + r], over len sites: the values x, NV vectors a site, and the
// counts w, R a site. The sums stay in NV * R vector registers.
template <int VL, int NV, int R>
static QV_INLINE void kernel(const double *x, const double *w, int len, double *sum) {
  typedef typename vec<VL>::type vdbl;
  vdbl acc[NV][R];
  vdbl *out = reinterpret_cast<vdbl *>(sum);
  for (int v = 0; v < NV; v++)
    for (int r = 0; r < R; r++) acc[v][r] = out[v * R + r];
  for (int j = 0; j < len; j++) {
    const vdbl *row = reinterpret_cast<const vdbl *>(x + (size_t)j * (NV * VL));
    vdbl xv[NV];
    for (int v = 0; v < NV; v++) xv[v] = row[v];
    for (int r = 0; r < R; r++) {
      const double c = w[(size_t)j * R + r];  // taken into every lane
      for (int v = 0; v < NV; v++) acc[v][r] = acc[v][r] + c * xv[v];
    }
  }
  for (int v = 0; v < NV; v++)
    for (int r = 0; r < R; r++) out[v * R + r] = acc[v][r];
}

// The counts of replicates r0 .. r0 + R - 1 in columns j0 .. j0 + len - 1,
// column by column, into w.
template <int R>
static QV_INLINE void pack_counts(sumspace &ws, int r0, int j0, int len, double *w) {
  const uint8_t *row[R];
  for (int r = 0; r < R; r++) row[r] = ws.row(r0 + r) + j0;
  for (int j = 0; j < len; j++)
    for (int r = 0; r < R; r++) w[(size_t)j * R + r] = (double)row[r][j];
  for (int r = 0; r < R; r++) {
    const std::vector<bigcount> &b = ws.big[r0 + r];
    if (b.empty()) continue;
    auto e = std::lower_bound(b.begin(), b.end(), j0,
                              [](const bigcount &c, int col) { return c.col < col; });
    for (; e != b.end() && e->col < j0 + len; ++e) w[(size_t)(e->col - j0) * R + r] = (double)e->count;
  }
}

// The sums of the nb replicates counted in the rows of ws for the items of
// blocks k0 .. k1 - 1, divided by s, into columns c0 .. c0 + nb - 1 of the
// rows out[i - i0] of those items i (i0 the first item of block k0).
template <int VL>
static QV_INLINE void panel_sums_of(const siteblocks &sb, int k0, int k1, int m, int n,
                                    sumspace &ws, int nb, double s, double **out, int c0) {
  constexpr int R = VL == 8 ? 8 : 4;  // replicates in registers at a time
  const int nsub = (nb + R - 1) / R;   // the rows past nb are zero
  const int i0 = sb.first[k0];
  for (int g0 = k0; g0 < k1;) {
    int lanes = sb.vecs[g0] * VL, g1 = g0 + 1;
    while (g1 < k1 &&
           (size_t)(lanes + sb.vecs[g1] * VL) * panel * sizeof(double) <= group_bytes)
      lanes += sb.vecs[g1++] * VL;
    size_t seg = segment_bytes / ((size_t)lanes * sizeof(double));
    if (seg > pack_bytes / (R * sizeof(double))) seg = pack_bytes / (R * sizeof(double));
    if (seg < 8) seg = 8;
    const size_t sums_len = (size_t)lanes * nsub * R;
    for (size_t q = 0; q < sums_len; q++) ws.sums[q] = 0.0;
    for (int j0 = 0; j0 < n; j0 += (int)seg) {
      const int len = (size_t)(n - j0) < seg ? n - j0 : (int)seg;
      for (int sp = 0; sp < nsub; sp++) {
        pack_counts<R>(ws, sp * R, j0, len, ws.pack);
        size_t base = 0;
        for (int k = g0; k < g1; k++) {
          const int nv = sb.vecs[k];
          const double *x = sb.data + sb.offset[k] + (size_t)j0 * nv * VL;
          double *sum = ws.sums + base + (size_t)sp * nv * R * VL;
          switch (nv) {
            case 1: kernel<VL, 1, R>(x, ws.pack, len, sum); break;
            case 2: kernel<VL, 2, R>(x, ws.pack, len, sum); break;
            default: kernel<VL, 3, R>(x, ws.pack, len, sum); break;
          }
          base += (size_t)nv * VL * R * nsub;
        }
      }
    }
    size_t base = 0;
    for (int k = g0; k < g1; k++) {
      const int nv = sb.vecs[k];
      for (int sp = 0; sp < nsub; sp++)
        for (int v = 0; v < nv; v++)
          for (int r = 0; r < R && sp * R + r < nb; r++) {
            const double *sum = ws.sums + base + (((size_t)sp * nv + v) * R + r) * VL;
            for (int l = 0; l < VL; l++) {
              const int i = sb.first[k] + v * VL + l;
              if (i < m) out[i - i0][c0 + sp * R + r] = sum[l] / s;
            }
          }
      base += (size_t)nv * VL * R * nsub;
    }
    g0 = g1;
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) static void panel_sums8(const siteblocks &sb, int k0, int k1,
                                                           int m, int n, sumspace &ws, int nb,
                                                           double s, double **out, int c0) {
  panel_sums_of<8>(sb, k0, k1, m, n, ws, nb, s, out, c0);
}
__attribute__((target("avx2"))) static void panel_sums4(const siteblocks &sb, int k0, int k1,
                                                        int m, int n, sumspace &ws, int nb,
                                                        double s, double **out, int c0) {
  panel_sums_of<4>(sb, k0, k1, m, n, ws, nb, s, out, c0);
}
#endif
static void panel_sums2(const siteblocks &sb, int k0, int k1, int m, int n, sumspace &ws,
                        int nb, double s, double **out, int c0) {
  panel_sums_of<2>(sb, k0, k1, m, n, ws, nb, s, out, c0);
}

static void panel_sums(const siteblocks &sb, int k0, int k1, int m, int n, sumspace &ws,
                       int nb, double s, double **out, int c0) {
#if defined(__x86_64__) || defined(__i386__)
  if (sb.vlen == 8) return panel_sums8(sb, k0, k1, m, n, ws, nb, s, out, c0);
  if (sb.vlen == 4) return panel_sums4(sb, k0, k1, m, n, ws, nb, s, out, c0);
#endif
  panel_sums2(sb, k0, k1, m, n, ws, nb, s, out, c0);
}

}  // namespace

// A matrix prepared for resampling (see resample.h): the blocks of its
// columns, the sites or the patterns; for patterns, the pattern of every
// site and the sites of every pattern, and the jumps to the stretches of
// the stream that the blocks of replicates draw from, made as needed.
struct sitesample {
  siteblocks sb;
  int m = 0, n = 0;  // items, columns
  int nsites = 0;
  bool patterns = false;
  std::vector<int> pattern_of, freq;
  mutable std::vector<mtjump> block_jumps;  // [t]: t stretches on; made before the tasks run
};

sitesample *new_sitesample(double **datmat, int m, int n, int vlen) {
  sitesample *ss = new sitesample;
  ss->m = m;
  ss->n = n;
  ss->nsites = n;
  if (m > 0 && n > 0) make_siteblocks(ss->sb, datmat, m, n, vlen > 0 ? vlen : widest_vector_doubles());
  return ss;
}

namespace {

// Whether sites a and b hold the same bits in every item.
bool same_column(double **x, int m, int a, int b) {
  for (int i = 0; i < m; i++)
    if (memcmp(&x[i][a], &x[i][b], sizeof(double)) != 0) return false;
  return true;
}

}  // namespace

sitesample *new_patternsample(double **datmat, int m, int n, int vlen) {
  sitesample *ss = new sitesample;
  ss->m = m;
  ss->nsites = n;
  ss->patterns = true;
  if (m <= 0 || n <= 0) {
    ss->n = n > 0 ? n : 0;
    return ss;
  }
  // A hash of every column, the items taken row by row, on the threads in
  // pieces of the sites.
  std::vector<uint64_t> h((size_t)n, 0x9e3779b97f4a7c15ull);
  const int piece = 4096;
  parallel_for((n + piece - 1) / piece, [&](int t, int) {
    const int j0 = t * piece, j1 = n - j0 < piece ? n : j0 + piece;
    for (int i = 0; i < m; i++)
      for (int j = j0; j < j1; j++) {
        uint64_t b;
        memcpy(&b, &datmat[i][j], sizeof b);
        h[j] = (h[j] ^ b) * 0xff51afd7ed558ccdull;
        h[j] ^= h[j] >> 29;
      }
  });
  // The patterns in order of their first sites, found by hash in an open
  // table and confirmed bit for bit.
  size_t cap = 2;
  while (cap < 2 * (size_t)n) cap *= 2;
  std::vector<int> slot(cap, -1), first;
  ss->pattern_of.resize(n);
  for (int j = 0; j < n; j++) {
    for (size_t q = h[j] & (cap - 1);; q = (q + 1) & (cap - 1)) {
      const int p = slot[q];
      if (p < 0) {
        slot[q] = (int)first.size();
        ss->pattern_of[j] = (int)first.size();
        first.push_back(j);
        break;
      }
      if (h[first[p]] == h[j] && same_column(datmat, m, first[p], j)) {
        ss->pattern_of[j] = p;
        break;
      }
    }
  }
  const int npat = (int)first.size();
  ss->n = npat;
  ss->freq.assign(npat, 0);
  for (int j = 0; j < n; j++) ss->freq[ss->pattern_of[j]]++;
  double **pm = new_mat(m, npat);
  for (int i = 0; i < m; i++)
    for (int p = 0; p < npat; p++) pm[i][p] = datmat[i][first[p]];
  make_siteblocks(ss->sb, pm, m, npat, vlen > 0 ? vlen : widest_vector_doubles());
  free_mat(pm);
  return ss;
}

int sitesample_columns(const sitesample *ss) { return ss->n; }

void free_sitesample(sitesample *ss) { delete ss; }

int sitesample_cut(const sitesample *ss, int parts, int part) {
  const int nblk = (int)ss->sb.first.size();
  if (part >= parts || nblk == 0) return ss->m;
  return ss->sb.first[(long long)nblk * part / parts];
}

// ---------------------------------------------------------------------------
// Counts over patterns
//
// A replicate's counts of the patterns are a multinomial of bn draws with
// the patterns' shares f / n of the sites, the distribution of the counts
// of bn sites drawn. They are drawn in a time that follows the number of
// patterns, not bn, by the Poisson split of the multinomial: independent
// Poisson counts of means a * f sum to a Poisson total T, and given T they
// are a multinomial of T draws with those shares; when T <= bn, bn - T
// sites drawn as usual (each adding to its pattern) complete a multinomial
// of bn draws, and a T past bn is drawn again, which leaves the counts a
// multinomial, as the choice depends on T alone. With a = (bn - 2 sqrt(bn))
// / n, a T past bn comes about once in 40 replicates and some 2 sqrt(bn)
// sites are drawn: about the least work, as a site drawn costs about what
// two Poisson counts do. A Poisson count is found by inverting its distribution
// function, from a table made once a scale for each mean; a pattern of
// many sites counts as several units of at most cap sites (a sum of
// Poisson counts is a Poisson count), so that no mean is above 256. When the
// units are not fewer than half the draws, or bn is small, the counts come
// from bn sites drawn as usual.
//
// A replicate draws a varying number of uniforms, so every block of
// `panel` replicates draws from a stretch of the stream of its own,
// block_draws long (no block could draw that many), block q the q-th after
// the start of the scale; each task is one block and jumps there, and the
// scale leaves the stream past the stretches of all its blocks. So the
// counts do not depend on the threads either.

static const long long block_draws = 1LL << 40;

// Only basic operations, so that every machine gives the same bits:
// e^-x for 0 <= x <= 256, as e^-1 taken floor(x) times by itself times the
// series of e^-f for the fraction f (within a few hundred units in the last
// place, far below the resolution of the uniforms).
static double exp_neg(double x) {
  const int k = (int)x;
  const double f = x - (double)k;
  double term = 1.0, sum = 1.0;
  for (int i = 1; i <= 30; i++) {
    term = term * -f / (double)i;
    sum = sum + term;
  }
  const double e1 = 0.36787944117144233;  // e^-1
  for (int i = 0; i < k; i++) sum = sum * e1;
  return sum;
}

// The distribution function of a Poisson count of mean lambda, cdf[k], up
// to where at most 2^-40 is left (a last entry 2 ends every search), and a
// guide: guide[g] is the first k with cdf[k] > g / guide_size, so that a
// uniform in [g, g + 1) / guide_size needs a further look only when a
// value of the function lies in that interval too.
static const int guide_size = 4096;

struct poisson_table {
  std::vector<double> cdf;
  std::vector<uint16_t> guide;
};

static void make_poisson(double lambda, poisson_table &t) {
  double p = exp_neg(lambda), c = p;
  t.cdf.assign(1, c);
  const double tail = 1.0 - 1.0 / 1099511627776.0;  // 1 - 2^-40
  const int last = (int)(2.0 * lambda) + 200;  // far below 65535
  for (int k = 1; k <= last && !(c >= tail && k > lambda); k++) {
    p = p * lambda / (double)k;
    c = c + p;
    t.cdf.push_back(c);
  }
  t.cdf.push_back(2.0);
  t.guide.resize(guide_size);
  int k = 0;
  for (int g = 0; g < guide_size; g++) {
    const double v = (double)g / guide_size;
    while (t.cdf[k] <= v) k++;
    t.guide[g] = (uint16_t)k;
  }
}

// The Poisson count of the uniform u: the first k with u < cdf[k].
static inline int poisson_count(const poisson_table &t, double u) {
  int k = t.guide[(int)(u * guide_size)];
  if (u >= t.cdf[k]) do
      k++;
    while (u >= t.cdf[k]);
  return k;
}

namespace {

// How one scale's counts over patterns are drawn: by the Poisson split or
// not, and then the units, those of one site first, then of two and so on,
// each size in the order of the patterns, with the table of their mean.
struct pattern_plan {
  bool poisson = false;
  std::vector<int> unit_pattern;
  std::vector<poisson_table> table;  // [size - 1]: units of size sites
  std::vector<int> group_table;      // the units of one size: their table
  std::vector<int> group_end;        // and the end of their run of units
};

void make_plan(const sitesample *ss, int bn, pattern_plan &pl) {
  const double a = ((double)bn - 2.0 * std::sqrt((double)bn)) / (double)ss->nsites;
  if (!(a > 0.0) || a > 256.0) return;
  int cap = (int)(256.0 / a);
  long long units = 0;
  for (int f : ss->freq) units += (f + cap - 1) / cap;
  if (2 * units > bn) return;
  pl.poisson = true;
  pl.table.resize(cap);
  std::vector<std::vector<int>> of_size(cap);
  for (int p = 0; p < ss->n; p++)
    for (int f = ss->freq[p]; f > 0; f -= cap) of_size[(f < cap ? f : cap) - 1].push_back(p);
  for (int q = 0; q < cap; q++) {
    if (of_size[q].empty()) continue;
    make_poisson(a * (double)(q + 1), pl.table[q]);
    pl.unit_pattern.insert(pl.unit_pattern.end(), of_size[q].begin(), of_size[q].end());
    pl.group_table.push_back(q);
    pl.group_end.push_back((int)pl.unit_pattern.size());
  }
}

// Draws the counts of the patterns for replicate r of the panel from g (see
// above) into its zero row of bytes (a count past 255 into big).
void count_patterns(const sitesample *ss, const pattern_plan &pl, int bn, mtstate &g,
                    sumspace &ws, int chunk, int r) {
  int *count = ws.pcount.data();
  double *u = ws.u.data();
  int *j = ws.drawn.data();
  long long total = 0;
  if (pl.poisson) {
    for (;;) {
      total = 0;
      int t0 = 0;
      for (size_t q = 0; q < pl.group_end.size(); q++) {
        const poisson_table &tab = pl.table[pl.group_table[q]];
        for (const int end = pl.group_end[q]; t0 < end;) {
          const int len = end - t0 < chunk ? end - t0 : chunk;
          mt_real2_list(&g, u, len);
          const int *pat = pl.unit_pattern.data() + t0;
          int sum = 0;
          for (int t = 0; t < len; t++) {
            j[t] = poisson_count(tab, u[t]);
            sum += j[t];
          }
          for (int t = 0; t < len; t++) count[pat[t]] += j[t];
          total += sum;
          t0 += len;
        }
      }
      if (total <= bn) break;
      memset(count, 0, (size_t)ss->n * sizeof(int));
    }
  }
  const int rest = bn - (int)total;
  for (int t0 = 0; t0 < rest; t0 += chunk) {
    const int len = rest - t0 < chunk ? rest - t0 : chunk;
    draw_sites(ss->nsites, len, g, u, j);
    for (int t = 0; t < len; t++) count[ss->pattern_of[j[t]]]++;
  }
  // Into the row; the counts past 255 looked for in pieces whose largest
  // count is past it.
  uint8_t *__restrict row = ws.row(r);
  const int ncol = ss->n;
  for (int p0 = 0; p0 < ncol; p0 += 64) {
    const int p1 = ncol - p0 < 64 ? ncol : p0 + 64;
    int most = 0;
    for (int p = p0; p < p1; p++) {
      row[p] = (uint8_t)count[p];
      most = count[p] > most ? count[p] : most;
    }
    if (most > 255)
      for (int p = p0; p < p1; p++)
        if (count[p] > 255) ws.big[r].push_back({p, count[p]});
  }
  memset(count, 0, (size_t)ncol * sizeof(int));
}

// The jumps of 1 .. upto stretches of block_draws, made on the threads.
void make_block_jumps(const sitesample *ss, int upto) {
  std::vector<mtjump> &jumps = ss->block_jumps;
  const int have = (int)jumps.size();
  if (upto < have) return;
  jumps.resize(upto + 1);
  parallel_for(upto + 1 - have, [&](int t, int) {
    mt_jump_prepare(&jumps[have + t], (long long)(have + t) * block_draws);
  });
}

// The stream consumed by bb replicates of sample size bn.
long long scale_draws(const sitesample *ss, int bn, int bb) {
  if (ss->patterns) return (long long)((bb + panel - 1) / panel) * block_draws;
  return (long long)bb * bn;
}

}  // namespace

// The replicates of one scale go in tasks of consecutive replicates, each
// task drawn and summed by one thread from a copy of the random stream set
// to where the task's uniforms begin; the copies are made one after
// another by moving a copy of the stream forward past each task's draws, a
// short way by regenerating its state words without tempering them, a long
// way by a jump whose polynomial is made once for the scale. So every
// replicate takes the same uniforms, and is summed the same way, on any
// number of threads; the stream ends past the last replicate, as if drawn
// on one.
namespace {

// parallel_for over the tasks 0 .. ntasks - 1, with side, when given, run
// once as a task of its own, the first handed out.
void tasks_beside(int ntasks, const std::function<void()> &side,
                  const std::function<void(int, int)> &task) {
  const int first = side ? 1 : 0;
  parallel_for(ntasks + first, [&](int t, int w) {
    if (t < first)
      side();
    else
      task(t - first, w);
  });
}

// Runs body(b0, nb, g, w) for the tasks of per_task replicates (the last
// may be shorter) that cover replicates 0 .. bb - 1 of sample size bn: g is
// the stream set to the first uniform of replicate b0 and w the thread.
// The stream starts at from and its end is left in to. side, when given,
// runs once as a task of its own, the first handed out.
void replicate_tasks(const mtstate &from, mtstate *to, int bn, int bb, int per_task,
                     const std::function<void(int, int, mtstate &, int)> &body,
                     const std::function<void()> &side) {
  const int ntasks = (bb + per_task - 1) / per_task;
  auto task_len = [&](int t) { return bb - t * per_task < per_task ? bb - t * per_task : per_task; };
  mtstate g = from;
  int nthreads = thread_count();
  if (nthreads > ntasks + 1) nthreads = ntasks + 1;
  if (nthreads <= 1) {
    if (side) side();
    for (int t = 0; t < ntasks; t++) body(t * per_task, task_len(t), g, 0);
    *to = g;
    return;
  }
  // Every task but the last is as long, so one jump serves them all.
  mtjump jump;
  mt_jump_prepare(&jump, (long long)per_task * bn);
  // A copy lives from the move that makes it until its task starts: those
  // of tasks handed out but not yet started, and those made ahead of the
  // last one started. One thread at a time moves ahead, a few tasks ahead
  // of the tasks being started, and publishes each copy as it is made, so
  // that a thread whose copy is ready takes it without waiting.
  std::vector<std::unique_ptr<mtstate>> start(ntasks);
  std::atomic<int> walked{0};  // tasks whose copies are made; g stands past their draws
  std::atomic<bool> walking{false};
  auto walk_to = [&](int upto) {
    for (int t = walked.load(std::memory_order_relaxed); t < upto; t++) {
      start[t].reset(new mtstate(g));
      if (task_len(t) == per_task)
        mt_jump(&g, jump);
      else
        mt_skip(&g, (long long)task_len(t) * bn);
      walked.store(t + 1, std::memory_order_release);
    }
  };
  // Moves to upto unless another thread is moving; false if it is. The
  // move is given up again however it ends (a copy that cannot be made
  // fails its task), so that no thread waits for it in vain.
  auto try_walk = [&](long long upto) {
    if (walking.exchange(true, std::memory_order_acquire)) return false;
    struct release {
      std::atomic<bool> &flag;
      ~release() { flag.store(false, std::memory_order_release); }
    } done{walking};
    walk_to(upto < ntasks ? (int)upto : ntasks);
    return true;
  };
  tasks_beside(ntasks, side, [&](int t, int w) {
    // The moving starts again once fewer than nthreads copies lie ahead.
    const long long ahead = (long long)t + 2 * nthreads;
    if (walked.load(std::memory_order_acquire) <= (long long)t + nthreads) try_walk(ahead);
    while (walked.load(std::memory_order_acquire) <= t)
      if (!try_walk(ahead)) std::this_thread::yield();
    std::unique_ptr<mtstate> own = std::move(start[t]);
    body(t * per_task, task_len(t), *own, w);
  });
  walk_to(ntasks);
  *to = g;
}

// Uniforms drawn at a time for sample size bn.
int chunk_of(int bn) { return bn < 1024 ? bn : 1024; }

// nb replicates from g summed for the items of blocks k0 .. k1 - 1 into
// columns c0 .. c0 + nb - 1 of out (see panel_sums), a panel at a time;
// for patterns, as plan pl says, nb at most a panel.
void sum_task(const sitesample *ss, const pattern_plan &pl, int k0, int k1, int bn, int nb,
              mtstate &g, sumspace &ws, double **out, int c0) {
  if (!ws.counts) ws.make(ss->n, chunk_of(bn), ss->sb.vlen);
  if ((int)ws.u.size() < chunk_of(bn)) {
    ws.u.resize(chunk_of(bn));
    ws.drawn.resize(chunk_of(bn));
  }
  if (ss->patterns && ws.pcount.empty()) ws.pcount.assign(ss->n, 0);
  const double s = (double)bn / (double)ss->nsites;
  for (int r0 = 0; r0 < nb; r0 += panel) {
    const int len = nb - r0 < panel ? nb - r0 : panel;
    for (int r = 0; r < len; r++) {
      if (ss->patterns)
        count_patterns(ss, pl, bn, g, ws, chunk_of(bn), r);
      else
        count_replicate(ss->n, bn, g, ws, chunk_of(bn), r);
    }
    panel_sums(ss->sb, k0, k1, ss->m, ss->n, ws, len, s, out, c0 + r0);
    for (int r = 0; r < len; r++) {
      memset(ws.row(r), 0, (size_t)ss->n);
      ws.big[r].clear();
    }
  }
}

// For patterns, the tasks of replicate_tasks: one block of replicates each,
// started by a jump from the start of the scale to its stretch.
void block_tasks(const sitesample *ss, const mtstate &from, mtstate *to, int bb,
                 const std::function<void(int, int, mtstate &, int)> &body,
                 const std::function<void()> &side) {
  const int ntasks = (bb + panel - 1) / panel;
  make_block_jumps(ss, ntasks);
  tasks_beside(ntasks, side, [&](int t, int w) {
    mtstate g = from;
    if (t > 0) mt_jump(&g, ss->block_jumps[t]);
    body(t * panel, bb - t * panel < panel ? bb - t * panel : panel, g, w);
  });
  *to = from;
  mt_jump(to, ss->block_jumps[ntasks]);
}

// The block that item i (a cut, or m) begins.
int block_of(const sitesample *ss, int i) {
  const std::vector<int> &f = ss->sb.first;
  int k = 0;
  while (k < (int)f.size() && f[k] < i) k++;
  return k;
}

}  // namespace

double **scaleboot(double **datmat, double **repmat, int m, int n, int bn, int bb) {
  if (!repmat) repmat = new_mat(m, bb);
  if (m <= 0 || n <= 0 || bb <= 0) return repmat;
  sitesample *ss = new_sitesample(datmat, m, n);
  scaleboot_prepared(ss, repmat, bn, bb);
  free_sitesample(ss);
  return repmat;
}

double **scaleboot_prepared(const sitesample *ss, double **repmat, int bn, int bb) {
  if (!repmat) repmat = new_mat(ss->m, bb);
  mtstate g;
  mt_get(&g);
  scaleboot_items(ss, repmat, 0, ss->m, bn, bb, g, &g, nullptr);
  mt_set(&g);
  return repmat;
}

void scaleboot_items(const sitesample *ss, double **rows, int i0, int i1, int bn, int bb,
                     const mtstate &from, mtstate *to, const std::function<void()> &side) {
  if (ss->m <= 0 || ss->n <= 0 || bb <= 0 || i0 >= i1) {
    if (side) side();
    *to = from;
    if (ss->m > 0 && ss->n > 0 && bb > 0) mt_skip(to, scale_draws(ss, bn, bb));
    return;
  }
  const int k0 = block_of(ss, i0), k1 = block_of(ss, i1);
  std::vector<sumspace> ws(thread_count());
  pattern_plan pl;
  if (ss->patterns) make_plan(ss, bn, pl);
  auto body = [&](int b0, int nb, mtstate &g, int w) {
    sum_task(ss, pl, k0, k1, bn, nb, g, ws[w], rows, b0);
  };
  if (ss->patterns)
    block_tasks(ss, from, to, bb, body, side);
  else
    replicate_tasks(from, to, bn, bb, panel, body, side);
}

void scaleboot_each(const sitesample *ss, int bn, int bb, int width,
                    const std::function<void(int, int, double *const *, int)> &use,
                    const std::function<void()> &side) {
  mtstate g;
  mt_get(&g);
  if (ss->m <= 0 || ss->n <= 0 || bb <= 0) {
    if (side) side();
    return;
  }
  const int nblk = (int)ss->sb.first.size();
  const int nthreads = thread_count();
  std::vector<sumspace> ws(nthreads);
  std::vector<double **> cols(nthreads, nullptr);
  pattern_plan pl;
  if (ss->patterns) make_plan(ss, bn, pl);
  const int colwidth = ss->patterns && width < panel ? panel : width;
  auto body = [&](int b0, int nb, mtstate &gen, int w) {
    if (!cols[w]) cols[w] = new_mat(ss->m, colwidth);
    sum_task(ss, pl, 0, nblk, bn, nb, gen, ws[w], cols[w], 0);
    use(b0, nb, cols[w], w);
  };
  if (ss->patterns)
    block_tasks(ss, g, &g, bb, body, side);
  else
    replicate_tasks(g, &g, bn, bb, width, body, side);
  for (double **c : cols) free_mat(c);
  mt_set(&g);
}

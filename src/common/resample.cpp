// Multiscale bootstrap of site log-likelihoods (see resample.h).
#include "resample.h"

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
// ascending order, with w the counts of the sites drawn and s = N_k / N.
//
// The sums of all items advance together site by site over a copy of the
// matrix held site by site: items are cut into blocks whose running sums
// fit in vector registers, so every item's sum still runs over the sites
// in order while the additions of different items proceed in parallel.
// The sites are cut into segments that fit in the first-level cache, and
// a batch of replicates passes over each segment in turn, so that the
// values are fetched from further away once per batch, not once per
// replicate; the running sums are carried from segment to segment.
//
// A site drawn zero times adds exactly nothing when its values are finite
// (acc + 0 * x == acc, and the running sums start at +0 and never become
// -0), so only the drawn sites are visited; a matrix holding an infinity or
// NaN visits every site, because 0 * inf must give NaN as in the plain sum.

namespace {

// The widest vectors of doubles used (AVX-512); the work is done in
// vectors of vlen = 8, 4 or 2 doubles, the widest the processor has, chosen
// when a matrix is prepared. Vector operations act lane by lane with the
// same rounding as scalar double operations, so every width gives the same
// sums.
static const int max_vlen = 8;

static const int max_vecs = 12;  // running-sum registers per block
static const int max_batch = 16;  // replicates per pass over a segment
static const int segment_bytes = 16384;  // half the first-level cache

// n zeros in store, from a cache-line boundary on.
static double *aligned_zeros(std::vector<double> &store, size_t n) {
  store.assign(n + 8, 0.0);
  double *p = store.data();
  while ((reinterpret_cast<uintptr_t>(p) & 63) != 0) p++;
  return p;
}

// The matrix held site by site, one item block after another: block k
// holds, for every site j, its vecs[k] * vlen item values (zeros past the
// last item) at data + offset[k] + j * vecs[k] * vlen.
struct siteblocks {
  int vlen = 2;            // doubles per vector
  std::vector<int> first;  // first item of each block
  std::vector<int> vecs;   // vectors of items in each block
  std::vector<size_t> offset;
  std::unique_ptr<double[]> store;
  double *data = nullptr;  // aligned to the vector size
};

// Whether the items of every block are finite; the blocks are filled on
// the threads.
static int make_siteblocks(siteblocks &sb, double **x, int m, int n, int vlen) {
  sb.vlen = vlen;
  const int nvec = (m + vlen - 1) / vlen;
  const int nblk = (nvec + max_vecs - 1) / max_vecs;
  size_t total = 0;
  int item = 0;
  for (int k = 0; k < nblk; k++) {
    // Spread the vectors evenly, so that every block keeps enough running
    // sums in flight.
    int vecs = nvec / nblk + (k < nvec % nblk);
    sb.first.push_back(item);
    sb.vecs.push_back(vecs);
    sb.offset.push_back(total);
    total += (size_t)vecs * vlen * (size_t)n;
    item += vecs * vlen;
  }
  sb.store.reset(new double[total + 8]);
  sb.data = sb.store.get();
  while ((reinterpret_cast<uintptr_t>(sb.data) & 63) != 0) sb.data++;
  std::vector<char> finite(nblk, 1);
  parallel_for(nblk, [&](int k, int) {
    double *blk = sb.data + sb.offset[k];
    const int w = sb.vecs[k] * vlen;
    for (int v = 0; v < w; v++) {
      if (sb.first[k] + v >= m) {
        for (int j = 0; j < n; j++) blk[(size_t)j * w + v] = 0.0;
        continue;
      }
      const double *row = x[sb.first[k] + v];
      for (int j = 0; j < n; j++) {
        blk[(size_t)j * w + v] = row[j];
        if (!std::isfinite(row[j])) finite[k] = 0;
      }
    }
  });
  for (int k = 0; k < nblk; k++)
    if (!finite[k]) return 0;
  return 1;
}

// One replicate's list of drawn sites (ascending) and their counts, with
// the position reached so far; site[len] is INT_MAX, which ends every pass.
struct drawlist {
  int *site;
  double *cnt;
  int len;
  int pos;
};

// The kernels for vectors of VL doubles. They are always inlined into the
// entry points below, each compiled for the instructions of its width.
#define QV_INLINE inline __attribute__((always_inline))

template <int VL>
struct vec {
  typedef double type __attribute__((vector_size(VL * sizeof(double)), may_alias));
};

// Continues the running sums sum[0..NV*VL-1] of one block over the listed
// sites below end (starting them at +0 when first is set): sum[v] +=
// cnt[t] * blk[site[t]][v], in list order. The sums stay in NV vector
// registers.
template <int VL, int NV>
static QV_INLINE void block_sums(const double *blk, drawlist &d, int end, int first,
                                 double *sum) {
  typedef typename vec<VL>::type vdbl;
  vdbl acc[NV];
  vdbl *out = reinterpret_cast<vdbl *>(sum);
  const vdbl zero = {};  // +0 in every lane
  for (int v = 0; v < NV; v++) acc[v] = first ? zero : out[v];
  const int *site = d.site;
  const double *cnt = d.cnt;
  int t = d.pos;
  for (; site[t] < end; t++) {  // the list ends with a site past all others
    const vdbl *row = reinterpret_cast<const vdbl *>(blk + (size_t)site[t] * (NV * VL));
    const double c = cnt[t];  // taken into every lane
    for (int v = 0; v < NV; v++) acc[v] = acc[v] + c * row[v];
  }
  d.pos = t;
  for (int v = 0; v < NV; v++) out[v] = acc[v];
}

template <int VL>
static QV_INLINE void sums_of_block(const double *blk, int vecs, drawlist &d, int end,
                                    int first, double *sum) {
  switch (vecs) {
    case 1: block_sums<VL, 1>(blk, d, end, first, sum); break;
    case 2: block_sums<VL, 2>(blk, d, end, first, sum); break;
    case 3: block_sums<VL, 3>(blk, d, end, first, sum); break;
    case 4: block_sums<VL, 4>(blk, d, end, first, sum); break;
    case 5: block_sums<VL, 5>(blk, d, end, first, sum); break;
    case 6: block_sums<VL, 6>(blk, d, end, first, sum); break;
    case 7: block_sums<VL, 7>(blk, d, end, first, sum); break;
    case 8: block_sums<VL, 8>(blk, d, end, first, sum); break;
    case 9: block_sums<VL, 9>(blk, d, end, first, sum); break;
    case 10: block_sums<VL, 10>(blk, d, end, first, sum); break;
    case 11: block_sums<VL, 11>(blk, d, end, first, sum); break;
    default: block_sums<VL, 12>(blk, d, end, first, sum); break;
  }
}

// Lists the sites drawn by the next bn uniforms of the stream g for one
// replicate, with their counts (every site when skip_zero is 0). The
// uniforms are drawn a chunk at a time into u, their sites into j; w is all
// zero on entry and on return.
static void list_replicate(int n, int bn, int skip_zero, mtstate &g, double *u, int *w,
                           int *j, int chunk, drawlist &d) {
  const double dn = (double)n;
  for (int t0 = 0; t0 < bn; t0 += chunk) {
    const int len = bn - t0 < chunk ? bn - t0 : chunk;
    mt_real2_list(&g, u, len);
    int bad = 0;
    for (int t = 0; t < len; t++) {
      j[t] = (int)(dn * u[t]);
      bad |= (j[t] < 0) | (j[t] >= n);
    }
    if (bad) {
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
    for (int t = 0; t < len; t++) w[j[t]]++;
  }
  // Without branches: every site is written, and the position advances
  // past the ones that stay in the list.
  int l = 0;
  for (int s = 0; s < n; s++) {
    d.site[l] = s;
    d.cnt[l] = (double)w[s];
    l += (w[s] != 0) | !skip_zero;
    w[s] = 0;
  }
  d.site[l] = INT_MAX;
  d.len = l;
  d.pos = 0;
}

// The sums of the nb replicates listed in d (a batch of at most max_batch)
// for the items of blocks k0 .. k1 - 1, into columns b0 .. b0 + nb - 1 of
// the rows out[i - i0] of those items i (i0 the first item of block k0);
// acc holds the running sums of one block for each replicate of the batch.
template <int VL>
static QV_INLINE void batch_sums_of(const siteblocks &sb, int k0, int k1, drawlist *d, int nb,
                                    int m, int n, double s, double **out, int b0, double *acc) {
  const int i0 = sb.first[k0];
  for (int k = k0; k < k1; k++) {
    const double *blk = sb.data + sb.offset[k];
    const int vecs = sb.vecs[k];
    const int W = vecs * VL;
    int seg = segment_bytes / (W * (int)sizeof(double));
    if (seg < 16) seg = 16;
    for (int r = 0; r < nb; r++) d[r].pos = 0;
    for (int j0 = 0; j0 < n; j0 += seg) {
      int end = n - j0 < seg ? n : j0 + seg;
      for (int r = 0; r < nb; r++)
        sums_of_block<VL>(blk, vecs, d[r], end, j0 == 0, acc + (size_t)r * max_vecs * max_vlen);
    }
    for (int r = 0; r < nb; r++)
      for (int v = 0; v < W && sb.first[k] + v < m; v++)
        out[sb.first[k] + v - i0][b0 + r] = acc[(size_t)r * max_vecs * max_vlen + v] / s;
  }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) static void batch_sums8(const siteblocks &sb, int k0, int k1,
                                                           drawlist *d, int nb, int m, int n,
                                                           double s, double **out, int b0,
                                                           double *acc) {
  batch_sums_of<8>(sb, k0, k1, d, nb, m, n, s, out, b0, acc);
}
__attribute__((target("avx2"))) static void batch_sums4(const siteblocks &sb, int k0, int k1,
                                                        drawlist *d, int nb, int m, int n,
                                                        double s, double **out, int b0,
                                                        double *acc) {
  batch_sums_of<4>(sb, k0, k1, d, nb, m, n, s, out, b0, acc);
}
#endif
static void batch_sums2(const siteblocks &sb, int k0, int k1, drawlist *d, int nb, int m, int n,
                        double s, double **out, int b0, double *acc) {
  batch_sums_of<2>(sb, k0, k1, d, nb, m, n, s, out, b0, acc);
}

static void batch_sums(const siteblocks &sb, int k0, int k1, drawlist *d, int nb, int m, int n,
                       double s, double **out, int b0, double *acc) {
#if defined(__x86_64__) || defined(__i386__)
  if (sb.vlen == 8) return batch_sums8(sb, k0, k1, d, nb, m, n, s, out, b0, acc);
  if (sb.vlen == 4) return batch_sums4(sb, k0, k1, d, nb, m, n, s, out, b0, acc);
#endif
  batch_sums2(sb, k0, k1, d, nb, m, n, s, out, b0, acc);
}

// The working storage of one thread: the lists of one batch of replicates
// and the running sums of one block for each, the times each site was drawn
// (all zero between replicates), and a chunk of uniforms and their sites.
struct sumspace {
  std::vector<int> sites;
  std::vector<double> cnts;
  drawlist d[max_batch];
  std::vector<double> sums;
  double *acc = nullptr;
  std::vector<int> w;
  std::vector<int> drawn;
  std::vector<double> u;
  void make(int nbatch, int n, int chunk) {
    sites.resize((size_t)nbatch * (n + 1));
    cnts.resize((size_t)nbatch * (n + 1));
    for (int r = 0; r < nbatch; r++) {
      d[r].site = sites.data() + (size_t)r * (n + 1);
      d[r].cnt = cnts.data() + (size_t)r * (n + 1);
    }
    acc = aligned_zeros(sums, (size_t)nbatch * max_vecs * max_vlen);
    w.assign(n, 0);
    drawn.resize(chunk);
    u.resize(chunk);
  }
};

}  // namespace

// A matrix prepared for resampling (see resample.h).
struct sitesample {
  siteblocks sb;
  int m = 0, n = 0;
  int skip_zero = 0;
};

sitesample *new_sitesample(double **datmat, int m, int n) {
  sitesample *ss = new sitesample;
  ss->m = m;
  ss->n = n;
  if (m > 0 && n > 0) {
    ss->skip_zero = make_siteblocks(ss->sb, datmat, m, n, widest_vector_doubles());
  }
  return ss;
}

void free_sitesample(sitesample *ss) { delete ss; }

int sitesample_cut(const sitesample *ss, int parts, int part) {
  const int nblk = (int)ss->sb.first.size();
  if (part >= parts || nblk == 0) return ss->m;
  return ss->sb.first[(long long)nblk * part / parts];
}

// The replicates of one scale go in tasks of consecutive replicates, each
// task drawn and summed by one thread from a copy of the random stream set
// to where the task's uniforms begin; the copies are made by walking the
// stream forward past each task's draws (regenerating its state words,
// without tempering them), which costs a small part of drawing them. So
// every replicate takes the same uniforms, and is summed the same way, on
// any number of threads; the stream ends past the last replicate, as if
// drawn on one.
namespace {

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
  // A copy lives from the walk that makes it until its task starts: those
  // of tasks handed out but not yet started, and those walked ahead of the
  // last one started. One thread at a time walks, a few tasks ahead of the
  // tasks being started, and publishes each copy as it is made, so that a
  // thread whose copy is ready takes it without waiting for the walk.
  std::vector<std::unique_ptr<mtstate>> start(ntasks);
  std::atomic<int> walked{0};  // tasks whose copies are made; g stands past their draws
  std::atomic<bool> walking{false};
  auto walk_to = [&](int upto) {
    for (int t = walked.load(std::memory_order_relaxed); t < upto; t++) {
      start[t].reset(new mtstate(g));
      mt_skip(&g, (long long)task_len(t) * bn);
      walked.store(t + 1, std::memory_order_release);
    }
  };
  // Walks to upto unless another thread is walking; false if it is. The
  // walk is given up again however it ends (a copy that cannot be made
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
  const int first = side ? 1 : 0;
  parallel_for(ntasks + first, [&](int t, int w) {
    if (t < first) {
      side();
      return;
    }
    t -= first;
    // The walk starts again once fewer than nthreads copies lie ahead.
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

// The number of replicates listed and summed together for n sites.
int batch_of(int n) {
  int nbatch = (1 << 18) / n;  // fewer when their lists would be large
  if (nbatch > max_batch) nbatch = max_batch;
  if (nbatch < 1) nbatch = 1;
  return nbatch;
}
// Uniforms drawn at a time for sample size bn.
int chunk_of(int bn) { return bn < 1024 ? bn : 1024; }

// nb replicates from g summed for the items of blocks k0 .. k1 - 1 into
// columns c0 .. c0 + nb - 1 of out (see batch_sums), in batches.
void sum_task(const sitesample *ss, int k0, int k1, int bn, int nb, mtstate &g,
              sumspace &ws, int nbatch, double **out, int c0) {
  const double s = (double)bn / (double)ss->n;
  for (int r0 = 0; r0 < nb; r0 += nbatch) {
    const int len = nb - r0 < nbatch ? nb - r0 : nbatch;
    for (int r = 0; r < len; r++)
      list_replicate(ss->n, bn, ss->skip_zero, g, ws.u.data(), ws.w.data(), ws.drawn.data(),
                     chunk_of(bn), ws.d[r]);
    batch_sums(ss->sb, k0, k1, ws.d, len, ss->m, ss->n, s, out, c0 + r0, ws.acc);
  }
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
    if (ss->m > 0 && ss->n > 0 && bb > 0) mt_skip(to, (long long)bb * bn);
    return;
  }
  const int nbatch = batch_of(ss->n);
  const int k0 = block_of(ss, i0), k1 = block_of(ss, i1);
  // Two batches a task, so that the columns that different threads write
  // at a time lie apart.
  const int per_task = 2 * nbatch;
  std::vector<sumspace> ws(thread_count());
  replicate_tasks(from, to, bn, bb, per_task, [&](int b0, int nb, mtstate &g, int w) {
    if (ws[w].w.empty()) ws[w].make(nbatch, ss->n, chunk_of(bn));
    sum_task(ss, k0, k1, bn, nb, g, ws[w], nbatch, rows, b0);
  }, side);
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
  const int nbatch = batch_of(ss->n);
  const int nblk = (int)ss->sb.first.size();
  const int nthreads = thread_count();
  std::vector<sumspace> ws(nthreads);
  std::vector<double **> cols(nthreads, nullptr);
  replicate_tasks(g, &g, bn, bb, width, [&](int b0, int nb, mtstate &gen, int w) {
    if (!cols[w]) {
      ws[w].make(nbatch, ss->n, chunk_of(bn));
      cols[w] = new_mat(ss->m, width);
    }
    sum_task(ss, 0, nblk, bn, nb, gen, ws[w], nbatch, cols[w], 0);
    use(b0, nb, cols[w], w);
  }, side);
  for (double **c : cols) free_mat(c);
  mt_set(&g);
}

// Multiscale bootstrap of site log-likelihoods (see resample.h).
#include "resample.h"

#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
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

void fread_rmthead(FILE *fp, int binary, int rep, int want_m, int want_kk,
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
  int count = binary ? fread_bi(fp) : fread_i(fp);
  if (count != h->kk) error(rep ? "wrong number of matrices" : "wrong size in rmt");
  for (int k = 0; k < h->kk; k++)
    if (h->bb[k] < 0) error(rep ? "wrong size in rep" : "wrong size in rmt");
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

#if defined(__AVX512F__)
static const int vlen = 8;  // doubles per vector register of the build
#elif defined(__AVX__)
static const int vlen = 4;
#else
static const int vlen = 2;
#endif
// A vector of vlen doubles; its operations act lane by lane with the same
// rounding as scalar double operations.
typedef double vdbl __attribute__((vector_size(vlen * sizeof(double)), may_alias));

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
  std::vector<int> first;  // first item of each block
  std::vector<int> vecs;   // vectors of items in each block
  std::vector<size_t> offset;
  std::vector<double> store;
  double *data = nullptr;  // aligned to the vector size
};

static void make_siteblocks(siteblocks &sb, double **x, int m, int n) {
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
  sb.data = aligned_zeros(sb.store, total);
  for (int k = 0; k < nblk; k++) {
    double *blk = sb.data + sb.offset[k];
    const int w = sb.vecs[k] * vlen;
    for (int v = 0; v < w && sb.first[k] + v < m; v++) {
      const double *row = x[sb.first[k] + v];
      for (int j = 0; j < n; j++) blk[(size_t)j * w + v] = row[j];
    }
  }
}

// One replicate's list of drawn sites (ascending) and their counts, with
// the position reached so far; site[len] is INT_MAX, which ends every pass.
struct drawlist {
  int *site;
  double *cnt;
  int len;
  int pos;
};

static inline vdbl splat(double c) {
  vdbl v;
  for (int l = 0; l < vlen; l++) v[l] = c;
  return v;
}

// Continues the running sums sum[0..NV*vlen-1] of one block over the listed
// sites below end (starting them at +0 when first is set): sum[v] +=
// cnt[t] * blk[site[t]][v], in list order. The sums stay in NV vector
// registers.
template <int NV>
static void block_sums(const double *blk, drawlist &d, int end, int first, double *sum) {
  vdbl acc[NV];
  vdbl *out = reinterpret_cast<vdbl *>(sum);
  for (int v = 0; v < NV; v++) acc[v] = first ? splat(0.0) : out[v];
  const int *site = d.site;
  const double *cnt = d.cnt;
  int t = d.pos;
  for (; site[t] < end; t++) {  // the list ends with a site past all others
    const vdbl *row = reinterpret_cast<const vdbl *>(blk + (size_t)site[t] * (NV * vlen));
    const vdbl c = splat(cnt[t]);
    for (int v = 0; v < NV; v++) acc[v] = acc[v] + c * row[v];
  }
  d.pos = t;
  for (int v = 0; v < NV; v++) out[v] = acc[v];
}

static void sums_of_block(const double *blk, int vecs, drawlist &d, int end, int first,
                          double *sum) {
  switch (vecs) {
    case 1: block_sums<1>(blk, d, end, first, sum); break;
    case 2: block_sums<2>(blk, d, end, first, sum); break;
    case 3: block_sums<3>(blk, d, end, first, sum); break;
    case 4: block_sums<4>(blk, d, end, first, sum); break;
    case 5: block_sums<5>(blk, d, end, first, sum); break;
    case 6: block_sums<6>(blk, d, end, first, sum); break;
    case 7: block_sums<7>(blk, d, end, first, sum); break;
    case 8: block_sums<8>(blk, d, end, first, sum); break;
    case 9: block_sums<9>(blk, d, end, first, sum); break;
    case 10: block_sums<10>(blk, d, end, first, sum); break;
    case 11: block_sums<11>(blk, d, end, first, sum); break;
    default: block_sums<12>(blk, d, end, first, sum); break;
  }
}

static int all_finite(double **x, int m, int n) {
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++)
      if (!std::isfinite(x[i][j])) return 0;
  return 1;
}

// Lists the sites drawn by the bn uniforms u of one replicate, with their
// counts (every site when skip_zero is 0). w is all zero on entry and on
// return; j is scratch of chunk entries.
static void list_replicate(int n, int bn, int skip_zero, const double *u, int *w, int *j,
                           int chunk, drawlist &d) {
  const double dn = (double)n;
  for (int t0 = 0; t0 < bn; t0 += chunk) {
    const int len = bn - t0 < chunk ? bn - t0 : chunk;
    const double *ut = u + t0;
    int bad = 0;
    for (int t = 0; t < len; t++) {
      j[t] = (int)(dn * ut[t]);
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

// The sums of the nb replicates listed in d (a batch of at most max_batch),
// into columns b0 .. b0 + nb - 1 of repmat; acc holds the running sums of
// one block for each replicate of the batch.
static void batch_sums(const siteblocks &sb, drawlist *d, int nb, int m, int n,
                       double s, double **repmat, int b0, double *acc) {
  const int nblk = (int)sb.vecs.size();
  for (int k = 0; k < nblk; k++) {
    const double *blk = sb.data + sb.offset[k];
    const int vecs = sb.vecs[k];
    const int W = vecs * vlen;
    int seg = segment_bytes / (W * (int)sizeof(double));
    if (seg < 16) seg = 16;
    for (int r = 0; r < nb; r++) d[r].pos = 0;
    for (int j0 = 0; j0 < n; j0 += seg) {
      int end = n - j0 < seg ? n : j0 + seg;
      for (int r = 0; r < nb; r++)
        sums_of_block(blk, vecs, d[r], end, j0 == 0, acc + (size_t)r * max_vecs * vlen);
    }
    for (int r = 0; r < nb; r++)
      for (int v = 0; v < W && sb.first[k] + v < m; v++)
        repmat[sb.first[k] + v][b0 + r] = acc[(size_t)r * max_vecs * vlen + v] / s;
  }
}

// len uniforms from the random stream, in order.
static void draw_uniforms(double *u, size_t len) {
  const size_t part = (size_t)1 << 20;
  for (size_t t = 0; t < len; t += part) mrandlist(u + t, (int)(len - t < part ? len - t : part));
}

// The working storage of one thread: the lists of one batch of replicates
// and the running sums of one block for each, the times each site was drawn
// (all zero between replicates) and the sites of a chunk of uniforms.
struct sumspace {
  std::vector<int> sites;
  std::vector<double> cnts;
  drawlist d[max_batch];
  std::vector<double> sums;
  double *acc = nullptr;
  std::vector<int> w;
  std::vector<int> drawn;
  void make(int nbatch, int n, int chunk) {
    sites.resize((size_t)nbatch * (n + 1));
    cnts.resize((size_t)nbatch * (n + 1));
    for (int r = 0; r < nbatch; r++) {
      d[r].site = sites.data() + (size_t)r * (n + 1);
      d[r].cnt = cnts.data() + (size_t)r * (n + 1);
    }
    acc = aligned_zeros(sums, (size_t)nbatch * max_vecs * vlen);
    w.assign(n, 0);
    drawn.resize(chunk);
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
    ss->skip_zero = all_finite(datmat, m, n);
    make_siteblocks(ss->sb, datmat, m, n);
  }
  return ss;
}

void free_sitesample(sitesample *ss) { delete ss; }

// Draws the bb replicates of one scale (sample size bn) into repmat, an
// m x bb matrix of either layout (allocated contiguous when null).
//
// On several threads the replicates go in groups: while the threads sum
// the replicates of one group, batch by batch, one of them draws the next
// group, so the random stream is still read by one thread at a time, in
// the order of the replicates, and each replicate is summed as on one.
double **scaleboot(double **datmat, double **repmat, int m, int n, int bn, int bb) {
  if (!repmat) repmat = new_mat(m, bb);
  if (m <= 0 || n <= 0 || bb <= 0) return repmat;
  sitesample *ss = new_sitesample(datmat, m, n);
  scaleboot_prepared(ss, repmat, bn, bb);
  free_sitesample(ss);
  return repmat;
}

double **scaleboot_prepared(const sitesample *ss, double **repmat, int bn, int bb) {
  const int m = ss->m, n = ss->n;
  if (!repmat) repmat = new_mat(m, bb);
  if (m <= 0 || n <= 0 || bb <= 0) return repmat;
  const double s = (double)bn / (double)n;
  const int skip_zero = ss->skip_zero;
  const siteblocks &sb = ss->sb;

  const int chunk = bn < 1024 ? bn : 1024;
  // Fewer replicates per batch when their lists would be large.
  int nbatch = (1 << 18) / n;
  if (nbatch > max_batch) nbatch = max_batch;
  if (nbatch < 1) nbatch = 1;

  // The replicates of batch t of a group whose uniforms are u, drawn and
  // summed on one thread.
  auto batch = [&](sumspace &ws, const double *u, int len, int g0, int t) {
    const int r0 = t * nbatch;
    const int nb = len - r0 < nbatch ? len - r0 : nbatch;
    for (int r = 0; r < nb; r++)
      list_replicate(n, bn, skip_zero, u + (size_t)(r0 + r) * bn, ws.w.data(),
                     ws.drawn.data(), chunk, ws.d[r]);
    batch_sums(sb, ws.d, nb, m, n, s, repmat, g0 + r0, ws.acc);
  };

  const int nthreads = thread_count();
  if (nthreads <= 1 || bb <= nbatch) {
    sumspace ws;
    ws.make(nbatch, n, chunk);
    std::vector<double> u((size_t)nbatch * bn);
    for (int b0 = 0; b0 < bb; b0 += nbatch) {
      const int nb = bb - b0 < nbatch ? bb - b0 : nbatch;
      draw_uniforms(u.data(), (size_t)nb * bn);
      batch(ws, u.data(), nb, b0, 0);
    }
    return repmat;
  }

  // The uniforms are drawn a group of replicates at a time (one batch per
  // thread) into a ring of groups; a batch waits only until its own group is
  // drawn, and the group is drawn, in order and by one thread at a time, by
  // whichever thread first needs it or finds its place in the ring free
  // (every batch of the group that held the place summed). No thread waits
  // for the others at the end of a group.
  // A task sums `span` batches in a row, so that the columns of the matrix
  // that different threads write at a time lie apart.
  const int span = 2;
  const int per_group = nthreads * span;  // batches
  const int group = nbatch * per_group < bb ? nbatch * per_group : bb;
  const int ngroups = (bb + group - 1) / group;
  const int nbatches = (bb + nbatch - 1) / nbatch;
  const int ntasks = (nbatches + span - 1) / span;
  const int ring = 3;
  std::vector<std::vector<double>> u(ring < ngroups ? ring : ngroups);
  for (std::vector<double> &x : u) x.resize((size_t)group * bn);
  std::vector<sumspace> ws(nthreads);
  for (sumspace &w : ws) w.make(nbatch, n, chunk);
  auto group_len = [&](int g) { return bb - g * group < group ? bb - g * group : group; };
  auto group_batches = [&](int g) { return (group_len(g) + nbatch - 1) / nbatch; };

  std::mutex mu;
  std::condition_variable changed;
  int drawn = 0;          // groups drawn
  bool drawing = false;   // a thread is drawing group `drawn`
  std::vector<int> summed(ngroups, 0);  // tasks of each group done
  // Draws groups until `upto` is drawn; without wait set, returns instead
  // of waiting for another thread or for a place in the ring.
  auto advance = [&](int upto, bool wait) {
    if (upto >= ngroups) upto = ngroups - 1;
    std::unique_lock<std::mutex> lk(mu);
    while (drawn <= upto) {
      const int d = drawn;
      const bool place_free =
          d < ring || summed[d - ring] == (group_batches(d - ring) + span - 1) / span;
      if (drawing || !place_free) {
        if (!wait) return;
        changed.wait(lk);
        continue;
      }
      drawing = true;
      lk.unlock();
      draw_uniforms(u[d % ring].data(), (size_t)group_len(d) * bn);
      lk.lock();
      drawing = false;
      drawn = d + 1;
      changed.notify_all();
    }
  };
  parallel_for(ntasks, [&](int t, int thr) {
    const int j0 = t * span;  // the first batch; a group holds whole tasks
    const int g = j0 / per_group;
    // The task counts as done however it ends, so that no thread waits for
    // its place in the ring after a failure.
    struct count_summed {
      std::mutex &mu;
      std::condition_variable &changed;
      int &n;
      int all;
      ~count_summed() {
        std::lock_guard<std::mutex> lk(mu);
        if (++n == all) changed.notify_all();
      }
    } done{mu, changed, summed[g], (group_batches(g) + span - 1) / span};
    advance(g, true);
    advance(g + ring - 1, false);
    const int len = group_len(g);
    for (int j = j0; j < j0 + span && j < nbatches; j++)
      batch(ws[thr], u[g % ring].data(), len, g * group, j - g * per_group);
  });
  return repmat;
}

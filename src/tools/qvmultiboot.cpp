// qvmultiboot: multiscale bootstrap replicates of the items' total
// log-likelihoods by resampling the estimated site log-likelihoods.
//
// From an M items x N sites matrix it writes the observed item totals
// (".vt") and, for each of K scales r_k, B_k replicates of every item's
// total over a sample of N_k = trunc(r_k N) sites drawn with replacement,
// rescaled to N sites, into one binary replicate file (".rmt"), or their
// text form on standard output when there is no output name.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "rand.h"
#include "qvmultiboot_usage.h"

// ---------------------------------------------------------------------------
// Settings

static int seqmode = seqmode_mt;
static unsigned long seed = 0;  // 0: from the clock
static const char *fname_pa = nullptr;
static const char *fname_mt = nullptr;   // input (or input list with -g)
static const char *fname_rmt = nullptr;  // output base (or output list)
static const char *fext_mt = ".mt";
static const char *fext_molphy = ".lls";
static const char *fext_paml = ".lnf";
static const char *fext_paup = ".txt";
static const char *fext_puzzle = ".sitelh";
static const char *fext_phyml = ".txt";
static const char *fext_pa = ".pa";
static const char *fext_rmt = ".rmt";
static const char *fext_vt = ".vt";
static const char *fext_svt = ".svt";
static double bbfact = 1.0;
static int sw_fastrep = 0;
static int sw_multi = 0;

// The default table of scales and replicate counts, and the one-scale table.
static const int kk0 = 10;
static const double rr0[kk0] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4};
static const int bb0[kk0] = {10000, 10000, 10000, 10000, 10000,
                             10000, 10000, 10000, 10000, 10000};
static const int kk00 = 1;
static const double rr00[kk00] = {1.0};
static const int bb00[kk00] = {10000};

// The table in force: requested scales and replicate counts.
static int kk = 0;
static double *rr = nullptr;
static int *bb = nullptr;

// Data of one generation run.
static int *bn = nullptr;       // sample sizes N_k
static double *rr1 = nullptr;   // scales used, N_k / N
static double **datmat = nullptr;  // site log-likelihoods, M x N
static int mm = 0, nn = 0;
static double *datvec = nullptr;   // observed item totals
static double **repmat = nullptr;  // replicates of one scale, M x B_k

// ---------------------------------------------------------------------------
// Replicate sums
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

// Draws the N_k = bn uniforms of one replicate and lists the sites drawn
// with their counts (every site when skip_zero is 0). w is all zero on
// entry and on return; u and j are scratch of the same length.
static void draw_replicate(int n, int bn, int skip_zero, int *w, double *u, int *j,
                           int chunk, drawlist &d) {
  const double dn = (double)n;
  for (int t0 = 0; t0 < bn; t0 += chunk) {
    const int len = bn - t0 < chunk ? bn - t0 : chunk;
    mrandlist(u, len);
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

// Draws the bb replicates of one scale (sample size bn) into repmat, an
// m x bb matrix of either layout (allocated contiguous when null).
double **scaleboot(double **datmat, double **repmat, int m, int n, int bn, int bb) {
  if (!repmat) repmat = new_mat(m, bb);
  if (m <= 0 || n <= 0 || bb <= 0) return repmat;
  const double s = (double)bn / (double)n;
  const int skip_zero = all_finite(datmat, m, n);
  siteblocks sb;
  make_siteblocks(sb, datmat, m, n);
  const int nblk = (int)sb.vecs.size();

  std::vector<int> w(n, 0);  // times each site was drawn
  const int chunk = bn < 1024 ? bn : 1024;
  std::vector<double> u(chunk);
  std::vector<int> drawn(chunk);
  // One list per replicate of the batch; fewer replicates per batch when
  // the lists would be large.
  int nbatch = (1 << 18) / n;
  if (nbatch > max_batch) nbatch = max_batch;
  if (nbatch < 1) nbatch = 1;
  std::vector<int> sites((size_t)nbatch * (n + 1));
  std::vector<double> cnts((size_t)nbatch * (n + 1));
  drawlist d[max_batch];
  for (int r = 0; r < nbatch; r++) {
    d[r].site = sites.data() + (size_t)r * (n + 1);
    d[r].cnt = cnts.data() + (size_t)r * (n + 1);
  }
  // Running sums of one block for each replicate of the batch.
  std::vector<double> sums;
  double *acc = aligned_zeros(sums, (size_t)nbatch * max_vecs * vlen);

  for (int b0 = 0; b0 < bb; b0 += nbatch) {
    int nb = bb - b0 < nbatch ? bb - b0 : nbatch;
    for (int r = 0; r < nb; r++)
      draw_replicate(n, bn, skip_zero, w.data(), u.data(), drawn.data(), chunk, d[r]);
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
  return repmat;
}

// ---------------------------------------------------------------------------
// Generation runs

static const char *input_extension() {
  switch (seqmode) {
    case seqmode_molphy: return fext_molphy;
    case seqmode_paml: return fext_paml;
    case seqmode_paup: return fext_paup;
    case seqmode_puzzle: return fext_puzzle;
    case seqmode_phyml: return fext_phyml;
    default: return fext_mt;
  }
}

// A written file is complete only when its buffered bytes reached the disk.
static void close_output(FILE *fp, const char *name) {
  int bad = ferror(fp);
  if (fclose(fp) != 0 || bad) error("cant write %s", name);
}

// Sample sizes of the scales for n sites, refusing scales without a sample.
static void sample_sizes(int n) {
  for (int k = 0; k < kk; k++) {
    long double p = (long double)rr[k] * (long double)n;
    if (!(p >= 1.0L)) error("scale %g is too small for %d sites", rr[k], n);
    if (!(p < 2147483648.0L)) error("scale %g is too large for %d sites", rr[k], n);
    bn[k] = (int)p;
    rr1[k] = (double)bn[k] / (double)n;
  }
}

// One complete run: read input (standard input when null), write the
// observed totals and the replicates under the base name output (the text
// form on standard output when null).
void genrmt(const char *input, const char *output) {
  FILE *fp = stdin;
  char *name = nullptr;
  if (input) {
    fp = openfp(input, input_extension(), "r", &name);
    printf("\n# reading %s", name);
    myfree(name);
  } else {
    printf("\n# reading from stdin");
  }
  mm = 0;
  nn = 0;
  datmat = fread_mat_mode(fp, seqmode, &mm, &nn);
  if (input) fclose(fp);
  printf("\n# M:%d N:%d", mm, nn);

  bn = (int *)myalloc(mulsize(kk, 1, sizeof(int)));
  rr1 = (double *)myalloc(mulsize(kk, 1, sizeof(double)));
  sample_sizes(nn);

  datvec = (double *)myalloc(mulsize(mm, 1, sizeof(double)));
  for (int i = 0; i < mm; i++) {
    double t = 0.0;
    for (int j = 0; j < nn; j++) t = t + datmat[i][j];
    datvec[i] = t;
  }

  FILE *rfp = nullptr;
  char *rname = nullptr;
  if (output) {
    FILE *vfp = openfp(output, fext_vt, "w", &name);
    printf("\n# writing %s", name);
    fwrite_vec(vfp, datvec, mm);
    close_output(vfp, name);
    myfree(name);
    rfp = openfp(output, fext_rmt, "wb", &rname);
    printf("\n# writing %s", rname);
    fwrite_bvec(rfp, datvec, mm);
    fwrite_bvec(rfp, rr1, kk);
    fwrite_bivec(rfp, bb, kk);
    fwrite_bi(rfp, kk);
  } else {
    printf("\n# writing to stdout");
    printf("\n# OBS:\n");
    fwrite_vec(stdout, datvec, mm);
    printf("\n# R:\n");
    fwrite_vec(stdout, rr1, kk);
    printf("\n# B:\n");
    fwrite_ivec(stdout, bb, kk);
    printf("\n# RMAT:\n");
    printf("%d\n", kk);
  }

  long long total = 0;
  for (int k = 0; k < kk; k++) total += bb[k];
  printf("\n# start generating total %lld replicates for %d items", total, mm);
  fflush(stdout);
  double t0 = get_time();

  for (int k = 0; k < kk; k++) {
    repmat = new_lmat(mm, bb[k]);
    repmat = scaleboot(datmat, repmat, mm, nn, bn[k], bb[k]);
    if (rfp) {
      fwrite_bmat(rfp, repmat, mm, bb[k]);
      putdot();
    } else {
      printf("\n## RMAT[%d]:\n", k);
      fwrite_mat(stdout, repmat, mm, bb[k]);
    }
    free_lmat(repmat, mm);
    repmat = nullptr;
  }

  printf("\n# time elapsed for bootstrap t=%g sec", get_time() - t0);
  if (rfp) {
    close_output(rfp, rname);
    myfree(rname);
  } else if (fflush(stdout) != 0 || ferror(stdout)) {
    error("cant write to stdout");
  }
  free_mat(datmat);
  datmat = nullptr;
  myfree(datvec);
  myfree(bn);
  myfree(rr1);
  datvec = nullptr;
  bn = nullptr;
  rr1 = nullptr;
}

// ---------------------------------------------------------------------------
// Table of scales

// trunc(bbfact * b) with the product in extended precision.
static int scaled_count(int b, double r) {
  long double p = (long double)bbfact * (long double)b;
  if (!(p > -1.0L && p < 2147483648.0L))
    error("number of replicates out of range for scale %g", r);
  return (int)p;
}

static void choose_table() {
  if (fname_pa) {
    char *name;
    FILE *fp = openfp(fname_pa, fext_pa, "r", &name);
    printf("\n# reading %s", name);
    kk = 0;
    rr = fread_vec(fp, &kk);
    if (kk <= 0) error("no scales in %s", name);
    bb = fread_ivec(fp, &kk);
    fclose(fp);
    myfree(name);
  } else {
    const int k = sw_fastrep ? kk00 : kk0;
    const double *r = sw_fastrep ? rr00 : rr0;
    const int *b = sw_fastrep ? bb00 : bb0;
    kk = k;
    rr = (double *)myalloc(mulsize(kk, 1, sizeof(double)));
    bb = (int *)myalloc(mulsize(kk, 1, sizeof(int)));
    for (int i = 0; i < kk; i++) {
      rr[i] = r[i];
      bb[i] = b[i];
    }
  }
  for (int i = 0; i < kk; i++) bb[i] = scaled_count(bb[i], rr[i]);
}

// ---------------------------------------------------------------------------

static void parse_command_line(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      if (!fname_mt)
        fname_mt = a;
      else if (!fname_rmt)
        fname_rmt = a;
      else
        byebye();
    } else if (streq(a, "-s")) {
      seed = arg_ulong(argc, argv, &i);
    } else if (streq(a, "-p")) {
      if (i + 1 >= argc) byebye();
      fname_pa = argv[++i];
    } else if (streq(a, "-b")) {
      bbfact = arg_dbl(argc, argv, &i);
    } else if (streq(a, "-f")) {
      sw_fastrep = 1;
    } else if (streq(a, "-g")) {
      sw_multi = 1;
    } else if (streq(a, "--molphy")) {
      seqmode = seqmode_molphy;
    } else if (streq(a, "--paml")) {
      seqmode = seqmode_paml;
    } else if (streq(a, "--paup")) {
      seqmode = seqmode_paup;
    } else if (streq(a, "--puzzle")) {
      seqmode = seqmode_puzzle;
    } else if (streq(a, "--phyml")) {
      seqmode = seqmode_phyml;
    } else if (streq(a, "-d")) {
      debugmode = arg_int(argc, argv, &i);
    } else {
      byebye();
    }
  }
}

// Reads a list of names from the named ".svt" file, or standard input.
static char **read_list(const char *name, int *count) {
  if (!name) return fread_svec(stdin, count);
  FILE *fp = openfp(name, fext_svt, "r", nullptr);
  char **list = fread_svec(fp, count);
  fclose(fp);
  return list;
}

static void run_list() {
  int count = 0;
  char **inputs = read_list(fname_mt, &count);
  if (count < 0) count = 0;
  int nout = count;
  char **outputs = nullptr;
  if (fname_rmt) {
    outputs = read_list(fname_rmt, &nout);
  } else {
    outputs = (char **)myalloc(mulsize(count > 0 ? count : 1, 1, sizeof(char *)));
    for (int i = 0; i < count; i++) outputs[i] = rmvaxt(inputs[i]);
  }
  for (int i = 0; i < count; i++) {
    printf("\n# %d/%d %s %s", i + 1, count, inputs[i], outputs[i]);
    genrmt(inputs[i], outputs[i]);
  }
  free_svec(inputs, count);
  free_svec(outputs, nout);
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvmultiboot_usage);
  print_version("qvmultiboot");
  parse_command_line(argc, argv);

  smrand(seed);
  choose_table();
  printf("\n# seed:%lu (MT19937 generator)", seed);
  printf("\n# K:%d", kk);
  printf("\n# R:");
  for (int k = 0; k < kk; k++) printf("%g ", rr[k]);
  printf("\n# B:");
  for (int k = 0; k < kk; k++) printf("%d ", bb[k]);

  if (!sw_multi) {
    char *output = fname_rmt ? mstrcat(fname_rmt, "") : fname_mt ? rmvaxt(fname_mt) : nullptr;
    genrmt(fname_mt, output);
    myfree(output);
  } else {
    run_list();
  }

  // The wait of a click-started run comes once, after the last file.
  exit_wait();
  printf("\n# exit normally\n");
  fflush(stdout);
  myfree(rr);
  myfree(bb);
  return 0;
}

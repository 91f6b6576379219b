// The two floors of a qvmultiboot run, each timed alone:
//
//   floor uniforms N B   draws the uniforms of the default table (ten
//                        scales of B replicates, N_k = trunc(r_k N)
//                        uniforms each) with mrandlist, and nothing else;
//   floor madd M N B     does M*N*B multiply-adds, each running sum in
//                        order, the sums of several items side by side at
//                        the vector width of the build, on values held in
//                        the first-level cache (no site skipped).
//   floor write M B K F  writes what a qvmultiboot run writes of its
//                        replicates: K matrices of M rows of B doubles, a
//                        row at a time, into the new file F, then makes it
//                        durable (fsync) as an output is before its rename:
//                        the file system's time for the replicate file.
//
// Each prints a checksum or a count so that nothing is optimised away.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "misc.h"
#include "rand.h"

#if defined(__AVX512F__)
static const int vlen = 8;
#elif defined(__AVX__)
static const int vlen = 4;
#else
static const int vlen = 2;
#endif

static int uniforms(int n, int b) {
  const double r[10] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4};
  std::vector<double> u(1024);
  double check = 0.0;
  long long total = 0;
  init_genrand(1);
  for (int k = 0; k < 10; k++) {
    int nk = (int)((long double)r[k] * n);
    for (int rep = 0; rep < b; rep++)
      for (int t0 = 0; t0 < nk; t0 += 1024) {
        int len = nk - t0 < 1024 ? nk - t0 : 1024;
        mrandlist(u.data(), len);
        check += u[len - 1];
      }
    total += (long long)nk * b;
  }
  printf("%lld uniforms, checksum %.17g\n", total, check);
  return 0;
}

typedef double vdbl __attribute__((vector_size(vlen * sizeof(double)), may_alias));

// One pass of the running sums of NV vectors of items over S sites held in
// the first-level cache: acc[v] += w[j] * x[j][v], site after site.
template <int NV>
static void pass(const double *x, const double *w, int S, double *sum) {
  vdbl acc[NV];
  vdbl *out = reinterpret_cast<vdbl *>(sum);
  for (int v = 0; v < NV; v++) acc[v] = out[v];
  for (int j = 0; j < S; j++) {
    const vdbl *row = reinterpret_cast<const vdbl *>(x + (size_t)j * NV * vlen);
    vdbl c;
    for (int l = 0; l < vlen; l++) c[l] = w[j];
    for (int v = 0; v < NV; v++) acc[v] = acc[v] + c * row[v];
  }
  for (int v = 0; v < NV; v++) out[v] = acc[v];
}

// The multiply-adds alone: passes over one segment of sites, the running
// sums of 8 vectors of items carried from pass to pass, until M*N*B
// products have been added. This is the arithmetic of the replicate sums
// without any cost of fetching the values or of skipping sites.
static int madd(int m, int n, int b) {
  const int W = 8 * vlen, S = 128;
  const long long total = (long long)m * n * b;
  const long long passes = total / ((long long)W * S);
  std::vector<double> xs((size_t)W * S + 8), w(S), sums(W + 8, 0.0);
  double *x = xs.data(), *sum = sums.data();
  while ((reinterpret_cast<uintptr_t>(x) & 63) != 0) x++;
  while ((reinterpret_cast<uintptr_t>(sum) & 63) != 0) sum++;
  for (size_t q = 0; q < (size_t)W * S; q++) x[q] = -1.0 - (double)(q % 97) / 16.0;
  for (int j = 0; j < S; j++) w[j] = (double)(1 + j % 3);
  // Called through a pointer the compiler cannot see through, so that the
  // pass is compiled for any S and not folded into the loop.
  static void (*volatile run)(const double *, const double *, int, double *) = pass<8>;
  for (long long p = 0; p < passes; p++) run(x, w.data(), S, sum);
  double check = 0.0;
  for (int v = 0; v < W; v++) check += sum[v];
  printf("%lld multiply-adds at %d doubles a vector, checksum %.17g\n",
         passes * W * S, vlen, check);
  return 0;
}

// The writing alone: the rows of one matrix, written K times with their
// two counts before each by the writer of the binary replicate file.
static int write_rows(int m, int b, int k, const char *name) {
  // The rows lie where qvmultiboot keeps them, in one block of large pages.
  double **rows = new_rowblock(m, b);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < b; j++) rows[i][j] = -1.0 - (double)((i + j) % 97) / 16.0;
  FILE *fp = fopen(name, "wb");
  if (!fp) {
    perror(name);
    return 1;
  }
  for (int s = 0; s < k; s++) fwrite_bmat(fp, rows, m, b);
  if (fflush(fp) != 0 || fsync(fileno(fp)) != 0 || fclose(fp) != 0) {
    perror(name);
    return 1;
  }
  free_rowblock(rows, m, b);
  printf("%lld bytes written\n", (long long)k * (8 + 8LL * m * b));
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[1], "uniforms") == 0) return uniforms(atoi(argv[2]), atoi(argv[3]));
  if (argc == 5 && strcmp(argv[1], "madd") == 0)
    return madd(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]));
  if (argc == 6 && strcmp(argv[1], "write") == 0)
    return write_rows(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), argv[5]);
  fprintf(stderr, "usage: floor uniforms N B | floor madd M N B | floor write M B K FILE\n");
  return 2;
}

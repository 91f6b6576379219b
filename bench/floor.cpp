// The floors of a qvmultiboot run, each timed alone:
//
//   floor uniforms N B [T]  draws the uniforms of the default table (ten
//                        scales of B replicates, N_k = trunc(r_k N)
//                        uniforms each) with mt_real2_list, and nothing
//                        else, shared out over T threads (default 1);
//   floor madd M N B [T] does M*N*B multiply-adds, each running sum in
//                        order, shared out over T threads (default 1): the
//                        sums of three vectors of items for eight
//                        replicates (four below AVX-512) in registers, as
//                        qvmultiboot's kernel keeps them, at the widest
//                        vector width the processor has, on values held in
//                        the first-level cache;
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
#include <thread>
#include <vector>

#include <unistd.h>

#include "misc.h"
#include "rand.h"

// Runs f(t) on T threads, t = 0 .. T - 1.
template <class F>
static void on_threads(int T, F f) {
  std::vector<std::thread> th;
  for (int t = 1; t < T; t++) th.emplace_back(f, t);
  f(0);
  for (std::thread &x : th) x.join();
}

static int uniforms(int n, int b, int T) {
  const double r[10] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4};
  std::vector<double> check(T, 0.0);
  long long total = 0;
  for (int k = 0; k < 10; k++) total += (long long)((long double)r[k] * n) * b;
  on_threads(T, [&](int t) {
    std::vector<double> u(1024);
    mtstate g;  // each thread its own copy, unseeded: the default seed
    for (int k = 0; k < 10; k++) {
      const int nk = (int)((long double)r[k] * n);
      for (int rep = t; rep < b; rep += T)
        for (int t0 = 0; t0 < nk; t0 += 1024) {
          const int len = nk - t0 < 1024 ? nk - t0 : 1024;
          mt_real2_list(&g, u.data(), len);
          check[t] += u[len - 1];
        }
    }
  });
  double sum = 0.0;
  for (double c : check) sum += c;
  printf("%lld uniforms on %d threads, checksum %.17g\n", total, T, sum);
  return 0;
}

// One pass of the running sums of NV vectors of items for R replicates
// over S sites held in the first-level cache: acc[v][r] += w[j][r] *
// x[j][v], site after site.
template <int VL, int NV, int R>
static inline __attribute__((always_inline)) void pass(const double *x, const double *w, int S,
                                                       double *sum) {
  typedef double vdbl __attribute__((vector_size(VL * sizeof(double)), may_alias));
  vdbl acc[NV][R];
  vdbl *out = reinterpret_cast<vdbl *>(sum);
  for (int v = 0; v < NV; v++)
    for (int r = 0; r < R; r++) acc[v][r] = out[v * R + r];
  for (int j = 0; j < S; j++) {
    const vdbl *row = reinterpret_cast<const vdbl *>(x + (size_t)j * NV * VL);
    vdbl xv[NV];
    for (int v = 0; v < NV; v++) xv[v] = row[v];
    for (int r = 0; r < R; r++) {
      const double c = w[j * R + r];
      for (int v = 0; v < NV; v++) acc[v][r] = acc[v][r] + c * xv[v];
    }
  }
  for (int v = 0; v < NV; v++)
    for (int r = 0; r < R; r++) out[v * R + r] = acc[v][r];
}

// passes passes over one segment of S sites, the running sums carried from
// pass to pass; returns their total.
template <int VL, int R>
static inline __attribute__((always_inline)) double passes_of(long long passes, int S) {
  const int NV = 3;
  std::vector<double> xs((size_t)NV * VL * S + 8), w((size_t)S * R), sums(NV * VL * R + 8, 0.0);
  double *x = xs.data(), *sum = sums.data();
  while ((reinterpret_cast<uintptr_t>(x) & 63) != 0) x++;
  while ((reinterpret_cast<uintptr_t>(sum) & 63) != 0) sum++;
  for (size_t q = 0; q < (size_t)NV * VL * S; q++) x[q] = -1.0 - (double)(q % 97) / 16.0;
  for (int q = 0; q < S * R; q++) w[q] = (double)(q % 3);
  for (long long p = 0; p < passes; p++) pass<VL, NV, R>(x, w.data(), S, sum);
  double check = 0.0;
  for (int v = 0; v < NV * VL * R; v++) check += sum[v];
  return check;
}

__attribute__((target("avx512f"))) static double passes8(long long p, int S) {
  return passes_of<8, 8>(p, S);
}
__attribute__((target("avx2"))) static double passes4(long long p, int S) {
  return passes_of<4, 4>(p, S);
}
static double passes2(long long p, int S) { return passes_of<2, 4>(p, S); }

// The multiply-adds alone: the arithmetic of the replicate sums without any
// cost of fetching the values, counting the draws or laying them out.
static int madd(int m, int n, int b, int T) {
  const int vl = widest_vector_doubles(), R = vl == 8 ? 8 : 4, S = 128;
  const long long total = (long long)m * n * b;
  const long long per_pass = 3LL * vl * R * S;
  const long long passes = total / per_pass;
  std::vector<double> check(T, 0.0);
  on_threads(T, [&](int t) {
    const long long mine = passes / T + (t < passes % T);
    check[t] = vl == 8 ? passes8(mine, S) : vl == 4 ? passes4(mine, S) : passes2(mine, S);
  });
  double sum = 0.0;
  for (double c : check) sum += c;
  printf("%lld multiply-adds at %d doubles a vector on %d threads, checksum %.17g\n",
         passes * per_pass, vl, T, sum);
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
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "uniforms") == 0)
    return uniforms(atoi(argv[2]), atoi(argv[3]), argc == 5 ? atoi(argv[4]) : 1);
  if ((argc == 5 || argc == 6) && strcmp(argv[1], "madd") == 0)
    return madd(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), argc == 6 ? atoi(argv[5]) : 1);
  if (argc == 6 && strcmp(argv[1], "write") == 0)
    return write_rows(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), argv[5]);
  fprintf(stderr,
          "usage: floor uniforms N B [T] | floor madd M N B [T] | floor write M B K FILE\n");
  return 2;
}

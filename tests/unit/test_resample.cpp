// The multiscale resampling shared by qvmultiboot and qvstatboot: the
// replicates against a plain per-replicate loop, batches against one call,
// and the sample sizes of the scales.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "misc.h"
#include "rand.h"
#include "parallel.h"
#include "resample.h"
#include "testutil.h"

namespace {

// Replicate b of every item, one after another: bn uniforms, the counts of
// the sites drawn, and for each item the sum over all sites in order of
// count * value, divided by bn / n.
std::vector<double> plain_replicates(double **x, int m, int n, int bn, int bb) {
  std::vector<double> out((size_t)m * bb);
  std::vector<double> u(bn), w(n);
  for (int b = 0; b < bb; b++) {
    mrandlist(u.data(), bn);
    for (int j = 0; j < n; j++) w[j] = 0.0;
    for (int t = 0; t < bn; t++) w[(int)(n * u[t])] += 1.0;
    for (int i = 0; i < m; i++) {
      double s = 0.0;
      for (int j = 0; j < n; j++) s += w[j] * x[i][j];
      out[(size_t)i * bb + b] = s / ((double)bn / n);
    }
  }
  return out;
}

// A matrix of site values with a few repeated ones; nonfinite 1 puts an
// infinity in the first item and a NaN in the last, 2 only the NaN.
double **site_matrix(int m, int n, int nonfinite = 0) {
  double **x = new_mat(m, n);
  smrand(99);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) x[i][j] = -10.0 * genrand_real2() - (j % 3 == 0 ? 1.0 : 0.0);
  if (nonfinite == 1) x[0][n / 2] = -std::numeric_limits<double>::infinity();
  if (nonfinite) x[m - 1][0] = std::numeric_limits<double>::quiet_NaN();
  return x;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Item blocks of one to three vectors, groups of blocks, site segments,
// panels of replicates with a remainder, samples smaller and larger than
// the data, counts past 255 (a few sites drawn many times), and matrices
// holding an infinity or a NaN (a site drawn zero times counts then, since
// 0 * inf is NaN), also one NaN in the last of several blocks: every entry
// must have the bits of the plain loop's, at every vector width the
// processor has.
TEST(Scaleboot, SameBitsAsThePlainLoop) {
  struct shape {
    int m, n, bn, bb;
    int nonfinite;
  } shapes[] = {
      {1, 1, 1, 3, 0},     {1, 10, 5, 17, 0},      {3, 10, 13, 33, 0},   {7, 40, 40, 16, 0},
      {25, 300, 150, 20, 0}, {50, 700, 980, 9, 0},  {2, 12, 12, 18, 1},   {30, 200, 100, 5, 1},
      {120, 50, 60, 7, 2}, {300, 30, 45, 70, 0},   {1, 1, 700, 2, 0},    {5, 3, 2000, 9, 1},
  };
  std::vector<int> widths = {0};
  for (int w : {8, 4, 2})
    if (w <= widest_vector_doubles()) widths.push_back(w);
  for (const shape &c : shapes) {
    double **x = site_matrix(c.m, c.n, c.nonfinite);
    smrand(5);
    std::vector<double> want = plain_replicates(x, c.m, c.n, c.bn, c.bb);
    for (int w : widths) {
      smrand(5);
      double **rep = new_lmat(c.m, c.bb);  // row-wise layout, as qvmultiboot's
      if (w == 0) {
        ASSERT_EQ(scaleboot(x, rep, c.m, c.n, c.bn, c.bb), rep);
      } else {
        sitesample *ss = new_sitesample(x, c.m, c.n, w);
        scaleboot_prepared(ss, rep, c.bn, c.bb);
        free_sitesample(ss);
      }
      for (int i = 0; i < c.m; i++)
        for (int b = 0; b < c.bb; b++)
          EXPECT_TRUE(same_bits(rep[i][b], want[(size_t)i * c.bb + b]))
              << "m=" << c.m << " n=" << c.n << " width " << w << " item " << i << " replicate "
              << b << ": " << rep[i][b] << " vs " << want[(size_t)i * c.bb + b];
      free_lmat(rep, c.m);
    }
    free_mat(x);
  }
}

// qvstatboot draws a scale's replicates a batch at a time into a wider
// scratch matrix, from the matrix prepared once: the batches continue the
// random stream, so together they give the replicates of one call, and the
// columns past a short batch are left alone; so on one thread or several.
TEST(Scaleboot, BatchesContinueTheStream) {
  const int m = 9, n = 50, bn = 45, bb = 37, width = 16;
  double **x = site_matrix(m, n);
  smrand(3);
  double **whole = scaleboot(x, nullptr, m, n, bn, bb);  // contiguous
  for (int threads : {1, 3}) {
    for (int prepared : {0, 1}) {
      set_threads(threads);
      smrand(3);
      sitesample *ss = new_sitesample(x, m, n);
      double **part = new_mat(m, width);
      for (int b0 = 0; b0 < bb; b0 += width) {
        const int nb = bb - b0 < width ? bb - b0 : width;
        if (prepared)
          scaleboot_prepared(ss, part, bn, nb);
        else
          scaleboot(x, part, m, n, bn, nb);
        for (int i = 0; i < m; i++)
          for (int b = 0; b < nb; b++)
            EXPECT_TRUE(same_bits(part[i][b], whole[i][b0 + b]));
      }
      // The last, short batch left the end of the previous one in place.
      for (int i = 0; i < m; i++) EXPECT_EQ(part[i][width - 1], whole[i][2 * width - 1]);
      free_mat(part);
      free_sitesample(ss);
    }
  }
  set_threads(0);
  free_mat(whole);
  free_mat(x);
}

// The replicates made in parts of items, each part drawing the same
// uniforms again, or handed out a part of replicates at a time, are those
// of one call on one thread, and the stream ends after them in every case;
// the side task runs once, on one thread or several. So for sites and for
// patterns (handed out 64 at a time whatever the width asked).
TEST(Scaleboot, PartsOfItemsAndHandedOutReplicatesGiveTheWhole) {
  const int m = 200, n = 30, bn = 40, bb = 77;  // items in several blocks
  double **x = site_matrix(m, n);
  for (int i = 0; i < m; i++) x[i][7] = x[i][3];  // a pattern of two sites
  for (bool patterns : {false, true}) {
    auto prepare = [&] { return patterns ? new_patternsample(x, m, n) : new_sitesample(x, m, n); };
    set_threads(1);
    sitesample *one = prepare();
    smrand(8);
    double **whole = scaleboot_prepared(one, nullptr, bn, bb);
    free_sitesample(one);
    const unsigned long after = genrand_int32();
    for (int threads : {1, 3}) {
      set_threads(threads);
      sitesample *ss = prepare();
      const int parts = 3;
      ASSERT_EQ(sitesample_cut(ss, parts, 0), 0);
      ASSERT_EQ(sitesample_cut(ss, parts, parts), m);
      ASSERT_LT(sitesample_cut(ss, parts, 1), sitesample_cut(ss, parts, 2));
      smrand(8);
      mtstate start, end;
      mt_get(&start);
      int sides = 0;
      for (int p = 0; p < parts; p++) {
        const int i0 = sitesample_cut(ss, parts, p), i1 = sitesample_cut(ss, parts, p + 1);
        double **rows = new_lmat(i1 - i0, bb);
        scaleboot_items(ss, rows, i0, i1, bn, bb, start, &end, [&] { sides++; });
        for (int i = i0; i < i1; i++)
          for (int b = 0; b < bb; b++) ASSERT_TRUE(same_bits(rows[i - i0][b], whole[i][b]));
        free_lmat(rows, i1 - i0);
      }
      EXPECT_EQ(sides, parts);
      mt_set(&end);
      EXPECT_EQ(genrand_int32(), after);

      smrand(8);
      std::vector<int> seen(bb, 0);
      scaleboot_each(ss, bn, bb, 16, [&](int b0, int nb, double *const *cols, int) {
        for (int b = 0; b < nb; b++) {
          seen[b0 + b]++;
          for (int i = 0; i < m; i++) ASSERT_TRUE(same_bits(cols[i][b], whole[i][b0 + b]));
        }
      }, [&] { sides++; });
      EXPECT_EQ(sides, parts + 1);
      EXPECT_EQ(seen, std::vector<int>(bb, 1));
      EXPECT_EQ(genrand_int32(), after);
      free_sitesample(ss);
    }
    free_mat(whole);
  }
  set_threads(0);
  free_mat(x);
}

// A matrix whose n sites fall into patterns of the given frequencies, the
// sites of the patterns dealt out in a shuffled order: item i is 1 at the
// sites of pattern i and 0 elsewhere (one item per pattern), so that a
// replicate's entry for item i is its count of pattern i over bn / n.
// *order receives the patterns in the order of their first sites.
double **pattern_matrix(const std::vector<int> &freq, int *n, std::vector<int> *order) {
  std::vector<int> sites;
  for (size_t p = 0; p < freq.size(); p++) sites.insert(sites.end(), freq[p], (int)p);
  smrand(11);
  for (size_t j = sites.size(); j > 1; j--) std::swap(sites[j - 1], sites[genrand_int32() % j]);
  *n = (int)sites.size();
  double **x = new_mat((int)freq.size(), *n);
  for (size_t i = 0; i < freq.size(); i++)
    for (int j = 0; j < *n; j++) x[i][j] = sites[j] == (int)i ? 1.0 : 0.0;
  order->clear();
  for (int p : sites)
    if (std::find(order->begin(), order->end(), p) == order->end()) order->push_back(p);
  return x;
}

// Counts over patterns: the counts of every replicate sum to the sample
// size, and their means, variances and covariances over many replicates
// are the multinomial's (bn p, bn p (1 - p), -bn p q) within five standard
// errors; both ways of drawing them are checked, the Poisson split (few
// patterns for many draws, counts far past 255 among them) and drawing
// sites (as many patterns as draws, and a sample too small to split).
TEST(Patterns, CountsAreMultinomial) {
  struct shape {
    std::vector<int> freq;
    int bn;
  } shapes[] = {
      {{1000, 600, 300, 99, 1}, 2000},
      {{1000, 600, 300, 99, 1}, 1399},
      {{3, 1, 1, 2, 1, 1, 1, 1, 5, 4}, 20},
      {{1, 1, 2}, 3},
  };
  const int bb = 20000;
  for (const shape &c : shapes) {
    int n = 0;
    std::vector<int> order;
    double **x = pattern_matrix(c.freq, &n, &order);
    const int m = (int)c.freq.size();
    sitesample *ss = new_patternsample(x, m, n);
    ASSERT_EQ(sitesample_columns(ss), m);
    smrand(21);
    double **rep = new_mat(m, bb);
    scaleboot_prepared(ss, rep, c.bn, bb);
    const double s = (double)c.bn / n;
    std::vector<double> mean(m, 0.0), cov((size_t)m * m, 0.0);
    for (int b = 0; b < bb; b++) {
      long long total = 0;
      std::vector<double> cnt(m);
      for (int i = 0; i < m; i++) {
        cnt[i] = std::round(rep[i][b] * s);
        total += (long long)cnt[i];
      }
      ASSERT_EQ(total, c.bn) << "replicate " << b;
      for (int i = 0; i < m; i++) {
        mean[i] += cnt[i];
        for (int k = 0; k < m; k++) cov[(size_t)i * m + k] += cnt[i] * cnt[k];
      }
    }
    for (int i = 0; i < m; i++) {
      const double pi = (double)c.freq[i] / n;
      const double mi = mean[i] / bb;
      EXPECT_NEAR(mi, c.bn * pi, 5 * std::sqrt(c.bn * pi * (1 - pi) / bb)) << "item " << i;
      for (int k = 0; k < m; k++) {
        const double pk = (double)c.freq[k] / n;
        const double want = i == k ? c.bn * pi * (1 - pi) : -c.bn * pi * pk;
        const double got = cov[(size_t)i * m + k] / bb - mi * (mean[k] / bb);
        // The variance of a product of counts, bounded by their second moments.
        const double se = std::sqrt((c.bn * pi * (1 + c.bn * pi)) * (c.bn * pk * (1 + c.bn * pk)) / bb);
        EXPECT_NEAR(got, want, 5 * se) << "items " << i << ", " << k << " bn " << c.bn;
      }
    }
    free_mat(rep);
    free_sitesample(ss);
    free_mat(x);
  }
}

// Patterns are the columns equal bit for bit in every item; a matrix of
// one pattern gives every replicate the whole sample on it. (Replicates made in parts or handed out: with the
// replicates of sites above.)
TEST(Patterns, ColumnsAndTheStream) {
  // One pattern: every entry is bn * x / (bn / n).
  {
    const int m = 3, n = 50, bn = 70, bb = 10;
    double **x = new_mat(m, n);
    for (int i = 0; i < m; i++)
      for (int j = 0; j < n; j++) x[i][j] = -1.25 * (i + 1);
    sitesample *ss = new_patternsample(x, m, n);
    EXPECT_EQ(sitesample_columns(ss), 1);
    double **rep = scaleboot_prepared(ss, nullptr, bn, bb);
    for (int i = 0; i < m; i++)
      for (int b = 0; b < bb; b++) EXPECT_TRUE(same_bits(rep[i][b], (bn * x[i][0]) / ((double)bn / n)));
    free_mat(rep);
    free_sitesample(ss);
    free_mat(x);
  }
  // +0 and -0 differ in their bits, so they are two patterns.
  {
    double **x = new_mat(2, 5);
    const double col[5][2] = {{1, 2}, {0.0, 3}, {1, 2}, {-0.0, 3}, {0.0, 3}};
    for (int j = 0; j < 5; j++)
      for (int i = 0; i < 2; i++) x[i][j] = col[j][i];
    sitesample *ss = new_patternsample(x, 2, 5);
    EXPECT_EQ(sitesample_columns(ss), 3);
    free_sitesample(ss);
    free_mat(x);
  }
  // Distinct columns are as many patterns. The stream ends past the
  // stretches of the blocks of replicates, on one thread or several.
  const int m = 20, n = 40, bn = 60, bb = 150;
  double **x = site_matrix(m, n);
  smrand(8);
  mtstate start;
  mt_get(&start);
  mt_skip(&start, 3 * (1LL << 40));  // three blocks of 64 replicates
  mt_set(&start);
  const unsigned long after = genrand_int32();
  for (int threads : {1, 3}) {
    set_threads(threads);
    sitesample *ss = new_patternsample(x, m, n);
    EXPECT_EQ(sitesample_columns(ss), n);
    smrand(8);
    free_mat(scaleboot_prepared(ss, nullptr, bn, bb));
    EXPECT_EQ(genrand_int32(), after);
    free_sitesample(ss);
  }
  set_threads(0);
  free_mat(x);
}

// A scale just below its decimal value loses a site: the product is
// truncated, and the scale used is the sample size over the sites.
TEST(SampleSizes, TruncatedProductsAndTheScalesUsed) {
  struct row {
    double r;
    int n, bn;
  } rows[] = {{0.5, 1000, 500},   {0.6, 1000, 599}, {0.7, 1000, 699}, {1.2, 1000, 1199},
              {1.4, 1000, 1399},  {0.5, 999, 499},  {1.0, 1, 1},      {3.0, 7, 21},
              {1.0, 2147483647, 2147483647}};
  for (const row &c : rows) {
    int bn = -1;
    double used = c.r;
    sample_sizes(&used, 1, c.n, &bn, &used);  // in place, as qvstatboot does
    EXPECT_EQ(bn, c.bn) << c.r << " x " << c.n;
    EXPECT_EQ(used, (double)c.bn / c.n) << c.r << " x " << c.n;
  }
}

TEST(SampleSizes, ScalesWithoutASampleOrBeyondAnInt) {
  int bn;
  double used;
  const double small = 0.05, negative = -1.0, nan = std::nan(""), big = 1e300;
  EXPECT_FATAL(sample_sizes(&small, 1, 10, &bn, &used), "scale 0.05 is too small for 10 sites");
  EXPECT_FATAL(sample_sizes(&negative, 1, 10, &bn, &used), "scale -1 is too small for 10 sites");
  EXPECT_FATAL(sample_sizes(&nan, 1, 10, &bn, &used), "scale nan is too small for 10 sites");
  EXPECT_FATAL(sample_sizes(&small, 1, 0, &bn, &used), "scale 0.05 is too small for 0 sites");
  EXPECT_FATAL(sample_sizes(&big, 1, 10, &bn, &used), "scale 1e+300 is too large for 10 sites");
}

// ---------------------------------------------------------------------------
// The header of the replicate files

namespace {

std::string bin_ints(std::initializer_list<int> xs) {
  std::string s;
  for (int x : xs)
    for (int k = 0; k < 4; k++) s += (char)(((unsigned)x >> (8 * k)) & 0xff);
  return s;
}

std::string bin_doubles(std::initializer_list<double> xs) {
  std::string s;
  for (double x : xs) {
    unsigned char b[8];
    memcpy(b, &x, 8);  // the test hosts are little-endian, as the format
    s.append((const char *)b, 8);
  }
  return s;
}

}  // namespace

TEST(ReplicateHeader, ReadsBothFilesInBothForms) {
  // Two items or associations, scales 0.5 and 1 of 3 and 0 replicates.
  std::string obs = bin_ints({2}) + bin_doubles({-1.5, 2.5});
  std::string scales = bin_ints({2}) + bin_doubles({0.5, 1}) + bin_ints({2, 3, 0, 2});
  const struct {
    int binary, rep;
    std::string text;
  } cases[] = {
      {1, 0, obs + scales},
      {1, 1, bin_ints({2, 7, 0}) + obs + scales},
      {0, 0, "# OBS:\n2 -1.5 2.5\n# R:\n2 0.5 1\n# B:\n2 3 0\n# RMAT:\n2"},
      {0, 1, "2 7 0\n2 -1.5 2.5\n2 0.5 1\n2 3 0\n2"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    FILE *fp = text_stream(c.text);
    rmthead h;
    fread_rmthead(fp, c.binary, c.rep, -1, -1, &h);
    ASSERT_EQ(h.m, 2);
    ASSERT_EQ(h.kk, 2);
    EXPECT_EQ(h.obs[1], 2.5);
    EXPECT_EQ(h.rr[0], 0.5);
    EXPECT_EQ(h.bb[0], 3);
    EXPECT_EQ(h.bb[1], 0);
    if (c.rep) {
      EXPECT_EQ(h.ord[0], 7);
    } else {
      EXPECT_EQ(h.ord, nullptr);
    }
    EXPECT_EQ(fgetc(fp), EOF);
    myfree(h.ord);
    myfree(h.obs);
    myfree(h.rr);
    myfree(h.bb);
    fclose(fp);
  }
}

TEST(ReplicateHeader, FailuresAndTheirMessages) {
  const int any = -1;
  const struct {
    int binary, rep, want_m, want_kk;
    std::string text, msg;
  } cases[] = {
      // The number of matrices must be the number of scales.
      {0, 0, any, any, "2 1 2  1 1  1 3  2", "wrong size in rmt"},
      {0, 1, any, any, "1 0  1 1  1 1  1 3  0", "wrong number of matrices"},
      {1, 0, any, any, bin_ints({1}) + bin_doubles({4}) + bin_ints({1}) + bin_doubles({1}) + bin_ints({1, 3, 2}), "wrong size in rmt"},
      // One replicate count per scale.
      {0, 0, any, any, "2 1 2  2 1 2  1 3  2", "size mismatch in ivec"},
      {1, 0, any, any, bin_ints({1}) + bin_doubles({4}) + bin_ints({1}) + bin_doubles({1}) + bin_ints({0, 1}), "size mismatch in bivec"},
      {0, 0, any, any, "1 1  2 1 2  0", "size mismatch in ivec"},
      // No negative replicate count.
      {0, 0, any, any, "1 1  1 1  1 -3  1", "wrong size in rmt"},
      {0, 1, any, any, "1 0  1 1  1 1  1 -3  1", "wrong size in rep"},
      // Demanded sizes, 0 included; as many values as labels.
      {0, 0, 3, any, "2 1 2", "size mismatch in vec"},
      {0, 0, 0, any, "2 1 2", "size mismatch in vec"},
      {1, 0, 0, any, bin_ints({1}) + bin_doubles({1}), "size mismatch in bvec"},
      {1, 0, any, 2, bin_ints({1}) + bin_doubles({4}) + bin_ints({1}) + bin_doubles({1}), "size mismatch in bvec"},
      {0, 1, any, any, "2 0 1  1 5", "size mismatch in vec"},
      {1, 1, 3, any, bin_ints({2, 0, 1}), "size mismatch in bivec"},
      // Labels are shown from 1, so INT_MAX is none; nor is a negative one.
      {0, 1, any, any, "2 0 2147483647", "label out of range: ord[2]=2147483647"},
      {1, 1, any, any, bin_ints({1, -1}), "label out of range: ord[1]=-1"},
      // Short files.
      {1, 0, any, any, bin_ints({3}) + bin_doubles({1}), "cant read bvec"},
      {1, 0, any, any, bin_ints({1}) + bin_doubles({4}) + bin_ints({1}) + bin_doubles({1}) + bin_ints({1, 3}), "cant read binary int"},
      {0, 0, any, any, "2 1", "cant read double"},
  };
  for (auto &c : cases) {
    FILE *fp = text_stream(c.text);
    rmthead h;
    EXPECT_FATAL(fread_rmthead(fp, c.binary, c.rep, c.want_m, c.want_kk, &h), c.msg) << c.msg;
    fclose(fp);
  }
}

// Count tables: one replicate file's table (plain, interpolated, rescaled,
// with scales left out), the combination of several data sets' tables with
// the shrunk proportions of the variance, the effective replicate numbers
// and counts and the congruence row, the combined posterior probabilities,
// and the BP read from a table.
#include <cmath>
#include <string>
#include <vector>

#include "misc.h"
#include "quorvex.h"
#include "testutil.h"

namespace {

using dv = std::vector<double>;
using iv = std::vector<int>;

const std::string data_dir = std::string(QV_TEST_DATA) + "/multigene/";

// Checks that f ends in error() with this message after its progress.
template <class F>
void expect_fatal_after(F f, const std::string &msg) {
  std::string out = fatal_output(f);
  std::string end = "\n#! Terminated: " + msg + ".\n";
  bool ends = out.size() >= end.size() &&
              out.compare(out.size() - end.size(), end.size(), end) == 0;
  EXPECT_TRUE(ends) << out;
}

// Restores the settings a test changes and releases the tables it made.
class CntTab : public testing::Test {
 protected:
  void TearDown() override {
    free_mat(cntmat);
    free_mat(bbmat);
    cntmat = bbmat = rrmat = nullptr;
    myfree(bapvec);
    myfree(npvec);
    myfree(nsvec);
    bapvec = npvec = nsvec = nullptr;
    congbpadd = 1.0;
    sw_cong = 1;
    threshold = 0.0;
    sw_smoothcnt = 0;
    sw_fastrep = 0;
  }
};

// Count tables of several files on kk scales, as congcnt takes them.
struct tables {
  std::vector<std::vector<dv>> counts;  // [file][association][scale]
  std::vector<iv> reps;                 // [file][scale]
  std::vector<std::vector<double *>> rows;
  std::vector<double **> mats;
  std::vector<int *> bbs;
  tables(std::vector<std::vector<dv>> c, std::vector<iv> b)
      : counts(std::move(c)), reps(std::move(b)) {
    for (auto &f : counts) {
      rows.emplace_back();
      for (auto &a : f) rows.back().push_back(a.data());
    }
    for (auto &r : rows) mats.push_back(r.data());
    for (auto &b : reps) bbs.push_back(b.data());
    mf = (int)counts.size();
    cm = (int)counts[0].size();
    kk = (int)reps[0].size();
  }
  std::string combine() {
    StdoutCapture cap;
    congcnt(mats.data(), bbs.data(), mf);
    return cap.str();
  }
};

// The delta-method number of replicates of a product of independent
// proportions p[f], each from b[f] replicates: p(1 - p) / Var, with the
// relative variance of the product the sum of (1 - p_f) / (b_f p_f).
double effective(const dv &p, const dv &b) {
  double prod = 1, rel = 0;
  for (size_t f = 0; f < p.size(); f++) {
    prod *= p[f];
    rel += (1 - p[f]) / (b[f] * p[f]);
  }
  return (1 - prod) / (prod * rel);
}

TEST_F(CntTab, OneFileGivesItsOwnTableAndTheSumOfTheCountsAsCongruence) {
  // Counts at the extremes 0 and b as well: the shrinkage cancels out of
  // the effective number of replicates for one file.
  tables t({{{0, 10}, {37, 50}, {63, 0}}}, {{100, 50}});
  EXPECT_EQ(t.combine(), "");
  for (int k = 0; k < 2; k++) {
    double b = t.reps[0][k], sum = 0;
    for (int a = 0; a < 4; a++) {
      EXPECT_NEAR(bbmat[a][k], b, 1e-10 * b) << a << " " << k;
      if (a < 3) {
        EXPECT_NEAR(cntmat[a][k], t.counts[0][a][k], 1e-10 * b) << a;
        sum += t.counts[0][a][k];
      }
    }
    EXPECT_NEAR(cntmat[3][k], sum, 1e-10 * b) << k;
  }
}

TEST_F(CntTab, ShrunkProportionsEnterOnlyTheVariance) {
  // 100 replicates: with the pseudo-count 1 a count of 0 enters the
  // variance as 0.01 and a count of 100 as 0.99 (40 as 0.402, 20 as
  // 0.206, 30 as 0.304); the counts themselves come from the plain
  // proportions, so an association without support in one file keeps the
  // combined count 0.
  tables t({{{0}, {100}, {40}}, {{20}, {100}, {30}}}, {{100}, {100}});
  t.combine();
  dv b = {100, 100};
  EXPECT_NEAR(bbmat[0][0], effective({0.01, 0.206}, b), 1e-9);
  EXPECT_NEAR(bbmat[1][0], effective({0.99, 0.99}, b), 1e-9);
  EXPECT_NEAR(bbmat[2][0], effective({0.402, 0.304}, b), 1e-9);
  EXPECT_EQ(cntmat[0][0], 0.0);
  EXPECT_NEAR(cntmat[1][0], bbmat[1][0] * 1.0, 1e-12 * bbmat[1][0]);
  EXPECT_NEAR(cntmat[2][0], bbmat[2][0] * 0.4 * 0.3, 1e-12 * bbmat[2][0]);
  // The congruence row: the product "every file supports the same
  // association" summed over the disjoint associations, its variance the
  // sum of the rows' second moments less the square of the sum.
  double s = 0.01 * 0.206 + 0.99 * 0.99 + 0.402 * 0.304, z = 0;
  for (dv p : {dv{0.01, 0.206}, dv{0.99, 0.99}, dv{0.402, 0.304}})
    z += p[0] * p[0] * p[1] * p[1] * (1 / (100 * p[0]) + 1 / (100 * p[1]));
  double v = z - 0.02 * s * s;
  EXPECT_NEAR(bbmat[3][0], (1 - s) * s / v, 1e-9);
  EXPECT_NEAR(cntmat[3][0], bbmat[3][0] * (0.2 * 0 + 1 + 0.4 * 0.3),
              1e-9 * bbmat[3][0]);

  // A larger pseudo-count shrinks further: 0 of 100 enters as 0.02.
  free_mat(cntmat);
  free_mat(bbmat);
  congbpadd = 2.0;
  t.combine();
  EXPECT_NEAR(bbmat[0][0], effective({0.02, 0.212}, b), 1e-9);
}

TEST_F(CntTab, FilesOfDifferentReplicateNumbers) {
  tables t({{{30}, {70}}, {{10}, {40}}}, {{100}, {50}});
  t.combine();
  dv b = {100, 50};
  // 30 of 100 -> (50 - 0.98 * 20) / 100; 10 of 50 -> (25 - 0.96 * 15) / 50.
  double p1 = (50 - 0.98 * 20) / 100, p2 = (25 - 0.96 * 15) / 50;
  EXPECT_NEAR(bbmat[0][0], effective({p1, p2}, b), 1e-9);
  EXPECT_NEAR(cntmat[0][0], bbmat[0][0] * 0.3 * 0.2, 1e-12 * bbmat[0][0]);
}

TEST_F(CntTab, ZeroVarianceTakesTheSmallestReplicateNumber) {
  // Without a pseudo-count, a proportion of 0 in one file, or of 1 in
  // every file, leaves a product known without error: 0/0 replicates.
  congbpadd = 0.0;
  tables t({{{0}, {100}, {40}}, {{30}, {80}, {20}}}, {{100}, {80}});
  std::string out = t.combine();
  EXPECT_EQ(out,
            "\n#! Warning: zero variance in 2 cells of the combined table: "
            "their number of replicates is the smallest of the files. ");
  EXPECT_EQ(bbmat[0][0], 80.0);
  EXPECT_EQ(cntmat[0][0], 0.0);
  EXPECT_EQ(bbmat[1][0], 80.0);
  EXPECT_EQ(cntmat[1][0], 80.0);
  EXPECT_NEAR(bbmat[2][0], effective({0.4, 0.25}, {100, 80}), 1e-9);
  for (int i = 0; i < 4; i++) {
    EXPECT_TRUE(std::isfinite(bbmat[i][0])) << i;
    EXPECT_TRUE(std::isfinite(cntmat[i][0])) << i;
  }

  // One file: the table is the file's own, extremes included.
  free_mat(cntmat);
  free_mat(bbmat);
  tables one({{{0}, {100}}}, {{100}});
  one.combine();
  EXPECT_EQ(bbmat[0][0], 100.0);
  EXPECT_EQ(bbmat[1][0], 100.0);
  EXPECT_EQ(cntmat[1][0], 100.0);
}

TEST_F(CntTab, NegativePseudoCountIsRefused) {
  tables t({{{1}}}, {{10}});
  congbpadd = -1.0;
  EXPECT_FATAL(congcnt(t.mats.data(), t.bbs.data(), 1),
               "congbp should not be negative: -1");
}

TEST_F(CntTab, CombinedPosteriorIsTheProductWithTheSumAsCongruence) {
  dv f1 = {0.5, 0.3, 0.2}, f2 = {0.25, 0.7, 0.05};
  double *baps[] = {f1.data(), f2.data()};
  cm = 3;
  congbap(baps, 2);
  EXPECT_EQ(bapvec[0], 0.5 * 0.25);
  EXPECT_EQ(bapvec[1], 0.3 * 0.7);
  EXPECT_EQ(bapvec[2], 0.2 * 0.05);
  EXPECT_EQ(bapvec[3], 0.5 * 0.25 + 0.3 * 0.7 + 0.2 * 0.05);
}

TEST_F(CntTab, BpAtEachRowsScaleNearestOne) {
  // Row 0 is nearest 1 at its second scale (b[1], c[1]), row 1 at its third
  // (b[5], c[5]). A row without replicates there gets a degenerate BP (the
  // ratio where it is a number, else 0; error 0) and a warning, and so does
  // a row with more support than replicates (a congruence row whose
  // products add up to more than 1); the other row keeps its own.
  const double e20 = sqrt(0.25 * 0.75 / 20), e64 = sqrt(0.25 * 0.75 / 64);
  struct bcase {
    const char *name;
    double b1, c1, b5, c5;
    std::string warn;
    double np0, ns0, np1, ns1;
  };
  const std::vector<bcase> cases = {
      {"plain", 20, 5, 64, 16, "", 0.25, e20, 0.25, e64},
      {"no replicates", 20, 5, 0, 16,
       "\n#! Warning: no replicates in the count table: row 2, scale 3: bp "
       "degenerated. ",
       0.25, e20, 0.0, 0.0},
      {"negative number", -20, 5, 64, 16,
       "\n#! Warning: no replicates in the count table: row 1, scale 2: bp "
       "degenerated. ",
       -0.25, 0.0, 0.25, e64},
      {"count above number", 20, 25, 64, 16,
       "\n#! Warning: not a finite number in the bp of row 1: set to 0. ",
       1.25, 0.0, 0.25, e64},
  };
  for (const bcase &t : cases) {
    dv r = {0.5, 1.0, 1.5, 0.9, 1.2, 1.05};
    dv b = {10, t.b1, 30, 40, 50, t.b5};
    dv c = {1, t.c1, 9, 4, 5, t.c5};
    double *rp[] = {&r[0], &r[3]}, *bp[] = {&b[0], &b[3]},
           *cp[] = {&c[0], &c[3]};
    rrmat = rp;
    bbmat = bp;
    cntmat = cp;
    cm = 2;
    kk = 3;
    {
      StdoutCapture cap;
      do_cntbp();
      EXPECT_EQ(cap.str(), t.warn) << t.name;
    }
    EXPECT_EQ(npvec[0], t.np0) << t.name;
    EXPECT_EQ(nsvec[0], t.ns0) << t.name;
    EXPECT_EQ(npvec[1], t.np1) << t.name;
    EXPECT_EQ(nsvec[1], t.ns1) << t.name;
    myfree(npvec);
    myfree(nsvec);
    npvec = nsvec = nullptr;
  }
  rrmat = bbmat = cntmat = nullptr;
}

TEST_F(CntTab, VarianceNegativeByRoundingIsZero) {
  // One file whose two associations share out all 30 replicates: the
  // congruence row's proportion is 1 and its variance 0, which rounding
  // turns into -7e-18 for 28 and 2 (not for 27 and 3). Both are cells of
  // zero variance, with the file's own number of replicates.
  tables t({{{28, 27}, {2, 3}}}, {{30, 30}});
  EXPECT_EQ(t.combine(),
            "\n#! Warning: zero variance in 2 cells of the combined table: "
            "their number of replicates is the smallest of the files. ");
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(bbmat[2][k], 30.0) << k;
    EXPECT_EQ(cntmat[2][k], 30.0) << k;
  }
}

TEST_F(CntTab, NegativeCongruenceVarianceIsADegenerateRow) {
  // Two files, three associations of 10 in 30 each: the shrunk proportions
  // add up to more than 1 and the congruence row's variance is negative
  // (no rounding). The run goes on: the cell keeps the negative number,
  // the row is named, and its BP is the plain combined proportion 3/9 with
  // no error.
  tables t({{{10}, {10}, {10}}, {{10}, {10}, {10}}}, {{30}, {30}});
  std::string out = t.combine();
  EXPECT_EQ(out,
            "\n#! Warning: no effective replicates in row 4 of the combined "
            "table at 1 of 1 scales: those scales are left out of its fit. ");
  EXPECT_LT(bbmat[3][0], 0.0);
  for (int a = 0; a < 3; a++) EXPECT_GT(bbmat[a][0], 0.0) << a;
  dv r = {1, 1, 1, 1};
  double *rp[] = {&r[0], &r[1], &r[2], &r[3]};
  rrmat = rp;
  cm = 4;
  {
    StdoutCapture cap;
    do_cntbp();
    EXPECT_EQ(cap.str(),
              "\n#! Warning: no replicates in the count table: row 4, scale 1: "
              "bp degenerated. ");
  }
  EXPECT_NEAR(npvec[3], 1.0 / 3.0, 1e-12);
  EXPECT_EQ(nsvec[3], 0.0);
  EXPECT_NEAR(npvec[0], 1.0 / 9.0, 1e-12);
  EXPECT_GT(nsvec[0], 0.0);
}

// A replicate file read independently of gencnt.
struct rmtfile {
  dv obs, scales;
  iv reps;
  std::vector<std::vector<dv>> mats;  // [scale][item][replicate]
  explicit rmtfile(const std::string &path) {
    FILE *fp = fopen(path.c_str(), "rb");
    int m = 0, k = 0, k2 = 0;
    double *o = fread_bvec(fp, &m);
    double *s = fread_bvec(fp, &k);
    int *b = fread_bivec(fp, &k2);
    fread_bi(fp);
    obs.assign(o, o + m);
    scales.assign(s, s + k);
    reps.assign(b, b + k);
    for (int j = 0; j < k; j++) {
      int mr = m, nc = reps[j];
      double **x = fread_blmat(fp, &mr, &nc);
      mats.emplace_back();
      for (int i = 0; i < m; i++)
        mats.back().emplace_back(x ? dv(x[i], x[i] + nc) : dv());
      free_lmat(x, m);
    }
    myfree(o);
    myfree(s);
    myfree(b);
    fclose(fp);
  }
  // Replicates of one scale in which item i is a best item (no other
  // item's value is larger), each value v taken as (v - mean) * rs + mean
  // of its item when rs is given.
  int supported(int k, int i, double rs = 0) const {
    int n = 0, m = (int)obs.size();
    dv mean(m, 0.0);
    if (rs != 0)
      for (int j = 0; j < m; j++) {
        double sum = 0;
        for (double v : mats[k][j]) sum += v;
        mean[j] = sum / reps[k];
      }
    for (int b = 0; b < reps[k]; b++) {
      auto val = [&](int j) {
        double v = mats[k][j][b];
        return rs != 0 ? (v - mean[j]) * rs + mean[j] : v;
      };
      bool best = true;
      for (int j = 0; j < m; j++)
        if (j != i && val(j) > val(i)) best = false;
      n += best;
    }
    return n;
  }
};

// The globals gencnt needs for the identity association of mi items.
struct identity {
  std::vector<iv> items;
  std::vector<int *> ap;
  iv lens;
  dv b1, b2, b3;
  explicit identity(int mi) : b1(mi), b2(mi), b3(mi) {
    for (int i = 0; i < mi; i++) items.push_back({i});
    for (auto &a : items) {
      ap.push_back(a.data());
      lens.push_back(1);
    }
    mm = cm = mi;
    assvec = ap.data();
    asslen = lens.data();
    buf1 = b1.data();
    buf2 = b2.data();
    buf3 = b3.data();
  }
  ~identity() {
    assvec = nullptr;
    asslen = nullptr;
    buf1 = buf2 = buf3 = nullptr;
  }
};

// Takes what one gencnt call leaves to its caller.
struct filetable {
  dv obs, scales;
  iv reps;
  std::vector<dv> cnt;
  std::string out;
  filetable(const std::string &path, const int *keep = nullptr) {
    StdoutCapture cap;
    std::string p = path;
    gencnt(&p[0], keep);
    out = cap.str();
    obs.assign(datvec, datvec + mm);
    scales.assign(rr, rr + kk);
    reps.assign(bb, bb + kk);
    for (int a = 0; a < cm; a++) cnt.emplace_back(cntmat[a], cntmat[a] + kk);
    myfree(datvec);
    myfree(rr);
    myfree(bb);
    free_mat(cntmat);
    datvec = rr = nullptr;
    bb = nullptr;
    cntmat = nullptr;
  }
};

TEST_F(CntTab, FileTableCountsTheBestItemOfEveryReplicate) {
  identity id(4);
  rmtfile f(data_dir + "g1.rmt");
  filetable t(data_dir + "g1.rmt");
  EXPECT_EQ(t.out, "\n# reading " + data_dir + "g1.rmt.....");
  EXPECT_EQ(t.obs, f.obs);
  EXPECT_EQ(t.scales, f.scales);
  EXPECT_EQ(t.reps, f.reps);
  for (int a = 0; a < 4; a++)
    for (int k = 0; k < 5; k++)
      EXPECT_EQ(t.cnt[a][k], f.supported(k, a)) << a << " " << k;

  // The interpolated count lies within half a replicate of the plain one
  // and is fractional somewhere even for this single file.
  sw_smoothcnt = 1;
  filetable s(data_dir + "g1.rmt");
  bool fractional = false;
  for (int a = 0; a < 4; a++)
    for (int k = 0; k < 5; k++) {
      EXPECT_LE(fabs(s.cnt[a][k] - t.cnt[a][k]), 0.5) << a << " " << k;
      if (s.cnt[a][k] != floor(s.cnt[a][k])) fractional = true;
    }
  EXPECT_TRUE(fractional);
}

TEST_F(CntTab, FileTableKeepsOnlyTheScalesAsked) {
  identity id(4);
  rmtfile f(data_dir + "g1.rmt");
  iv keep = {1, 0, 1, 0, 1};
  filetable t(data_dir + "g1.rmt", keep.data());
  EXPECT_EQ(t.out, "\n# reading " + data_dir + "g1.rmt...");
  EXPECT_EQ(t.scales, (dv{0.5, 1.0, 1.5}));
  for (int a = 0; a < 4; a++)
    for (int j = 0; j < 3; j++)
      EXPECT_EQ(t.cnt[a][j], f.supported(2 * j, a)) << a << " " << j;

  // Without a choice, a scale without replicates is left out.
  rmtfile g(data_dir + "gnoreps.rmt");
  filetable u(data_dir + "gnoreps.rmt");
  EXPECT_EQ(u.scales, (dv{0.5, 0.75, 1.0, 1.5}));
  EXPECT_EQ(u.reps, (iv{100, 100, 100, 100}));
  EXPECT_EQ(u.cnt[1][3], g.supported(4, 1));
}

TEST_F(CntTab, RescaledFileTableFromTheScaleNearestOne) {
  identity id(4);
  rmtfile f(data_dir + "g1.rmt");
  dv scales = {0.5, 2.0};
  kk1 = 2;
  rr1 = scales.data();
  sw_fastrep = 1;
  filetable t(data_dir + "g1.rmt");
  // Only the matrices up to the scale nearest 1 (the third) are read.
  EXPECT_EQ(t.out, "\n# reading " + data_dir + "g1.rmt..");
  EXPECT_EQ(t.scales, scales);
  EXPECT_EQ(t.reps, (iv{100, 100}));
  for (int a = 0; a < 4; a++) {
    EXPECT_EQ(t.cnt[a][0], f.supported(2, a, sqrt(1.0 / 0.5))) << a;
    EXPECT_EQ(t.cnt[a][1], f.supported(2, a, sqrt(1.0 / 2.0))) << a;
  }
  rr1 = nullptr;
  kk1 = 0;
}

TEST_F(CntTab, FileTableErrors) {
  identity id(4);
  struct {
    std::string file, msg;
  } cases[] = {
      {"gcount", "wrong size in rmt"},
      {"g5items", "size mismatch in bvec"},
      {"nosuchfile", "cant open " + data_dir + "nosuchfile.rmt"},
  };
  for (auto &c : cases) {
    std::string p = data_dir + c.file;
    SCOPED_TRACE(c.file);
    expect_fatal_after([&] { gencnt(&p[0]); }, c.msg);
  }
  // A scale asked for that holds no replicates.
  iv keep = {1, 1, 1, 1, 1};
  std::string p = data_dir + "gnoreps.rmt";
  expect_fatal_after([&] { gencnt(&p[0], keep.data()); },
                     "no replicates at scale 1.25 in " + p);
}

}  // namespace

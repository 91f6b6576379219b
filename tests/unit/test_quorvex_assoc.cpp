// The steps around the associations: the penalty of --pdm and its forms,
// the confidence levels, the scales of the rescaled replicates, and the
// replicate statistics of every scale (plain and rescaled).
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "misc.h"
#include "quorvex.h"
#include "testutil.h"

namespace {

using dv = std::vector<double>;
using iv = std::vector<int>;

#define EXPECT_FATAL_END(stmt, msg)                                        \
  do {                                                                     \
    std::string out_ = fatal_output([&] { stmt; });                        \
    std::string want_ = std::string("\n#! Terminated: ") + (msg) + ".\n"; \
    EXPECT_TRUE(out_.size() >= want_.size() &&                             \
                out_.compare(out_.size() - want_.size(), want_.size(),     \
                             want_) == 0)                                  \
        << out_;                                                           \
  } while (0)

std::string write_temp(const std::string &name, const std::string &text) {
  std::string path = temp_dir() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

// Two items, three scales (0.5, 1, 2) of one replicate each, all values 0;
// item 1 has the penalty 2.
struct pdmrun {
  dv dat = {0, 0};
  std::vector<dv> rows = std::vector<dv>(6, dv(1, 0.0));
  double *m[3][2];
  double **mats[3];
  dv scales = {0.5, 1.0, 2.0};
  iv reps = {1, 1, 1};
  dv pdm = {0, 2};
  void run(int type) {
    for (int k = 0; k < 3; k++) {
      m[k][0] = rows[2 * k].data();
      m[k][1] = rows[2 * k + 1].data();
      mats[k] = m[k];
    }
    repmats = mats;
    datvec = dat.data();
    mm = 2;
    kk = 3;
    rr = scales.data();
    bb = reps.data();
    pdmvec = pdm.data();
    npdm = 2;
    aictype = type;
    do_pdm();
    aictype = 2;
  }
  double rep(int k) { return rows[2 * k + 1][0]; }
};

TEST(Assoc, PenaltyFormsOfTheObservedAndReplicateValues) {
  struct {
    int type;
    double obs, r05, r1, r2;
  } cases[] = {
      {0, 0, 0, 0, 0},       {1, -2, -4, -2, -1}, {2, -1, -1, -1, -1},
      {3, -1, 1, 0, -0.5},   {4, -2, -2, -2, -2},
  };
  for (auto &c : cases) {
    pdmrun r;
    r.run(c.type);
    SCOPED_TRACE(c.type);
    EXPECT_EQ(r.dat[0], 0);  // item 0 has no penalty
    EXPECT_EQ(r.dat[1], c.obs);
    EXPECT_EQ(r.rep(0), c.r05);
    EXPECT_EQ(r.rep(1), c.r1);
    EXPECT_EQ(r.rep(2), c.r2);
  }
}

TEST(Assoc, PenaltyFileIsReadAndMustHaveOneValuePerItem) {
  std::string f = write_temp("pen.vt", "#!VEC:\n3\n1 0.5 2\n");
  char *saved = fname_pdm;
  fname_pdm = (char *)f.c_str();
  {
    StdoutCapture cap;
    read_pdm();
    EXPECT_EQ(cap.str(), "\n# reading " + f + "\n# pdm:1 0.5 2 \n# aictype:2");
  }
  EXPECT_EQ(npdm, 3);
  mm = 2;
  EXPECT_FATAL(do_pdm(), "size of pdm should be M");
  fname_pdm = nullptr;
  read_pdm();
  EXPECT_EQ(npdm, 0);
  fname_pdm = saved;
}

TEST(Assoc, ConfidenceLevelsAndRescalingScales) {
  fname_vt = nullptr;
  read_alpha();
  EXPECT_EQ(dv(alphavec, alphavec + nalpha), (dv{0.05, 0.1, 0.5, 0.9, 0.95}));
  myfree(alphavec);
  std::string a = write_temp("lev.vt", "2 0.2 0.8");
  fname_vt = (char *)a.c_str();
  {
    StdoutCapture cap;
    read_alpha();
    EXPECT_EQ(cap.str(), "\n# reading " + a);
  }
  EXPECT_EQ(dv(alphavec, alphavec + nalpha), (dv{0.2, 0.8}));
  myfree(alphavec);
  alphavec = nullptr;
  fname_vt = nullptr;

  fname_pa = nullptr;
  {
    StdoutCapture cap;
    read_scale();
    EXPECT_EQ(cap.str(),
              "\n# RESCALING\n# K:10\n# R:0.5 0.6 0.7 0.8 0.9 1 1.1 1.2 1.3 1.4 ");
  }
  myfree(rr1);
  std::string p = write_temp("sc.pa", "3 0.5 1 2\n3 10 10 10\n");
  fname_pa = (char *)p.c_str();
  {
    StdoutCapture cap;
    read_scale();
    EXPECT_EQ(cap.str(), "\n# reading " + p + "\n# RESCALING\n# K:3\n# R:0.5 1 2 ");
  }
  EXPECT_EQ(dv(rr1, rr1 + kk1), (dv{0.5, 1, 2}));
  myfree(rr1);
  rr1 = nullptr;
  // A scale that is not positive has no rescaling factor.
  struct {
    const char *text, *msg;
  } bad[] = {{"2 0.5 0", "scale should be positive: 0"},
             {"2 -1 1", "scale should be positive: -1"},
             {"0", "no scales for the rescaled replicates"}};
  for (auto &b : bad) {
    std::string q = write_temp("bad.pa", b.text);
    fname_pa = (char *)q.c_str();
    EXPECT_FATAL_END(read_scale(), b.msg);
  }
  fname_pa = nullptr;
}

// Replicate statistics of the identity association of three items.
struct genrun {
  std::vector<std::vector<dv>> reps;  // scale, item, replicate
  dv scales;
  iv counts;
  std::vector<double **> mats;
  dv dat = {0, 0, 0};
  iv a0 = {0}, a1 = {1}, a2 = {2};
  int *ap[3] = {a0.data(), a1.data(), a2.data()};
  iv lens = {1, 1, 1};
  dv b1 = dv(3), b2 = dv(3), b3 = dv(3);
  void run(int fast) {
    // The matrices are handed over in the row-by-row layout genrep frees.
    for (auto &s : reps) {
      double **m = new_lmat(3, (int)s[0].size());
      for (int j = 0; j < 3; j++)
        for (size_t b = 0; b < s[j].size(); b++) m[j][b] = s[j][b];
      mats.push_back(m);
    }
    repmats = mats.data();
    kk = (int)reps.size();
    // Allocated as the reader does: genrep releases them with -f.
    rr = (double *)myalloc(kk * sizeof(double));
    bb = (int *)myalloc(kk * sizeof(int));
    for (int k = 0; k < kk; k++) {
      rr[k] = scales[k];
      bb[k] = counts[k];
    }
    mm = 3;
    cm = 3;
    assvec = ap;
    asslen = lens.data();
    buf1 = b1.data();
    buf2 = b2.data();
    buf3 = b3.data();
    sw_fastrep = fast;
    StdoutCapture cap;
    genrep();
    sw_fastrep = fast;
  }
  // What the run left in the globals: the statistics, the base matrices
  // kept by the rescaled replicates, and the scale arrays (with rescaling
  // rr is the test's own rr1).
  ~genrun() {
    for (int k = 0; k < kk; k++) free_lmat(statmats[k], cm);
    myfree(statmats);
    statmats = nullptr;
    for (double **m : mats) free_lmat(m, 3);  // null where genrep freed it
    repmats = nullptr;
    if (!sw_fastrep) myfree(rr);
    myfree(bb);
    rr = nullptr;
    bb = nullptr;
    sw_fastrep = 0;
  }
};

TEST(Assoc, ReplicateStatisticsReleaseTheReplicates) {
  genrun g;
  g.reps = {{{1, 2}, {3, 0}, {2, 0}}, {{0, 0, 5}, {1, 0, 0}, {0, 2, 0}}};
  g.scales = {0.5, 1.0};
  g.counts = {2, 3};
  g.run(0);
  EXPECT_EQ(repmats[0], nullptr);
  EXPECT_EQ(repmats[1], nullptr);
  EXPECT_EQ(kk, 2);
  EXPECT_EQ(dv(statmats[0][0], statmats[0][0] + 2), (dv{2, -2}));
  EXPECT_EQ(dv(statmats[0][1], statmats[0][1] + 2), (dv{-1, 2}));
  EXPECT_EQ(dv(statmats[1][2], statmats[1][2] + 3), (dv{1, -2, 5}));
}

TEST(Assoc, RescaledReplicatesFromTheScaleNearestOne) {
  genrun g;
  // Scale 1 (nearest 1) has item means (2, 1, 0); scale 0.5 is ignored.
  g.reps = {{{9, 9}, {9, 9}, {9, 9}}, {{1, 3}, {1, 1}, {-1, 1}}};
  g.scales = {0.5, 1.0};
  g.counts = {2, 2};
  kk1 = 2;
  dv r1 = {0.25, 1.0};
  rr1 = r1.data();
  g.run(1);
  EXPECT_EQ(kk, 2);
  EXPECT_EQ(rr, rr1);
  EXPECT_EQ(iv(bb, bb + 2), (iv{2, 2}));
  EXPECT_NE(repmats[1], nullptr);  // the base matrix is kept
  EXPECT_EQ(dv(buf3, buf3 + 3), (dv{2, 1, 0}));
  // Scale 0.25: deviations doubled: replicate 0 = (0, 1, -2), 1 = (4, 1, 2).
  EXPECT_EQ(statmats[0][0][0], 1);
  EXPECT_EQ(statmats[0][2][0], 3);
  EXPECT_EQ(statmats[0][0][1], -2);
  EXPECT_EQ(statmats[0][1][1], 3);
  // Scale 1: the replicates themselves: (1, 1, -1) and (3, 1, 1).
  EXPECT_EQ(statmats[1][0][0], 0);
  EXPECT_EQ(statmats[1][1][0], 0);
  EXPECT_EQ(statmats[1][0][1], -2);
}

}  // namespace

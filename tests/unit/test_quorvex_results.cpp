// The result files: the groups and columns of ".pv", the ".ci" and ".cnt"
// layouts and the ".rep" file in its binary and text forms.
#include <cstdio>
#include <string>
#include <vector>

#include "misc.h"
#include "quorvex.h"
#include "testutil.h"

namespace {

using dv = std::vector<double>;
using iv = std::vector<int>;

// Two ranked associations with a distinct value in every result column:
// column c of row r holds 10 * (c + 1) + r, its error 100 + that.
struct results {
  iv ord = {1, 0};
  dv obs = {-0.5, 0.5};
  std::vector<dv> cols = std::vector<dv>(10, dv(2)), errs = std::vector<dv>(10, dv(2));
  std::vector<dv> aux = std::vector<dv>(9, dv(2));
  dv beta[2] = {dv(3), dv(3)};
  double *betap[2];
  results() {
    for (int c = 0; c < 10; c++)
      for (int r = 0; r < 2; r++) {
        cols[c][r] = 10 * (c + 1) + r;
        errs[c][r] = 100 + cols[c][r];
      }
    for (int c = 0; c < 9; c++)
      for (int r = 0; r < 2; r++) aux[c][r] = 1000 + 10 * c + r;
    // betamat takes row pointers, so betap collects the start of each association's coefficients.
    // Row 1 holds 2001, 2011 and 2021.
    for (int r = 0; r < 2; r++) {
      for (int j = 0; j < 3; j++) beta[r][j] = 2000 + 10 * j + r;
      betap[r] = beta[r].data();
    }
    // From here the globals point into this object's own vectors, so a test keeps it in scope
    // until its last writer call has returned.
    cm = 2;
    orderv = ord.data();
    obsvec = obs.data();
    npvec = cols[0].data(), nsvec = errs[0].data();
    // This column gets no error vector; the tests expect 0 as its error.
    bapvec = cols[1].data();
    khpvec = cols[2].data(), khsvec = errs[2].data();
    mcpvec = cols[3].data(), mcsvec = errs[3].data();
    khwpvec = cols[4].data(), khwsvec = errs[4].data();
    mcwpvec = cols[5].data(), mcwsvec = errs[5].data();
    pvvec = cols[6].data(), sevec = errs[6].data();
    pv0vec = cols[7].data(), se0vec = errs[7].data();
    elwvec = cols[8].data(), elwsvec = errs[8].data();
    sivec = cols[9].data(), sisvec = errs[9].data();
    pfvec = aux[0].data(), rssvec = aux[1].data(), dfvec = aux[2].data();
    thvec = aux[5].data();
    betamat = betap;
  }
};

// What a reader of the ".pv" file sees.
struct pvfile {
  int id, cm, bit, pvn, sen, axn, m;
  iv items;
  dv stat;
  std::vector<dv> pv, se, ax;
};

// The dimensions come first, rows before columns, then the values row by row. The column count
// goes out through n because a matrix without rows could not show it.
std::vector<dv> read_matrix(FILE *fp, int *n) {
  int rows = fread_i(fp), cols = fread_i(fp);
  std::vector<dv> v(rows, dv(cols));
  for (auto &r : v)
    for (double &x : r) x = fread_d(fp);
  *n = cols;
  return v;
}

pvfile read_pv(const std::string &path) {
  FILE *fp = fopen(path.c_str(), "r");
  pvfile f;
  f.id = fread_i(fp);
  // One count variable serves both vectors: it starts at 0 and holds the number of ids by the time
  // the statistics are read.
  f.cm = 0;
  int *it = fread_ivec(fp, &f.cm);
  f.items.assign(it, it + f.cm);
  myfree(it);
  double *st = fread_vec(fp, &f.cm);
  f.stat.assign(st, st + f.cm);
  myfree(st);
  f.bit = fread_i(fp);
  f.pv = read_matrix(fp, &f.pvn);
  f.se = read_matrix(fp, &f.sen);
  f.ax = read_matrix(fp, &f.axn);
  fclose(fp);
  return f;
}

TEST(Results, EveryCombinationOfGroups) {
  results res;
  std::string dir = temp_dir();
  std::string base = dir + "/all";
  fname_pv = (char *)base.c_str();
  // Number of result columns each group adds. With bits = 5, groups 0 and 2 give columns 0, 2, 3,
  // 4 and 5, so row 1 must read 11, 31, 41, 51, 61 with errors 111, 131, 141, 151, 161.
  const int width[6] = {1, 1, 4, 2, 1, 1};
  const int first[6] = {0, 1, 2, 6, 8, 9};  // first result column of each group
  for (int bits = 0; bits < 64; bits++) {
    SCOPED_TRACE(bits);
    // The groups of --elw and --si follow their switches.
    sw_doelw = (bits & 16) != 0;
    sw_dosi = (bits & 32) != 0;
    {
      StdoutCapture cap;
      // The arguments arrive as 0 or the bit's own value, up to 8, so they count as on whenever
      // nonzero.
      write_pv(bits & 1, bits & 2, bits & 4, bits & 8);
      EXPECT_EQ(cap.str(), "\n# writing " + base + ".pv");
    }
    pvfile f = read_pv(base + ".pv");
    EXPECT_EQ(f.id, 1);
    EXPECT_EQ(f.items, (iv{1, 0}));
    EXPECT_EQ(f.stat, (dv{-0.5, 0.5}));
    EXPECT_EQ(f.bit, bits);
    dv want_pv, want_se;
    for (int g = 0; g < 6; g++)
      if (bits & (1 << g))
        for (int c = 0; c < width[g]; c++) {
          want_pv.push_back(res.cols[first[g] + c][1]);
          want_se.push_back(g == 1 ? 0.0 : res.errs[first[g] + c][1]);
        }
    EXPECT_EQ(f.pvn, (int)want_pv.size());
    EXPECT_EQ(f.sen, (int)want_pv.size());
    if (!want_pv.empty()) {
      EXPECT_EQ(f.pv[1], want_pv);
      EXPECT_EQ(f.se[1], want_se);
    }
    if (bits & 8) {
      ASSERT_EQ(f.axn, 7);
      // Row 1 in file order: pfvec, rssvec, dfvec, the first two coefficients, thvec, then the
      // third coefficient. As the values are distinct, two swapped columns would show.
      EXPECT_EQ(f.ax[1], (dv{1001, 1011, 1021, 2001, 2011, 1051, 2021}));
    } else {
      EXPECT_EQ(f.axn, 0);
    }
  }
  // The name points into a local string and the four vectors below into res, so they are cleared
  // before those go out of scope. The switches return to 0 because the next test expects a mask of
  // 0.
  fname_pv = nullptr;
  sw_doelw = sw_dosi = 0;
  elwvec = elwsvec = sivec = sisvec = nullptr;
}

TEST(Results, PvWithNoGroupToStandardOutput) {
  results res;
  fname_pv = nullptr;
  StdoutCapture cap;
  write_pv(0, 0, 0, 0);
  // Without groups each matrix still has its two rows but zero columns, so its header reads 2 0
  // and no row follows.
  EXPECT_EQ(cap.str(),
            "\n# writing to stdout\n"
            "\n# ID:\n1\n"
            "\n# ITEM:\n#!VEC:\n2\n         1          0 \n"
            "\n# STAT:\n#!VEC:\n2\n          -0.5            0.5 \n"
            "\n# BIT:\n0\n"
            "\n# PV:\n#!MAT:\n2 0\n"
            "\n# SE:\n#!MAT:\n2 0\n"
            "\n# AX:\n#!MAT:\n2 0\n");
}

TEST(Results, ConfidenceIntervalsAndCountTable) {
  results res;
  dv lv = {0.1, 0.9};
  alphavec = lv.data();
  nalpha = 2;
  std::vector<dv> cells(6, dv(4));
  std::vector<std::vector<double *>> rows(6);
  for (int t = 0; t < 6; t++) {
    for (int i = 0; i < 4; i++) cells[t][i] = 10 * t + i;
    // Each table is one block of four cells seen as 2 by 2, the second row starting two cells in.
    // Table 5 thus holds 50, 51 and 52, 53.
    rows[t] = {cells[t].data(), cells[t].data() + 2};
  }
  cimat = rows[0].data(), csmat = rows[1].data(), eimat = rows[2].data();
  ci0mat = rows[3].data(), cs0mat = rows[4].data(), ei0mat = rows[5].data();
  fname_ci = nullptr;
  std::string text;
  {
    StdoutCapture cap;
    write_ci();
    text = cap.str();
  }
  size_t at = 0;
  for (const char *label : {"\n# ITEM:\n", "\n# STAT:\n", "\n# ALPHA:\n",
                            "\n# CI:\n", "\n# SE:\n", "\n# EI:\n", "\n# CI0:\n",
                            "\n# SE0:\n", "\n# EI0:\n"}) {
    // Each search starts at the previous hit, so the labels must appear in this order.
    size_t p = text.find(label, at);
    ASSERT_NE(p, std::string::npos) << label;
    at = p;
  }
  EXPECT_NE(text.find("\n# EI0:\n#!MAT:\n2 2\n\n# row: 0\n            50             51 \n"),
            std::string::npos)
      << text;

  // The count table of the replicate modes: every row the scales and the
  // replicate numbers.
  dv scales = {0.5, 1.0};
  iv reps = {100, 200};
  rr = scales.data();
  bb = reps.data();
  kk = 2;
  dv c0 = {3, 4}, c1 = {5, 6};
  double *cnt[] = {c0.data(), c1.data()};
  cntmat = cnt;
  std::string dir = temp_dir();
  std::string base = dir + "/x";
  fname_cnt = (char *)base.c_str();
  {
    StdoutCapture cap;
    write_cnt1();
  }
  EXPECT_EQ(rrmat, nullptr);
  EXPECT_EQ(bbmat, nullptr);
  FILE *fp = fopen((base + ".cnt").c_str(), "r");
  ASSERT_NE(fp, nullptr);
  int m = 0, n = 0;
  myfree(fread_ivec(fp, &m));
  myfree(fread_vec(fp, &m));
  double **r = fread_mat(fp, &m, &n);
  double **b = fread_mat(fp, &m, &n);
  double **c = fread_mat(fp, &m, &n);
  fclose(fp);
  // Row 1 repeats the shared scales and replicate numbers, whereas the counts differ by row: its
  // first is c1[0] = 5.
  EXPECT_EQ(r[1][0], 0.5);
  EXPECT_EQ(b[1][1], 200);
  EXPECT_EQ(c[1][0], 5);
  free_mat(r);
  free_mat(b);
  free_mat(c);
  fname_cnt = nullptr;
  cntmat = nullptr;
}

TEST(Results, ReplicateStatisticsBinaryToFileTextToStdout) {
  results res;
  dv scales = {0.5, 1.0};
  // Unequal replicate numbers give the matrices different shapes, 2 by 2 at the first scale and 2
  // by 1 at the second.
  iv reps = {2, 1};
  rr = scales.data();
  bb = reps.data();
  kk = 2;
  dv s00 = {1, 2}, s01 = {3, 4}, s10 = {5}, s11 = {6};
  double *m0[] = {s00.data(), s01.data()}, *m1[] = {s10.data(), s11.data()};
  double **mats[] = {m0, m1};
  statmats = mats;

  std::string base = temp_dir() + "/r";
  fname_rep = (char *)base.c_str();
  {
    StdoutCapture cap;
    write_rep();
    EXPECT_EQ(cap.str(), "\n# writing " + base + ".rep..");
  }
  std::string bytes = slurp(base + ".rep");
  // orderv, obsvec, rr, bb, kk, then two matrices.
  EXPECT_EQ(bytes.size(), (size_t)(12 + 20 + 20 + 12 + 4 + (8 + 32) + (8 + 16)));
  fname_rep = nullptr;
  StdoutCapture cap;
  write_rep();
  std::string text = cap.str();
  // With position 0, rfind can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("\n# writing to stdout\n#!VEC:\n2\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n2\n#!MAT:\n2 2\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(".."), std::string::npos);
}

}  // namespace

// The statistics and the BP and AU tests a block of associations at a
// time: every result, every line printed and the ".rep" file are those of
// the run in one block.
#include <random>
#include <string>
#include <vector>

#include "assstat.h"
#include "misc.h"
#include "parallel.h"
#include "quorvex.h"
#include "testutil.h"

namespace {

using dv = std::vector<double>;
using iv = std::vector<int>;

// What a run leaves: the result vectors, the count table, the text of the
// ".rep" file and what it printed (the processor time of the AU test left
// out).
struct outcome {
  std::vector<dv> results;
  std::string rep, out;
};

dv take(const double *v, int n) { return v ? dv(v, v + n) : dv(); }
void take_mat(std::vector<dv> &to, double **m, int rows, int cols) {
  for (int i = 0; m && i < rows; i++) to.push_back(dv(m[i], m[i] + cols));
}

// A replicate set of 5 items at 4 scales (item 0 well ahead, so that some
// fits go well and others warn) and 14 associations, 2 of them of every
// item, run through do_statblocks in blocks of rows associations (0: one).
outcome run(int rows, int fast, int au, int bp, int quick) {
  const int m = 5, k = 4;
  const int nb[k] = {40, 60, 50, 70};
  static dv rrs;
  rrs = {0.5, 0.8, 1.0, 1.3};
  std::mt19937 gen(17);
  std::normal_distribution<double> nd(0.0, 2.0);
  static dv dat;
  dat = {-10, -13, -13.5, -14, -20};
  repmats = (double ***)myalloc(k * sizeof(double **));
  for (int s = 0; s < k; s++) {
    repmats[s] = new_lmat(m, nb[s]);
    for (int j = 0; j < m; j++)
      for (int b = 0; b < nb[s]; b++) repmats[s][j][b] = dat[j] + nd(gen) / sqrt(rrs[s]);
  }
  kk = k;
  rr = (double *)myalloc(k * sizeof(double));
  bb = (int *)myalloc(k * sizeof(int));
  for (int s = 0; s < k; s++) {
    rr[s] = rrs[s];
    bb[s] = nb[s];
  }
  mm = m;
  datvec = dat.data();
  static std::vector<iv> asses;
  asses = {{0}, {1}, {2}, {3}, {4}, {0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 4},
           {0, 1, 2}, {1, 3, 4}, {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}};
  cm = (int)asses.size();
  std::vector<int *> ap, cp;
  static std::vector<iv> casses;
  casses.clear();
  static iv lens;
  lens.clear();
  {
    StdoutCapture quiet;  // the empty complements draw the allocator's warning
    for (auto &a : asses) {
      int *c = getcass(a.data(), (int)a.size(), m, nullptr);
      casses.push_back(iv(c, c + (m - (int)a.size())));
      myfree(c);
      lens.push_back((int)a.size());
    }
  }
  static std::vector<int *> aps, cps;
  aps.clear();
  cps.clear();
  for (int i = 0; i < cm; i++) {
    aps.push_back(asses[i].data());
    cps.push_back(casses[i].data());
  }
  assvec = aps.data();
  cassvec = cps.data();
  asslen = lens.data();
  static iv order;
  order.assign(cm, 0);
  for (int i = 0; i < cm; i++) order[i] = i;
  orderv = order.data();
  static dv obs;
  obs.assign(cm, 0.0);
  obsvec = obs.data();
  buf1 = (double *)myalloc(m * sizeof(double));
  buf2 = (double *)myalloc(cm * sizeof(double));
  buf3 = (double *)myalloc(m * sizeof(double));
  nalpha = nalpha0;
  alphavec = alphavec0;
  sw_fastrep = fast;
  if (fast) {
    kk1 = kk0;
    rr1 = (double *)myalloc(kk1 * sizeof(double));
    for (int s = 0; s < kk1; s++) rr1[s] = rr0[s];
  }
  sw_doau = au;
  sw_dobp = bp;
  sw_outrep = 1;
  sw_outcnt = 1;
  sw_pvaldist = quick ? 0 : 1;
  assoc_block = rows;
  npvec = nullptr;
  sw_dosi = au;
  outcome o;
  {
    StdoutCapture cap;
    if (sw_dosi) si_begin();
    do_statblocks();
    if (sw_dosi) si_report();
    FILE *fp = tmpfile();
    for (int s = 0; s < kk; s++) write_repscale(fp, 0, s);
    rewind(fp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) o.rep.append(buf, n);
    fclose(fp);
    o.out = cap.str();
    size_t at = o.out.find("is t=");
    if (at != std::string::npos) o.out.erase(at, o.out.find(" sec", at) - at);
  }
  if (bp) o.results.push_back(take(npvec, cm));
  if (sw_doau) {
    for (double *v : {pvvec, sevec, pv0vec, se0vec, rssvec, dfvec, pfvec, thvec})
      o.results.push_back(take(v, cm));
    for (double **mat : {cimat, csmat, eimat, ci0mat, cs0mat, ei0mat})
      take_mat(o.results, mat, cm, nalpha);
    take_mat(o.results, betamat, cm, 3);
    take_mat(o.results, cntmat, cm, kk);
    o.results.push_back(take(sivec, cm));
    o.results.push_back(take(sisvec, cm));
    // In one block every row's statistics are still at hand: the si made
    // block by block is the one made after all fits, as the other modes
    // make it.
    if (rows == 0) {
      StdoutCapture quiet;
      do_sitest(sw_fitmode, 0);
      EXPECT_EQ(take(sivec, cm), o.results[o.results.size() - 2]);
      EXPECT_EQ(take(sisvec, cm), o.results[o.results.size() - 1]);
    }
  }
  // What the run left: the statistics of its last block, the replicates
  // kept with -f, the scales and the buffers.
  for (int s = 0; s < kk; s++) {
    for (int i = 0; i < cm; i++) myfree(statmats[s][i]);
    myfree(statmats[s]);
  }
  myfree(statmats);
  statmats = nullptr;
  for (int s = 0; s < k; s++) free_lmat(repmats[s], m);
  myfree(repmats);
  myfree(rr);
  myfree(bb);
  myfree(buf1);
  myfree(buf2);
  myfree(buf3);
  myfree(npvec);
  myfree(nsvec);
  npvec = nsvec = nullptr;
  assoc_block = 0;
  sw_fastrep = 0;
  sw_doau = sw_dobp = 1;
  sw_dosi = 0;
  myfree(sivec);
  myfree(sisvec);
  sivec = sisvec = nullptr;
  sw_outrep = sw_outcnt = 0;
  sw_pvaldist = 1;
  sw_fitmode = 1;
  keep_repmats = 0;
  return o;
}

// Blocks of 1, 3 and 5 associations (the last one short) against one
// block: with and without the AU and BP tests, the rescaled replicates of
// -f, the plain counts of --quick_mctest, on one thread and on several.
TEST(Blocks, EveryBlockSizeGivesTheRunOfOneBlock) {
  struct {
    int fast, au, bp, quick;
  } cases[] = {{0, 1, 1, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {1, 1, 1, 0}, {0, 1, 1, 1}};
  for (auto &c : cases)
    for (int threads : {1, 4}) {
      set_threads(threads);
      outcome one = run(0, c.fast, c.au, c.bp, c.quick);
      // The fits warn, so that what is held back matters.
      if (c.au) {
        EXPECT_NE(one.out.find("#! Warning: "), std::string::npos) << one.out;
      }
      for (int rows : {1, 3, 5}) {
        outcome blk = run(rows, c.fast, c.au, c.bp, c.quick);
        const std::string what = "blocks of " + std::to_string(rows) + ", case " +
                                 std::to_string(&c - cases) + ", threads " +
                                 std::to_string(threads);
        EXPECT_EQ(blk.out, one.out) << what;
        EXPECT_EQ(blk.rep, one.rep) << what;
        ASSERT_EQ(blk.results.size(), one.results.size()) << what;
        for (size_t r = 0; r < one.results.size(); r++)
          EXPECT_EQ(blk.results[r], one.results[r]) << what << ", result " << r;
      }
    }
  set_threads(0);
}

}  // namespace

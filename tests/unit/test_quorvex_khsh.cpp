// KH and SH tests and their weighted forms.
#include <cmath>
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

// A replicate matrix of m items x nb replicates, row by row.
struct repdata {
  int m, nb;
  std::vector<dv> rows;
  std::vector<double *> ptr;
  repdata(int m_, int nb_, unsigned seed) : m(m_), nb(nb_), rows(m_, dv(nb_)) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd(0.0, 3.0);
    for (auto &r : rows)
      for (double &x : r) x = nd(gen);
    for (auto &r : rows) ptr.push_back(r.data());
  }
  double **mat() { return ptr.data(); }
};

// The SH p-value exactly as defined: per replicate the statistic of every
// association item against its complement by calcmaxass, then the largest
// tail proportion.
double sh_reference(double *dat, double **t, int m, int nb, iv ass, iv cass,
                    double **wt) {
  int n = (int)ass.size();
  std::vector<dv> s(n, dv(nb));
  dv x(m), out(n);
  for (int b = 0; b < nb; b++) {
    for (int j = 0; j < m; j++) x[j] = t[j][b];
    calcmaxass(x.data(), wt, m, ass.data(), cass.data(), n, out.data());
    for (int k = 0; k < n; k++) s[k][b] = out[k];
  }
  calcmaxass(dat, wt, m, ass.data(), cass.data(), n, out.data());
  double pmax = 0;
  for (int k = 0; k < n; k++) {
    double p = pvaldist(s[k].data(), nb, out[k]);
    if (p > pmax) pmax = p;
  }
  return pmax;
}

iv complement(const iv &ass, int m) {
  int *c = getcass(ass.data(), (int)ass.size(), m, nullptr);
  iv r(c, c + (m - (int)ass.size()));
  myfree(c);
  return r;
}

// The largest complement value of an association found from the few largest
// values of each replicate must give the same p-values, bit for bit, as the
// pass over the whole complement: for single items, small and large
// associations, with ties and values that the running maximum ignores, and
// for associations of 7, 8 and 9 items (around the length of the list of
// largest values) whose members hold all the largest values of some
// replicates.
TEST(KhSh, ShortcutOfTheComplementMaximumIsExact) {
  const int m = 12, nb = 40;
  repdata rep(m, nb, 7);
  // Ties between the best items of some replicates, and a value that never
  // counts as a maximum.
  for (int b = 0; b < nb; b += 5) rep.rows[3][b] = rep.rows[8][b] = 50;
  rep.rows[5][2] = -2e30;
  // In every fourth replicate the eight members of {0, 1, 2, 4, 5, 6, 7, 9}
  // hold the eight largest values and item 10 the ninth; their observed
  // values lead by far, so every replicate of theirs lies above the observed
  // statistic, and one that missed the complement would not.
  const iv lead = {0, 1, 2, 4, 5, 6, 7, 9};
  for (int b = 1; b < nb; b += 4) {
    for (int j : lead) rep.rows[j][b] = 60 + j;
    rep.rows[10][b] = 55;
  }
  dv dat(m);
  for (int j = 0; j < m; j++) dat[j] = 0.1 * j;
  for (int j : lead) dat[j] = 100 + j;
  std::vector<iv> asses = {{0}, {3}, {8}, {3, 8}, {1, 4, 7},
                           {0, 1, 2, 3, 4, 5, 6, 8, 9},
                           {0, 1, 2, 4, 5, 6, 7}, lead,
                           {0, 1, 2, 4, 5, 6, 7, 9, 10}};
  int saved = sw_pvaldist;
  for (int quick = 0; quick < 2; quick++) {
    sw_pvaldist = 1 - quick;
    for (const iv &ass : asses) {
      iv cass = complement(ass, m);
      double ref = sh_reference(dat.data(), rep.mat(), m, nb, ass, cass, nullptr);
      double plain = calcmcpval(dat.data(), rep.mat(), m, nb, (int *)ass.data(),
                                cass.data(), (int)ass.size(), nullptr);
      mc_maketop(rep.mat(), m, nb);
      double fast = calcmcpval(dat.data(), rep.mat(), m, nb, (int *)ass.data(),
                               cass.data(), (int)ass.size(), nullptr);
      mc_droptop();
      EXPECT_EQ(plain, ref) << "association of " << ass.size();
      EXPECT_EQ(fast, ref) << "association of " << ass.size();
    }
  }
  sw_pvaldist = saved;
}

TEST(KhSh, WeightedShMatchesTheDefinition) {
  const int m = 6, nb = 30;
  repdata rep(m, nb, 11);
  std::vector<dv> w(m, dv(m));
  for (int j = 0; j < m; j++)
    for (int k = 0; k < m; k++) w[j][k] = j == k ? 0 : 1.0 / (1 + j + k);
  std::vector<double *> wp;
  for (auto &r : w) wp.push_back(r.data());
  dv dat = {1, 2, 0.5, 3, 2.5, 0};
  for (iv ass : {iv{3}, iv{1, 4}, iv{0, 2, 5}}) {
    iv cass = complement(ass, m);
    EXPECT_EQ(calcmcpval(dat.data(), rep.mat(), m, nb, ass.data(), cass.data(),
                         (int)ass.size(), wp.data()),
              sh_reference(dat.data(), rep.mat(), m, nb, ass, cass, wp.data()));
  }
}

TEST(KhSh, KhPicksTheBestItemsInsideAndOutside) {
  // Items 0..3; association {0, 2}.
  dv r0 = {0, 0, 0, 0}, r1 = {0, 0, -5, -5}, r2 = {-2, -1, 1, 2},
     r3 = {1, -1, 0, 3};
  double *t[] = {r0.data(), r1.data(), r2.data(), r3.data()};
  iv ass = {0, 2}, cass = {1, 3};
  int saved = sw_pvaldist;
  sw_pvaldist = 0;
  struct {
    dv dat;
    double p;
  } plain[] = {
      // Best inside 2, best outside 1: observed 4 - 2 = 2; replicate
      // differences T[1] - T[2] = (2, 1, -6, -7), none above 2.
      {{1, 4, 2, 3}, 0.0},
      // Best outside now 3: observed -0.5; T[3] - T[2] = (3, 0, -1, 1),
      // three of four above.
      {{1, 0.5, 2, 1.5}, 0.75},
      // Tied complement items 1 and 3: the first in complement order, 1, is
      // taken. Observed 1.5 - 2 = -0.5; T[1] - T[2] = (2, 1, -6, -7) has two
      // of four above (item 3 would give (3, 0, -1, 1), three of four).
      {{1, 1.5, 2, 1.5}, 0.5},
      // Tied association items 0 and 2: the first, 0, is taken. Observed
      // 2.5 - 2 = 0.5; T[1] - T[0] = (0, 0, -5, -5) has none above (item 2
      // would give (2, 1, -6, -7), two of four).
      {{2, 2.5, 2, 0}, 0.0},
  };
  for (auto &c : plain)
    EXPECT_EQ(calckhpval(c.dat.data(), t, 4, 4, ass.data(), cass.data(), 2, nullptr),
              c.p)
        << c.dat[0] << " " << c.dat[1] << " " << c.dat[2] << " " << c.dat[3];
  dv dat = {1, 0.5, 2, 1.5};
  // Weighted: x(0) = max(1 * (0.5 - 1), 10 * (1.5 - 1)) = 5 and
  // x(2) = max(1 * (0.5 - 2), 10 * (1.5 - 2)) = -1.5 with partner 1, so the
  // pair is (2, 1): observed 0.5 - 2 = -1.5 (the difference is unweighted),
  // and two of (2, 1, -6, -7) lie above it.
  dv w0 = {0, 1, 1, 10}, w1 = {1, 0, 1, 1}, w2 = {1, 1, 0, 10},
     w3 = {10, 1, 10, 0};
  double *wt[] = {w0.data(), w1.data(), w2.data(), w3.data()};
  EXPECT_EQ(calckhpval(dat.data(), t, 4, 4, ass.data(), cass.data(), 2, wt),
            0.5);
  sw_pvaldist = saved;
}

TEST(KhSh, AssociationOfEveryItemIsNeverRejected) {
  repdata rep(3, 10, 3);
  dv dat = {1, 2, 3};
  iv all = {2, 0, 1};
  for (double **wt : {(double **)nullptr, rep.mat()}) {
    EXPECT_EQ(calckhpval(dat.data(), rep.mat(), 3, 10, all.data(), nullptr, 3, wt), 1.0);
    EXPECT_EQ(calcmcpval(dat.data(), rep.mat(), 3, 10, all.data(), nullptr, 3, wt), 1.0);
  }
}

// A whole run of do_mctest on a small replicate set held in the globals.
struct mcrun {
  std::vector<repdata> scales;
  std::vector<double **> reps;
  dv rrv;
  iv bbv;
  dv dat;
  std::vector<iv> asses, casses;
  std::vector<int *> ap, cp;
  iv lens;
  std::string out;

  void run() {
    for (auto &s : scales) reps.push_back(s.mat());
    repmats = reps.data();
    kk = (int)scales.size();
    rr = rrv.data();
    bb = bbv.data();
    mm = (int)dat.size();
    datvec = dat.data();
    cm = (int)asses.size();
    for (auto &a : asses) {
      casses.push_back(complement(a, mm));
      lens.push_back((int)a.size());
    }
    for (int i = 0; i < cm; i++) {
      ap.push_back(asses[i].data());
      cp.push_back(casses[i].data());
    }
    assvec = ap.data();
    cassvec = cp.data();
    asslen = lens.data();
    StdoutCapture cap;
    do_mctest();
    out = cap.str();
  }
};

TEST(KhSh, TwoItemsGiveEqualKhAndShAndTheSmallVarianceWarning) {
  mcrun r;
  r.scales.emplace_back(2, 50, 5);  // scale 0.5
  r.scales.emplace_back(2, 20, 6);  // scale 1.0: the one used
  r.rrv = {0.5, 1.0};
  r.bbv = {50, 20};
  r.dat = {-10, -12};
  r.asses = {{0}, {1}};
  r.run();
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(khpvec[i], mcpvec[i]);
    EXPECT_EQ(khwpvec[i], mcwpvec[i]);
    EXPECT_EQ(khpvec[i], khwpvec[i]);
    EXPECT_DOUBLE_EQ(khsvec[i], sqrt(khpvec[i] * (1 - khpvec[i]) / 20));
  }
  EXPECT_GT(khpvec[0], 0.5);  // the better item
  EXPECT_EQ(r.out.find("small variance"), std::string::npos);
  EXPECT_NE(r.out.find("\n# MC-TEST STARTS\n# centering the replicates"
                       "\n# calculating kh-pvalue..\n# calculating mc-pvalue.."
                       "\n# calculating the variances.."
                       "\n# calculating weighted kh-pvalue.."
                       "\n# calculating weighted mc-pvalue.."
                       "\n# MC-TEST DONE"),
            std::string::npos)
      << r.out;
}

TEST(KhSh, IdenticalItemsWarnAndGetTheLargestWeight) {
  mcrun r;
  r.scales.emplace_back(3, 9, 8);
  r.scales[0].rows[1] = r.scales[0].rows[0];
  r.rrv = {1.0};
  r.bbv = {9};
  r.dat = {-5, -5, -7};
  r.asses = {{0}, {1}, {2}};
  r.run();
  EXPECT_NE(r.out.find("\n#! Warning: small variance [2,1]: 0<1*100. "),
            std::string::npos)
      << r.out;
  // The best item ties with its copy: both statistics are 0.
  EXPECT_EQ(khpvec[0], khpvec[1]);
}

TEST(KhSh, QuickTestCountsStrictlyAbove) {
  // One item against one: the replicate differences are (-1.5, -0.5, 0.5,
  // 1.5) after centring, the observed difference 0; strictly above: 2 of 4.
  mcrun r;
  r.scales.emplace_back(2, 4, 1);
  r.scales[0].rows[0] = {1, 1, 1, 1};
  r.scales[0].rows[1] = {0.5, 1.5, 2.5, 3.5};
  r.rrv = {1.0};
  r.bbv = {4};
  r.dat = {2, 2};
  r.asses = {{0}};
  int saved = sw_pvaldist;
  sw_pvaldist = 0;
  r.run();
  sw_pvaldist = saved;
  EXPECT_EQ(khpvec[0], 0.5);
  EXPECT_EQ(mcpvec[0], 0.5);
}

}  // namespace

namespace {

// Exact copies never pair in the KH tests: a copy of the best item leaves
// the KH and WKH of every item as they are without it and gives the copy
// the values of its original, whether the copies are known from
// mc_makecopies (as in do_mctest) or found by comparing rows.
TEST(KhSh, CopyOfTheBestItemChangesNoKh) {
  const int m = 5, nb = 60;
  repdata base(m, nb, 21);
  dv dat = {-10, -7, -12, -9, -11};  // item 1 is the best
  auto run = [&](bool copy) {
    mcrun r;
    r.scales.push_back(base);
    if (copy) {
      r.scales[0].rows.push_back(base.rows[1]);
      r.scales[0].ptr.clear();
      for (auto &row : r.scales[0].rows) r.scales[0].ptr.push_back(row.data());
      r.scales[0].m = m + 1;
    }
    r.rrv = {1.0};
    r.bbv = {nb};
    r.dat = dat;
    if (copy) r.dat.push_back(dat[1]);
    for (int j = 0; j < (int)r.dat.size(); j++) r.asses.push_back({j});
    r.run();
    return std::make_pair(dv(khpvec, khpvec + r.dat.size()),
                          dv(khwpvec, khwpvec + r.dat.size()));
  };
  auto without = run(false), with = run(true);
  for (int j = 0; j < m; j++) {
    EXPECT_EQ(with.first[j], without.first[j]) << "kh of item " << j;
    EXPECT_EQ(with.second[j], without.second[j]) << "wkh of item " << j;
  }
  EXPECT_EQ(with.first[m], without.first[1]);
  EXPECT_EQ(with.second[m], without.second[1]);
  EXPECT_GT(with.first[1], 0.5);  // the best item, not "rejected"
}

// Associations against complements of copies, plain and weighted, with the
// copies known in advance (mc_makecopies) and found by comparing rows:
// items 1 and 2 copy item 0; item 4 differs from it in one replicate and
// item 5 (in the last case) in its observed value only, so neither is a
// copy. p: the KH and WKH (quick count) of each case.
TEST(KhSh, CopiesOfTheChosenItemAreNoCompetitors) {
  const int nb = 8;
  repdata rep(6, nb, 5);
  rep.rows[1] = rep.rows[2] = rep.rows[4] = rep.rows[5] = rep.rows[0];
  rep.rows[4][3] += 1e-9;
  std::vector<dv> w(6, dv(6, 1.0));
  for (int j = 0; j < 6; j++) w[j][j] = 0.0;
  std::vector<double *> wp;
  for (auto &r : w) wp.push_back(r.data());
  const dv dat = {-3, -3, -3, -20, -3, -30};
  struct {
    iv ass;
    dv dat;
    double p;
  } cases[] = {
      // Item 0 against item 4, the copies passed over: one replicate of
      // eight has the difference 1e-9 above the observed 0.
      {{0, 3, 5}, dat, 0.125},
      // Nothing but copies of item 0 outside: 1.
      {{0, 3, 4, 5}, dat, 1.0},
      // Item 4 against item 0: the difference is -1e-9 or 0, never above 0.
      {{3, 4, 5}, dat, 0.0},
      // Item 0 against item 5, which leads it by 0.5 with the same row: no
      // replicate difference lies above 0.5.
      {{0, 1, 2, 3, 4}, {-3, -3, -3, -20, -3, -2.5}, 0.0},
  };
  int saved = sw_pvaldist;
  sw_pvaldist = 0;
  for (int known = 0; known < 2; known++)
    for (auto &c : cases) {
      dv d = c.dat;
      if (known) mc_makecopies(d.data(), rep.mat(), 6, nb);
      iv cass = complement(c.ass, 6);
      int n = (int)c.ass.size();
      for (double **wt : {(double **)nullptr, wp.data()})
        EXPECT_EQ(calckhpval(d.data(), rep.mat(), 6, nb, c.ass.data(), cass.data(), n, wt),
                  c.p)
            << "association of " << n << (wt ? ", weighted" : "")
            << (known ? ", copies known" : "");
      if (known) mc_dropcopies();
    }
  sw_pvaldist = saved;
}

}  // namespace

namespace {

// Rows of n values padded as the blocked loops read them, zeros past n.
struct padded {
  std::vector<dv> rows;
  std::vector<double *> ptr;
  padded(int m, int n) : rows(m, dv(mc_padding(n), 0.0)) {
    for (auto &r : rows) ptr.push_back(r.data());
  }
  double **mat() { return ptr.data(); }
};

// Replicate values whose sums and maxima depend on the order in which they
// are taken: magnitudes far apart, ties, zeros of both signs.
padded awkward_rows(int m, int nb, unsigned seed) {
  padded t(m, nb);
  std::mt19937 gen(seed);
  std::normal_distribution<double> nd(0.0, 1.0);
  for (int j = 0; j < m; j++)
    for (int b = 0; b < nb; b++) {
      double x = nd(gen);
      switch ((j * 7 + b) % 5) {
        case 0: x *= 1e8; break;
        case 1: x *= 1e-8; break;
        default: break;
      }
      t.rows[j][b] = x;
    }
  for (int b = 0; b < nb; b += 3) t.rows[m - 1][b] = t.rows[0][b];  // ties
  return t;
}

const int widths[] = {8, 4, 2};

// The pair sums of the blocked loop are those of the plain loop, bit for
// bit, at every vector width and thread count: for numbers of items around
// the panel widths and replicates across blocks.
TEST(KhKern, PairSumsAreThoseOfThePlainLoop) {
  for (int mm : {2, 5, 17, 50})
    for (int nb : {1, 7, 600}) {
      padded t = awkward_rows(mm, nb, 100 + mm + nb);
      for (int vl : widths)
        for (int threads : {1, 3}) {
          mc_cap_width(vl);
          set_threads(threads);
          padded s(mm, mm);
          mc_pairsums(t.mat(), mm, nb, s.mat());
          for (int j = 0; j < mm; j++)
            for (int k = 0; k < j; k++) {
              double ref = 0.0;
              for (int b = 0; b < nb; b++) {
                double d = t.rows[j][b] - t.rows[k][b];
                ref += d * d;
              }
              ASSERT_EQ(s.rows[j][k], ref) << mm << " items, " << nb << " replicates, width "
                                          << vl << ", pair " << j << " " << k;
            }
        }
    }
  mc_cap_width(0);
  set_threads(0);
}

// A set of associations over m items with their complements.
struct assocs {
  std::vector<iv> ass, cass;
  std::vector<int *> ap, cp;
  iv len;
  void add(iv a, int m) {
    ass.push_back(a);
    cass.push_back(complement(a, m));
  }
  void done() {
    for (size_t i = 0; i < ass.size(); i++) {
      ap.push_back(ass[i].data());
      cp.push_back(cass[i].data());
      len.push_back((int)ass[i].size());
    }
  }
};

// The weighted SH of every association at once is calcmcpval's, bit for
// bit, at every vector width and thread count: single items; associations
// of a few items that overlap; one item in more associations than a tile
// or a unit of work takes; an association of every item; replicates across
// blocks. In one replicate the best competitor of item 0 lies both inside
// and outside some of its associations, with a difference of +0 from one
// item and of -0 from another: the first in the order of the complement
// decides the sign.
TEST(KhKern, WeightedShOfAllAssociationsIsThatOfEach) {
  const int m = 40, nb = 300;
  padded t = awkward_rows(m, nb, 9);
  std::mt19937 gen(4);
  std::uniform_real_distribution<double> ud(0.2, 3.0);
  padded w(m, m);
  for (int j = 0; j < m; j++)
    for (int k = 0; k < m; k++) w.rows[j][k] = j == k ? 0.0 : ud(gen);
  const int zb = 5;  // the replicate of the zeros
  for (int j = 0; j < m; j++) t.rows[j][zb] = -1.0 - j;
  t.rows[0][zb] = 0.0;
  t.rows[3][zb] = -0.0;  // -0 - +0: -0
  t.rows[30][zb] = 0.0;  // +0 - +0: +0
  dv dat(m);
  for (int j = 0; j < m; j++) dat[j] = -100.0 - 0.5 * j;
  assocs as;
  for (int j = 0; j < m; j++) as.add({j}, m);
  as.add({0, 1, 2}, m);
  as.add({0, 30, 7}, m);   // +0 inside, -0 outside
  as.add({0, 3, 9, 11}, m);  // -0 inside, +0 outside
  as.add({2, 5, 8, 13, 21, 34}, m);
  std::uniform_int_distribution<int> pick(1, m - 1);
  for (int g = 0; g < 70; g++) {  // item 0 in more than 64 of them
    iv a = {0};
    for (int q = 0; q < 1 + g % 9; q++) {
      int c = pick(gen);
      bool have = false;
      for (int x : a) have |= x == c;
      if (!have) a.push_back(c);
    }
    as.add(a, m);
  }
  iv all(m);
  for (int j = 0; j < m; j++) all[j] = j;
  {
    StdoutCapture quiet;  // its empty complement draws the allocator's warning
    as.add(all, m);
  }
  as.done();
  const int cm = (int)as.ass.size();
  dv ref(cm);
  for (int i = 0; i < cm; i++)
    ref[i] = calcmcpval(dat.data(), t.mat(), m, nb, as.ap[i], as.cp[i], as.len[i], w.mat());
  for (int quick = 0; quick < 2; quick++) {
    int saved = sw_pvaldist;
    sw_pvaldist = 1 - quick;
    if (quick)
      for (int i = 0; i < cm; i++)
        ref[i] = calcmcpval(dat.data(), t.mat(), m, nb, as.ap[i], as.cp[i], as.len[i], w.mat());
    for (int vl : widths)
      for (int threads : {1, 3}) {
        mc_cap_width(vl);
        set_threads(threads);
        dv pv(cm, -1.0);
        mc_weightedsh(dat.data(), t.mat(), m, nb, cm, as.ap.data(), as.len.data(), as.cp.data(),
                      w.mat(), pv.data());
        for (int i = 0; i < cm; i++)
          ASSERT_EQ(pv[i], ref[i]) << "association " << i << ", width " << vl << ", threads "
                                   << threads << (quick ? ", quick" : "");
      }
    sw_pvaldist = saved;
  }
  mc_cap_width(0);
  set_threads(0);
}

// In do_mctest the complements of large associations are taken together:
// their SH p-values are those of calcmcpval on each alone.
TEST(KhKern, PlainShOfLargeAssociationsIsThatOfEach) {
  mcrun r;
  r.scales.emplace_back(30, 130, 12);
  r.rrv = {1.0};
  r.bbv = {130};
  for (int j = 0; j < 30; j++) r.dat.push_back(-50.0 - 0.3 * j);
  r.asses = {{0, 1, 2, 3, 4, 5, 6, 7}, {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25},
             {29, 28, 27, 26, 25, 24, 23, 22, 21}, {1, 2}};
  r.run();
  // The centred replicates, as do_mctest makes them.
  std::vector<dv> t(30, dv(130));
  std::vector<double *> tp;
  for (int j = 0; j < 30; j++) {
    double sum = 0.0;
    for (int b = 0; b < 130; b++) sum += r.scales[0].rows[j][b];
    for (int b = 0; b < 130; b++) t[j][b] = r.scales[0].rows[j][b] - sum / 130;
    tp.push_back(t[j].data());
  }
  for (size_t i = 0; i < r.asses.size(); i++)
    EXPECT_EQ(mcpvec[i], calcmcpval(r.dat.data(), tp.data(), 30, 130, r.ap[i], r.cp[i],
                                    r.lens[i], nullptr))
        << "association " << i;
}

}  // namespace

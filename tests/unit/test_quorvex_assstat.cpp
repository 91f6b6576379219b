// Statistics of associations shared by quorvex and qvstatboot: item and
// association statistics, complements, the order of associations, replicate
// statistics of one scale, reading and ranking association files, and the
// ".rep" writers.
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "assstat.h"
#include "misc.h"
#include "testutil.h"

namespace {

// The run ends in error() with this message, after whatever it printed.
#define EXPECT_FATAL_END(stmt, msg)                                        \
  do {                                                                     \
    std::string out_ = fatal_output([&] { stmt; });                        \
    std::string want_ = std::string("\n#! Terminated: ") + (msg) + ".\n"; \
    EXPECT_TRUE(out_.size() >= want_.size() &&                             \
                out_.compare(out_.size() - want_.size(), want_.size(),     \
                             want_) == 0)                                  \
        << out_;                                                           \
  } while (0)

using dv = std::vector<double>;
using iv = std::vector<int>;

// The expected value of each item is the largest of the other items minus its own: for (1, 3, 2)
// that is 3-1=2, 2-3=-1 and 3-2=1. A negative value therefore marks a sole best item, and two tied
// best items both get 0. The result overwrites the input vector.
TEST(AssStat, ItemStatisticIsLeadOfBestOtherItem) {
  dv x = {1, 3, 2};
  calcmaxs(x.data(), 3);
  EXPECT_EQ(x, (dv{2, -1, 1}));
  dv tie = {5, 5, 1};
  calcmaxs(tie.data(), 3);
  EXPECT_EQ(tie, (dv{0, 0, 4}));
  dv one = {2};
  calcmaxs(one.data(), 1);
  // With no other item the maximum stays at its start of -1e30. At that size a double cannot
  // resolve the 2, so the comparison holds for the rounded value.
  EXPECT_EQ(one[0], -1e30 - 2);
  // The scratch array grows for a longer vector after a short one.
  dv many(50);
  for (int i = 0; i < 50; i++) many[i] = i;
  calcmaxs(many.data(), 50);
  EXPECT_EQ(many[49], -1);
  EXPECT_EQ(many[0], 49);
}

// An association takes the smallest statistic of its members: {0, 2} gives min(2, 1)=1 and {3, 1,
// 0} gives min(4, -1, 2)=-1. The empty one keeps the start value 1e30.
TEST(AssStat, AssociationMinimum) {
  dv x = {2, -1, 1, 4};
  iv a0 = {0, 2}, a1 = {3, 1, 0}, a2 = {};
  int *ass[] = {a0.data(), a1.data(), a2.data()};
  int len[] = {2, 3, 0};
  double y[3];
  calcassmins(x.data(), ass, len, 3, y);
  EXPECT_EQ(y[0], 1);
  EXPECT_EQ(y[1], -1);
  EXPECT_EQ(y[2], 1e30);
}

// The output has one value per member, not one per association: the best value of the complement
// minus the member's own. The complement of {0, 2} has the maximum 4, so item 0 gets 4-1=3 and
// item 2 gets 4-2=2.
TEST(AssStat, StatisticsAgainstTheComplement) {
  dv x = {1, 4, 2, 3};
  iv ass = {0, 2}, cass = {1, 3};
  double out[2];
  calcmaxass(x.data(), nullptr, 4, ass.data(), cass.data(), 2, out);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 2);

  // Weighted: the largest of w[a][c] * (x[c] - x[a]) over the complement.
  std::vector<dv> w = {{0, 0.5, 1, 2}, {0.5, 0, 1, 1}, {1, 1, 0, 10}, {2, 1, 10, 0}};
  double *wt[] = {w[0].data(), w[1].data(), w[2].data(), w[3].data()};
  calcmaxass(x.data(), wt, 4, ass.data(), cass.data(), 2, out);
  EXPECT_EQ(out[0], 4);   // max(0.5 * 3, 2 * 2)
  EXPECT_EQ(out[1], 10);  // max(1 * 2, 10 * 1)

  // Every item inside: the complement maximum stays at -1e30.
  iv all = {0, 1, 2, 3};
  // A null complement is accepted here because its size, 4 items minus 4 members, is zero. A null
  // output makes the function allocate the result, which the caller then has to release with
  // myfree.
  double *fresh = calcmaxass(x.data(), nullptr, 4, all.data(), nullptr, 4, nullptr);
  EXPECT_EQ(fresh[1], -1e30 - 4);
  myfree(fresh);
}

// The members may come in any order, but the complement comes out ascending: {4, 1} of 6 items
// leaves 0, 2, 3, 5. With a null last argument the vector is allocated and belongs to the caller;
// otherwise the given one is filled and returned. A repeated member is fatal, since the complement
// size is derived from the member count.
TEST(AssStat, ComplementAndDuplicates) {
  iv ass = {4, 1};
  int *c = getcass(ass.data(), 2, 6, nullptr);
  EXPECT_EQ(iv(c, c + 4), (iv{0, 2, 3, 5}));
  myfree(c);
  iv into(3);
  iv ass2 = {0, 2};
  EXPECT_EQ(getcass(ass2.data(), 2, 5, into.data()), into.data());
  EXPECT_EQ(into, (iv{1, 3, 4}));
  iv dup = {1, 3, 1};
  EXPECT_FATAL(getcass(dup.data(), 3, 5, nullptr), "\n# duplicate associations");
}

// Records are compared value by value, smaller first. When one is a prefix of the other, the
// shorter comes first, so (-3) precedes (-3, 1). Only equal length and equal values give 0.
TEST(AssStat, OrderOfRecords) {
  dv a = {-3, 1}, b = {-3, 2}, c = {-3}, d = {-3, 1};
  dvec ra = {a.data(), 2}, rb = {b.data(), 2}, rc = {c.data(), 1},
       rd = {d.data(), 2};
  struct {
    dvec *x, *y;
    int want;
  } cases[] = {{&ra, &rb, -1}, {&rb, &ra, 1}, {&rc, &ra, -1},
               {&ra, &rc, 1},  {&ra, &rd, 0}};
  for (auto &k : cases) EXPECT_EQ(compdvec(k.x, k.y), k.want);
}

// The two forms differ once an association has several members. For replicate 0, (1, 3, 2),
// association {1, 2} gets 1-3=-2 against its complement, but its smallest item statistic is -1, as
// item 1 is there compared with item 2 as well. Rescaling replaces a value y by mean + 2 * (y -
// mean): item 0 becomes 3 + 2 * (1 - 3) = -1.
TEST(AssStat, ReplicateStatisticsOfOneScale) {
  // 3 items x 2 replicates; associations {0}, {1, 2} and {0, 1, 2}, against
  // their complements and, with itemstat, as their smallest item statistic.
  dv r0 = {1, 5}, r1 = {3, 2}, r2 = {2, 2};
  double *rep[] = {r0.data(), r1.data(), r2.data()};
  iv a0 = {0}, a1 = {1, 2}, a2 = {2, 0, 1}, c0 = {1, 2}, c1 = {0}, c2 = {};
  int *ass[] = {a0.data(), a1.data(), a2.data()};
  int *cass[] = {c0.data(), c1.data(), c2.data()};
  int len[] = {1, 2, 3};
  dv mean = {3, 2.5, 2};  // rescaled about these values with the factor 2
  const struct {
    int itemstat, rescaled;
    dv want[3];  // association by association, replicate 0 then 1
  } cases[] = {
      // (1, 3, 2) and (5, 2, 2)
      {0, 0, {{2, -3}, {1 - 3, 5 - 2}, {-1e30 - 3, -1e30 - 5}}},
      {1, 0, {{2, -3}, {-1, 3}, {-1, -3}}},
      // (-1, 3.5, 2) and (7, 1.5, 2)
      {0, 1, {{4.5, -5}, {-1 - 3.5, 7 - 2}, {-1e30 - 3.5, -1e30 - 7}}},
      {1, 1, {{4.5, -5}, {-1.5, 5}, {-1.5, -5}}},
  };
  for (const auto &c : cases) {
    double **stat = new_lmat(3, 2);
    double buf1[3], buf2[3];
    if (c.rescaled)
      repminmaxsrs(rep, stat, 3, 2, 3, ass, len, cass, c.itemstat, buf1, buf2,
                   mean.data(), 2.0);
    else
      repminmaxs(rep, stat, 3, 2, 3, ass, len, cass, c.itemstat, buf1, buf2);
    for (int a = 0; a < 3; a++)
      for (int b = 0; b < 2; b++)
        EXPECT_EQ(stat[a][b], c.want[a][b])
            << "itemstat " << c.itemstat << " rescaled " << c.rescaled
            << " association " << a << " replicate " << b;
    free_lmat(stat, 3);
  }
}

TEST(AssStat, ReplicateStatisticAgainstComplementOnManyReplicates) {
  // Random replicates of 7 items on a coarse grid (many ties, signed zeros,
  // values far beyond -1e30), more than one block of replicates. Every
  // association of one item gets exactly the bits of the item statistic;
  // every other one (best outside) - (best inside), checked by brute force.
  const int m = 7, bb = 150;
  const double grid[] = {0.0, -0.0, 1.5, -2.0, 1.5, -3e30, 0.25};
  std::vector<dv> rows(m, dv(bb));
  // The fixed seed makes the replicates the same in every run. The index is taken from the high
  // bits because the low bits of such a generator repeat with short periods.
  unsigned long st = 12345;
  for (int j = 0; j < m; j++)
    for (int b = 0; b < bb; b++) {
      st = st * 6364136223846793005UL + 1442695040888963407UL;
      rows[j][b] = grid[(st >> 33) % 7];
    }
  double *rep[m];
  for (int j = 0; j < m; j++) rep[j] = rows[j].data();
  // The seven single items must stay first and in item order: the later call that passes m instead
  // of cm as the number of associations uses this prefix as its set of single items.
  std::vector<iv> as = {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {0, 1},
                        {4, 2}, {6, 5, 3}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6}};
  const int cm = (int)as.size();
  std::vector<int *> ass(cm), cass(cm);
  std::vector<int> len(cm);
  for (int a = 0; a < cm; a++) {
    ass[a] = as[a].data();
    len[a] = (int)as[a].size();
    cass[a] = getcass(ass[a], len[a], m, nullptr);
  }
  double **stat = new_lmat(cm, bb), **items = new_lmat(cm, bb);
  repminmaxs(rep, stat, m, bb, cm, ass.data(), len.data(), cass.data(), 0,
             nullptr, nullptr);
  repminmaxs(rep, items, m, bb, cm, ass.data(), len.data(), cass.data(), 1,
             nullptr, nullptr);
  for (int a = 0; a < cm; a++)
    for (int b = 0; b < bb; b++) {
      if (len[a] == 1) {
        // Bytes are compared because == would take 0.0 and -0.0 as equal, which would hide a
        // difference in the sign of a zero.
        EXPECT_EQ(std::memcmp(&stat[a][b], &items[a][b], sizeof(double)), 0)
            << a << " " << b << ": " << stat[a][b] << " " << items[a][b];
        continue;
      }
      // Both maxima start at -1e30, so a value of -3e30 never replaces the start. An association
      // whose members are all -3e30 thus counts as -1e30, and one without a complement has -1e30
      // as its outside maximum.
      double in = -1e30, out = -1e30;
      for (int j = 0; j < m; j++) {
        bool inside = false;
        for (int i : as[a]) inside = inside || i == j;
        double &best = inside ? in : out;
        if (rows[j][b] > best) best = rows[j][b];
      }
      double want = out - in < 1e30 ? out - in : 1e30;
      // The signs checked next agree because the best member decides both: if no outside value
      // exceeds it, its own lead is at most 0, and otherwise every member trails that outside
      // value and has a positive lead.
      EXPECT_EQ(stat[a][b], want) << a << " " << b;
      // The plain count at 0 is the same in both forms.
      EXPECT_EQ(stat[a][b] <= 0, items[a][b] <= 0) << a << " " << b;
    }
  // When every association has one item, the statistics are made down the
  // item rows instead: the same bits as among the others, NaNs too.
  // Zeros of both signs decide which maximum is kept where they tie.
  double **one = new_lmat(m, bb);
  for (int round = 0; round < 2; round++) {
    // The first round puts NaNs into three replicates, among them the last one. The second
    // overwrites every value, which also removes the NaNs, and draws from zeros and -1 so that the
    // maximum is mostly a zero of either sign. The rows are changed in place, so the pointers in
    // rep stay valid.
    if (round == 0) {
      rows[3][5] = rows[0][149] = rows[6][64] = std::nan("");
    } else {
      const double zeros[] = {0.0, -0.0, -1.0};
      for (int j = 0; j < m; j++)
        for (int b = 0; b < bb; b++) {
          st = st * 6364136223846793005UL + 1442695040888963407UL;
          rows[j][b] = zeros[(st >> 33) % 3];
        }
    }
    repminmaxs(rep, stat, m, bb, cm, ass.data(), len.data(), cass.data(), 0,
               nullptr, nullptr);
    repminmaxs(rep, one, m, bb, m, ass.data(), len.data(), cass.data(), 0,
               nullptr, nullptr);
    // Row a of both results belongs to the single item a. The byte comparison matters here, since
    // a NaN is not equal to itself under ==.
    for (int a = 0; a < m; a++)
      for (int b = 0; b < bb; b++)
        EXPECT_EQ(std::memcmp(&one[a][b], &stat[a][b], sizeof(double)), 0)
            << a << " " << b << ": " << one[a][b] << " " << stat[a][b];
  }
  free_lmat(one, m);
  free_lmat(stat, cm);
  free_lmat(items, cm);
  // The complements were allocated by getcass, whereas the pointers in ass belong to the vectors
  // in as and must not be freed.
  for (int a = 0; a < cm; a++) myfree(cass[a]);
}

// One ranked set of associations as load_assoc returns it.
struct ranked {
  // cm0 is the number of associations found and cm the number kept after a cut. orderv maps a rank
  // to the position in the file and still covers all cm0 of them.
  int cm0 = 0, cm = 0;
  int *orderv = nullptr, **assvec = nullptr, *asslen = nullptr,
      **cassvec = nullptr;
  double *obsvec = nullptr;
  std::string out;
  // The vectors are released by count, so cm must still hold what load_assoc left there when the
  // object goes out of scope.
  ~ranked() {
    myfree(orderv);
    myfree(obsvec);
    free_ivecs(assvec, cm);
    free_ivecs(cassvec, cm);
    myfree(asslen);
  }
};

std::string write_temp(const std::string &name, const std::string &text) {
  std::string path = temp_dir() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

// cm is both input and output: it carries the wanted number in, with 0 asking for all, and comes
// back as the number kept. A null file stands for the identity association, and a nonzero nosort
// keeps the file order.
void load_raw(ranked &r, const char *file, const dv &dat, int want,
              int nosort) {
  r.cm = want;
  load_assoc(file, ".ass", dat.data(), (int)dat.size(), nosort, &r.cm0, &r.cm,
             &r.orderv, &r.obsvec, &r.assvec, &r.asslen, &r.cassvec);
}

// The progress output is kept in r.out for the tests to inspect. The tests of fatal errors call
// load_raw instead, because fatal_output collects the output itself.
void load(ranked &r, const char *file, const dv &dat, int want, int nosort) {
  StdoutCapture cap;
  load_raw(r, file, dat, want, nosort);
  r.out = cap.str();
}

TEST(AssStat, IdentityAssociationRankedWithTies) {
  ranked r;
  load(r, nullptr, {1, 3, 3, 2}, 0, 0);
  EXPECT_EQ(r.out, "\n# generate the identity association\n# CM:4");
  ASSERT_EQ(r.cm, 4);
  // Statistics (2, 0, 0, 1); the two tied best items keep the order the
  // quicksort gives them.
  EXPECT_EQ(iv(r.orderv, r.orderv + 4), (iv{1, 2, 3, 0}));
  EXPECT_EQ(dv(r.obsvec, r.obsvec + 4), (dv{0, 0, 1, 2}));
  EXPECT_EQ(r.assvec[3][0], 0);
  // Members and complements are stored by rank, not by file position: rank 0 is item 1, whose
  // complement is 0, 2, 3.
  EXPECT_EQ(iv(r.cassvec[0], r.cassvec[0] + 3), (iv{0, 2, 3}));
}

TEST(AssStat, FileRankedByAllStatisticsAndCut) {
  // B = {0,3}: (-3, 2); A = {0,1}: (-3, 1); C = {0}: (-3). C is shorter,
  // A wins on its second value.
  std::string f = write_temp("three.ass",
                             "# EDGE->TREE\n3\n2 0 3\n#!VEC:\n2\n0 1\n1 0\n"
                             "# TREE->EDGE\n1\n1 7\n");
  // Item 0 has the value 5, and the best value outside each of the three sets is 2, so each first
  // statistic is 2-5=-3. The second is 2-1=1 for {0, 1} and 2-0=2 for {0, 3}, which settles the
  // order.
  dv dat = {5, 1, 2, 0};
  {
    ranked r;
    load(r, f.c_str(), dat, 0, 0);
    EXPECT_EQ(iv(r.orderv, r.orderv + 3), (iv{2, 1, 0}));
    EXPECT_EQ(dv(r.obsvec, r.obsvec + 3), (dv{-3, -3, -3}));
    EXPECT_EQ(r.asslen[2], 2);
    EXPECT_EQ(r.assvec[2][1], 3);
  }
  {
    ranked r;
    // The cut to two comes after the ranking, so it keeps the two best ranked, not the first two
    // in the file.
    load(r, f.c_str(), dat, 2, 0);
    EXPECT_EQ(r.cm0, 3);
    EXPECT_EQ(r.cm, 2);
    EXPECT_NE(r.out.find("\n# CM:3 -> 2"), std::string::npos);
    EXPECT_EQ(iv(r.orderv, r.orderv + 3), (iv{2, 1, 0}));  // all ranked
  }
  {
    ranked r;
    load(r, f.c_str(), dat, 7, 1);  // more than there are: all, file order
    EXPECT_EQ(r.cm, 3);
    EXPECT_EQ(r.out.find("->"), std::string::npos);
    EXPECT_EQ(iv(r.orderv, r.orderv + 3), (iv{0, 1, 2}));
    EXPECT_EQ(dv(r.obsvec, r.obsvec + 3), (dv{-3, -3, -3}));
    EXPECT_EQ(r.asslen[0], 2);
  }
}

TEST(AssStat, AssociationOfEveryItemRanksFirst) {
  std::string f = write_temp("all.ass", "2\n1 1\n3 2 0 1\n");
  ranked r;
  load(r, f.c_str(), {1, 3, 2}, 0, 0);
  EXPECT_EQ(r.orderv[0], 1);
  // With an empty complement, the outside maximum is -1e30, and subtracting any member gives a
  // value below every ordinary statistic, hence the first rank.
  EXPECT_EQ(r.obsvec[0], -1e30 - 3);
  // The empty complement leads to a request for zero bytes, which is reported in the output but
  // does not end the run.
  EXPECT_NE(r.out.find("zero size in malloc"), std::string::npos);
}

TEST(AssStat, BadAssociationFiles) {
  dv dat = {1, 2, 3};
  // Items in the file count from 0, while the messages count associations, positions and items
  // from 1: with three items, a 3 as second member of the second association is reported as
  // ass[2][2]=4. A negative length is treated like an empty association, and a file that ends
  // early fails as an unreadable integer.
  struct {
    const char *text, *msg;
  } cases[] = {
      {"2\n1 0\n2 1 3\n", "ass out of range: ass[2][2]=4"},
      {"1\n2 -1 0\n", "ass out of range: ass[1][1]=0"},
      {"2\n1 0\n3 2 0 2\n", "\n# duplicate associations"},
      {"2\n1 0\n0\n", "empty association: ass[2]"},
      {"2\n1 0\n-4\n", "empty association: ass[2]"},
      {"2\n1 0\n2 1\n", "cant read int"},
      {"x\n", "cant read int"},
  };
  for (auto &c : cases) {
    std::string f = write_temp("bad.ass", c.text);
    ranked r;
    EXPECT_FATAL_END(load_raw(r, f.c_str(), dat, 0, 0), c.msg);
  }
  std::string f = write_temp("none.ass", "0\n");
  ranked r;
  EXPECT_FATAL_END(load_raw(r, f.c_str(), dat, 0, 0), "no associations in " + f);
}

TEST(AssStat, RepHeaderAndMatricesBinaryAndText) {
  int ord[] = {1, 0};
  double obs[] = {-0.5, 0.5};
  double rr[] = {1.0};
  int bb[] = {3};
  dv m0 = {1, 2, 3}, m1 = {4, 5, 6};
  double *mat[] = {m0.data(), m1.data()};

  FILE *fp = tmpfile();
  fwrite_rephead(fp, 1, ord, obs, 2, rr, bb, 1);
  fwrite_repmat(fp, 1, mat, 2, 3);
  long size = ftell(fp);
  // The terms follow the file: order (count 4 + 2 ints), statistics (4 + 2 doubles), scales (4 +
  // 8), replicate counts (4 + 4), the number of matrices (4), then one matrix with two dimensions
  // and six doubles.
  EXPECT_EQ(size, 12 + 20 + 12 + 8 + 4 + (8 + 48));
  // A stream open for both must be repositioned between writing and reading.
  rewind(fp);
  int cm = 0, kk = 0, one = 1;
  // The reads must follow the order of writing, since the binary form carries counts but no tags
  // to tell the blocks apart.
  int *ord2 = fread_bivec(fp, &cm);
  double *obs2 = fread_bvec(fp, &cm);
  double *rr2 = fread_bvec(fp, &kk);
  int *bb2 = fread_bivec(fp, &kk);
  EXPECT_EQ(fread_bi(fp), 1);
  int m = 2, n = 3;
  double **mat2 = fread_bmat(fp, &m, &n);
  EXPECT_EQ(ord2[0], 1);
  EXPECT_EQ(obs2[1], 0.5);
  EXPECT_EQ(rr2[0], 1.0);
  EXPECT_EQ(bb2[0], 3);
  EXPECT_EQ(mat2[1][2], 6);
  EXPECT_EQ(kk, one);
  fclose(fp);
  myfree(ord2);
  myfree(obs2);
  myfree(rr2);
  myfree(bb2);
  free_mat(mat2);

  fp = tmpfile();
  fwrite_rephead(fp, 0, ord, obs, 2, rr, bb, 1);
  fwrite_repmat(fp, 0, mat, 2, 3);
  rewind(fp);
  std::string text;
  // An int is needed here because fgetc returns EOF outside the range of a byte; a char could
  // confuse the two.
  int ch;
  while ((ch = fgetc(fp)) != EOF) text += (char)ch;
  fclose(fp);
  EXPECT_EQ(text,
            "#!VEC:\n2\n         1          0 \n"
            "#!VEC:\n2\n          -0.5            0.5 \n"
            "#!VEC:\n1\n             1 \n"
            "#!VEC:\n1\n         3 \n"
            "1\n"
            "#!MAT:\n2 3\n\n# row: 0\n             1              2              3 \n"
            "\n# row: 1\n             4              5              6 \n");
}

}  // namespace

// Copies among the rows of a site matrix: exact and within a tolerance,
// grouped with the earliest first row; the pairs that the rounding of the
// file could hide.
#include <gtest/gtest.h>

#include <vector>

#include "copies.h"

namespace {

struct rows {
  std::vector<std::vector<double>> v;
  std::vector<double *> p;
  explicit rows(std::vector<std::vector<double>> r) : v(std::move(r)) {
    for (auto &x : v) p.push_back(x.data());
  }
  double *const *x() const { return p.data(); }
  int m() const { return (int)v.size(); }
  int n() const { return (int)v[0].size(); }
};

}  // namespace

TEST(Copies, GroupsJoinTheEarliestFirstRowWithinTheTolerance) {
  struct Case {
    const char *what;
    std::vector<std::vector<double>> x;
    double tol;
    std::vector<int> first;
  };
  const std::vector<Case> cases = {
      {"no copies", {{-1, -2}, {-2, -1}, {-1.5, -1.5}}, 0, {0, 1, 2}},
      {"an exact copy of the first and one of the second",
       {{-1, -2}, {-2, -1}, {-1, -2}, {-2, -1}}, 0, {0, 1, 0, 1}},
      {"a near copy is no exact copy", {{-1, -2}, {-1, -2.0001}}, 0, {0, 1}},
      {"a near copy within the tolerance", {{-1, -2}, {-1, -2.0001}}, 1e-4, {0, 0}},
      {"just beyond the tolerance", {{-1, -2}, {-1, -2.0003}}, 1e-4, {0, 1}},
      // Row 2 is within the tolerance of row 1 only, which joined row 0:
      // groups do not chain.
      {"no chains", {{-1, -2}, {-1, -2.0001}, {-1, -2.0002}}, 1.5e-4, {0, 0, 2}},
      // Row 3 is within reach of rows 1 and 2, both first rows: the
      // earlier one takes it.
      {"the earliest group", {{-5, -5}, {-1, -2}, {-1, -2.0002}, {-1, -2.0001}}, 1e-4, {0, 1, 2, 1}},
      {"equal totals, other sites", {{-1, -3}, {-3, -1}}, 1e-3, {0, 1}},
  };
  for (const Case &c : cases) {
    rows r(c.x);
    EXPECT_EQ(copy_groups(r.x(), r.m(), r.n(), c.tol), c.first) << c.what;
  }
}

TEST(Copies, RoundingHidesPairsWithinOneUnitOfTheLastDigit) {
  // Six significant digits: -14.1881 has its last digit at 1e-4, -2.02535
  // at 1e-5.
  rows r({{-14.1881, -2.02535, -7.2982},
          {-14.1882, -2.02536, -7.2982},
          {-14.1883, -2.02535, -7.2982},
          {-14.1881, -2.02535, -7.2982}});
  EXPECT_EQ(written_digits(r.x(), r.m(), r.n()), 6);
  std::vector<int> first = copy_groups(r.x(), r.m(), r.n(), 0);
  EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 0}));
  std::vector<near_copy> near = rounding_copies(r.x(), r.m(), r.n(), first, 6);
  // Row 1 differs from row 0 by one unit at two sites; row 2 by two units
  // from row 0 but by one from row 1, whose group it may hide in.
  ASSERT_EQ(near.size(), 2u);
  EXPECT_EQ(near[0].row, 1);
  EXPECT_EQ(near[0].first, 0);
  EXPECT_NEAR(near[0].gap, 1e-4, 1e-12);
  EXPECT_EQ(near[1].row, 2);
  EXPECT_EQ(near[1].first, 1);
  // Merged within the gap of the first hint: row 1 joins row 0, and row 2,
  // two units from row 0, stays apart with nothing left to hint at.
  std::vector<int> merged = copy_groups(r.x(), r.m(), r.n(), 1e-4);
  EXPECT_EQ(merged, (std::vector<int>{0, 0, 2, 0}));
  EXPECT_TRUE(rounding_copies(r.x(), r.m(), r.n(), merged, 6).empty());
}

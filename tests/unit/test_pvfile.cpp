// The p-value file as its readers see it: the columns of every test group
// in the file's order and in the tables' order, and the confidence set of
// the expected likelihood weights; values and fields meant for other
// programs: numbers that read back as the same double, and text fields that
// R's read.delim and pandas read whole.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "misc.h"
#include "pvfile.h"
#include "testutil.h"

namespace {

// A file of two rows holding every group: p-value column j of row r is
// 10 * j + r, its error 100 + that.
std::string every_group() {
  std::string t = "1 2 0 1 2 -1 1 63 2 10";
  for (int r = 0; r < 2; r++)
    for (int j = 0; j < 10; j++) t += " " + std::to_string(10 * j + r);
  t += " 2 10";
  for (int r = 0; r < 2; r++)
    for (int j = 0; j < 10; j++) t += " " + std::to_string(100 + 10 * j + r);
  t += " 2 0";
  return t;
}

TEST(PvFile, ColumnsOfEveryGroup) {
  pvfile f;
  FILE *fp = text_stream(every_group());
  read_pvfile(fp, "x", &f, 0);
  fclose(fp);
  // The file's order: bp pp kh sh wkh wsh au np elw si.
  const int bits[6] = {1, 2, 4, 8, 16, 32}, first[6] = {0, 1, 2, 6, 8, 9};
  for (int g = 0; g < 6; g++) EXPECT_EQ(pv_group_column(f, bits[g]), first[g]);
  // The tables' order: au np si | bp pp kh sh wkh wsh elw.
  std::vector<std::string> names;
  for (const pvcolumn &c : pv_columns(f, pv_allgroups, 0)) {
    names.push_back(c.name);
    EXPECT_EQ(pv_value(f, c, 1), (c.kind ? 100 : 0) + 10 * c.j + 1) << c.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "au", "au_se", "np", "np_se", "si", "si_se", "bp", "bp_se",
                       "pp", "pp_se", "kh", "kh_se", "sh", "sh_se", "wkh", "wkh_se",
                       "wsh", "wsh_se", "elw", "elw_se"}));
  // The groups shown are those asked for.
  names.clear();
  for (const pvcolumn &c : pv_columns(f, 16 | 32, 0)) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"si", "si_se", "elw", "elw_se"}));
  free_pvfile(&f);

  // The columns must be those of the groups: elw and si are one each.
  fp = text_stream("1 1 0 1 -1 48 1 1 .5 1 1 0 1 0");
  EXPECT_FATAL(read_pvfile(fp, "y", &f, 0), "p-value columns 1 do not fit test groups 48");
  fclose(fp);
}

TEST(PvFile, ConfidenceSetOfTheWeights) {
  // Rows of elw (bit 16 only); the set is taken in decreasing weight until
  // the sum first exceeds the level; equal weights in row order.
  struct row {
    std::vector<double> elw;
    double level;
    std::vector<char> in;
  };
  const row rows[] = {
      {{0.5, 0.25, 0.125, 0.125}, 0.875, {1, 1, 1, 1}},  // 0.875 is not above 0.875
      {{0.5, 0.25, 0.1875, 0.0625}, 0.9, {1, 1, 1, 0}},
      {{0.0625, 0.5, 0.25, 0.1875}, 0.9, {0, 1, 1, 1}},  // rows in any order
      {{0.96, 0.04}, 0.95, {1, 0}},
      {{0.25, 0.25, 0.25, 0.25}, 0.6, {1, 1, 1, 0}},  // ties: the first rows
      {{0.2, 0.3}, 0.95, {1, 1}},  // a file of some items: all of them
  };
  for (const row &t : rows) {
    int n = (int)t.elw.size();
    std::string text = "1 " + std::to_string(n);
    for (int r = 0; r < n; r++) text += " " + std::to_string(r);
    text += " " + std::to_string(n);
    for (int r = 0; r < n; r++) text += " " + std::to_string(r);
    text += " 16 " + std::to_string(n) + " 1";
    for (double w : t.elw) text += " " + std::to_string(w);
    text += " " + std::to_string(n) + " 1";
    for (int r = 0; r < n; r++) text += " 0";
    text += " " + std::to_string(n) + " 0";
    pvfile f;
    FILE *fp = text_stream(text);
    read_pvfile(fp, "x", &f, 0);
    fclose(fp);
    EXPECT_EQ(elw_confset(f, t.level), t.in) << text;
    free_pvfile(&f);
  }
  // No weights, no set.
  pvfile f;
  FILE *fp = text_stream("1 1 0 1 -1 1 1 1 .5 1 1 0 1 0");
  read_pvfile(fp, "x", &f, 0);
  fclose(fp);
  EXPECT_TRUE(elw_confset(f, 0.95).empty());
  free_pvfile(&f);
}

}  // namespace

namespace {

TEST(ExactText, ShortestFormThatReadsBackTheSameDouble) {
  const struct {
    double x;
    const char *text;
  } cases[] = {{0, "0"},
               {0.5, "0.5"},
               {0.1 + 0.2, "0.30000000000000004"},
               {1.0 / 3, "0.3333333333333333"},
               {0.1 * 3, "0.30000000000000004"},
               {1.1 + 2.2, "3.3000000000000003"},
               {-12.125, "-12.125"},
               {1e-300, "1e-300"},
               {5e-324, "5e-324"},
               {1.7976931348623157e308, "1.7976931348623157e+308"},
               {NAN, "NaN"},
               {INFINITY, "Inf"},
               {-INFINITY, "-Inf"}};
  for (const auto &c : cases) {
    EXPECT_EQ(exact_text(c.x), c.text);
    if (std::isfinite(c.x)) {
      EXPECT_EQ(strtod(exact_text(c.x).c_str(), nullptr), c.x);
    }
  }
}

TEST(TsvField, QuotedOnlyWhenATabLineEndOrQuoteWouldBreakTheRow) {
  const struct {
    std::string in, out;
  } cases[] = {{"out/trees.pv", "out/trees.pv"},
               {"", ""},
               {"it's a, b; c", "it's a, b; c"},
               {"a\tb.pv", "\"a\tb.pv\""},
               {"two\nlines", "\"two\nlines\""},
               {"cr\r", "\"cr\r\""},
               {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"\"", "\"\"\"\""}};
  for (const auto &c : cases) EXPECT_EQ(tsv_field(c.in), c.out) << c.in;
}

TEST(TsvRecords, ReadBackWhatTsvFieldWrote) {
  std::vector<std::vector<std::string>> rows = {
      {"file", "rank", "newick"},
      {"a\tb\n\"c\".pv", "1", "((a,b),c);"},
      {"", "2", "x\r\ny"},
      {"plain", "3", ""}};
  std::string text;
  for (const auto &row : rows) {
    for (size_t k = 0; k < row.size(); k++) text += (k ? "\t" : "") + tsv_field(row[k]);
    text += "\n";
  }
  EXPECT_EQ(tsv_records(text), rows);
  // Line ends of either kind, and a last record without one.
  EXPECT_EQ(tsv_records("a\tb\r\nc\td"),
            (std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "d"}}));
  EXPECT_TRUE(tsv_records("").empty());
}

}  // namespace

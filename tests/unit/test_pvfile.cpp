// Values and fields meant for other programs: numbers that read back as the
// same double, and text fields that R's read.delim and pandas read whole.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pvfile.h"
#include "testutil.h"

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

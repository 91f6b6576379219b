// Readers of foreign site log-likelihood files: line primitives, each
// format with its edge cases and fatal messages, the size convention, the
// debug traces, and the files real programs wrote (tests/data/real).
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "freadmat.h"
#include "misc.h"
#include "testutil.h"

namespace {

using reader = double **(*)(FILE *, int *, int *);
using rows_t = std::vector<std::vector<double>>;

struct file_closer {
  void operator()(FILE *fp) const {
    if (fp) fclose(fp);
  }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// What a reader returned, copied out of the matrix (which is freed).
struct result {
  bool null = true;
  int m = 0, n = 0;  // the caller's size variables after the call
  rows_t rows;
};

// The suite's own matrix as the programs that read site files read it.
double **fread_mat_mode_mt(FILE *fp, int *mp, int *np) {
  return fread_mat_mode(fp, seqmode_mt, mp, np);
}

result read_stream(reader r, FILE *fp, int m0, int n0) {
  result res;
  res.m = m0;
  res.n = n0;
  double **mat = r(fp, &res.m, &res.n);
  res.null = mat == nullptr;
  if (mat)
    for (int i = 0; i < res.m; i++) res.rows.emplace_back(mat[i], mat[i] + res.n);
  free_mat(mat);
  return res;
}

result read_text(reader r, const std::string &text, int m0 = 0, int n0 = 0) {
  file_ptr fp(text_stream(text));
  return read_stream(r, fp.get(), m0, n0);
}

result read_file(reader r, const std::string &rel, int m0 = 0, int n0 = 0) {
  std::string path = std::string(QV_TEST_DATA) + "/" + rel;
  file_ptr fp(fopen(path.c_str(), "r"));
  if (!fp) ADD_FAILURE() << "cannot open " << path;
  if (!fp) return result();
  return read_stream(r, fp.get(), m0, n0);
}

// The rest of a stream, to see where a primitive left it.
std::string rest(FILE *fp) {
  std::string s;
  int c;
  while ((c = getc(fp)) != EOF) s += (char)c;
  return s;
}

// Debug output of one read at the given level.
std::string trace(reader r, const std::string &text, int level) {
  debugmode = level;
  StdoutCapture cap;
  read_text(r, text);
  std::string out = cap.str();
  debugmode = 0;
  return out;
}

const double ln2 = std::log(0.5), ln4 = std::log(0.25);

// ---------------------------------------------------------------------------
// Line primitives

TEST(FreadmatLinePrimitives, SkipLineEndsAtEachKindOfLineEnd) {
  struct {
    const char *text, *after;
  } cases[] = {
      {"abc\ndef", "def"},   {"abc\r\ndef", "def"}, {"abc\rdef", "def"},
      {"abc\r", ""},         {"abc", ""},           {"\n\nx", "\nx"},
      {"a\r\rb", "\rb"},
  };
  for (auto c : cases) {
    file_ptr fp(text_stream(c.text));
    EXPECT_EQ(fskipline(fp.get()), 0) << c.text;
    EXPECT_EQ(rest(fp.get()), c.after) << c.text;
  }
}

TEST(FreadmatLinePrimitives, SkipWordTakesTheWhiteSpaceAfterIt) {
  struct {
    const char *text, *after;
  } cases[] = {
      {"label  -1.5", " -1.5"}, {"lab\tx", "x"}, {"w\nx", "x"}, {"word", ""},
  };
  for (auto c : cases) {
    file_ptr fp(text_stream(c.text));
    EXPECT_EQ(fskipword(fp.get()), 0) << c.text;
    EXPECT_EQ(rest(fp.get()), c.after) << c.text;
  }
}

TEST(FreadmatLinePrimitives, ReadErrorsAreReported) {
  // Reading a directory fails at the first character.
  file_ptr fp(fopen("/", "r"));
  ASSERT_TRUE(fp);
  EXPECT_EQ(fskipline(fp.get()), 1);
  EXPECT_EQ(fskipword(fp.get()), 1);
}

TEST(FreadmatLinePrimitives, ReadLineStoresAtMostLCharacters) {
  struct {
    const char *text;
    int L;
    const char *stored, *after;
  } cases[] = {
      {"abcdef\nxyz", 3, "abc", "def\nxyz"},
      {"abcdef\nxyz", 6, "abcdef", "\nxyz"},  // line end not yet read
      {"abcdef\nxyz", 10, "abcdef", "xyz"},   // line end consumed
      {"ab", 5, "ab", ""},
      {"\nx", 5, "", "x"},
      {"", 5, "", ""},
  };
  for (auto c : cases) {
    file_ptr fp(text_stream(c.text));
    char buf[16];
    int got = fread_line(fp.get(), buf, c.L);
    EXPECT_EQ(std::string(buf, got), c.stored) << c.text << " L=" << c.L;
    EXPECT_EQ(rest(fp.get()), c.after) << c.text << " L=" << c.L;
  }
}

TEST(FreadmatLinePrimitives, IntWithoutErrorGivesZeroForNonNumbers) {
  struct {
    const char *text;
    int value;
    const char *after;
  } cases[] = {
      {"  # note\n 42 x", 42, " x"},
      {"Note : P(D|M)", 0, "Note : P(D|M)"},
      {"", 0, ""},
      {"-7\n", -7, "\n"},
      {"4294967297 x", 0, " x"},  // beyond an int: nothing converts
  };
  for (auto c : cases) {
    file_ptr fp(text_stream(c.text));
    EXPECT_EQ(fread_i_noerror(fp.get()), c.value) << c.text;
    EXPECT_EQ(rest(fp.get()), c.after) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Formats with their sizes in a header

TEST(FreadmatMolphy, ReadsRowMajorValuesIgnoringTheRestOfTheSizeLine) {
  result r = read_file(fread_mat_lls, "formats/small.lls");
  EXPECT_EQ(r.m, 3);
  EXPECT_EQ(r.n, 4);
  EXPECT_EQ(r.rows, (rows_t{{-1.5, -2.25, -3.0, -4.125},
                            {-1.75, -2.5, -3.25, -4.0},
                            {-2.0, -2.0, -2.0, -2.0}}));
}

TEST(FreadmatPuzzle, SkipsEachRowsLabelWhateverItHolds) {
  result r = read_file(fread_mat_puzzle, "formats/small.sitelh");
  EXPECT_EQ(r.rows, (rows_t{{-1.5, -2.5, -3.5}, {-1.25, -2.25, -3.25}, {-1, -2, -4}}));
  // A label far longer than any word buffer.
  r = read_text(fread_mat_puzzle, "1 2\n" + std::string(600, 't') + " -0.5 -1.5\n");
  EXPECT_EQ(r.rows, (rows_t{{-0.5, -1.5}}));
}

TEST(FreadmatPaml, RepeatsEachPatternByItsCountInPatternOrder) {
  // Counts 2, 1, 1 over four sites.
  result r = read_file(fread_mat_lfh, "formats/small.lnf");
  EXPECT_EQ(r.m, 2);
  EXPECT_EQ(r.n, 4);
  EXPECT_EQ(r.rows, (rows_t{{-1.25, -1.25, -2.5, -3.75}, {-1.625, -1.625, -2.125, -4}}));
}

TEST(FreadmatSizedFormats, EmptyMatrixIsNullAndLeavesTheSizes) {
  struct {
    reader r;
    const char *text;
  } cases[] = {
      {fread_mat_lls, "0 5\n"},       {fread_mat_lls, "3 0 trailing text\n"},
      {fread_mat_puzzle, "0 4\n"},    {fread_mat_lfh, "2 0 0\n"},
      {fread_mat_lfh, "0 10 3\n"},
  };
  for (auto c : cases) {
    result r = read_text(c.r, c.text, -1, 0);
    EXPECT_TRUE(r.null) << c.text;
    EXPECT_EQ(r.m, -1) << c.text;
    EXPECT_EQ(r.n, 0) << c.text;
  }
}

// ---------------------------------------------------------------------------
// PAUP

TEST(FreadmatPaup, FirstLineChoosesTheLayout) {
  const char *site_list = "\t1\t10.5\n\t2\t-\n\t3\t3.25\n";
  struct {
    std::string text;
    rows_t rows;
  } cases[] = {
      // Layout 2: the site lines hold -lnL, "-" leaves the site out.
      {std::string("Tree\t-lnL\tSite\t-lnL\n1\t13.75\n") + site_list, {{-10.5, -3.25}}},
      {std::string("Tree\tLength\tChanges\n1\t13.75\n") + site_list, {{-10.5, -3.25}}},
      // Anything else is layout 1 (no "Single-site" line here: no rows).
      {std::string("Tree\t-lnL\tSitx\t-lnL\n1\t13.75\n") + site_list, {}},
      {std::string("Tree\t-lnL\tSite\n1\t13.75\n") + site_list, {}},
  };
  for (auto &c : cases) {
    result r = read_text(fread_mat_paup, c.text);
    EXPECT_EQ(r.rows, c.rows) << c.text;
    EXPECT_EQ(r.m, (int)c.rows.size()) << c.text;
  }
}

TEST(FreadmatPaup, ShortFirstLineDoesNotHideTheSecond) {
  // The first line is shorter than the 15 characters of the layout test;
  // the header on the second line must still be found.
  result r = read_text(fread_mat_paup, "Trees\nSingle-site likelihoods\n 1 -2.5\n 2 -3.5\n");
  EXPECT_EQ(r.rows, (rows_t{{-2.5, -3.5}}));
}

TEST(FreadmatPaup, Layout2Rows) {
  const char *head = "Tree\t-lnL\tSite\t-lnL\n";
  struct {
    std::string body;
    rows_t rows;
  } cases[] = {
      // "-", zero and negative entries are left out; others are negated.
      {"1\t9\n\t1\t0\n\t2\t-2.5\n\t3\t1.5\n\t4\t-\n\t5\t2e1\n", {{-1.5, -20}}},
      // The last line is a site line without a line end.
      {"1\t9\n\t1\t1.5\n2\t9\n\t1\t2.5", {{-1.5}, {-2.5}}},
      // Comment lines, and tree lines without a value, only separate.
      {"# note\n1\n\t1\t1.5\n# note\n\t2\t2.5\n2\n\t1\t3.5\n\t2\t4.5\n", {{-1.5, -2.5}, {-3.5, -4.5}}},
      // An empty line is a line of its own: the site line after it counts.
      {"1\t9\n\n\t1\t1.5\n\t2\t2.5\n2\t9\n\n\t1\t3.5\n\t2\t4.5\n\n", {{-1.5, -2.5}, {-3.5, -4.5}}},
      // Tree lines without any stored site make no row.
      {"1\t9\n\t1\t-\n2\t9\n\t1\t0.5\n", {{-0.5}}},
      {"", {}},
  };
  for (auto &c : cases) {
    result r = read_text(fread_mat_paup, head + c.body);
    EXPECT_EQ(r.rows, c.rows) << c.body;
    EXPECT_EQ(r.m, (int)c.rows.size()) << c.body;
  }
}

TEST(FreadmatPaup, Layout1Blocks) {
  result r = read_file(fread_mat_paup, "formats/paup1.txt");
  EXPECT_EQ(r.rows, (rows_t{{-3.125, -4.5, -4.75}, {-3.5, -4.25, -5}}));
  struct {
    std::string text;
    rows_t rows;
  } cases[] = {
      // A row ends at the first number out of sequence (here a second 1)
      // or at a non-number; values are stored as they stand.
      {"x x x x x x x x x\nSingle-site\n1 2.5 2 3.5 1 9\nSingle-site\n1 4.5\n2 5.5\nend",
       {{2.5, 3.5}, {4.5, 5.5}}},
      // A header right after a short line is seen.
      {"x\nSingle-site\n1 -1\n", {{-1}}},
      // A "#" starts a comment between values.
      {"Single-site # values follow\n1 -1 # first\n2 -2\n", {{-1, -2}}},
      {"no header anywhere\n1 -1\n", {}},
  };
  for (auto &c : cases) {
    r = read_text(fread_mat_paup, "some first line of text\n" + c.text);
    EXPECT_EQ(r.rows, c.rows) << c.text;
    EXPECT_EQ(r.m, (int)c.rows.size()) << c.text;
  }
}

// ---------------------------------------------------------------------------
// PhyML

TEST(FreadmatPhyml, HeaderIsSiteThenBlanksThenPD) {
  struct {
    const char *header;
    bool found;
  } cases[] = {
      {"Site   P(D|M)   P(D|M,rr[1]=0.2)", true},  // three blanks (old files)
      {"Site        P(D|M)         Scaler Pattern", true},  // current files
      {"Site P(D|M)", true},
      {"Site\tP(D|M)\tScaler", true},
      {"   Site   P(D|M)   x", true},  // leading white space is skipped
      {"SiteP(D|M)   x", false},
      {"Sites  P(D|M)   x", false},
      {"Site   P(D|M   x", false},
      {"Site   p(D|M)   x", false},
      {"Site", false},
  };
  for (auto c : cases) {
    result r = read_text(fread_mat_phyml, std::string("Note\n") + c.header + "\n1 0.5\n2 0.25\n");
    if (c.found) {
      EXPECT_EQ(r.rows, (rows_t{{ln2, ln4}})) << c.header;
    } else {
      EXPECT_TRUE(r.null) << c.header;
      EXPECT_EQ(r.m, 0) << c.header;
    }
  }
}

TEST(FreadmatPhyml, Blocks) {
  struct {
    std::string text;
    rows_t rows;
  } cases[] = {
      // A site likelihood of 1 gives 0; the other columns are ignored.
      {"Site   P(D|M)  x\n1  1  0.5\n2  0.5  0.25\n", {{0, ln2}}},
      // Two headers give two rows; text between blocks is skipped.
      {"Site P(D|M)\n1 0.5\n2 0.25\nNote : P(D|M) is ...\n\nSite P(D|M)\n1 0.25\n2 1\n",
       {{ln2, ln4}, {ln4, 0}}},
      // Site numbers are not checked for sequence; 0 ends the block.
      {"Site P(D|M)\n5 0.5\n3 0.25\n0 0.5\n", {{ln2, ln4}}},
      // A header after a short line is seen.
      {"ab\nSite   P(D|M)\n1 0.5\n", {{ln2}}},
      {"no header\n1 0.5\n", {}},
      {"", {}},
  };
  for (auto &c : cases) {
    result r = read_text(fread_mat_phyml, c.text);
    EXPECT_EQ(r.rows, c.rows) << c.text;
    EXPECT_EQ(r.m, (int)c.rows.size()) << c.text;
  }
  result r = read_file(fread_mat_phyml, "formats/phyml_old.txt");
  EXPECT_EQ(r.rows, (rows_t{{std::log(0.25), 0, std::log(0.125)}}));
}

// Rows of unknown length and number, and matrices with their sizes in a
// header, of more values than one step of the readers' storage growth: every
// value in its place, the contiguous layout that free_mat expects.
TEST(FreadmatLarge, MoreValuesThanOneGrowthStep) {
  const int rows = 10000;
  std::string phyml, paup = "Tree\t-lnL\tSite\t-lnL\n", lls = "3 5000\n";
  std::string lnf = "2 6000 3\n1\n1 1000 -1\n2 3000 -2\n3 2000 -3\n2\n1 1 -4\n2 5998 -5\n3 1 -6\n";
  for (int i = 0; i < rows; i++) {
    phyml += "Site   P(D|M)\n1 " + std::to_string(1.0 / (2 << (i % 4))) + "\n";
    paup += std::to_string(i + 1) + "\t1.5\n\t1\t" + std::to_string(i + 1) + "\n";
  }
  for (int k = 0; k < 15000; k++) lls += std::to_string(k) + " ";
  struct entry {
    int i, j;
    double value;
  };
  const struct {
    reader r;
    const std::string *text;
    int m, n;
    std::vector<entry> some;
  } cases[] = {
      {fread_mat_phyml, &phyml, rows, 1, {{0, 0, std::log(0.5)}, {rows - 1, 0, std::log(0.0625)}}},
      {fread_mat_paup, &paup, rows, 1, {{0, 0, -1}, {rows - 1, 0, -double(rows)}}},
      {fread_mat_lls, &lls, 3, 5000, {{0, 0, 0}, {1, 0, 5000}, {2, 4999, 14999}}},
      {fread_mat_lfh, &lnf, 2, 6000,
       {{0, 999, -1}, {0, 1000, -2}, {0, 5999, -3}, {1, 0, -4}, {1, 5998, -5}, {1, 5999, -6}}},
  };
  for (auto &c : cases) {
    file_ptr fp(text_stream(*c.text));
    int m = 0, n = 0;
    double **a = c.r(fp.get(), &m, &n);
    ASSERT_EQ(m, c.m);
    ASSERT_EQ(n, c.n);
    for (int i = 0; i < m; i++) ASSERT_EQ(a[i], a[0] + (size_t)i * n);
    for (auto e : c.some) EXPECT_EQ(a[e.i][e.j], e.value) << e.i << " " << e.j;
    free_mat(a);
  }
}

// ---------------------------------------------------------------------------
// Size convention and fatal messages

TEST(FreadmatSizes, DemandedSizesThatMatchAreAccepted) {
  struct {
    reader r;
    const char *file;
    int m, n;
  } cases[] = {
      {fread_mat_lls, "formats/small.lls", 3, 4},
      {fread_mat_lfh, "formats/small.lnf", 2, 4},
      {fread_mat_paup, "formats/paup1.txt", 2, 3},
      {fread_mat_paup, "formats/paup2.txt", 2, 2},
      {fread_mat_puzzle, "formats/small.sitelh", 3, 3},
      {fread_mat_phyml, "formats/phyml_old.txt", 1, 3},
  };
  for (auto c : cases) {
    result r = read_file(c.r, c.file, c.m, c.n);
    EXPECT_FALSE(r.null) << c.file;
    EXPECT_EQ(r.m, c.m) << c.file;
    EXPECT_EQ(r.n, c.n) << c.file;
    // Any size is accepted with 0 or less, and the sizes are stored.
    r = read_file(c.r, c.file, -5, 0);
    EXPECT_EQ(r.m, c.m) << c.file;
    EXPECT_EQ(r.n, c.n) << c.file;
  }
}

struct fatal_case {
  reader r;
  std::string text;
  int m0, n0;
  const char *message;
};

void expect_fatal_cases(const std::vector<fatal_case> &cases) {
  for (auto &c : cases) {
    std::string out = fatal_output([&] { read_text(c.r, c.text, c.m0, c.n0); });
    EXPECT_EQ(out, std::string("\n#! Terminated: ") + c.message + ".\n") << c.text;
  }
}

TEST(FreadmatFatal, SizedFormats) {
  const char *rows = "size of rows mismatch in mat";
  const char *cols = "size of columns mismatch in mat";
  expect_fatal_cases({
      {fread_mat_lls, "", 0, 0, "cant read int"},
      {fread_mat_lls, "two 3\n", 0, 0, "cant read int"},
      {fread_mat_lls, "2 3\n1 2 3 4 5", 0, 0, "cant read double"},   // truncated
      {fread_mat_lls, "2 3\n1 2 3 4 x 6", 0, 0, "cant read double"},
      {fread_mat_lls, "1 1\n" + std::string(512, 'x') + "\n", 0, 0, "cant read double"},
      // Demanded sizes are checked before any value is read.
      {fread_mat_lls, "2 3\n", 3, 0, rows},
      {fread_mat_lls, "2 3\n", 0, 4, cols},
      {fread_mat_lls, "2 3\n", 3, 4, rows},
      {fread_mat_puzzle, "2 2\nt1 -1 -2\nt2 -3\n", 0, 0, "cant read double"},
      {fread_mat_puzzle, "2 2\n", 1, 0, rows},
      {fread_mat_puzzle, "2 2\n", 0, 3, cols},
      {fread_mat_puzzle, "\n", 0, 0, "cant read int"},
      {fread_mat_lfh, "-1 4 3\n", 0, 0, "negative tree numbers"},
      {fread_mat_lfh, "-1 4 3\n", 2, 0, "negative tree numbers"},
      {fread_mat_lfh, "2 4 3\n", 3, 0, rows},
      {fread_mat_lfh, "2 4 3\n", 0, 5, cols},
      {fread_mat_lfh, "2 4", 0, 0, "cant read int"},
      {fread_mat_lfh, "1 4 3\n 2\n", 0, 0, "wrong row index"},
      {fread_mat_lfh, "2 1 1\n 1\n 1 1 -1\n 3\n", 0, 0, "wrong row index"},
      {fread_mat_lfh, "1 4 3\n 1\n 1 2 -1 AA\n 3 2 -1 AC\n", 0, 0, "wrong column index"},
      // Counts summing to 5 and to 3 over four sites.
      {fread_mat_lfh, "1 4 3\n 1\n 1 2 -1 A\n 2 2 -2 C\n 3 1 -3 G\n", 0, 0, "too many repeats"},
      {fread_mat_lfh, "1 4 3\n 1\n 1 1 -1 A\n 2 1 -2 C\n 3 1 -3 G\n", 0, 0, "too few repeats"},
      {fread_mat_lfh, "1 4 3\n 1\n 1 1 -1 A\n 2 1 -2 C\n", 0, 0, "cant read int"},
      {fread_mat_lfh, "1 4 3\n 1\n 1 4 x1.5\n", 0, 0, "cant read double"},
      {fread_mat_lfh, "1 4 0\n 1\n", 0, 0, "too few repeats"},
  });
}

TEST(FreadmatFatal, RowAndColumnFormats) {
  const char *rows = "size of rows mismatch in mat";
  const char *cols = "size of columns mismatch in mat";
  const std::string p2 = "Tree\t-lnL\tSite\t-lnL\n";
  const std::string p1 = "PAUP layout one, first line\n";
  expect_fatal_cases({
      // The second tree has all three sites, the first only two.
      {fread_mat_paup, p2 + "1\t9\n\t1\t10.5\n\t2\t-\n\t3\t3.25\n2\t9\n\t1\t1\n\t2\t2\n\t3\t3\n", 0, 0, cols},
      {fread_mat_paup, p2 + "1\t9\n\t1\t10.5\n", 0, 2, cols},
      // The rows are counted after the whole file: a later fault comes
      // first.
      {fread_mat_paup, p2 + "1\t9\n\t1\t1\n2\t9\n\t1\t1\n", 3, 0, rows},
      {fread_mat_paup, p2 + "1\t9\n\t1\t1\n2\t9\n\t1\t1\n\t2\t2\n", 1, 0, cols},
      {fread_mat_paup, p2 + "1\t9\n\t1\t1\n\t2", 0, 0, "cant read double"},
      {fread_mat_paup, p2 + "1\t9\n\t1\tabc\n", 0, 0, "cant read double"},
      {fread_mat_paup, p2, 1, 0, rows},
      {fread_mat_paup, p1 + "Single-site\n1 -1\n2 -2\nSingle-site\n1 -1\n", 0, 0, cols},
      {fread_mat_paup, p1 + "Single-site\n1 -1\n", 0, 3, cols},
      {fread_mat_paup, p1 + "Single-site\n1 -1\n", 2, 0, rows},
      {fread_mat_paup, p1 + "Single-site\n1 x\n", 0, 0, "cant read double"},
      {fread_mat_paup, p1 + "nothing here\n", 1, 0, rows},
      // A header with no site line after it makes a row of no sites.
      {fread_mat_paup, p1 + "Single-site\nTree 2\n", 0, 0, cols},
      {fread_mat_phyml, "Site P(D|M)\n1 0.5\nSite P(D|M)\n1 0.5\n2 0.5\n", 0, 0, cols},
      {fread_mat_phyml, "Site P(D|M)\n1 0.5\n2 0.5\n", 0, 3, cols},
      {fread_mat_phyml, "Site P(D|M)\n1 0.5\nSite P(D|M)\n1 0.5\n", 3, 0, rows},
      {fread_mat_phyml, "Site P(D|M)\n1 0.5\nSite P(D|M)\n1 0.5\n1 0.5\n", 1, 0, cols},
      {fread_mat_phyml, "Site P(D|M)\n1 abc\n", 0, 0, "cant read double"},
      {fread_mat_phyml, "Site P(D|M)\n1", 0, 0, "cant read double"},
      {fread_mat_phyml, "", 2, 0, rows},
      // Blocks without values: the only one, the last one, one in between.
      {fread_mat_phyml, "Site P(D|M)\n", 0, 0, cols},
      {fread_mat_phyml, "Site P(D|M)\n1 0.5\nSite P(D|M)\nNote\n", 0, 0, cols},
      {fread_mat_phyml, "Site P(D|M)\nSite P(D|M)\n1 0.5\n", 0, 0, cols},
  });
}

TEST(FreadmatFatal, SizesWhoseProductOverflowsAnInt) {
  // 100000 x 100000 values: the product overflows an int, and the block
  // must be refused instead of allocated short.
  struct {
    reader r;
    const char *text;
  } cases[] = {
      {fread_mat_lls, "100000 100000\n1 2 3\n"},
      {fread_mat_puzzle, "100000 100000\nt 1 2 3\n"},
      {fread_mat_lfh, "100000 100000 1\n 1\n 1 100000 -1\n"},
      {fread_mat_lls, "65536 65536\n1 2 3\n"},  // product exactly 2^32
      {fread_mat_lls, "-2 -3\n1 2 3 4 5 6\n"},  // negative sizes
  };
  for (auto c : cases) {
    std::string out = fatal_output([&] { read_text(c.r, c.text); });
    EXPECT_EQ(out.rfind("\n#! Terminated: cant allocate memory size=", 0), 0u)
        << c.text << " gave " << out;
  }
}

// A site log-likelihood that is not finite is refused once the file has
// been read without another fault, naming the item and the site: written
// so, overflowing, or the log of a site likelihood of 0 or below.
TEST(FreadmatFatal, ValuesThatAreNotFinite) {
  const std::string p1 = "Trees\nSingle-site\n", p2 = "Tree\t-lnL\tSite\t-lnL\n1\t9\n";
  expect_fatal_cases({
      {fread_mat_mode_mt, "1 3\n-1 -2 nan\n", 0, 0, "cant read double: nan is not a finite site log-likelihood (item 1, site 3)"},
      {fread_mat_mode_mt, "2 1\n-1 1e400\n", 0, 0, "cant read double: inf is not a finite site log-likelihood (item 2, site 1)"},
      {fread_mat_lls, "2 2\n-1 -2 -3 -INFINITY\n", 0, 0, "cant read double: -inf is not a finite site log-likelihood (item 2, site 2)"},
      {fread_mat_puzzle, "2 2\nt1 -1 -2\nt2 -inf nan\n", 0, 0, "cant read double: -inf is not a finite site log-likelihood (item 2, site 1)"},
      // The first pattern that is not finite, with the first of its sites.
      {fread_mat_lfh, "1 4 3\n 1\n 1 2 -1 A\n 2 1 nan C\n 3 1 inf G\n", 0, 0,
       "cant read double: nan is not a finite site log-likelihood (item 1, site 3, pattern 2)"},
      {fread_mat_paup, p1 + "1 -1\n2 nan\n", 0, 0, "cant read double: nan is not a finite site log-likelihood (item 1, site 2)"},
      // Layout 2 names the site by the file's number; a NaN is no entry left out.
      {fread_mat_paup, p2 + "\t4\tnan\n", 0, 0, "cant read double: nan is not a finite site log-likelihood (item 1, site 4)"},
      {fread_mat_paup, p2 + "\t1\t2\n2\t9\n\t5\tinf\n", 0, 0, "cant read double: -inf is not a finite site log-likelihood (item 2, site 5)"},
      {fread_mat_phyml, "Site P(D|M)\n1 0.5\n2 0\n", 0, 0, "cant read double: the site likelihood 0 has no finite log (item 1, site 2)"},
      {fread_mat_phyml, "Site P(D|M)\n1 0.5\nSite P(D|M)\n1 -0.25\n", 0, 0, "cant read double: the site likelihood -0.25 has no finite log (item 2, site 1)"},
      {fread_mat_phyml, "Site P(D|M)\n1 inf\n", 0, 0, "cant read double: the site likelihood inf has no finite log (item 1, site 1)"},
      // A fault of the layout comes first, wherever it is.
      {fread_mat_lls, "2 2\nnan -2 -3\n", 0, 0, "cant read double"},
      {fread_mat_lfh, "1 4 3\n 1\n 1 2 nan A\n 2 1 -2 C\n", 0, 0, "cant read int"},
      {fread_mat_phyml, "Site P(D|M)\n1 0\nSite P(D|M)\n1 0.5\n2 0.5\n", 0, 0, "size of columns mismatch in mat"},
      {fread_mat_paup, p2 + "\t1\tnan\n\t2\t1\n2\t9\n\t1\t1\n\t2\t1\n", 0, 0, "size of columns mismatch in mat"},
  });
  // What is not a site's value is not refused: a PAML pattern repeated no
  // times, a PAUP entry "-inf" (read as "-", a site left out).
  result r = read_text(fread_mat_lfh, "1 2 3\n 1\n 1 1 -1 A\n 2 0 nan C\n 3 1 -3 G\n");
  EXPECT_EQ(r.rows, rows_t({{-1, -3}}));
  r = read_text(fread_mat_paup, p2 + "\t1\t2\n\t2\t-inf\n");
  EXPECT_EQ(r.rows, rows_t({{-2}}));
}

// The check of the site values of the joined matrix, by rows and columns.
TEST(FreadmatFatal, CheckOfSiteValuesNamesTheFirstBadOne) {
  const double inf = HUGE_VAL;
  std::vector<double> a = {-1, -2, -3, -4}, b = {-5, -6, inf, std::nan("")};
  double *rows[] = {a.data(), b.data()};
  check_site_values(rows, 2, 0, 2);  // the first two columns are finite
  check_site_values(nullptr, 2, 0, 2);
  EXPECT_FATAL(check_site_values(rows, 2, 1, 3),
               "cant read double: inf is not a finite site log-likelihood (item 2, site 2)");
  // Many rows on the threads: the first in row order is named.
  std::vector<std::vector<double>> big(50000, std::vector<double>(3, -1.0));
  big[40000][1] = -inf;
  big[49999][0] = inf;
  std::vector<double *> ptr;
  for (auto &row : big) ptr.push_back(row.data());
  EXPECT_FATAL(check_site_values(ptr.data(), 50000, 0, 3),
               "cant read double: -inf is not a finite site log-likelihood (item 40001, site 2)");
}

TEST(FreadmatReadErrors, EndTheSearchForHeaders) {
  // A directory opens but every read fails.
  for (reader r : {fread_mat_paup, fread_mat_phyml}) {
    file_ptr fp(fopen("/", "r"));
    ASSERT_TRUE(fp);
    result res = read_stream(r, fp.get(), 0, 0);
    EXPECT_TRUE(res.null);
    EXPECT_EQ(res.m, 0);
  }
}

// ---------------------------------------------------------------------------
// Debug traces (level 2)

TEST(FreadmatTraces, EachReaderAtLevelTwo) {
  struct {
    reader r;
    const char *text, *trace;
  } cases[] = {
      {fread_mat_puzzle, "1 2\nt1 -0.5 -1.5\n", "\nm=1 n=2\ni=1\n1 -0.5\n2 -1.5"},
      {fread_mat_lfh, "1 3 2\n 1\n 1 2 -0.5 AA\n 2 1 -1.5 AC\n",
       "\nm=1 n=3 p=2\ni=1\n1 2 -0.5\n2 1 -1.5"},
      {fread_mat_paup, "Tree\t-lnL\tSite\t-lnL\n1\t9\n\t1\t10.5\n\t2\t-\n\t3\t3.25\n",
       "\n1 -10.5\n2 -3.25\nm=1"},
      {fread_mat_phyml, "Site P(D|M)\n1 0.5\n2 0.25\n",
       "\ntree=1\ni=1  p=0.5\ni=2  p=0.25\ni=0\nm=1"},
      {fread_mat_lls, "1 2\n-0.5 -1.5\n", ""},
  };
  for (auto c : cases) {
    EXPECT_EQ(trace(c.r, c.text, 2), c.trace) << c.text;
    EXPECT_EQ(trace(c.r, c.text, 1), "") << c.text;
  }
}

// ---------------------------------------------------------------------------
// Files written by the real programs (tests/data/real, see make_fixtures.sh)

std::vector<std::string> words(const std::string &rel) {
  std::istringstream in(slurp(std::string(QV_TEST_DATA) + "/" + rel));
  std::vector<std::string> w;
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

// Half a unit in the last place of a number printed with this many
// decimals, or with six significant digits ("%g").
double half_unit_decimals(int decimals) { return 0.5 * std::pow(10.0, -decimals); }
double half_unit_g6(double x) {
  return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(x))) - 5);
}
int decimals_of(const std::string &s) {
  size_t dot = s.find('.');
  return dot == std::string::npos ? 0 : (int)(s.size() - dot - 1);
}

// Error bound of one stored site value, from how the program printed it.
enum class printed { lnl_10_decimals, lnl_5_decimals, lnl_g6, likelihood_g6 };
double site_bound(printed how, double x) {
  switch (how) {
    case printed::lnl_10_decimals:
      return half_unit_decimals(10);
    case printed::lnl_5_decimals:
      return half_unit_decimals(5);
    case printed::lnl_g6:
      return half_unit_g6(x);
    case printed::likelihood_g6:
      // A relative error of at most 5e-6 in the likelihood.
      return -std::log1p(-5e-6);
  }
  return 0;
}

TEST(FreadmatRealFiles, RowsSumToTheTotalsTheProgramsReported) {
  struct {
    reader r;
    const char *file, *totals;
    printed how;
  } cases[] = {
      {fread_mat_lfh, "real/paml.lnf", "real/paml_totals.txt", printed::lnl_10_decimals},
      {fread_mat_phyml, "real/phyml_all_lk.txt", "real/phyml_totals.txt", printed::likelihood_g6},
      {fread_mat_puzzle, "real/iqtree.sitelh", "real/iqtree_totals.txt", printed::lnl_g6},
      {fread_mat_puzzle, "real/puzzle.sitelh", "real/puzzle_totals.txt", printed::lnl_5_decimals},
  };
  for (auto c : cases) {
    std::vector<std::string> totals = words(c.totals);
    result r = read_file(c.r, c.file, (int)totals.size(), 150);
    ASSERT_EQ(r.rows.size(), totals.size()) << c.file;
    for (size_t i = 0; i < totals.size(); i++) {
      double sum = 0, bound = half_unit_decimals(decimals_of(totals[i]));
      for (double x : r.rows[i]) {
        sum += x;
        bound += site_bound(c.how, x);
      }
      EXPECT_NEAR(sum, std::stod(totals[i]), bound) << c.file << " tree " << i + 1;
    }
  }
}

TEST(FreadmatRealFiles, ConcatenatedPhymlRunsReadBlockByBlock) {
  // phyml_all_lk.txt is the eight one-tree files one after the other.
  result all = read_file(fread_mat_phyml, "real/phyml_all_lk.txt");
  ASSERT_EQ(all.m, 8);
  for (int k = 1; k <= 8; k++) {
    result one = read_file(fread_mat_phyml, "real/phyml_t" + std::to_string(k) + "_lk.txt");
    ASSERT_EQ(one.m, 1) << k;
    EXPECT_EQ(one.rows[0], all.rows[k - 1]) << k;
  }
}

}  // namespace

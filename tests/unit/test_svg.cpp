// The figures' writer: text made fit for XML whatever its bytes, elements
// with coordinates that are not finite left out, markers that can be read
// back, and round ticks.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "svg.h"
#include "testutil.h"

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// What f writes to a stream.
template <class F>
std::string written(F f) {
  // The stream allocates buf, and buf and len are certain to be current only after fclose, so the
  // copy comes after the close and before the free. Building the string from the length keeps any
  // NUL byte that f wrote.
  char *buf = nullptr;
  size_t len = 0;
  FILE *fp = open_memstream(&buf, &len);
  f(fp);
  fclose(fp);
  std::string s(buf, len);
  free(buf);
  return s;
}

// The number of marks expected is part of the contract. A complete three- or four-byte sequence
// that encodes a forbidden value becomes one mark, as \xED\xA0\x80 does. Bytes that form no such
// sequence get one mark each, so the cut \xE2\x88 gives two. DEL and U+0085 are replaced too,
// while tab, newline and carriage return pass through.
TEST(SvgEscape, EveryTextBecomesValidXml) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain name_1.pv", "plain name_1.pv"},
      {"a&b<c>\"d'", "a&amp;b&lt;c&gt;&quot;d'"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {std::string("nul\0x", 5), "nul" + R + "x"},
      {"bell\x07 esc\x1b del\x7f", "bell" + R + " esc" + R + " del" + R},
      {"\xCE\xBB \xE2\x88\x9A \xF0\x9F\x8C\xB3", "\xCE\xBB \xE2\x88\x9A \xF0\x9F\x8C\xB3"},
      {"latin1 \xE9t\xE9", "latin1 " + R + "t" + R},
      {"lone \x80 cont", "lone " + R + " cont"},
      {"cut \xE2\x88", "cut " + R + R},
      {"overlong \xC0\xAF \xE0\x80\xAF", "overlong " + R + R + " " + R},
      {"surrogate \xED\xA0\x80", "surrogate " + R},
      {"beyond \xF4\x90\x80\x80 \xF5\x80", "beyond " + R + " " + R + R},
      {"nonchar \xEF\xBF\xBE \xEF\xBF\xBF", "nonchar " + R + " " + R},
      {"c1 \xC2\x85", "c1 " + R},
  };
  for (const auto &c : cases) EXPECT_EQ(svg_escape(c.in), c.out) << c.in;
}

// Each refused element must write nothing at all, since even a partial tag would spoil the
// document around it.
TEST(SvgElements, NonFiniteCoordinatesLeaveTheElementOut) {
  const double nan = NAN, inf = INFINITY;
  EXPECT_EQ(written([&](FILE *fp) { svg_line(fp, 0, nan, 1, 1, "#000", 1, nullptr); }), "");
  EXPECT_EQ(written([&](FILE *fp) { svg_rect(fp, 0, 0, inf, 1, "#000", "none"); }), "");
  EXPECT_EQ(written([&](FILE *fp) { svg_circle(fp, -inf, 0, 1, "#000", "none"); }), "");
  EXPECT_EQ(written([&](FILE *fp) { svg_text(fp, nan, 0, "start", "#000", 9, "x"); }), "");
  EXPECT_EQ(written([&](FILE *fp) { svg_marker(fp, 1, nan, 0, 3, "#000", "x"); }), "");
  EXPECT_EQ(written([&](FILE *fp) { svg_polyline(fp, {nan, inf}, {0, 0}, "#000", 1); }), "");
  // A point that is not finite breaks a polyline into pieces.
  EXPECT_EQ(written([&](FILE *fp) {
              // Points 0 and 1 give M and L. The NaN at point 2 lifts the pen, so point 3 starts
              // again with M, and the infinite y of point 4 drops that point, leaving M3.0,3.0 as
              // a piece of one point.
              svg_polyline(fp, {0, 1, nan, 3, 4}, {0, 1, 2, 3, -inf}, "#000", 1);
            }),
            "<path d=\"M0.0,0.0 L1.0,1.0 M3.0,3.0\" fill=\"none\" stroke=\"#000\" "
            "stroke-width=\"1.0\"/>\n");
  // Huge finite values stay short numbers, far off the figure.
  EXPECT_EQ(written([&](FILE *fp) { svg_line(fp, 1e300, 0, -1e300, 0, "#000", 1, nullptr); }),
            "<line x1=\"10000000.0\" y1=\"0.0\" x2=\"-10000000.0\" y2=\"0.0\" stroke=\"#000\" "
            "stroke-width=\"1.0\"/>\n");
}

TEST(SvgElements, NegativeSizesAreDrawnFromTheOtherCorner) {
  // The corner moves by the negative size and the size changes sign: x is 10 - 4 = 6 with width 4,
  // y is 20 - 6 = 14 with height 6.
  EXPECT_EQ(written([](FILE *fp) { svg_rect(fp, 10, 20, -4, -6, "#fff", "none"); }),
            "<rect x=\"6.0\" y=\"14.0\" width=\"4.0\" height=\"6.0\" fill=\"#fff\" "
            "stroke=\"none\"/>\n");
  // A circle has no other corner to start from, so a negative radius leaves it out.
  EXPECT_EQ(written([](FILE *fp) { svg_circle(fp, 1, 1, -2, "#fff", "none"); }), "");
}

TEST(SvgElements, MarkerIsATranslatedGroupWithItsEscapedTitle) {
  // 12.25 is exact in binary, so printing one decimal meets a tie, which goes to the even digit:
  // 12.2, not 12.3.
  std::string s = written([](FILE *fp) { svg_marker(fp, 12.25, 7, 0, 3, "#c0392b", "a<b: au = 1"); });
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the rest of the shape's markup open.
  EXPECT_EQ(s.rfind("<g transform=\"translate(12.2,7.0)\"><title>a&lt;b: au = 1</title><circle", 0),
            0u)
      << s;
  // Every shape is drawn, and shapes beyond the last wrap around.
  for (int k = -1; k <= svg_nshapes; k++) {
    std::string m = written([&](FILE *fp) { svg_marker(fp, 0, 0, k, 3, "#000", "t"); });
    EXPECT_NE(m.find("</title><"), std::string::npos) << k;
    EXPECT_EQ(m.find("nan"), std::string::npos) << k;
  }
}

TEST(SvgStyles, TestsHaveDistinctColoursAndShapes) {
  const char *tests[] = {"au", "np", "bp", "pp", "kh", "sh", "wkh", "wsh", "elw", "si"};
  for (int i = 0; i < 10; i++)
    for (int j = i + 1; j < 10; j++) {
      test_style a = style_of_test(tests[i], i), b = style_of_test(tests[j], j);
      EXPECT_NE(std::string(a.colour), std::string(b.colour)) << tests[i] << tests[j];
      EXPECT_NE(a.shape, b.shape) << tests[i] << " " << tests[j];
    }
  // A test without a style of its own is told apart by its position.
  EXPECT_NE(style_of_test("new1", 0).shape, style_of_test("new2", 1).shape);
}

// The target guides the step and is not a count: with a target of 4 the proper ranges here give
// three to six ticks. For -3.96 to -1.86, a quarter of the range is 0.525, near the step 0.5,
// whose multiples inside run from -3.5 to -2. An empty range gives its single value; a reversed or
// non-finite one gives none.
TEST(SvgTicks, RoundValuesCoveringTheRange) {
  const struct {
    double lo, hi;
    int target;
    std::vector<double> ticks;
  } cases[] = {
      {0, 1, 4, {0, 0.2, 0.4, 0.6, 0.8, 1}},
      {-3.96, -1.86, 4, {-3.5, -3, -2.5, -2}},
      {0.81, 1.19, 4, {0.9, 1, 1.1}},
      {0.75, 1.5, 4, {0.8, 1, 1.2, 1.4}},
      {2, 2, 4, {2}},
      {-0.05, 0.05, 2, {-0.05, 0, 0.05}},
      {1, 0, 4, {}},
      {0, INFINITY, 4, {}},
      {NAN, 1, 4, {}},
  };
  for (const auto &c : cases) {
    std::vector<double> t = round_ticks(c.lo, c.hi, c.target);
    // This has to stop the test on a mismatch, because the loop below indexes the expected ticks
    // by the size of t.
    ASSERT_EQ(t.size(), c.ticks.size()) << c.lo;
    for (size_t k = 0; k < t.size(); k++) {
      EXPECT_NEAR(t[k], c.ticks[k], 1e-12) << c.lo << " tick " << k;
      // The bounds have no tolerance, unlike the values: a tick that rounding carries even
      // slightly past an end would be drawn outside the axis.
      EXPECT_GE(t[k], c.lo);
      EXPECT_LE(t[k], c.hi);
    }
  }
  // The ticks of a wide range stay few.
  EXPECT_LE(round_ticks(-1e300, 1e300, 4).size(), 20u);
}

// The step sets the decimals, so labels on one axis match: 1 with step 0.5 is "1.0". Rounding
// noise disappears, and a tiny negative value must not print as "-0.0". A step of 0 still gives a
// plain number.
TEST(SvgTicks, TextHasTheDecimalsOfTheStep) {
  const struct {
    double v, step;
    const char *text;
  } cases[] = {{0.6000000000000001, 0.2, "0.6"}, {-2.5, 0.5, "-2.5"}, {1, 0.5, "1.0"},
               {0.75, 0.25, "0.75"}, {-1e-17, 0.1, "0.0"}, {20, 10, "20"},
               {0.05, 0.05, "0.05"}, {3, 0, "3"}};
  for (const auto &c : cases) EXPECT_EQ(tick_text(c.v, c.step), c.text) << c.v;
}

}  // namespace

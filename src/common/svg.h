// Figures written by hand as SVG 1.1: the document frame, escaped text and
// the few shapes the figures use. Files go through open_output, so a figure
// appears complete or not at all. Whatever the input, a figure is valid XML:
// text is escaped and made valid UTF-8, and an element whose coordinates are
// not all finite is left out rather than written with "nan" or "inf".
#ifndef QV_SVG_H
#define QV_SVG_H

#include <cstdio>
#include <string>
#include <vector>

// Opens the figure file (".svg" added to a name without an extension),
// prints "\n# writing <name>" as progress and writes the XML declaration,
// the <svg> element of the given size (its viewBox "0 0 width height") and
// a white background.
FILE *svg_begin(const char *name, int width, int height);
// Closes the <svg> element and the file.
void svg_end(FILE *fp);

// Text fit for XML character data and attribute values: &, <, > and "
// escaped; bytes that are not valid UTF-8, control characters other than
// tab, line feed and carriage return, and the non-characters U+FFFE and
// U+FFFF each replaced by U+FFFD.
std::string svg_escape(const std::string &s);
// A coordinate as written ("%.1f"); the figures write only finite ones.
std::string svg_num(double x);

// A text at (x, y); anchor is "start", "middle" or "end".
void svg_text(FILE *fp, double x, double y, const char *anchor,
              const char *fill, double size, const std::string &s);
// The same with a tooltip (an SVG <title>) that holds the whole of title.
void svg_text_titled(FILE *fp, double x, double y, const char *anchor,
                     const char *fill, double size, const std::string &s,
                     const std::string &title);
// A line; dash is null for a solid line or a dash pattern such as "4,3".
void svg_line(FILE *fp, double x1, double y1, double x2, double y2,
              const char *stroke, double width, const char *dash);
void svg_rect(FILE *fp, double x, double y, double w, double h,
              const char *fill, const char *stroke);
void svg_circle(FILE *fp, double x, double y, double r, const char *fill,
                const char *stroke);
// A polyline through the points (x[i], y[i]); a point that is not finite
// breaks it into pieces. With clip, the id of a clip path (svg_clip), only
// what lies inside that is drawn.
void svg_polyline(FILE *fp, const std::vector<double> &x,
                  const std::vector<double> &y, const char *stroke,
                  double width, const char *clip = nullptr);
// A clip path of the given id: the rectangle x, y, w, h.
void svg_clip(FILE *fp, const char *id, double x, double y, double w, double h);

// Marker shapes, each drawn about its centre within a square of half-size
// r: circle, square, upward triangle, diamond, downward triangle, plus,
// cross, star, hexagon, leftward triangle.
const int svg_nshapes = 10;
// A marker of shape (taken modulo svg_nshapes) centred at (x, y): a group
// translated to the centre, holding the tooltip title and the shape, so
// that its position and what it stands for can be read back.
void svg_marker(FILE *fp, double x, double y, int shape, double r,
                const char *colour, const std::string &title);

// How a test is drawn in every figure: its colour and marker shape. Tests
// without a style of their own take one by their position among the
// columns drawn.
struct test_style {
  const char *colour;
  int shape;
};
test_style style_of_test(const std::string &test, int position);
const char *test_colour(const std::string &test);

// Ticks at round values (1, 2 or 5 times a power of ten apart) covering
// lo .. hi with about target intervals; every tick lies within lo .. hi.
// Empty when lo or hi is not finite or hi < lo.
std::vector<double> round_ticks(double lo, double hi, int target);
// A tick value printed with just the decimals that the step between ticks
// needs ("0.5", "1", "-1.5"), never "-0".
std::string tick_text(double v, double step);

#endif

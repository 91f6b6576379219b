// Figures written by hand as SVG 1.1: the document frame, escaped text and
// the few shapes the figures use. Files go through open_output, so a figure
// appears complete or not at all.
#ifndef QV_SVG_H
#define QV_SVG_H

#include <cstdio>
#include <string>

// Opens the figure file (".svg" added to a name without an extension),
// prints "\n# writing <name>" as progress and writes the XML declaration,
// the <svg> element of the given size and a white background.
FILE *svg_begin(const char *name, int width, int height);
// Closes the <svg> element and the file.
void svg_end(FILE *fp);

// Text with &, <, > and " escaped.
std::string svg_escape(const std::string &s);
// A text at (x, y); anchor is "start", "middle" or "end".
void svg_text(FILE *fp, double x, double y, const char *anchor,
              const char *fill, double size, const std::string &s);
// A line; dash is null for a solid line or a dash pattern such as "4,3".
void svg_line(FILE *fp, double x1, double y1, double x2, double y2,
              const char *stroke, double width, const char *dash);
void svg_rect(FILE *fp, double x, double y, double w, double h,
              const char *fill, const char *stroke);
void svg_circle(FILE *fp, double x, double y, double r, const char *fill,
                const char *stroke);

// Colours of the tests, the same in every figure.
const char *test_colour(const std::string &test);

#endif

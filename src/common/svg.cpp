// Hand-written SVG 1.1 figures.
#include "svg.h"

#include "misc.h"

// Writes a figure straight to a stream as SVG markup, one element per call, keeping no state
// between calls. svg_begin must come first and svg_end last, with the shape calls between them on
// the same stream. Later elements paint over earlier ones, which is why the white background is
// written first. The viewBox equals the pixel size, so coordinates are pixels with y growing
// downwards.
FILE *svg_begin(const char *name, int width, int height) {
  FILE *fp = open_announced(name, ".svg", "w");
  fprintf(fp, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  fprintf(fp,
          "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
          "width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
          "font-family=\"Helvetica, Arial, sans-serif\">\n",
          width, height, width, height);
  fprintf(fp, "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n",
          width, height);
  return fp;
}

void svg_end(FILE *fp) {
  fprintf(fp, "</svg>\n");
  close_output(fp);
}

std::string svg_escape(const std::string &s) {
  std::string out;
  // One pass over the input, so the & of an inserted entity is not escaped again: a<b&c becomes
  // a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters pass through unchanged.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

void svg_text(FILE *fp, double x, double y, const char *anchor,
              const char *fill, double size, const std::string &s) {
  // Only s is escaped; anchor and fill go into their attributes as given.
  fprintf(fp,
          "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\" fill=\"%s\" "
          "font-size=\"%.1f\">%s</text>\n",
          x, y, anchor, fill, size, svg_escape(s).c_str());
}

void svg_line(FILE *fp, double x1, double y1, double x2, double y2,
              const char *stroke, double width, const char *dash) {
  // The element stays open here so that the dash attribute can still be added. Widths keep one
  // decimal: 0.04 is written as 0.0, which draws nothing.
  fprintf(fp,
          "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
          "stroke=\"%s\" stroke-width=\"%.1f\"",
          x1, y1, x2, y2, stroke, width);
  if (dash) fprintf(fp, " stroke-dasharray=\"%s\"", dash);
  fprintf(fp, "/>\n");
}

void svg_rect(FILE *fp, double x, double y, double w, double h,
              const char *fill, const char *stroke) {
  fprintf(fp,
          "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
          "fill=\"%s\" stroke=\"%s\"/>\n",
          x, y, w, h, fill, stroke);
}

void svg_circle(FILE *fp, double x, double y, double r, const char *fill,
                const char *stroke) {
  fprintf(fp,
          "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%.1f\" fill=\"%s\" "
          "stroke=\"%s\"/>\n",
          x, y, r, fill, stroke);
}

const char *test_colour(const std::string &test) {
  static const struct {
    const char *test, *colour;
  } colours[] = {{"au", "#c0392b"},  {"np", "#e67e22"}, {"bp", "#1f5fa8"},
                 {"pp", "#8e44ad"},  {"kh", "#27ae60"}, {"sh", "#16a085"},
                 {"wkh", "#7f8c3d"}, {"wsh", "#8d6e63"}};
  // The match is exact and case-sensitive; other names get the grey below.
  for (const auto &c : colours)
    if (test == c.test) return c.colour;
  return "#555555";
}

// Hand-written SVG 1.1 figures.
#include "svg.h"

#include <cmath>

#include "misc.h"

namespace {

// Coordinates beyond this lie off every figure; they are written as this
// bound so that a huge finite value stays a short number.
const double coord_bound = 1e7;

// A NaN passes the clamp in svg_num, because both its comparisons are false, and an infinity would
// come out as an ordinary number at the bound. The drawing functions therefore test their
// coordinates here first and write nothing when one is not finite.
bool all_finite(double a) { return std::isfinite(a); }
bool all_finite(double a, double b) { return all_finite(a) && all_finite(b); }
bool all_finite(double a, double b, double c, double d) {
  return all_finite(a, b) && all_finite(c, d);
}

const char replacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the UTF-8 sequence that starts with lead byte c, its payload
// bits and the smallest code point it may encode; 0 for a byte that cannot
// start one.
int utf8_lead(unsigned c, unsigned *cp, unsigned *min) {
  // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could start only overlong forms,
  // and 0xF5 upwards would exceed U+10FFFF, so all of them fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) { *cp = c & 0x1F; *min = 0x80; return 2; }
  if (c >= 0xE0 && c <= 0xEF) { *cp = c & 0x0F; *min = 0x800; return 3; }
  if (c >= 0xF0 && c <= 0xF4) { *cp = c & 0x07; *min = 0x10000; return 4; }
  return 0;
}

// Code points a figure never shows as they are: C0 and C1 controls but
// tab, line feed and carriage return, DEL, surrogates, the non-characters
// U+FFFE and U+FFFF, and whatever lies beyond U+10FFFF.
bool unwanted(unsigned cp) {
  if (cp < 0x20) return cp != '\t' && cp != '\n' && cp != '\r';
  return (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xD800 && cp <= 0xDFFF) ||
         cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF;
}

// A marker's shape about (0, 0), as the element that draws it.
void marker_shape(FILE *fp, int shape, double r, const char *colour) {
  const char *style = "stroke=\"#ffffff\" stroke-width=\"0.6\"";
  // Takes x, y pairs in units of r and closes the outline with Z. With r = 4 the pair (1, 0.75)
  // becomes " L4.00,3.00".
  auto poly = [&](const std::vector<double> &xy) {
    std::string d;
    char buf[48];
    for (size_t i = 0; i + 1 < xy.size(); i += 2) {
      snprintf(buf, sizeof buf, "%s%.2f,%.2f", i ? " L" : "M", xy[i] * r, xy[i + 1] * r);
      d += buf;
    }
    fprintf(fp, "<path d=\"%s Z\" fill=\"%s\" %s/>", d.c_str(), colour, style);
  };
  // SVG's y axis points down, so case 2, with its tip at y = -1.1, points up and case 4 points
  // down. The default is a triangle pointing left.
  switch (shape) {
    case 0:
      fprintf(fp, "<circle cx=\"0\" cy=\"0\" r=\"%.2f\" fill=\"%s\" %s/>", r, colour, style);
      break;
    case 1:
      poly({-0.85, -0.85, 0.85, -0.85, 0.85, 0.85, -0.85, 0.85});
      break;
    case 2:
      poly({0, -1.1, 1, 0.75, -1, 0.75});
      break;
    case 3:
      poly({0, -1.15, 1.15, 0, 0, 1.15, -1.15, 0});
      break;
    case 4:
      poly({0, 1.1, 1, -0.75, -1, -0.75});
      break;
    case 5:  // plus
      poly({-0.35, -1.1, 0.35, -1.1, 0.35, -0.35, 1.1, -0.35, 1.1, 0.35, 0.35, 0.35,
            0.35, 1.1, -0.35, 1.1, -0.35, 0.35, -1.1, 0.35, -1.1, -0.35, -0.35, -0.35});
      break;
    case 6:  // cross: the plus turned by 45 degrees
      poly({-0.53, -1.03, 0, -0.5, 0.53, -1.03, 1.03, -0.53, 0.5, 0, 1.03, 0.53,
            0.53, 1.03, 0, 0.5, -0.53, 1.03, -1.03, 0.53, -0.5, 0, -1.03, -0.53});
      break;
    case 7: {  // five-pointed star
      std::vector<double> xy;
      for (int k = 0; k < 10; k++) {
        // Even k are the tips at radius 1.2, odd k the notches at 0.5. The angle runs clockwise
        // from the top: k = 0 gives (0, -1.2), k = 1 about (0.29, -0.40).
        double a = M_PI * k / 5, rad = k % 2 ? 0.5 : 1.2;
        xy.push_back(rad * sin(a));
        xy.push_back(-rad * cos(a));
      }
      poly(xy);
      break;
    }
    case 8: {  // hexagon
      std::vector<double> xy;
      for (int k = 0; k < 6; k++) {
        xy.push_back(1.05 * cos(M_PI * k / 3));
        xy.push_back(1.05 * sin(M_PI * k / 3));
      }
      poly(xy);
      break;
    }
    default:
      poly({-1.1, 0, 0.75, -1, 0.75, 1});
      break;
  }
}

}  // namespace

// The viewBox equals the size, so coordinates passed to the drawing functions are in the figure's
// own units. The white background must come first, since SVG paints later elements over earlier
// ones.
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

// Must be the last call on the stream: an element written after the closing tag would lie outside
// the root.
void svg_end(FILE *fp) {
  fprintf(fp, "</svg>\n");
  close_output(fp);
}

// Makes text fit for element content and double-quoted attributes; the apostrophe stays as it is.
// Input that is not valid UTF-8 still gives valid UTF-8, with U+FFFD in place of what cannot be
// shown.
std::string svg_escape(const std::string &s) {
  std::string out;
  const unsigned char *p = (const unsigned char *)s.data();
  size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned c = p[i];
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
          if (unwanted(c))
            out += replacement;
          else
            out += (char)c;
      }
      i++;
      continue;
    }
    unsigned cp = 0, min = 0;
    int len = utf8_lead(c, &cp, &min);
    // The length is checked against the end of the string before the loop reads any continuation
    // byte. For the bytes C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
    int ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; k++) {
      if ((p[i + k] & 0xC0) != 0x80) ok = 0;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!ok) {
      // A byte that starts no complete sequence stands for itself.
      out += replacement;
      // Only one byte is skipped, so a good character after a broken start survives: C3 followed
      // by "A" gives U+FFFD and then "A".
      i++;
      continue;
    }
    // A complete sequence that is overlong or encodes an unwanted code point gives one replacement
    // for all its bytes: E0 80 AF decodes to 0x2F, below the minimum 0x800.
    if (cp < min || unwanted(cp))
      out += replacement;
    else
      out.append(s, i, (size_t)len);
    i += (size_t)len;
  }
  return out;
}

std::string svg_num(double x) {
  if (x > coord_bound) x = coord_bound;
  if (x < -coord_bound) x = -coord_bound;
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f", x);
  return buf;
}

// Only s is escaped. The anchor and fill go into the attributes as given, so they must already be
// valid there.
void svg_text(FILE *fp, double x, double y, const char *anchor,
              const char *fill, double size, const std::string &s) {
  if (!all_finite(x, y)) return;
  fprintf(fp,
          "<text x=\"%s\" y=\"%s\" text-anchor=\"%s\" fill=\"%s\" "
          "font-size=\"%.1f\">%s</text>\n",
          svg_num(x).c_str(), svg_num(y).c_str(), anchor, fill, size,
          svg_escape(s).c_str());
}

// The title is a child of the text element, which browsers show as a tooltip.
void svg_text_titled(FILE *fp, double x, double y, const char *anchor,
                     const char *fill, double size, const std::string &s,
                     const std::string &title) {
  if (!all_finite(x, y)) return;
  fprintf(fp,
          "<text x=\"%s\" y=\"%s\" text-anchor=\"%s\" fill=\"%s\" "
          "font-size=\"%.1f\">%s<title>%s</title></text>\n",
          svg_num(x).c_str(), svg_num(y).c_str(), anchor, fill, size,
          svg_escape(s).c_str(), svg_escape(title).c_str());
}

void svg_line(FILE *fp, double x1, double y1, double x2, double y2,
              const char *stroke, double width, const char *dash) {
  if (!all_finite(x1, y1, x2, y2)) return;
  fprintf(fp,
          "<line x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\" "
          "stroke=\"%s\" stroke-width=\"%.1f\"",
          svg_num(x1).c_str(), svg_num(y1).c_str(), svg_num(x2).c_str(),
          svg_num(y2).c_str(), stroke, width);
  if (dash) fprintf(fp, " stroke-dasharray=\"%s\"", dash);
  fprintf(fp, "/>\n");
}

void svg_rect(FILE *fp, double x, double y, double w, double h,
              const char *fill, const char *stroke) {
  if (!all_finite(x, y, w, h)) return;
  // A negative size is an error in SVG: the same rectangle from its other
  // corner.
  if (w < 0) x += w, w = -w;
  // The corner moves before the sign changes: y = 50, h = -20 becomes y = 30, h = 20.
  if (h < 0) y += h, h = -h;
  fprintf(fp,
          "<rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" "
          "fill=\"%s\" stroke=\"%s\"/>\n",
          svg_num(x).c_str(), svg_num(y).c_str(), svg_num(w).c_str(),
          svg_num(h).c_str(), fill, stroke);
}

void svg_circle(FILE *fp, double x, double y, double r, const char *fill,
                const char *stroke) {
  if (!all_finite(x, y) || !all_finite(r) || r < 0) return;
  fprintf(fp,
          "<circle cx=\"%s\" cy=\"%s\" r=\"%s\" fill=\"%s\" "
          "stroke=\"%s\"/>\n",
          svg_num(x).c_str(), svg_num(y).c_str(), svg_num(r).c_str(), fill, stroke);
}

// Draws all points as one path, leaving a gap at each non-finite point. Points beyond the shorter
// of the two vectors are ignored.
void svg_polyline(FILE *fp, const std::vector<double> &x,
                  const std::vector<double> &y, const char *stroke,
                  double width, const char *clip) {
  std::string d;
  int in_piece = 0;
  for (size_t i = 0; i < x.size() && i < y.size(); i++) {
    if (!all_finite(x[i], y[i])) {
      in_piece = 0;
      continue;
    }
    // A point after a gap starts a new subpath with M. The points (0, 1), (NaN, 2), (2, 3) give
    // "M0.0,1.0 M2.0,3.0", and a point alone between gaps draws no line.
    d += (d.empty() ? "M" : in_piece ? " L" : " M") + svg_num(x[i]) + "," + svg_num(y[i]);
    in_piece = 1;
  }
  if (d.empty()) return;
  fprintf(fp, "<path d=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"%.1f\"", d.c_str(),
          stroke, width);
  if (clip) fprintf(fp, " clip-path=\"url(#%s)\"", clip);
  fprintf(fp, "/>\n");
}

// The id is what svg_polyline takes as clip. Unlike in svg_rect, a negative size is not mirrored
// but becomes 0, an empty region that hides whatever is clipped to it.
void svg_clip(FILE *fp, const char *id, double x, double y, double w, double h) {
  if (!all_finite(x, y, w, h)) return;
  fprintf(fp, "<clipPath id=\"%s\"><rect x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/></clipPath>\n",
          id, svg_num(x).c_str(), svg_num(y).c_str(), svg_num(w < 0 ? 0 : w).c_str(),
          svg_num(h < 0 ? 0 : h).c_str());
}

void svg_marker(FILE *fp, double x, double y, int shape, double r,
                const char *colour, const std::string &title) {
  if (!all_finite(x, y) || !all_finite(r) || r < 0) return;
  fprintf(fp, "<g transform=\"translate(%s,%s)\"><title>%s</title>", svg_num(x).c_str(),
          svg_num(y).c_str(), svg_escape(title).c_str());
  // In C++ the remainder of a negative number is not positive, so svg_nshapes is added and the
  // remainder taken again: shape -1 becomes svg_nshapes - 1.
  marker_shape(fp, ((shape % svg_nshapes) + svg_nshapes) % svg_nshapes, r, colour);
  fprintf(fp, "</g>\n");
}

// A name in the table, matched exactly and with case, has a fixed style whatever its position;
// position only picks the style of other names. The colours are string literals, so the returned
// pointer stays valid.
test_style style_of_test(const std::string &test, int position) {
  static const struct {
    const char *test;
    test_style style;
  } styles[] = {{"au", {"#c0392b", 0}},  {"np", {"#e67e22", 3}},  {"bp", {"#1f5fa8", 1}},
                {"pp", {"#8e44ad", 2}},  {"kh", {"#27ae60", 4}},  {"sh", {"#16a085", 8}},
                {"wkh", {"#7f8c3d", 5}}, {"wsh", {"#8d6e63", 6}}, {"elw", {"#b7950b", 7}},
                {"si", {"#2c3e50", 9}}};
  for (const auto &s : styles)
    if (test == s.test) return s.style;
  static const char *const palette[] = {"#d81b60", "#1e88e5", "#004d40", "#ffc107",
                                        "#5e35b1", "#6d4c41"};
  int k = position < 0 ? 0 : position;
  // Colours repeat after 6 positions and shapes after svg_nshapes: position 8 takes the third
  // colour.
  return {palette[k % 6], k % svg_nshapes};
}

// Position is fixed at 0, so all names outside the table share the first palette colour.
const char *test_colour(const std::string &test) {
  return style_of_test(test, 0).colour;
}

std::vector<double> round_ticks(double lo, double hi, int target) {
  std::vector<double> ticks;
  if (!all_finite(lo, hi) || hi < lo) return ticks;
  if (target < 1) target = 1;
  double span = hi - lo;
  // Equal bounds, or a span that overflows to infinity, give the single tick lo.
  if (!(span > 0) || !all_finite(span)) {
    ticks.push_back(lo);
    return ticks;
  }
  // The step is 1, 2, 5 or 10 times a power of ten, near span / target. For 0.3 to 9.7 with target
  // 5, raw is 1.88, mag 1 and the step 2; k runs from 1 to 4 and the ticks are 2, 4, 6, 8.
  double raw = span / target;
  double mag = pow(10, floor(log10(raw)));
  double norm = raw / mag;
  double step = (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * mag;
  // The tolerance keeps a bound that is itself a multiple of the step: 0.3 / 0.1 falls just below
  // 3 in doubles, and a bare floor would lose the last tick.
  double k0 = ceil(lo / step - 1e-9), k1 = floor(hi / step + 1e-9);
  // Each tick is a fresh product, so rounding errors do not add up. The cap also ends the loop
  // when k is so large that adding 1 no longer changes it.
  for (double k = k0; k <= k1 && ticks.size() < (size_t)(4 * target + 4); k++) {
    double t = k * step;
    if (t < lo) t = lo;
    // The product can land just past the bound, as 3 * 0.1 exceeds 0.3, so it is pulled back.
    if (t > hi) t = hi;
    ticks.push_back(t);
  }
  return ticks;
}

std::string tick_text(double v, double step) {
  int dec = 0;
  double s = fabs(step);
  if (all_finite(s) && s > 0)
    while (dec < 12) {
      double scaled = s * pow(10, dec);
      // The tolerance is relative, so a tiny step is not taken for zero: 1e-9 goes on to 9
      // decimals. The search stops at 12.
      if (fabs(scaled - nearbyint(scaled)) < 1e-6 * scaled) break;
      dec++;
    }
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", dec, v);
  std::string out = buf;
  // A value that rounds to zero prints without its sign.
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

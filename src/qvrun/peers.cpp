// trees.txt: the tests of every tree in the order of the input, and of
// every edge, as one reads such tables in papers: the total log-likelihood
// and its difference to the best, then bp, kh, sh, wkh, wsh, c-ELW, au and
// si, each p-value marked "+" when the test does not reject the tree at
// --alpha and "-" when it does, c-ELW marked "+" for the trees of its
// confidence set (of level 1 - alpha) and, for an edge, when the edge is in
// a tree of that set.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvrun.h"

namespace {

const char *const tests[] = {"bp", "kh", "sh", "wkh", "wsh", "elw", "au", "si"};
const char *const heads[] = {"bp", "kh", "sh", "wkh", "wsh", "c-ELW", "au", "si"};

// The row of each item (from 0) of a p-value file.
std::vector<int> rows_by_item(const pvfile &f) {
  std::vector<int> row((size_t)f.cm, -1);
  for (int r = 0; r < f.cm; r++)
    if (f.orderv[r] >= 0 && f.orderv[r] < f.cm) row[(size_t)f.orderv[r]] = r;
  return row;
}

void put_heads(FILE *fp, const pvfile &f, const char *first) {
  fputs(first, fp);
  for (size_t t = 0; t < sizeof tests / sizeof *tests; t++)
    if (column(f, tests[t]) >= 0) fprintf(fp, " %9s", heads[t]);
}

void put_values(FILE *fp, const pvfile &f, int r, bool in_set) {
  for (size_t t = 0; t < sizeof tests / sizeof *tests; t++) {
    int j = column(f, tests[t]);
    if (j < 0) continue;
    double p = f.pvmat[r][j];
    bool plus = t == 5 ? in_set : p >= alpha;
    fprintf(fp, " %7.3f %c", p, plus ? '+' : '-');
  }
}

}  // namespace

void write_peer_table(const pvfile &tp, const pvfile &ep,
                      const std::vector<std::string> &clades,
                      const std::vector<double> &totals) {
  char *fname = nullptr;
  FILE *fp = open_output(in_outdir("trees.txt").c_str(), ".txt", "w", &fname);
  std::vector<char> set = elw_confset(tp, 1 - alpha);
  std::vector<int> trow = rows_by_item(tp), erow = rows_by_item(ep);
  double best = -HUGE_VAL;
  for (double v : totals) best = best > v ? best : v;

  fprintf(fp, "# p-values marked + where the test does not reject at %g, - where it does;\n"
              "# c-ELW marked + for the trees of its %g confidence set and the edges in them\n",
          alpha, 1 - alpha);
  char head[64];
  snprintf(head, sizeof head, "%4s %13s %9s", "tree", "logL", "deltaL");
  put_heads(fp, tp, head);
  fputc('\n', fp);
  for (size_t t = 0; t < trees.size(); t++) {
    int d = distinct_of[t];
    int r = (size_t)d < trow.size() ? trow[(size_t)d] : -1;
    if (r < 0) continue;
    double v = (size_t)d < totals.size() ? totals[(size_t)d] : NAN;
    fprintf(fp, "%4zu %13.3f %9.3f", t + 1, v, best - v);
    put_values(fp, tp, r, !set.empty() && set[(size_t)r]);
    if (first_of[t] != (int)t) fprintf(fp, "  = tree %d", first_of[t] + 1);
    fputc('\n', fp);
  }

  std::vector<std::vector<int>> held = edge_trees(in_outdir("edges.ass"));
  fputc('\n', fp);
  snprintf(head, sizeof head, "%4s", "edge");
  put_heads(fp, ep, head);
  fputs("  clade\n", fp);
  for (int e = 0; e < ep.cm && (size_t)e < erow.size(); e++) {
    int r = erow[(size_t)e];
    if (r < 0) continue;
    bool in_set = false;
    if (!set.empty() && (size_t)e < held.size())
      for (int item : held[(size_t)e])
        if (item >= 0 && (size_t)item < trow.size() && trow[(size_t)item] >= 0 &&
            set[(size_t)trow[(size_t)item]])
          in_set = true;
    fprintf(fp, "%4d", e + 1);
    put_values(fp, ep, r, in_set);
    fprintf(fp, "  %s\n", (size_t)e < clades.size() ? clades[(size_t)e].c_str() : "");
  }
  close_output(fp);
  myfree(fname);
}

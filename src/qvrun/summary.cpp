// The summary printed at the end of a run: the best tree, the trees not
// rejected and the edges supported, and the files of the run.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvrun.h"

// The summary as it is built: printed whole by the road, and put on the page.
static std::string text;

static void put(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void put(const char *fmt, ...) {
  va_list ap, aq;
  va_start(ap, fmt);
  va_copy(aq, ap);
  int n = vsnprintf(nullptr, 0, fmt, aq);
  va_end(aq);
  if (n > 0) {
    size_t at = text.size();
    text.resize(at + (size_t)n + 1);
    vsnprintf(&text[at], (size_t)n + 1, fmt, ap);
    text.resize(at + (size_t)n);
  }
  va_end(ap);
}

static void print_value(const pvfile &f, int r, const char *col) {
  int j = column(f, col);
  if (j < 0)
    put("      -");
  else
    put(" %6.3f", f.pvmat[r][j]);
}

// The rows of a file whose au is at least level: the tests of the trees
// (level alpha; every copy counted with its first) or of the edges (1 -
// alpha).
static void print_rows(const pvfile &f, double level, const char *what,
                       const std::vector<std::string> *clades) {
  int jau = column(f, "au");
  int n = 0, total = 0;
  for (int r = 0; r < f.cm; r++) {
    int members = 1;
    if (!clades) {
      int t = tree_of(f.orderv[r]);
      for (size_t u = 0; u < first_of.size(); u++)
        if (first_of[u] == t && (int)u != t) members++;
    }
    total += members;
    if (f.pvmat[r][jau] >= level) n += members;
  }
  if (clades)
    put("\n# %s with au >= %g: %d of %d", what, level, n, total);
  else
    put("\n# %s not rejected by the AU test at %g: %d of %d", what, level,
           n, total);
  put("\n# rank %4.4s     au     bp     sh%s", what, clades ? "  clade" : "");
  for (int r = 0; r < f.cm; r++) {
    if (!(f.pvmat[r][jau] >= level)) continue;
    int i = f.orderv[r];
    put("\n# %4d %4d", r + 1, clades ? i + 1 : tree_of(i) + 1);
    print_value(f, r, "au");
    print_value(f, r, "bp");
    print_value(f, r, "sh");
    if (clades && (size_t)i < clades->size()) put("  %s", (*clades)[(size_t)i].c_str());
    if (!clades && !copy_note(tree_of(i)).empty()) put("  %s", copy_note(tree_of(i)).c_str());
  }
}

// The groups of copies, and the trees that the rounding of the site file
// may have made different.
static void print_copies() {
  for (size_t t = 0; t < first_of.size(); t++)
    if (first_of[t] != (int)t)
      put("\n# tree %zu = tree %d%s", t + 1, first_of[t] + 1,
             same_tol > 0 ? " (within --same)" : "");
  if (has_copies())
    put("\n# (each tested once: a copy has the values of its first in every table)");
  for (const near_copy &c : hidden_copies)
    put("\n# tree %d and tree %d differ by at most %g at every site, within the "
           "rounding of the site file: --same %g takes them as one",
           c.row + 1, c.first + 1, c.gap, c.gap);
}

std::string summary_text(const pvfile &tp, const pvfile &ep,
                          const std::vector<std::string> &clades) {
  text.clear();
  int best = tree_of(tp.orderv[0]);
  std::string newick = trees[(size_t)best];
  if (newick.size() > 1000) newick = newick.substr(0, 1000) + " ...";
  put("%s# best tree: %d %s", quietmode ? "" : "\n\n", best + 1, newick.c_str());
  print_copies();
  if (column(tp, "au") < 0 || column(ep, "au") < 0) {
    put("\n# no AU test: the replicates have a single scale");
  } else {
    print_rows(tp, alpha, "trees", nullptr);
    print_rows(ep, 1 - alpha, "edges", &clades);
  }
  put("\n# files in %s: trees.tsv, edges.tsv (one row per tree, per edge),"
         "\n# best_tree.tre, best_tree_annotated.tre, best_tree.svg (the best tree"
         "\n# with the edges' support), trees.svg, trees_fit.svg, edges.svg,"
         "\n# edges_fit.svg (the figures), report.txt, bounds.txt (the tables),"
         "\n# and a .log of every step",
         outdir.c_str());
  if (quietmode) put("\n");
  return text;
}


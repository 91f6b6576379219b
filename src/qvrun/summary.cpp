// The summary printed at the end of a run: the best tree, the trees not
// rejected and the edges supported, the copies among the trees, the rows
// whose AU fit degenerated or fits poorly, the warnings of the steps by
// kind, and the files of the run, as text, which the run prints and the
// page of the run shows.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvrun.h"

static std::string text;

static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < (int)sizeof buf) {
    text += buf;
    return;
  }
  std::string big((size_t)n + 1, '\0');
  va_start(ap, fmt);
  vsnprintf(&big[0], big.size(), fmt, ap);
  va_end(ap);
  big.resize((size_t)n);
  text += big;
}

static void say_value(const pvfile &f, int r, const char *col) {
  int j = column(f, col);
  if (j < 0)
    say("      -");
  else
    say(" %6.3f", f.pvmat[r][j]);
}

// How many trees a row of the trees' file stands for: its first and the
// copies of it.
static int members(int tree) {
  int n = 1;
  for (size_t u = 0; u < first_of.size(); u++)
    if (first_of[u] == tree && (int)u != tree) n++;
  return n;
}

// The rows of a file whose au is at least level: the tests of the trees
// (level alpha; every copy counted with its first) or of the edges (1 -
// alpha).
static void say_rows(const pvfile &f, double level, const char *what,
                     const std::vector<std::string> *clades) {
  int jau = column(f, "au");
  int n = 0, total = 0;
  for (int r = 0; r < f.cm; r++) {
    int k = clades ? 1 : members(tree_of(f.orderv[r]));
    total += k;
    if (f.pvmat[r][jau] >= level) n += k;
  }
  if (clades)
    say("\n# %s with au >= %g: %d of %d", what, level, n, total);
  else
    say("\n# %s not rejected by the AU test at %g: %d of %d", what, level, n, total);
  say("\n# rank %4.4s     au     bp     sh%s", what, clades ? "  clade" : "");
  for (int r = 0; r < f.cm; r++) {
    if (!(f.pvmat[r][jau] >= level)) continue;
    int i = f.orderv[r];
    say("\n# %4d %4d", r + 1, clades ? i + 1 : tree_of(i) + 1);
    say_value(f, r, "au");
    say_value(f, r, "bp");
    say_value(f, r, "sh");
    if (clades && (size_t)i < clades->size()) say("  %s", (*clades)[(size_t)i].c_str());
    if (!clades && !copy_note(tree_of(i)).empty()) say("  %s", copy_note(tree_of(i)).c_str());
  }
}

// The groups of copies, and the trees that the rounding of the site file
// may have made different.
static void say_copies() {
  for (size_t t = 0; t < first_of.size(); t++)
    if (first_of[t] != (int)t)
      say("\n# tree %zu = tree %d%s", t + 1, first_of[t] + 1,
          same_tol > 0 ? " (within --same)" : "");
  if (has_copies())
    say("\n# (each tested once: a copy has the values of its first in every table)");
  for (const near_copy &c : hidden_copies)
    say("\n# tree %d and tree %d differ by at most %g at every site, within the "
        "rounding of the site file: --same %g takes them as one",
        c.row + 1, c.first + 1, c.gap, c.gap);
}

// The rows whose AU fit failed (its coefficients and pf set to 0) or fits
// poorly (pf below 0.01), by the name the user knows them by.
static void say_fits(const pvfile &f, const char *what,
                     const std::vector<std::string> *clades) {
  int jpf = column(f, "pf", 2), jx = column(f, "x", 2), jc = column(f, "c", 2);
  if (jpf < 0 || jx < 0 || jc < 0 || !f.auxmat) return;
  std::string failed, poor;
  int nfailed = 0, npoor = 0;
  for (int r = 0; r < f.cm; r++) {
    const double *a = f.auxmat[r];
    int i = f.orderv[r];
    std::string name = clades ? ((size_t)i < clades->size() ? (*clades)[(size_t)i]
                                                           : std::to_string(i + 1))
                              : std::to_string(tree_of(i) + 1);
    if (!clades && !copy_note(tree_of(i)).empty()) name += " (" + copy_note(tree_of(i)) + ")";
    if (a[jpf] == 0 && a[jx] == 0 && a[jc] == 0) {
      failed += (nfailed++ ? ", " : " ") + name;
    } else if (a[jpf] < 0.01) {
      char pf[32];
      snprintf(pf, sizeof pf, "%.2g", a[jpf]);
      poor += (npoor++ ? ", " : " ") + name + " (pf " + pf + ")";
    }
  }
  if (nfailed)
    say("\n# %s whose AU fit degenerated (au and np not from a fit): %d:%s", what,
        nfailed, failed.c_str());
  if (npoor)
    say("\n# %s whose AU fit is poor (pf < 0.01; au less reliable, see the "
        "README): %d:%s",
        what, npoor, poor.c_str());
}

// The kind of a warning line "#! Warning: ...": the words before the
// first ": " or "[" (as the programs count their warnings in a quiet run),
// and the number of times a quiet run's summary line gives.
static bool warning_kind(const std::string &line, std::string *kind, long *count) {
  static const char *const prefix = "#! Warning: ";
  size_t at = line.find(prefix);
  if (at == std::string::npos) return false;
  std::string msg = line.substr(at + strlen(prefix));
  size_t end = msg.find(": ");
  size_t br = msg.find('[');
  if (br < end) end = br;
  *kind = msg.substr(0, end);
  while (!kind->empty() && (kind->back() == ' ' || kind->back() == '.')) kind->pop_back();
  *count = 1;
  // A quiet run's summary: "kind: N time(s)[, first ...]."
  if (end != std::string::npos && end == msg.find(": ")) {
    const char *p = msg.c_str() + end + 2;
    char *q;
    long n = strtol(p, &q, 10);
    if (q != p && (strncmp(q, " time", 5) == 0)) *count = n;
  }
  return !kind->empty();
}

static void say_warnings() {
  struct kind_count {
    std::string kind;
    long total;
    std::string where;
  };
  std::vector<kind_count> kinds;
  for (const std::string &log : step_logs()) {
    std::vector<std::string> lines;
    if (!read_lines(log.c_str(), &lines)) continue;
    std::vector<std::pair<std::string, long>> here;
    for (const std::string &l : lines) {
      std::string k;
      long n;
      if (!warning_kind(l, &k, &n)) continue;
      bool found = false;
      for (auto &h : here)
        if (h.first == k) {
          h.second += n;
          found = true;
        }
      if (!found) here.push_back({k, n});
    }
    std::string base = log.substr(log.rfind('/') + 1);
    for (auto &h : here) {
      kind_count *kc = nullptr;
      for (kind_count &c : kinds)
        if (c.kind == h.first) kc = &c;
      if (!kc) {
        kinds.push_back({h.first, 0, ""});
        kc = &kinds.back();
      }
      kc->total += h.second;
      kc->where += (kc->where.empty() ? "" : ", ") + base + " " + std::to_string(h.second);
    }
  }
  if (kinds.empty()) {
    say("\n# no warnings in the steps");
    return;
  }
  say("\n# warnings of the steps, by kind:");
  for (const kind_count &c : kinds)
    say("\n#   %ld %s (%s)", c.total, c.kind.c_str(), c.where.c_str());
}

std::string summary_text(const pvfile &tp, const pvfile &ep,
                         const std::vector<std::string> &clades) {
  text.clear();
  int best = tree_of(tp.orderv[0]);
  std::string newick = trees[(size_t)best];
  if (newick.size() > 1000) newick = newick.substr(0, 1000) + " ...";
  say("%s# best tree: %d %s", quietmode ? "" : "\n\n", best + 1, newick.c_str());
  say_copies();
  if (!adaptive_note().empty()) say("\n%s", adaptive_note().c_str());
  if (column(tp, "au") < 0 || column(ep, "au") < 0) {
    say("\n# no AU test: the replicates have a single scale");
  } else {
    say_rows(tp, alpha, "trees", nullptr);
    say_rows(ep, 1 - alpha, "edges", &clades);
    say_fits(tp, "trees", nullptr);
    say_fits(ep, "edges", &clades);
  }
  say_warnings();
  // The files of the run, wrapped as the other lines are.
  std::string files = "files in " + outdir +
                      ": report.html (the whole result on one page), trees.tsv, edges.tsv "
                      "(one row per tree, per edge), trees.txt (every tree and edge, each "
                      "test marked + or -), best_tree.tre, best_tree_annotated.tre, "
                      "best_tree.svg (the best tree with the edges' support), trees.svg, "
                      "edges.svg" +
                      std::string(nscales > 1 ? ", trees_fit.svg, edges_fit.svg" : "") +
                      " (the figures), report.txt" + (nscales > 1 ? ", bounds.txt" : "") +
                      " (the tables), and a .log of every step";
  std::string line;
  size_t pos = 0;
  while (pos < files.size()) {
    size_t next = files.find(' ', pos);
    if (next == std::string::npos) next = files.size();
    std::string word = files.substr(pos, next - pos);
    if (!line.empty() && line.size() + 1 + word.size() > 70) {
      say("\n# %s", line.c_str());
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    pos = next + 1;
  }
  if (!line.empty()) say("\n# %s", line.c_str());
  if (quietmode) say("\n");
  return text;
}

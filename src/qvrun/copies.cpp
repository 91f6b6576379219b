// Trees whose site log-likelihoods are the same (or, with --same x, differ
// by at most x at every site): the road tests the first of each group only,
// and the tables give every member the first's values, marked as a copy.
#include <cstdio>
#include <string>
#include <vector>

#include <cstdlib>

#include "copies.h"
#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "qvrun.h"

std::vector<int> first_of;        // tree -> the first tree of its group
std::vector<int> distinct_trees;  // the trees the road tests, in order
std::vector<int> distinct_of;     // tree -> its place among them
std::vector<near_copy> hidden_copies;

static void no_copies(int m) {
  first_of.assign((size_t)m, 0);
  distinct_of.assign((size_t)m, 0);
  distinct_trees.clear();
  for (int t = 0; t < m; t++) {
    first_of[(size_t)t] = t;
    distinct_of[(size_t)t] = t;
    distinct_trees.push_back(t);
  }
}

bool has_copies() { return distinct_trees.size() < first_of.size(); }

void find_copies(const std::string &mt) {
  FILE *fp = fopen(mt.c_str(), "r");
  if (!fp) error("cant open %s", mt.c_str());
  int m = 0, n = 0;
  // Read as qvmultiboot reads it, the whole file at once.
  double **x = fread_mat_mode(fp, seqmode_mt, &m, &n);
  fclose(fp);
  first_of = copy_groups(x, m, n, same_tol);
  distinct_of.assign((size_t)m, 0);
  distinct_trees.clear();
  for (int t = 0; t < m; t++) {
    if (first_of[(size_t)t] == t) {
      distinct_of[(size_t)t] = (int)distinct_trees.size();
      distinct_trees.push_back(t);
    } else {
      distinct_of[(size_t)t] = distinct_of[(size_t)first_of[(size_t)t]];
    }
  }
  hidden_copies = rounding_copies(x, m, n, first_of, written_digits(x, m, n));
  if (!has_copies()) {
    free_mat(x);
    return;
  }
  if (opt_rmt) {
    // The replicates given are of every tree: they are tested as they are.
    progress("\n# %zu trees repeat others; with --rmt every tree is tested",
             first_of.size() - distinct_trees.size());
    no_copies(m);
    free_mat(x);
    return;
  }
  progress("\n# %zu trees repeat others%s: the steps test the %zu distinct trees",
           first_of.size() - distinct_trees.size(),
           same_tol > 0 ? " within --same" : "", distinct_trees.size());
  // The matrix of every tree is kept; the steps read the distinct ones.
  std::string all = in_outdir("all_trees.mt");
  if (rename(mt.c_str(), all.c_str()) != 0) error("cant write %s", all.c_str());
  progress("\n# every tree: %s", all.c_str());
  std::vector<double *> rows;
  for (int t : distinct_trees) rows.push_back(x[t]);
  FILE *out = open_announced(mt.c_str(), ".mt", "w");
  fwrite_mat(out, rows.data(), (int)rows.size(), n);
  close_output(out);
  FILE *tp = open_announced(in_outdir("trees.tpl").c_str(), ".tpl", "w");
  fprintf(tp, "%zu\n", distinct_trees.size());
  for (int t : distinct_trees) fprintf(tp, "%s\n", trees[(size_t)t].c_str());
  close_output(tp);
  free_mat(x);
}

int tree_of(int item) {
  return item >= 0 && (size_t)item < distinct_trees.size() ? distinct_trees[(size_t)item]
                                                           : item;
}

std::string copy_note(int t) {
  std::string s;
  for (size_t u = 0; u < first_of.size(); u++)
    if (first_of[u] == t && (int)u != t) s += (s.empty() ? "= " : ", ") + std::to_string(u + 1);
  return s;
}

std::vector<std::string> copy_of_column() {
  std::vector<std::string> v;
  for (size_t t = 0; t < first_of.size(); t++)
    v.push_back(first_of[t] != (int)t ? std::to_string(first_of[t] + 1) : "");
  return v;
}

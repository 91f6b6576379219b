// The clade of every edge, from the tree list that qvsplits read: its
// edges numbered as qvsplits numbers them (the shared numbering of
// edges.cpp), each written as the leaves on its smaller side, or, when the
// sides are equal, on the side without the first leaf, the names sorted.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "edges.h"
#include "frontend.h"
#include "misc.h"
#include "qvrun.h"
#include "tree.h"

std::vector<std::string> edge_clades(const std::string &tpl) {
  FILE *fp = fopen(tpl.c_str(), "r");
  if (!fp) error("cant open %s", tpl.c_str());
  int ntree = fread_i(fp);
  if (ntree < 1) error("no trees in %s", tpl.c_str());
  Wnode wlist = {nullptr, nullptr};
  Snode slist = {nullptr, nullptr, nullptr, 0, 0};
  std::vector<ivec *> treesplit((size_t)ntree);
  // The full syntax reads the restricted one the same way.
  tree_reading how;
  how.newick = 1;
  for (int t = 0; t < ntree; t++) {
    Tnode *tree = fread_rtree_as(fp, &wlist, &how);
    treesplit[(size_t)t] = splitstoids(treetosplits(tree), &slist);
    free_tree(tree);
  }
  fclose(fp);

  std::vector<std::string> labels;
  for (Wnode *w = wlist.next; w; w = w->next) labels.push_back(w->label);
  std::vector<Snode *> splits;
  for (Snode *s = slist.next; s; s = s->next) splits.push_back(s);
  edgeset e;
  number_edges(&slist, treesplit.data(), ntree, &e);

  // Leaf k (from 1) is label k - 1; the universe is the first tree's
  // leaves, which every tree of a run shares.
  const int nleaf = (int)labels.size();
  std::vector<std::string> clades;
  for (int i = 0; i < e.splitbase->len; i++) {
    const Snode *s = splits[(size_t)e.splitbase->ve[i]];
    std::vector<std::string> in, out;
    for (int k = 1; k <= nleaf; k++)
      (split_count(s, k) ? in : out).push_back(labels[(size_t)k - 1]);
    bool first_in = split_count(s, 1) != 0;
    const std::vector<std::string> &side =
        in.size() < out.size() ? in : out.size() < in.size() ? out : first_in ? out : in;
    std::vector<std::string> names = side;
    std::sort(names.begin(), names.end(), numeric_less);
    std::string clade = "{";
    for (const std::string &n : names) clade += (clade.size() > 1 ? "," : "") + n;
    clades.push_back(clade + "}");
  }

  for (ivec *v : treesplit) free_ivec(v);
  free_ivec(e.splitrev);
  free_ivec(e.splitcom);
  free_ivec(e.splitbase);
  myfree(e.splithist);
  free_slist(&slist);
  free_wlist(&wlist);
  return clades;
}

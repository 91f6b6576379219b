// The trees: read and checked against one another before any step runs,
// and written as the tree list of qvsplits.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "qvrun.h"
#include "tree.h"

std::vector<std::string> trees;  // one Newick tree each, as given
int nleaves;
static const char *parsing_name;
static int parsing_line;

static void say_tree_line() {
  printf("# (the tree on line %d of %s)\n", parsing_line, parsing_name);
  fflush(stdout);
}

static void collect_leaves(const Tnode *t, std::vector<int> *ids) {
  std::vector<const Tnode *> stack{t};
  while (!stack.empty()) {
    const Tnode *n = stack.back();
    stack.pop_back();
    if (n->nchild == 0) ids->push_back(n->id);
    for (int i = 0; i < n->nchild; i++) stack.push_back(n->child[i]);
  }
}

// Reads the trees, one per non-blank line, and checks that every tree is
// one Newick tree over the leaves of the first, each leaf once.
void read_trees(const char *name) {
  std::vector<std::string> lines;
  if (!read_lines(name, &lines)) error("cant read %s", name);
  progress("\n# reading %s", name);
  std::vector<int> lineno;
  for (size_t n = 0; n < lines.size(); n++) {
    std::string &line = lines[n];
    line.erase(line.find_last_not_of(" \t") + 1);
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] != '#') {
      trees.push_back(line.substr(first));
      lineno.push_back((int)n + 1);
    }
  }
  if (trees.empty()) error("no trees in %s", name);

  Wnode wlist = {nullptr, nullptr};
  std::vector<int> leaves0;
  parsing_name = name;
  fatal_handler before = set_fatal_handler(say_tree_line);
  for (size_t t = 0; t < trees.size(); t++) {
    const std::string &s = trees[t];
    parsing_line = lineno[t];
    size_t semi = s.find(';');
    if (semi == std::string::npos)
      error("no tree ending with \";\" (a tree file holds Newick trees, one "
            "per line, without a count line)");
    if (s.find_first_not_of(" \t", semi + 1) != std::string::npos)
      error("more than one tree on a line");
    FILE *mf = fmemopen(const_cast<char *>(s.data()), s.size(), "r");
    if (!mf) error("cant read %s", name);
    Tnode *tree = fread_rtree(mf, &wlist);
    fclose(mf);
    std::vector<int> ids;
    collect_leaves(tree, &ids);
    free_tree(tree);
    std::sort(ids.begin(), ids.end());
    for (size_t k = 1; k < ids.size(); k++)
      if (ids[k] == ids[k - 1])
        error("leaf %s appears twice in tree %zu", idtoword(ids[k], &wlist),
              t + 1);
    if (t == 0) {
      leaves0 = ids;
    } else if (ids != leaves0) {
      std::vector<int> odd;
      std::set_symmetric_difference(ids.begin(), ids.end(), leaves0.begin(),
                                    leaves0.end(), std::back_inserter(odd));
      int has = std::binary_search(ids.begin(), ids.end(), odd[0]);
      error("tree %zu is over other leaves than tree 1: leaf %s is only in "
            "tree %zu",
            t + 1, idtoword(odd[0], &wlist), has ? t + 1 : (size_t)1);
    }
  }
  set_fatal_handler(before);
  nleaves = (int)leaves0.size();
  free_wlist(&wlist);
  progress("\n# trees: %zu over %d leaves", trees.size(), nleaves);
}

// The tree list of qvsplits: the number of trees, then the trees.
void write_tpl(const std::string &name) {
  FILE *fp = open_announced(name.c_str(), ".tpl", "w");
  fprintf(fp, "%zu\n", trees.size());
  for (const std::string &t : trees) fprintf(fp, "%s\n", t.c_str());
  close_output(fp);
}


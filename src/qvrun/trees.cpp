// The trees: read and checked against one another before any step runs,
// and written as the tree list of qvsplits.
//
// A tree file is Newick, as tree programs write it (bracket comments,
// quoted labels, support values: the full syntax of the tree module), or
// NEXUS, recognised by its first word "#NEXUS". In a Newick file every tree
// ends with its ";", followed on its line by comments only. A line that
// leaves a bracket comment open, or holds comments only, goes on over the
// next line; so does a line that leaves a parenthesis open, unless the next
// line holds a whole tree of its own, in which case the open line is the
// error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "nexus.h"
#include "qvrun.h"
#include "tree.h"

std::vector<std::string> trees;  // one Newick tree each
int nleaves;
int trees_newick;
static const char *parsing_name;
static int parsing_line, parsing_last;

static void say_tree_line() {
  if (parsing_last > parsing_line)
    printf("# (the tree on lines %d to %d of %s)\n", parsing_line, parsing_last, parsing_name);
  else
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

struct file_closer {
  void operator()(FILE *fp) const { fclose(fp); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// One tree of Newick text, read with its branch lengths kept.
static Tnode *read_text_tree(const std::string &text, Wnode *wlist, int *beyond) {
  std::string s = text;
  file_ptr mf(fmemopen(&s[0], s.size(), "r"));
  if (!mf) error("cant read %s", parsing_name);
  tree_reading how;
  how.newick = how.lengths = 1;
  Tnode *tree = fread_rtree_as(mf.get(), wlist, &how);
  *beyond = how.beyond;
  return tree;
}

// A tree written back as Newick: labels quoted where they need it, lengths
// as written, comments and support values dropped.
static std::string rewritten(Tnode *tree, Wnode *wlist) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *mf = open_memstream(&buf, &size);
  if (!mf) error("cant write the trees of %s", parsing_name);
  fwrite_labelled_rtree(mf, tree, wlist, {});
  fclose(mf);
  std::string s(buf, size);
  free(buf);
  return s;
}

// Where the scan of Newick lines stands: open parentheses and bracket
// comments, the least depth met, and a quote left open at the end of the
// last line scanned.
struct newick_scan {
  int depth = 0, comment = 0, lowest = 0;
  bool quote = false;
};

// Scans a line from the state the previous lines left: the position of the
// ";" that ends the tree, or npos when the line holds none. Quoted labels
// end on their own line, and "#" outside them starts a comment to the end
// of the line.
static size_t scan_newick(const std::string &s, size_t from, newick_scan *st) {
  st->quote = false;
  for (size_t i = from; i < s.size(); i++) {
    char c = s[i];
    if (st->comment > 0) {
      if (c == '[') st->comment++;
      if (c == ']') st->comment--;
    } else if (st->quote) {
      if (c == '\'') st->quote = false;
    } else if (c == '[') {
      st->comment++;
    } else if (c == '\'') {
      st->quote = true;
    } else if (c == '#') {
      return std::string::npos;
    } else if (c == '(') {
      st->depth++;
    } else if (c == ')') {
      if (--st->depth < st->lowest) st->lowest = st->depth;
    } else if (c == ';') {
      return i;
    }
  }
  return std::string::npos;
}

// A line that holds a whole tree of its own, from "(" to ";".
static bool whole_tree(const std::string &line) {
  newick_scan st;
  return scan_newick(line, 0, &st) != std::string::npos && st.depth == 0 && st.lowest == 0;
}

// Nothing but blanks and comments from pos on ("#" to the end of its line;
// a bracket comment left open runs to the end of the text).
static bool only_comments(const std::string &s, size_t pos) {
  int comment = 0;
  for (size_t i = pos; i < s.size(); i++) {
    char c = s[i];
    if (comment > 0) {
      if (c == '[') comment++;
      if (c == ']') comment--;
    } else if (c == '[') {
      comment = 1;
    } else if (c == '#') {
      i = s.find('\n', i);
      if (i == std::string::npos) break;
    } else if (c != ' ' && c != '\t' && c != '\n') {
      return false;
    }
  }
  return true;
}

static std::string trimmed_right(std::string s) {
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

// Keeps tree t and checks it against the first: one Newick tree over the
// leaves of the first, each leaf once.
static void check_tree(Tnode *tree, size_t t, Wnode *wlist, std::vector<int> *leaves0) {
  std::vector<int> ids;
  collect_leaves(tree, &ids);
  std::sort(ids.begin(), ids.end());
  for (size_t k = 1; k < ids.size(); k++)
    if (ids[k] == ids[k - 1])
      error("leaf %s appears twice in tree %zu", idtoword(ids[k], wlist), t + 1);
  if (t == 0) {
    *leaves0 = ids;
  } else if (ids != *leaves0) {
    std::vector<int> odd;
    std::set_symmetric_difference(ids.begin(), ids.end(), leaves0->begin(),
                                  leaves0->end(), std::back_inserter(odd));
    int has = std::binary_search(ids.begin(), ids.end(), odd[0]);
    error("tree %zu is over other leaves than tree 1: leaf %s is only in "
          "tree %zu",
          t + 1, idtoword(odd[0], wlist), has ? t + 1 : (size_t)1);
  }
}

// The trees of a Newick file. A tree on one line is kept as given; a tree
// over several lines is kept as written back on one.
static void read_newick_trees(std::vector<std::string> &lines, Wnode *wlist,
                              std::vector<int> *leaves0) {
  for (size_t n = 0; n < lines.size(); n++) {
    std::string line = trimmed_right(lines[n]);
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string text = line.substr(first);
    parsing_line = parsing_last = (int)n + 1;
    newick_scan st;
    size_t semi = scan_newick(text, 0, &st);
    // A tree goes on over the next line while a comment is open or nothing
    // but comments came so far, and while a parenthesis is open unless the
    // next line is a tree of its own.
    while (semi == std::string::npos && !st.quote && n + 1 < lines.size() &&
           (st.comment > 0 || only_comments(text, 0) ||
            (st.depth > 0 && !whole_tree(lines[n + 1])))) {
      size_t from = text.size() + 1;
      text += "\n" + trimmed_right(lines[++n]);
      parsing_last = (int)n + 1;
      semi = scan_newick(text, from, &st);
    }
    if (semi == std::string::npos && st.comment == 0 && only_comments(text, 0)) break;
    if (semi == std::string::npos) {
      if (st.quote) error("quoted label not closed by \"'\"");
      if (st.comment > 0) error("comment not closed by \"]\"");
      error("no tree ending with \";\" (a tree file holds Newick trees, one "
            "per line, without a count line)");
    }
    if (!only_comments(text, semi + 1)) error("more than one tree on a line");
    text.erase(semi + 1);
    int beyond = 0;
    Tnode *tree = read_text_tree(text, wlist, &beyond);
    if (parsing_last > parsing_line) {
      text = rewritten(tree, wlist);
      Tnode *again = read_text_tree(text, wlist, &beyond);
      free_tree(again);
    }
    if (beyond) trees_newick = 1;
    check_tree(tree, trees.size(), wlist, leaves0);
    free_tree(tree);
    trees.push_back(text);
  }
}

// The trees of a NEXUS file, leaf numbers translated to names, each written
// back as Newick.
static void read_nexus_trees(const char *name, Wnode *wlist, std::vector<int> *leaves0) {
  nexus_file nx;
  {
    file_ptr fp(fopen(name, "r"));
    if (!fp) error("cant open %s", name);
    fread_nexus(fp.get(), &nx);
  }
  if (nx.trees.empty()) error("no trees in %s", name);
  fatal_handler before = set_fatal_handler(say_tree_line);
  for (size_t t = 0; t < nx.trees.size(); t++) {
    parsing_line = parsing_last = nx.trees[t].line;
    tree_reading how;
    how.lengths = 1;
    Tnode *tree = read_nexus_tree(nx, t, wlist, &how);
    std::string text = rewritten(tree, wlist);
    int beyond = 0;
    free_tree(read_text_tree(text, wlist, &beyond));
    if (beyond) trees_newick = 1;
    check_tree(tree, t, wlist, leaves0);
    free_tree(tree);
    trees.push_back(text);
  }
  set_fatal_handler(before);
}

// Reads the trees and checks that every tree is one Newick tree over the
// leaves of the first, each leaf once.
void read_trees(const char *name) {
  std::vector<std::string> lines;
  if (!read_lines(name, &lines)) error("cant read %s", name);
  size_t n = 0;
  while (n < lines.size() && lines[n].find_first_not_of(" \t") == std::string::npos) n++;
  size_t pos = 0;
  bool nexus = n < lines.size() && is_nexus_word(next_word(lines[n], &pos));
  progress("\n# reading %s%s", name, nexus ? " (NEXUS)" : "");
  parsing_name = name;
  Wnode wlist = {nullptr, nullptr};
  std::vector<int> leaves0;
  if (nexus) {
    read_nexus_trees(name, &wlist, &leaves0);
  } else {
    bool any = false;
    for (const std::string &l : lines) {
      size_t first = l.find_first_not_of(" \t");
      if (first != std::string::npos && l[first] != '#') any = true;
    }
    if (!any) error("no trees in %s", name);
    fatal_handler before = set_fatal_handler(say_tree_line);
    read_newick_trees(lines, &wlist, &leaves0);
    set_fatal_handler(before);
    if (trees.empty()) error("no trees in %s", name);
  }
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

// qvtree: puts the support values of the edges on a tree. Reads the tree
// list that qvsplits read, numbers its edges as qvsplits does (the shared
// edges module), reads the edges' p-value file and writes one tree of the
// list in Newick with its branch lengths as given and each inner edge
// labelled with one p-value, or annotated with all of them; optionally
// draws it as an SVG figure.
//
//   qvtree [options] treelist edges [trees]
//     -a file       the association file of the edges, checked against the list
//     -i n          tree n of the list (from 1) instead of the best
//     --label col   the column that labels the edges (default au)
//     --annotate    every column as a bracket comment [&au=..,bp=..]
//     -o file       write the tree to file instead of standard output
//     --svg file    draw the tree
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "edges.h"
#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvtree_usage.h"
#include "svg.h"
#include "tree.h"

namespace {

// ---------------------------------------------------------------------------
// Settings

const char *fname_tpl = nullptr;
const char *fext_tpl = ".tpl";
const char *fname_edges = nullptr;
const char *fname_trees = nullptr;
const char *fext_pv = ".pv";
const char *fname_out = nullptr;  // null: standard output
const char *fext_out = ".tre";
const char *fname_svg = nullptr;
const char *fname_ass = nullptr;
const char *fext_ass = ".ass";
const char *label_col = "au";
int sw_annotate = 0;
int itree = 0;  // tree of the list from 1; 0: the best

// ---------------------------------------------------------------------------
// Run state

// Plain globals (no destructors), so that whatever a fatal error leaves
// behind stays reachable.
Wnode wlist;
Snode slist;
Tnode **trees = nullptr;
int ntree = 0;

void parse_args(int argc, char **argv) {
  int nplain = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) byebye();
      return argv[++i];
    };
    if (a[0] != '-') {
      if (nplain == 0)
        fname_tpl = a;
      else if (nplain == 1)
        fname_edges = a;
      else if (nplain == 2)
        fname_trees = a;
      else
        byebye();
      nplain++;
    } else if (streq(a, "-a")) {
      fname_ass = value();
    } else if (streq(a, "-i")) {
      itree = arg_int(argc, argv, &i);
      if (itree < 1) byebye();
    } else if (streq(a, "--label")) {
      label_col = value();
    } else if (streq(a, "--annotate")) {
      sw_annotate = 1;
    } else if (streq(a, "-o")) {
      fname_out = value();
    } else if (streq(a, "--svg")) {
      fname_svg = value();
    } else if (!common_option(argc, argv, &i)) {
      byebye();
    }
  }
  if (nplain < 2) error("must specify the tree list and the edges' p-values");
}

void read_trees() {
  char *fname = nullptr;
  FILE *fp = openfp(fname_tpl, fext_tpl, "r", &fname);
  progress("\n# reading %s", fname);
  int count = fread_i(fp);
  if (count <= 0) error("no trees in %s", fname);
  // Grown as the trees arrive, so that a huge count in a short file ends
  // with the read error. The full Newick syntax: qvtree reads the lists of
  // qvsplits with and without --newick alike.
  tree_reading how;
  how.newick = how.lengths = 1;
  int cap = 0;
  for (int i = 0; i < count; i++) {
    if (ntree == cap) {
      cap = cap ? 2 * cap : 64;
      if (cap > count) cap = count;
      trees = (Tnode **)myrealloc(trees, mulsize(cap, 1, sizeof(Tnode *)));
    }
    trees[ntree++] = fread_rtree_as(fp, &wlist, &how);
  }
  fclose(fp);
  progress("\n# %d trees read", count);
  myfree(fname);
}

void read_pv(const char *name, pvfile *f, std::string *fname) {
  char *fn = nullptr;
  FILE *fp = openfp(name, fext_pv, "r", &fn);
  progress("\n# reading %s", fn);
  read_pvfile(fp, fn, f, 0);
  fclose(fp);
  *fname = fn;
  myfree(fn);
}

// ---------------------------------------------------------------------------
// Do the p-values belong to the tree list?

// The association file of the edges must list, for every base edge of the
// tree list, exactly the trees that hold it.
void check_ass(const std::vector<std::vector<int>> &edge_trees) {
  char *fn = nullptr;
  FILE *fp = openfp(fname_ass, fext_ass, "r", &fn);
  progress("\n# reading %s", fn);
  std::string fname = fn;
  myfree(fn);
  int n = fread_i(fp);
  int nbase = (int)edge_trees.size();
  if (n != nbase)
    error("%s holds %d associations, the tree list %d edges", fname.c_str(), n, nbase);
  for (int i = 0; i < n; i++) {
    int m = 0;
    int *v = fread_ivec(fp, &m);
    std::vector<int> trees(v, v + (m > 0 ? m : 0));
    myfree(v);
    std::sort(trees.begin(), trees.end());
    trees.erase(std::unique(trees.begin(), trees.end()), trees.end());
    if (trees != edge_trees[i])
      error("%s does not belong to the tree list: association %d lists other trees "
            "than edge %d of the list", fname.c_str(), i + 1, i + 1);
  }
  fclose(fp);
}

// The observed statistics of the edges must be those that the trees'
// statistics give for the edges of the tree list. A tree's statistic is
// the best other tree's log-likelihood less its own, so the trees'
// log-likelihoods are known up to a constant; an edge's statistic is the
// best tree without it less the best tree with it (or, from quorvex
// --item_stat, the smallest statistic of the trees with it). Both files
// hold nine significant digits, which the comparison allows for.
void check_stats(const pvfile &trees, const std::string &fname_t, const pvfile &edges,
                 const std::string &fname_e,
                 const std::vector<std::vector<int>> &edge_trees) {
  std::vector<double> stat(ntree, 0), rel(ntree, 0);
  for (int r = 0; r < trees.cm; r++) stat[trees.orderv[r]] = trees.obsvec[r];
  int best = 0;
  for (int i = 1; i < ntree; i++)
    if (stat[i] < stat[best]) best = i;
  for (int i = 0; i < ntree; i++) rel[i] = i == best ? 0 : -stat[i];
  std::vector<char> inside(ntree);
  for (int r = 0; r < edges.cm; r++) {
    const std::vector<int> &in = edge_trees[edges.orderv[r]];
    std::fill(inside.begin(), inside.end(), 0);
    double bin = -HUGE_VAL, bout = -HUGE_VAL, smin = HUGE_VAL;
    for (int t : in) {
      inside[t] = 1;
      if (rel[t] > bin) bin = rel[t];
      if (stat[t] < smin) smin = stat[t];
    }
    for (int t = 0; t < ntree; t++)
      if (!inside[t] && rel[t] > bout) bout = rel[t];
    double obs = edges.obsvec[r], assoc = bout - bin;
    double tol = 1e-7 * (fabs(bout) + fabs(bin) + fabs(obs)) + 1e-12;
    if (!(fabs(obs - assoc) <= tol) && !(fabs(obs - smin) <= 1e-7 * (fabs(smin) + fabs(obs)) + 1e-12))
      error("%s, %s and the tree list do not belong together: the statistic of edge %d "
            "is %g, the trees give %g", fname_e.c_str(), fname_t.c_str(),
            edges.orderv[r] + 1, obs, assoc);
  }
}

// Nodes in pre-order, the order of treetosplits.
void preorder(Tnode *t, std::vector<Tnode *> *nodes) {
  nodes->push_back(t);
  for (int i = 0; i < t->nchild; i++) preorder(t->child[i], nodes);
}

// ---------------------------------------------------------------------------
// The figure

struct layout {
  std::vector<double> x, y;  // by pre-order position
};

// Rectangular layout: leaves one below the other in the order written; an
// inner node halfway between its first and last child. With a length on
// every branch below the root, x is the distance from the root; otherwise
// the leaves line up and an inner node stands one step left of its
// highest child.
void place(const std::vector<Tnode *> &nodes, layout *L, int *phylogram) {
  size_t n = nodes.size();
  L->x.assign(n, 0);
  L->y.assign(n, 0);
  std::vector<size_t> parent(n, 0), first(n, 0), last(n, 0);
  std::vector<double> height(n, 0);
  *phylogram = 1;
  for (size_t i = 1; i < n; i++)
    if (!nodes[i]->length) *phylogram = 0;
  // Parents and children by position.
  {
    std::vector<size_t> stack;
    for (size_t i = 0; i < n; i++) {
      while (!stack.empty() && nodes[stack.back()] != nodes[i]->parent) stack.pop_back();
      if (!stack.empty()) {
        parent[i] = stack.back();
        if (first[parent[i]] == 0) first[parent[i]] = i;
        last[parent[i]] = i;
      }
      stack.push_back(i);
    }
  }
  int leaf = 0;
  for (size_t i = 0; i < n; i++)
    if (nodes[i]->nchild == 0) L->y[i] = leaf++;
  for (size_t k = n; k-- > 0;)
    if (nodes[k]->nchild > 0) {
      L->y[k] = (L->y[first[k]] + L->y[last[k]]) / 2;
      double h = 0;
      for (size_t c = first[k]; c <= last[k]; c++)
        if (parent[c] == k && height[c] + 1 > h) h = height[c] + 1;
      height[k] = h;
    }
  for (size_t i = 1; i < n && *phylogram; i++) {
    double bl = strtod(nodes[i]->length, nullptr);
    L->x[i] = L->x[parent[i]] + (std::isfinite(bl) && bl > 0 ? bl : 0);
    // Lengths whose sums overflow cannot be drawn to scale.
    if (!std::isfinite(L->x[i])) *phylogram = 0;
  }
  if (!*phylogram)
    for (size_t i = 1; i < n; i++) L->x[i] = height[0] - height[i];
}

std::string two_digits(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

void draw(const std::vector<Tnode *> &nodes, const std::vector<int> &rows,
          const pvfile &edges, int tree_no) {
  layout L;
  int phylogram;
  place(nodes, &L, &phylogram);
  int nleaves = 0;
  double xmax = 0;
  size_t maxlabel = 0;
  for (size_t i = 0; i < nodes.size(); i++) {
    if (L.x[i] > xmax) xmax = L.x[i];
    if (nodes[i]->nchild == 0) {
      nleaves++;
      const char *w = idtoword(nodes[i]->id, &wlist);
      if (w && strlen(w) > maxlabel) maxlabel = strlen(w);
    }
  }
  if (xmax <= 0) xmax = 1;
  const double left = 30, top = 70, rowh = 30, plotw = 460;
  double labw = 12 + 7.5 * (double)maxlabel;
  int width = (int)(left + plotw + labw + 20);
  int height = (int)(top + (nleaves - 1) * rowh + 50);
  FILE *fp = svg_begin(fname_svg, width, height);
  auto X = [&](double v) { return left + plotw * v / xmax; };
  auto Y = [&](double v) { return top + rowh * v; };
  svg_text(fp, 10, 20, "start", "#000000", 14,
           "tree " + std::to_string(tree_no) + (phylogram ? " (branch lengths)" : " (cladogram)"));
  const char *au_colour = test_colour("au"), *bp_colour = test_colour("bp");
  svg_text(fp, 10, 42, "start", au_colour, 12, "AU p-value (above the edge)");
  svg_text(fp, 220, 42, "start", bp_colour, 12, "BP (below the edge)");
  std::vector<pvcolumn> cols = pv_columns(edges, 15, 0);
  int jau = -1, jbp = -1;
  for (const pvcolumn &c : cols) {
    if (c.name == "au") jau = c.j;
    if (c.name == "bp") jbp = c.j;
  }
  for (size_t i = 0; i < nodes.size(); i++) {
    Tnode *t = nodes[i];
    if (i > 0) {
      size_t p = 0;
      for (size_t k = 0; k < i; k++)
        if (nodes[k] == t->parent) p = k;
      svg_line(fp, X(L.x[p]), Y(L.y[i]), X(L.x[i]), Y(L.y[i]), "#000000", 1.5, nullptr);
    }
    if (t->nchild > 0) {
      double ylo = 1e300, yhi = -1e300;
      for (size_t k = i + 1; k < nodes.size(); k++)
        if (nodes[k]->parent == t) {
          if (L.y[k] < ylo) ylo = L.y[k];
          if (L.y[k] > yhi) yhi = L.y[k];
        }
      svg_line(fp, X(L.x[i]), Y(ylo), X(L.x[i]), Y(yhi), "#000000", 1.5, nullptr);
      int r = rows[i];
      if (r >= 0) {
        if (jau >= 0)
          svg_text(fp, X(L.x[i]) - 3, Y(L.y[i]) - 4, "end", au_colour, 11,
                   two_digits(edges.pvmat[r][jau]));
        if (jbp >= 0)
          svg_text(fp, X(L.x[i]) - 3, Y(L.y[i]) + 13, "end", bp_colour, 11,
                   two_digits(edges.pvmat[r][jbp]));
      }
    } else {
      const char *w = idtoword(t->id, &wlist);
      svg_text(fp, X(L.x[i]) + 5, Y(L.y[i]) + 4, "start", "#000000", 12, w ? w : "");
    }
  }
  if (phylogram) {
    // A scale bar of a round length.
    double bar = pow(10, floor(log10(xmax / 4)));
    double yb = Y(nleaves - 1) + 30;
    svg_line(fp, left, yb, X(bar), yb, "#000000", 1.5, nullptr);
    svg_text(fp, X(bar) + 5, yb + 4, "start", "#000000", 11, exact_text(bar));
  }
  svg_end(fp);
}

}  // namespace

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvtree_usage);
  parse_args(argc, argv);
  // The tree alone goes to standard output, so that other programs read it
  // as it is.
  if (!fname_out) quietmode = 1;
  print_version("qvtree");

  read_trees();
  std::vector<ivec *> treesplit(ntree);
  for (int t = 0; t < ntree; t++)
    treesplit[t] = splitstoids(treetosplits(trees[t]), &slist);

  pvfile edges, best;
  std::string fname_e, fname_t;
  read_pv(fname_edges, &edges, &fname_e);
  if (fname_trees) {
    read_pv(fname_trees, &best, &fname_t);
    if (best.cm != ntree)
      error("%s holds %d items, the tree list %d trees", fname_t.c_str(), best.cm, ntree);
    std::vector<char> seen(ntree, 0);
    for (int r = 0; r < best.cm; r++) {
      int i = best.orderv[r];
      if (i < 0 || i >= ntree || seen[i])
        error("%s is not a p-value file of the %d trees of the list", fname_t.c_str(), ntree);
      seen[i] = 1;
    }
  }
  int t = 0;
  if (itree > 0) {
    if (itree > ntree) error("tree %d asked for, %d in the list", itree, ntree);
    t = itree - 1;
  } else if (fname_trees) {
    t = best.orderv[0];
  }
  // The split numbers of the chosen tree, node by node, before the edge
  // numbering turns the lists into base edges.
  std::vector<int> sids(treesplit[t]->ve, treesplit[t]->ve + treesplit[t]->len);

  edgeset es;
  number_edges(&slist, treesplit.data(), ntree, &es);
  int nbase = es.splitbase->len;
  if (edges.cm != nbase)
    error("%s holds %d edges, the tree list %d: the edges' p-values must come "
          "from the association file qvsplits wrote for this tree list",
          fname_e.c_str(), edges.cm, nbase);
  std::vector<int> row_of(nbase, -1);
  for (int r = 0; r < edges.cm; r++) {
    int e = edges.orderv[r];
    if (e < 0 || e >= nbase || row_of[e] >= 0)
      error("%s is not a p-value file of the %d edges of the tree list", fname_e.c_str(), nbase);
    row_of[e] = r;
  }
  // The trees of every base edge, ascending.
  std::vector<std::vector<int>> edge_trees(nbase);
  for (int k = 0; k < ntree; k++)
    for (int i = 0; i < treesplit[k]->len; i++) {
      std::vector<int> &l = edge_trees[treesplit[k]->ve[i]];
      if (l.empty() || l.back() != k) l.push_back(k);
    }
  if (fname_ass) check_ass(edge_trees);
  if (fname_trees) check_stats(best, fname_t, edges, fname_e, edge_trees);

  std::vector<pvcolumn> cols = pv_columns(edges, pv_allgroups, 1);
  const pvcolumn *lab = nullptr;
  for (const pvcolumn &c : cols)
    if (c.name == label_col) lab = &c;
  if (!lab && !sw_annotate) error("no column %s in %s", label_col, fname_e.c_str());

  std::vector<Tnode *> nodes;
  preorder(trees[t], &nodes);
  std::vector<std::string> labels(nodes.size());
  std::vector<int> rows(nodes.size(), -1);
  for (size_t i = 1; i < nodes.size(); i++) {
    if (nodes[i]->nchild == 0) continue;
    int e = edge_of_split(es, sids[i]);
    if (e < 0) continue;  // held by every tree: no p-value
    int r = row_of[e];
    rows[i] = r;
    if (sw_annotate) {
      std::string s = "[&";
      for (size_t k = 0; k < cols.size(); k++)
        s += (k ? "," : "") + cols[k].name + "=" + exact_text(pv_value(edges, cols[k], r));
      labels[i] = s + "]";
    } else {
      labels[i] = exact_text(pv_value(edges, *lab, r));
    }
  }

  // Without -o the tree alone goes to standard output (the run is quiet).
  FILE *fp = open_announced(fname_out, fext_out, "w");
  fwrite_labelled_rtree(fp, trees[t], &wlist, labels);
  fputc('\n', fp);
  close_output(fp);
  if (fname_svg) draw(nodes, rows, edges, t + 1);

  free_pvfile(&edges);
  free_pvfile(&best);
  for (int i = 0; i < ntree; i++) {
    free_ivec(treesplit[i]);
    free_tree(trees[i]);
  }
  myfree(trees);
  free_ivec(es.splitrev);
  free_ivec(es.splitcom);
  free_ivec(es.splitbase);
  myfree(es.splithist);
  free_wlist(&wlist);
  free_slist(&slist);
  finish_program();
}

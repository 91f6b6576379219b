// qvsplits: reads a list of trees, breaks each into its edges (splits of
// the leaf set, taken as unrooted) and finds which edges occur in which
// trees. Prints a report of the distinct trees, the leaves, the base edges
// (found in some trees) and the common edges (found in all), and writes the
// association file in which association i lists the trees holding base
// edge i.
//
//   qvsplits [options] [treelist [assfile]]
//     -l            the tree list starts with the number of leaves
//     -p            toggle writing trees with labels / leaf numbers
//     -d n          debug level
//     --outgroup n  print edge patterns with leaf n always outside
//     -v file       use only the trees selected by this integer vector
//     --newick      the trees in the full Newick syntax (comments, quoted
//                   labels, support values)
//     --nexus       the tree list is a NEXUS file (implies --newick)
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "edges.h"
#include "nexus.h"
#include "tree.h"
#include "qvsplits_usage.h"

// ---------------------------------------------------------------------------
// Settings

static char *fname_tpl = nullptr;  // null: standard input
static const char *fext_tpl = ".tpl";
static char *fname_ass = nullptr;  // null: standard output
static const char *fext_ass = ".ass";
static char *fname_vt = nullptr;
static const char *fext_vt = ".vt";
static int sw_nleaf = 0;
static int sw_prtlabel = 1;
static int ioutgroup = 0;
static int sw_newick = 0;  // the full Newick syntax
static int sw_nexus = 0;   // a NEXUS file instead of a tree list

// ---------------------------------------------------------------------------
// Run state

static Wnode wlist;  // leaf labels of all trees
static Snode slist;  // all distinct splits of all trees
static int nread;    // trees in the list
static Tnode **treelist;
static int *treeselect;  // with -v: list position of each tree used
static int ntree;        // trees used
static Tnode **treevec;
static int nleaf;
static int nsplit;
static Snode **splitvec;
static ivec *splitrev;
static ivec **treesplit;
static ivec *splitcom;
static ivec *splitbase;
static ivec **splittree;
static int *treehist, *treeorder, ntree2;
static int *splithist;
static int rootcommon;  // 1 when the root edge is among the common edges

// An int array of n entries from myalloc, never an empty request.
static int *new_iarray(int n) {
  return (int *)myalloc(mulsize(n > 0 ? n : 1, 1, sizeof(int)));
}

// ---------------------------------------------------------------------------
// Steps of a run

static void parse_args(int argc, char **argv) {
  int nplain = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      if (nplain == 0) {
        fname_tpl = argv[i];
        if (!fname_ass) fname_ass = rmvaxt(argv[i]);
      } else if (nplain == 1) {
        myfree(fname_ass);
        fname_ass = mstrcat(argv[i], "");
      } else {
        byebye();
      }
      nplain++;
    } else if (streq(a, "-l")) {
      sw_nleaf = 1;
    } else if (streq(a, "-p")) {
      sw_prtlabel = !sw_prtlabel;
    } else if (common_option(argc, argv, &i)) {
    } else if (streq(a, "--outgroup")) {
      ioutgroup = arg_int(argc, argv, &i);
    } else if (streq(a, "-v")) {
      if (i + 1 >= argc) byebye();
      fname_vt = argv[++i];
    } else if (streq(a, "--newick")) {
      sw_newick = 1;
    } else if (streq(a, "--nexus")) {
      sw_nexus = sw_newick = 1;
    } else {
      byebye();
    }
  }
  if (sw_nexus && sw_nleaf)
    error("-l does not apply to --nexus: a NEXUS file holds no count of leaves");
}

// The tree list; the trees are kept in a growing array so that a huge
// count in a short file ends with the read error, not an allocation.
static int read_trees() {
  FILE *fp;
  char *fname = nullptr;
  if (fname_tpl) {
    fp = openfp(fname_tpl, fext_tpl, "r", &fname);
    progress("\n# reading %s", fname);
    myfree(fname);
  } else {
    fp = stdin;
    progress("\n# reading from stdin");
  }
  int nleafgiven = 0;
  nread = 0;
  int cap = 0;
  auto keep_tree = [&cap](Tnode *tree, int count) {
    if (nread == cap) {
      cap = cap ? 2 * cap : 64;
      if (cap > count) cap = count;
      treelist = (Tnode **)myrealloc(treelist, mulsize(cap, 1, sizeof(Tnode *)));
    }
    treelist[nread++] = tree;
  };
  tree_reading how;
  how.newick = sw_newick;
  if (sw_nexus) {
    nexus_file nx;
    fread_nexus(fp, &nx);
    for (size_t i = 0; i < nx.trees.size(); i++)
      keep_tree(read_nexus_tree(nx, i, &wlist, &how), (int)nx.trees.size());
  } else {
    if (sw_nleaf) nleafgiven = fread_i(fp);
    int count = fread_i(fp);
    for (int i = 0; i < count; i++) keep_tree(fread_rtree_as(fp, &wlist, &how), count);
  }
  if (fp != stdin) fclose(fp);
  progress("\n# %d trees read", nread);
  return nleafgiven;
}

// With -v, the selected trees in the vector's order; otherwise all.
static void select_trees() {
  if (!fname_vt) {
    ntree = nread;
    treevec = treelist;
    return;
  }
  char *fname;
  FILE *fp = openfp(fname_vt, fext_vt, "r", &fname);
  progress("\n# reading %s", fname);
  myfree(fname);
  int m = 0;
  int *sel = fread_ivec(fp, &m);
  fclose(fp);
  if (m < 0) m = 0;
  for (int i = 0; i < m; i++)
    if (sel[i] < 0 || sel[i] >= nread)
      error("selected tree %d out of range (%d trees read)", sel[i], nread);
  progress("\n# M: %d -> %d", nread, m);
  ntree = m;
  treeselect = sel;
  treevec = (Tnode **)myalloc(mulsize(m > 0 ? m : 1, 1, sizeof(Tnode *)));
  for (int i = 0; i < m; i++) treevec[i] = treelist[sel[i]];
}

static void count_leaves(int nleafgiven) {
  nleaf = 0;
  for (Wnode *w = wlist.next; w; w = w->next) nleaf++;
  if (sw_nleaf && nleafgiven != nleaf)
    warning("no. of leaf=%d is different from %d\n", nleaf, nleafgiven);
  // Every tree's root split is split 0 exactly when all trees hold the
  // leaves of the first tree (with the same multiplicities).
  int nother = 0, first = 0;
  for (int t = 0; t < ntree; t++)
    if (treesplit[t]->ve[0] != 0 && nother++ == 0) first = t;
  if (nother > 0)
    warning("%d of %d trees have leaves other than those of tree 1 (the "
            "first is tree %d); their edges are complemented against the "
            "leaves of tree 1",
            nother, ntree, first + 1);
  if (ioutgroup < 0 || ioutgroup > nleaf)
    warning("outgroup %d is not a leaf number (1 to %d) and is ignored",
            ioutgroup, nleaf);
}

static void find_edges() {
  edgeset e;
  number_edges(&slist, treesplit, ntree, &e);
  splitrev = e.splitrev;
  splitcom = e.splitcom;
  splitbase = e.splitbase;
  splithist = e.splithist;
  rootcommon = e.rootcommon;
  nsplit = splitrev->len;
  splitvec = (Snode **)myalloc(mulsize(nsplit, 1, sizeof(Snode *)));
  int j = 0;
  for (Snode *s = slist.next; s && j < nsplit; s = s->next) splitvec[j++] = s;
  int nbase = splitbase->len;

  // Edge to trees (each tree once, ascending).
  std::vector<int> ntrees(nbase, 0), lastt(nbase, -1);
  for (int t = 0; t < ntree; t++)
    for (int i = 0; i < treesplit[t]->len; i++) {
      int b = treesplit[t]->ve[i];
      if (lastt[b] != t) ntrees[b]++, lastt[b] = t;
    }
  splittree = (ivec **)myalloc(mulsize(nbase > 0 ? nbase : 1, 1, sizeof(ivec *)));
  for (int b = 0; b < nbase; b++) {
    splittree[b] = new_ivec(ntrees[b]);
    splittree[b]->len = 0;
    lastt[b] = -1;
  }
  for (int t = 0; t < ntree; t++)
    for (int i = 0; i < treesplit[t]->len; i++) {
      int b = treesplit[t]->ve[i];
      if (lastt[b] != t) splittree[b]->ve[splittree[b]->len++] = t, lastt[b] = t;
    }

  // Distinct trees: each tree counts for the first tree with the same
  // edge list (the numbering of the edges does not change which lists are
  // equal).
  treehist = new_iarray(ntree);
  treeorder = new_iarray(ntree);
  std::map<std::vector<int>, int> firstof;
  for (int q = 0; q < ntree; q++) {
    std::vector<int> key(treesplit[q]->ve, treesplit[q]->ve + treesplit[q]->len);
    auto it = firstof.emplace(std::move(key), q).first;
    treehist[it->second]--;
  }
  if (ntree > 0) isort(treehist, treeorder, ntree);
  ntree2 = 0;
  for (int q = 0; q < ntree; q++) {
    treehist[q] = -treehist[q];
    if (treehist[q] != 0) ntree2++;
  }
}

// ---------------------------------------------------------------------------
// Report

// One character per leaf: "+" inside the split, "-" outside, a multiplicity
// other than 0 and 1 in decimal; with an outgroup inside the split the two
// signs swap so that the outgroup always shows "-".
static void fprintsplit(FILE *fp, const Snode *s) {
  int flip = ioutgroup > 0 && split_count(s, ioutgroup) != 0;
  // The pattern is made in a line and written at once: with many leaves it
  // is most of the report.
  std::string line;
  line.reserve(nleaf > 0 ? (size_t)nleaf : 0);
  for (int k = 1; k <= nleaf; k++) {
    int v = split_count(s, k);
    if (v == 0)
      line += flip ? '+' : '-';
    else if (v == 1)
      line += flip ? '-' : '+';
    else
      line += std::to_string(v);
  }
  fwrite(line.data(), 1, line.size(), fp);
}

static void print_rulers() {
  progress("\n    ");
  for (int k = 1; k <= nleaf; k++)
    progress("%c", k % 10 == 0 ? '0' + (k / 10) % 10 : ' ');
  progress("\n    ");
  for (int k = 1; k <= nleaf; k++) progress("%c", '0' + k % 10);
}

// Report items 6 to 12; a quiet run prints none of them.
static void print_report() {
  if (quietmode) return;
  int nbase = splitbase->len;
  int ncom = splitcom->len - rootcommon;
  int nrev = 0;
  for (int i = 0; i < nsplit; i++)
    if (splitrev->ve[i] != i) nrev++;
  progress("\n# edges total: %d", nsplit);
  progress("\n# reverse edges: %d", nrev);
  progress("\n# %d base-edges, %d common-edges, %d root-edge", nbase, ncom,
         rootcommon);

  progress("\n\n# trees: %d out of %d", ntree2, ntree);
  progress("\n%d\n", ntree2);
  for (int i = 0; i < ntree2; i++) {
    int q = treeorder[i];
    fwrite_rtree(stdout, treevec[q], sw_prtlabel ? &wlist : nullptr);
    progress(" %d <- %d (%6.4f)", i + 1, q + 1, (double)treehist[i] / ntree);
    if (treeselect) progress(" <- %d", treeselect[q] + 1);
    progress("\n");
  }

  progress("\n# leaves: %d", nleaf);
  progress("\n%d\n", nleaf);
  int k = 1;
  for (Wnode *w = wlist.next; w; w = w->next) progress("%3d %s\n", k++, w->label);

  progress("\n# base edges: %d\n%d %d", nbase, nbase, nleaf);
  print_rulers();
  for (int i = 0; i < nbase; i++) {
    progress("\n%3d ", i + 1);
    fprintsplit(stdout, splitvec[splitbase->ve[i]]);
    progress("  ; (%6.4f)", (double)splithist[i] / ntree);
  }

  progress("\n\n# common edges: %d\n%d %d", ncom, ncom, nleaf);
  print_rulers();
  for (int i = rootcommon; i < splitcom->len; i++) {
    progress("\n%3d ", nbase + 1 + i - rootcommon);
    fprintsplit(stdout, splitvec[splitcom->ve[i]]);
    progress("  ; (%6.4f)", 1.0);
  }

  progress("\n\n# tree->edge\n%d", ntree);
  for (int t = 0; t < ntree; t++) {
    progress("\n%3d %3d  ", t + 1, treesplit[t]->len);
    for (int i = 0; i < treesplit[t]->len; i++) progress("%d ", treesplit[t]->ve[i] + 1);
  }

  progress("\n\n# edge->tree\n%d", nbase);
  for (int i = 0; i < nbase; i++) {
    progress("\n%3d %3d ", i + 1, splittree[i]->len);
    for (int j = 0; j < splittree[i]->len; j++) progress(" %d", splittree[i]->ve[j] + 1);
  }
  progress("\n");
}

static void write_ass() {
  FILE *fp = open_announced(fname_ass, fext_ass, "w");
  fprintf(fp, "\n# EDGE->TREE\n%d\n", splitbase->len);
  for (int i = 0; i < splitbase->len; i++) {
    fprintf(fp, "\n# item: %d\n", i);
    fwrite_ivec(fp, splittree[i]->ve, splittree[i]->len);
  }
  fprintf(fp, "\n# TREE->EDGE\n%d\n", ntree);
  for (int t = 0; t < ntree; t++) {
    fprintf(fp, "\n# item: %d\n", t);
    fwrite_ivec(fp, treesplit[t]->ve, treesplit[t]->len);
  }
  close_output(fp);
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvsplits_usage);
  print_version("qvsplits");
  parse_args(argc, argv);

  int nleafgiven = read_trees();
  select_trees();
  treesplit = (ivec **)myalloc(mulsize(ntree > 0 ? ntree : 1, 1, sizeof(ivec *)));
  for (int t = 0; t < ntree; t++)
    treesplit[t] = splitstoids(treetosplits(treevec[t]), &slist);
  count_leaves(nleafgiven);
  progress("\n# %d trees, %d leaves", ntree, nleaf);
  find_edges();
  print_report();
  write_ass();
  finish_program();
}

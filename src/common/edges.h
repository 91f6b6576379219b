// The edges of a list of trees, numbered as the association file of the
// tree-edge association builder numbers them: every split taken as
// unrooted, the edges found in every tree ("common") set apart, and the
// others ("base" edges) numbered by decreasing frequency over the trees.
// The builder and the program that puts support values on a tree both
// number edges here, so their edge numbers agree.
#ifndef QV_EDGES_H
#define QV_EDGES_H

#include "tree.h"

struct edgeset {
  ivec *splitrev = nullptr;   // split number -> number of the split that
                              // represents it and its complement
  ivec *splitcom = nullptr;   // representatives common to all trees, sorted
  ivec *splitbase = nullptr;  // representative of base edge i (0-based)
  int *splithist = nullptr;   // number of occurrences of base edge i
  int rootcommon = 0;         // 1 when the root edge is among the common ones
};

// treesplit[t] holds on entry the split numbers of tree t (splitstoids
// against slist) and on return its base edges: the numbers of the base
// edges it holds, one entry per node (an edge at a root of two children
// twice), in the order that the frequency ranking leaves them.
void number_edges(Snode *slist, ivec **treesplit, int ntree, edgeset *e);

// Base-edge number of split number sid of slist, or -1 when its edge is
// common to all trees.
int edge_of_split(const edgeset &e, int sid);

#endif

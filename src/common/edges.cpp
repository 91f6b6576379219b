// Edge numbering of a list of trees.
#include "edges.h"

#include <cstring>

#include "misc.h"

namespace {

// An int array of n entries from myalloc, never an empty request.
int *new_iarray(int n) {
  return (int *)myalloc(mulsize(n > 0 ? n : 1, 1, sizeof(int)));
}

}  // namespace

void number_edges(Snode *slist, ivec **treesplit, int ntree, edgeset *e) {
  // Unrooted numbering of every split; each tree's list sorted ascending
  // (repeats stay).
  e->splitrev = unrootsplits(slist);
  for (int t = 0; t < ntree; t++) {
    ivec *l = treesplit[t];
    for (int i = 0; i < l->len; i++) l->ve[i] = e->splitrev->ve[l->ve[i]];
    if (l->len > 1) isort(l->ve, nullptr, l->len);
  }

  // Common edges; the others become base edges, numbered by position.
  e->splitcom = isec_ivec(treesplit, ntree);
  e->rootcommon = e->splitcom->len > 0 && e->splitcom->ve[0] == 0;
  for (int t = 0; t < ntree; t++) {
    ivec *l = subt_ivec(treesplit[t], e->splitcom);
    free_ivec(treesplit[t]);
    treesplit[t] = l;
  }
  e->splitbase = unin_ivec(treesplit, ntree);
  int nbase = e->splitbase->len;
  for (int t = 0; t < ntree; t++) {
    ivec *l = treesplit[t];
    for (int i = 0; i < l->len; i++)
      l->ve[i] = bsearch_ivec(e->splitbase, l->ve[i]) - 1;
  }

  // Edges by decreasing frequency (ties in the order of isort).
  int *hist = new_iarray(nbase);
  int *order = new_iarray(nbase);
  int *revo = new_iarray(nbase);
  for (int t = 0; t < ntree; t++)
    for (int i = 0; i < treesplit[t]->len; i++) hist[treesplit[t]->ve[i]]--;
  if (nbase > 0) isort(hist, order, nbase);
  for (int i = 0; i < nbase; i++) hist[i] = -hist[i];
  int *copy = new_iarray(nbase);
  if (nbase > 0) memcpy(copy, order, (size_t)nbase * sizeof(int));
  if (nbase > 0) isort(copy, revo, nbase);
  myfree(copy);
  if (nbase > 0) perm_ivec(order, e->splitbase->ve, nbase);
  for (int t = 0; t < ntree; t++)
    for (int i = 0; i < treesplit[t]->len; i++)
      treesplit[t]->ve[i] = revo[treesplit[t]->ve[i]];
  myfree(order);
  myfree(revo);
  e->splithist = hist;
}

int edge_of_split(const edgeset &e, int sid) {
  int rep = e.splitrev->ve[sid];
  for (int i = 0; i < e.splitbase->len; i++)
    if (e.splitbase->ve[i] == rep) return i;
  return -1;
}

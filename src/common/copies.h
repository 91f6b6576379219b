// Items whose site log-likelihoods are the same: exact copies (trees
// collected twice), or near copies that differ by at most a tolerance at
// every site (trees that differ only across a branch of length near 0,
// written with the rounding of their file).
#ifndef QV_COPIES_H
#define QV_COPIES_H

#include <vector>

// first[i] of every row i of the m x n matrix x: the row whose group it
// joins. Rows are taken in order; a row joins the group of the earliest
// first row of a group from which it differs by at most tol at every site
// (tol 0: only an identical row), else it starts a group, first[i] = i.
std::vector<int> copy_groups(double *const *x, int m, int n, double tol);

// The groups that the file's rounding could hide: pairs of a row i and the
// first row j < i of another group such that the two differ, at every
// site, by at most one unit of the last significant digit the values are
// written with (digits significant digits; see written_digits). gap is
// the largest difference of the pair over the sites.
struct near_copy {
  int row, first;
  double gap;
};
std::vector<near_copy> rounding_copies(double *const *x, int m, int n,
                                       const std::vector<int> &first, int digits);

// The significant digits that the values of x seem to be written with: the
// most that a sample of them needs in their shortest form (at most 17).
int written_digits(double *const *x, int m, int n);

#endif

// Statistics of associations of items, shared by quorvex and qvstatboot: the
// item statistic (lead of the best other item), the association minimum,
// the statistics of one association against its complement, the complement
// itself, the order of associations, the replicate statistics of one scale,
// the reading and ranking of an association file, and the layout of the
// replicate-statistics file ".rep".
//
// Statistic convention: smaller is better supported; an association whose
// statistic is at or below 0 holds a best item.
#ifndef QV_ASSSTAT_H
#define QV_ASSSTAT_H

#include <cstdio>

// A double array with its length.
struct dvec {
  double *ve;
  int len;
};

// Replaces each of the m values xx[i] by (max over j != i of xx[j]) - xx[i],
// in two sweeps over a scratch array that is kept and only grown. Returns xx.
double *calcmaxs(double *xx, int m);

// yy[a] = the smallest xx[i] over the items i of association a, for a < cm;
// 1e30 for an association without items. Returns yy.
double *calcassmins(const double *xx, int *const *assvec, const int *asslen,
                    int cm, double *yy);

// Statistics of the n items ass of one association against its complement
// cass (m - n items). Without weights: out[i] = (max over the complement of
// xx) - xx[ass[i]], the maximum starting at -1e30. With a weight matrix wt:
// out[i] = max over complement items j of wt[ass[i]][j] * (xx[j] - xx[ass[i]]).
// out may be null: a new array of n doubles is returned then.
double *calcmaxass(const double *xx, double *const *wt, int m, const int *ass,
                   const int *cass, int n, double *out);

// The complement of the n items ass within 0..m-1, ascending, into cass or a
// new array of m - n ints when cass is null. An item listed twice is fatal
// ("\n# duplicate associations"). Items must lie in 0..m-1.
int *getcass(const int *ass, int n, int m, int *cass);

// Order of two dvec records holding ascending vectors (for mypsort):
// element by element, then the shorter first. Returns -1, 0 or 1.
int compdvec(const void *xp, const void *yp);

// Replicate statistics of one scale, the statistic of association a in
// replicate b (column b of the m x bb matrix repmat) into statmat[a][b], for
// a < cm. Without itemstat it has the form of the observed statistic:
// (best value outside a) - (best value inside a), the outside -1e30 when a
// holds every item (cassvec[a] lists the items outside a, ascending). With
// itemstat it is the smallest item statistic of a: calcmaxs, then
// calcassmins, which leads the replicate's best item by its runner-up even
// inside a. Both are <= 0 exactly when a holds a best item of the replicate,
// and both are the same number for an association of one item. Values at or
// above 1e30 are kept at 1e30. Each replicate costs O(m) plus at most O(m)
// per association. The buffers buf1 and buf2 are not used: the replicates
// are handled in blocks with this module's own working storage.
void repminmaxs(double *const *repmat, double **statmat, int m, int bb, int cm,
                int *const *assvec, const int *asslen, int *const *cassvec,
                int itemstat, double *buf1, double *buf2);

// The same from replicates rescaled about the item means repmean:
// item j in replicate b counts as (repmat[j][b] - repmean[j]) * rs + repmean[j].
void repminmaxsrs(double *const *repmat, double **statmat, int m, int bb,
                  int cm, int *const *assvec, const int *asslen,
                  int *const *cassvec, int itemstat, double *buf1,
                  double *buf2, const double *repmean, double rs);

// Reads the associations (fname_ass, default extension fext_ass; the
// identity association of the mm items when fname_ass is null), makes their
// complements and observed statistics from datvec, and ranks them (file
// order with sw_nosort). On entry *cmp is the number of associations wanted
// (0 or less, or more than there are: all); on return it is the number
// kept. Returns in *cm0p the number read, in *ordervp the ranking of all of
// them (ordervp[r] = file position of rank r), and for the first *cmp ranks
// the observed statistics, items, counts and complements (all new arrays
// owned by the caller). An association file with no associations, an
// association with no items, or an item number outside 0..mm-1 is fatal.
void load_assoc(const char *fname_ass, const char *fext_ass,
                const double *datvec, int mm, int sw_nosort, int *cm0p,
                int *cmp, int **ordervp, double **obsvecp, int ***assvecp,
                int **asslenp, int ***cassvecp);
// The same from an association file already open as fp (called name in the
// messages; the caller closes it); fp null gives the identity association.
void fload_assoc(FILE *fp, const char *name, const double *datvec, int mm,
                 int sw_nosort, int *cm0p, int *cmp, int **ordervp,
                 double **obsvecp, int ***assvecp, int **asslenp,
                 int ***cassvecp);

// Frees an array of n int arrays.
void free_ivecs(int **vv, int n);

// The header of a ".rep" file: orderv (cm), obsvec (cm), rr (kk), bb (kk)
// and kk once more. Binary elements when binary is nonzero, text forms
// otherwise.
void fwrite_rephead(FILE *fp, int binary, const int *orderv,
                    const double *obsvec, int cm, const double *rr,
                    const int *bb, int kk);

// One statistics matrix of a ".rep" file (cm rows, b columns), binary or text.
void fwrite_repmat(FILE *fp, int binary, double *const *mat, int cm, int b);
// The same in pieces: the header of the matrix, then its rows first ..
// first + count - 1 (given as rows[0 .. count - 1]), in order.
void fwrite_repmathead(FILE *fp, int binary, int cm, int b);
void fwrite_repmatrows(FILE *fp, int binary, double *const *rows, int first, int count,
                       int b);

#endif

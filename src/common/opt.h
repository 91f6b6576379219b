// Numerical toolkit of the fits: inverse of a small dense matrix, weighted
// least squares with the coefficients' covariance matrix, numerical first
// and second derivatives, and a Newton minimiser with backtracking.
//
// Matrices are double** in the contiguous row-pointer layout of new_mat.
// Several functions keep working storage between calls (grown when a call
// needs more, never released), so none of them is reentrant.
#ifndef QV_OPT_H
#define QV_OPT_H

// Inverse of the size x size matrix omtrx into imtrx (Crout's method with
// implicit partial pivoting); omtrx is overwritten by its LU factors.
// A row of zeros is fatal; a zero pivot is replaced by 1e-20.
void luinverse(double **omtrx, double **imtrx, int size);

// The same, but a row of zeros (or of values none of which is a nonzero
// number) returns 1 with both matrices untouched; 0 otherwise.
int luinvert(double **omtrx, double **imtrx, int size);

// Replaces each pair of off-diagonal entries of the m x m matrix by their
// mean; returns the sum of their absolute differences.
double sym_mat(double **mat, int m);

// Weighted least squares of Y on the m regressors held in the rows of X
// (n observations each) with weights W. Writes the coefficients into beta
// (allocated with myalloc when beta is null; the caller owns it) and returns
// beta; *rss receives the weighted residual sum of squares. When acmat is
// not null, *acmat points at (X'WX)^-1, the module's own storage, valid
// until the next call.
double *lsfit(double **X, double *Y, double *W, int m, int n, double *beta,
              double *rss, double ***acmat);

// Gradient of func at parm by central differences with steps xh.
void dfsimple(double *parm, double *diff, double *xh, int n,
              double (*func)(double *));

// Derivative of a function of one variable at x by Ridders' method of
// polynomial extrapolation, initial step h (nonzero); *err receives the
// error estimate.
double dfridr(double (*func)(double), double x, double h, double *err);

// Gradient of func at parm by Ridders' method, coordinate by coordinate,
// initial steps xh. Not reentrant: func must not itself call dfmpridr.
void dfmpridr(double *parm, double *diff, double *xh, int n,
              double (*func)(double *));
// The one-variable view of dfmpridr's objective (coordinate dfmpridrindex
// of dfmpridrpar varied).
double dfmpridr1(double x);

// State of dfmpridr, one per thread: the objective, the coordinate being
// varied, the working parameter vector and its allocated length. The names
// below are lvalues of the calling thread's state.
struct dfmpridr_state {
  double (*func)(double *) = nullptr;
  int index = 0;
  double *par = nullptr;
  int n0 = 0;
};
dfmpridr_state &dfmpridr_of_thread();
#define dfmpridrfunc (dfmpridr_of_thread().func)
#define dfmpridrindex (dfmpridr_of_thread().index)
#define dfmpridrpar (dfmpridr_of_thread().par)
#define dfmpridrn0 (dfmpridr_of_thread().n0)

// Hessian of func at parm by central second differences with steps xh;
// diff is an n x n matrix.
void ddfsimple(double *parm, double **diff, double *xh, int n,
               double (*func)(double *));

// Minimises func from p (n parameters, updated in place) by Newton's method
// with backtracking by factors of 10, using the gradient dfunc and the
// Hessian ddfunc. Stops when 0 <= g'H^-1 g < gtol, after itmax iterations,
// or when maxback step reductions find no decrease. *iter receives the
// iteration count (itmax + 1 when the limit ran out), *fret the final
// value, *hesinv a new n x n matrix (caller frees with free_mat): the
// symmetrised inverse Hessian of the last iteration. A Hessian with a row
// of zeros (func flat along a parameter at the finite-difference steps)
// has no inverse and gives no Newton step: the minimisation stops at the
// current point and *hesinv is null.
void dfnmin(double *p, int n, double gtol, int itmax, int maxback, int *iter,
            double *fret, double ***hesinv, double (*func)(double *),
            void (*dfunc)(double *, double *),
            void (*ddfunc)(double *, double **));

#endif

// Numerical toolkit: LU inversion, weighted least squares, numerical
// derivatives and a Newton minimiser. The matrices are tiny (2 x 2 in the
// fits) and the functions run thousands of times per run, so the working
// storage of lsfit, dfsimple, ddfsimple, dfridr and dfmpridr is kept
// between calls and only grown.
#include "opt.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "misc.h"

namespace {

const double TINY = 1.0e-20;  // replaces a zero pivot in luinverse

// Grows a kept working vector to at least n doubles.
void grow_vec(double *&v, int &n0, int n) {
  if (n > n0) {
    myfree(v);
    v = static_cast<double *>(myalloc(mulsize(n, 1, sizeof(double))));
    n0 = n;
  }
}

void copy_vec(double *dst, const double *src, int n) {
  if (n > 0) memcpy(dst, src, static_cast<size_t>(n) * sizeof(double));
}

}  // namespace

void luinverse(double **omtrx, double **imtrx, int size) {
  if (luinvert(omtrx, imtrx, size)) error("luinverse: singular matrix");
}

// LU decomposition by Crout's method with implicit partial pivoting, then
// forward and back substitution of each unit vector.
int luinvert(double **omtrx, double **imtrx, int size) {
  double **a = omtrx;
  std::vector<int> index(size > 0 ? size : 0);
  std::vector<double> wk(size > 0 ? size : 0);  // row scales, then columns

  for (int i = 0; i < size; i++) {
    double big = 0.0;
    for (int j = 0; j < size; j++) {
      double temp = fabs(a[i][j]);
      if (temp > big) big = temp;
    }
    if (big == 0.0) return 1;
    wk[i] = 1.0 / big;
  }

  for (int j = 0; j < size; j++) {
    for (int i = 0; i < j; i++) {
      double sum = a[i][j];
      for (int k = 0; k < i; k++) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
    }
    // Equal scaled values go to the later row. imax starts at j so that a
    // column of NaNs, which no comparison selects, keeps its own row.
    double big = 0.0;
    int imax = j;
    for (int i = j; i < size; i++) {
      double sum = a[i][j];
      for (int k = 0; k < j; k++) sum -= a[i][k] * a[k][j];
      a[i][j] = sum;
      double dum = wk[i] * fabs(sum);
      if (dum >= big) {
        big = dum;
        imax = i;
      }
    }
    if (j != imax) {
      for (int k = 0; k < size; k++) {
        double dum = a[imax][k];
        a[imax][k] = a[j][k];
        a[j][k] = dum;
      }
      wk[imax] = wk[j];
    }
    index[j] = imax;
    if (a[j][j] == 0.0) a[j][j] = TINY;
    if (j != size - 1) {
      double dum = 1.0 / a[j][j];
      for (int i = j + 1; i < size; i++) a[i][j] *= dum;
    }
  }

  std::vector<double> &b = wk;
  for (int c = 0; c < size; c++) {
    for (int i = 0; i < size; i++) b[i] = 0.0;
    b[c] = 1.0;
    // Forward substitution; the sums start at the first nonzero entry.
    int ii = -1;
    for (int i = 0; i < size; i++) {
      int ip = index[i];
      double sum = b[ip];
      b[ip] = b[i];
      if (ii >= 0) {
        for (int k = ii; k < i; k++) sum -= a[i][k] * b[k];
      } else if (sum != 0.0) {
        ii = i;
      }
      b[i] = sum;
    }
    for (int i = size - 1; i >= 0; i--) {
      double sum = b[i];
      for (int k = i + 1; k < size; k++) sum -= a[i][k] * b[k];
      b[i] = sum / a[i][i];
    }
    for (int i = 0; i < size; i++) imtrx[i][c] = b[i];
  }
  return 0;
}

double sym_mat(double **mat, int m) {
  double sum = 0.0;
  for (int i = 0; i < m; i++) {
    for (int j = 0; j < i; j++) {
      double x = mat[i][j];
      double y = mat[j][i];
      mat[i][j] = mat[j][i] = (x + y) * 0.5;
      sum += fabs(x - y);
    }
  }
  return sum;
}

namespace {
// lsfit's normal matrix, its inverse and the right-hand side, re-made when
// the number of coefficients changes.
thread_local double **ls_nmat = nullptr;
thread_local double **ls_ninv = nullptr;
thread_local double *ls_xy = nullptr;
thread_local int ls_m0 = -1;
}  // namespace

double *lsfit(double **X, double *Y, double *W, int m, int n, double *beta,
              double *rss, double ***acmat) {
  if (m != ls_m0) {
    free_mat(ls_nmat);
    free_mat(ls_ninv);
    myfree(ls_xy);
    ls_nmat = new_mat(m, m);
    ls_ninv = new_mat(m, m);
    ls_xy = static_cast<double *>(myalloc(mulsize(m, 1, sizeof(double))));
    ls_m0 = m;
  }
  double **nmat = ls_nmat, **ninv = ls_ninv, *xy = ls_xy;

  for (int i = 0; i < m; i++) {
    double t = 0.0;
    for (int k = 0; k < n; k++) t += X[i][k] * Y[k] * W[k];
    xy[i] = t;
    for (int j = 0; j <= i; j++) {
      double s = 0.0;
      for (int k = 0; k < n; k++) s += X[i][k] * X[j][k] * W[k];
      nmat[i][j] = nmat[j][i] = s;
    }
  }

  luinverse(nmat, ninv, m);
  double s = sym_mat(ninv, m);
  if (s > 1e-5) warning("lsfit: covmat singularity %g", s);
  if (s > 0.001) warning("lsfit: COVARIANCE MATRIX IS SINGULAR");

  if (beta == nullptr)
    beta = static_cast<double *>(myalloc(mulsize(m, 1, sizeof(double))));
  for (int i = 0; i < m; i++) {
    double t = 0.0;
    for (int j = 0; j < m; j++) t += ninv[i][j] * xy[j];
    beta[i] = t;
  }

  double r = 0.0;
  for (int k = 0; k < n; k++) {
    double fit = 0.0;
    for (int i = 0; i < m; i++) fit += X[i][k] * beta[i];
    double e = Y[k] - fit;
    r += W[k] * (e * e);
  }
  *rss = r;

  if (acmat) *acmat = ninv;
  return beta;
}

namespace {
thread_local double *dfs_x = nullptr;  // dfsimple's perturbed parameters
thread_local int dfs_n0 = 0;
}  // namespace

void dfsimple(double *parm, double *diff, double *xh, int n,
              double (*func)(double *)) {
  grow_vec(dfs_x, dfs_n0, n);
  double *x = dfs_x;
  for (int i = 0; i < n; i++) {
    copy_vec(x, parm, n);
    x[i] = parm[i] + xh[i];
    double x1 = x[i];
    double f1 = func(x);
    x[i] = parm[i] - xh[i];
    double x2 = x[i];
    double f2 = func(x);
    // The quotient uses the coordinates as stored, so that the rounding of
    // parm[i] +- xh[i] does not bias it.
    diff[i] = (f2 - f1) / (x2 - x1);
  }
}

namespace {
const double CON = 1.4;          // step shrink factor of dfridr
const double CON2 = CON * CON;   // its square, 1.9599999999999997
const int NTAB = 10;             // size of the extrapolation table
const double BIG = 1.0e30;       // initial error
const double SAFE = 5.0;         // stop when the error grows by this factor
thread_local double **dfr_a = nullptr;  // the extrapolation table, made once per thread
}  // namespace

// Ridders' method: central differences at shrinking steps, extrapolated to
// step zero by Neville's scheme; the answer is the entry of least estimated
// error, and the table stops when the error starts to grow.
double dfridr(double (*func)(double), double x, double h, double *err) {
  if (h == 0.0) error("h must be nonzero in dfridr");
  if (dfr_a == nullptr) dfr_a = new_mat(NTAB, NTAB);
  double **a = dfr_a;
  double hh = h;
  double fp = func(x + hh);
  double fm = func(x - hh);
  a[0][0] = (fp - fm) / (2.0 * hh);
  double e = BIG;
  double ans = a[0][0];
  for (int i = 1; i < NTAB; i++) {
    hh /= CON;
    fp = func(x + hh);
    fm = func(x - hh);
    a[0][i] = (fp - fm) / (2.0 * hh);
    double fac = CON2;
    for (int j = 1; j <= i; j++) {
      a[j][i] = (a[j - 1][i] * fac - a[j - 1][i - 1]) / (fac - 1.0);
      fac = CON2 * fac;
      double errt = fmax(fabs(a[j][i] - a[j - 1][i]),
                         fabs(a[j][i] - a[j - 1][i - 1]));
      if (errt <= e) {
        e = errt;
        ans = a[j][i];
      }
    }
    if (fabs(a[i][i] - a[i - 1][i - 1]) >= SAFE * e) break;
  }
  *err = e;
  return ans;
}

dfmpridr_state &dfmpridr_of_thread() {
  static thread_local dfmpridr_state state;
  return state;
}

double dfmpridr1(double x) {
  dfmpridrpar[dfmpridrindex] = x;
  return dfmpridrfunc(dfmpridrpar);
}

void dfmpridr(double *parm, double *diff, double *xh, int n,
              double (*func)(double *)) {
  grow_vec(dfmpridrpar, dfmpridrn0, n);
  dfmpridrfunc = func;
  for (int i = 0; i < n; i++) {
    copy_vec(dfmpridrpar, parm, n);
    dfmpridrindex = i;
    double e;
    diff[i] = dfridr(dfmpridr1, parm[i], xh[i], &e);
  }
}

namespace {
thread_local double *ddfs_x = nullptr;  // ddfsimple's perturbed parameters
thread_local int ddfs_n0 = 0;

// func at parm with coordinate i moved by si * xh[i] and, when j >= 0,
// coordinate j by sj * xh[j]; every evaluation starts from a fresh copy.
double ddfs_eval(double *parm, double *xh, int n, double (*func)(double *),
                 int i, double si, int j, double sj) {
  double *x = ddfs_x;
  copy_vec(x, parm, n);
  x[i] = parm[i] + si * xh[i];
  if (j >= 0) x[j] = parm[j] + sj * xh[j];
  return func(x);
}
}  // namespace

void ddfsimple(double *parm, double **diff, double *xh, int n,
               double (*func)(double *)) {
  grow_vec(ddfs_x, ddfs_n0, n);
  copy_vec(ddfs_x, parm, n);
  double f0 = func(ddfs_x);
  for (int i = 0; i < n; i++) {
    double fp = ddfs_eval(parm, xh, n, func, i, 1.0, -1, 0.0);
    double fm = ddfs_eval(parm, xh, n, func, i, -1.0, -1, 0.0);
    diff[i][i] = (fp + fm - 2.0 * f0) / (xh[i] * xh[i]);
    for (int j = 0; j < i; j++) {
      double fpp = ddfs_eval(parm, xh, n, func, i, 1.0, j, 1.0);
      double fmm = ddfs_eval(parm, xh, n, func, i, -1.0, j, -1.0);
      double fmp = ddfs_eval(parm, xh, n, func, i, -1.0, j, 1.0);
      double fpm = ddfs_eval(parm, xh, n, func, i, 1.0, j, -1.0);
      diff[j][i] = diff[i][j] =
          (fpp + fmm - fmp - fpm) / (xh[i] * xh[j] * 4.0);
    }
  }
}

namespace {
// Owns dfnmin's two matrices until the inverse is handed to the caller, so
// that nothing leaks when a fatal error unwinds through a test handler.
struct mat_guard {
  double **m;
  explicit mat_guard(double **mm) : m(mm) {}
  ~mat_guard() { free_mat(m); }
  double **release() {
    double **r = m;
    m = nullptr;
    return r;
  }
  mat_guard(const mat_guard &) = delete;
  mat_guard &operator=(const mat_guard &) = delete;
};
}  // namespace

void dfnmin(double *p, int n, double gtol, int itmax, int maxback, int *iter,
            double *fret, double ***hesinv, double (*func)(double *),
            void (*dfunc)(double *, double *),
            void (*ddfunc)(double *, double **)) {
  size_t nn = n > 0 ? static_cast<size_t>(n) : 0;
  std::vector<double> g(nn), xi(nn), pnew(nn);
  mat_guard A(new_mat(n, n));
  mat_guard Ainv(new_mat(n, n));

  double fp = func(p);
  int loop = 1;
  while (loop <= itmax) {
    dfunc(p, g.data());
    ddfunc(p, A.m);
    if (luinvert(A.m, Ainv.m, n)) {
      *fret = fp;
      *iter = loop;
      *hesinv = nullptr;
      return;
    }
    sym_mat(Ainv.m, n);

    // Newton step xi = -H^-1 g and sum = g' H^-1 g.
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
      double y = 0.0;
      for (int j = 0; j < n; j++) y += Ainv.m[i][j] * g[j];
      xi[i] = -y;
      sum += g[i] * y;
    }
    // A Hessian that is not positive along the gradient reverses the step.
    double lam = (sum >= 0.0) ? 1.0 : -1.0;

    bool taken = false;
    double fnew = fp;
    for (int b = 0; b < maxback; b++) {
      for (int i = 0; i < n; i++) pnew[i] = p[i] + lam * xi[i];
      fnew = func(pnew.data());
      mydprintf(3, "\n### dfnmin: lam=%g fnew=%g fp=%g", lam, fnew, fp);
      if (fnew < fp) {
        taken = true;
        break;
      }
      lam = lam * 0.1;
    }
    if (!taken) break;

    copy_vec(p, pnew.data(), n);
    fp = fnew;
    mydprintf(3, "\n### dfnmin: loop=%d sum=%g fp=%g", loop, sum, fp);
    if (sum >= 0.0 && sum < gtol) break;
    loop += 1;
  }

  *fret = fp;
  *iter = loop;
  *hesinv = Ainv.release();
}

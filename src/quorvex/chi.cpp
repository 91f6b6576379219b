// The ball model of an association's region, fitted by maximum likelihood.
//
// The region is a ball of radius a in an m-dimensional space (a > 0), or the
// outside of a ball of radius |a| (a < 0); the observation lies at distance
// a + sid from the centre, so sid is its signed distance from the boundary.
// The bootstrap probability at each scale is a noncentral chi-square
// probability. sid and the curvature cv (a = ((m - 1) / 2) / cv) are fitted
// by minimising the deviance with the Newton minimiser; the dimension is
// optionally searched on a grid in log(m - 1) refined by golden-section
// steps.
//
// The objective functions take only the parameter vector (sid, cv,
// log(m - 1)) and read the data and the current dimension from this
// module's state, so the fit is not reentrant.

#include <cmath>
#include <cstring>

#include "dist.h"
#include "misc.h"
#include "opt.h"
#include "quorvex.h"

// Data of the current fit, read by the objective functions; like all of this
// module's storage, one set per thread.
thread_local double *chicc = nullptr;
thread_local double *chirr = nullptr;
thread_local double *chibb = nullptr;
thread_local int chikk = 0;
thread_local double chidim = 0.0;
thread_local double chixh1[3];
thread_local double chixh2[3];

namespace {

// Normal approximation of the bootstrap probability at scale r, used when
// the noncentrality is too large for the Poisson mixture. A trial point of
// the minimiser that is not a number (a Newton step out of a Hessian that
// is not) has no probability: NaN, which the deviance leaves out like a
// probability of 0 or 1.
double ball_bp_approx(double sid, double aa, double m, double r) {
  double cv = (m - 1.0) * (0.5 / aa + 0.25 * sid / (aa * aa));
  double x = -sid * sqrt(r) - cv / sqrt(r);
  if (std::isnan(x)) return x;
  return pnorm(x);
}

// Working vectors of chicoef (the selected scales), grown when needed.
thread_local double *sel_c = nullptr, *sel_r = nullptr, *sel_b = nullptr;
thread_local int sel_cap = 0;

// One point of the dimension search: its deviance, parameters and inverse
// Hessian (owned).
struct chipoint {
  double lrt;
  double parm[3];
  double **vmat;
};

// Fits sid and cv at the dimension exp(parm[2]) + 1.
void chiminimise(double *parm, int *loop, double *lrt, double ***vmat) {
  chidim = exp(parm[2]) + 1.0;
  dfnmin(parm, 2, chieps, chiloopmax, chibackmax, loop, lrt, vmat, chimodel,
         chidmodel, chiddmodel);
}

// Storage handed out by chicalcpval, valid until its next call.
thread_local double chi_beta[3];
thread_local double **chi_vmat = nullptr;

// Deviances chimodel computed during the current chicoef, by (sid, cv,
// dimension): the Hessian of each Newton step starts at the point where the
// previous step ended, whose deviance is known already. Only consulted
// while chicoef runs with its own data (lrt_memo_on), emptied when it starts.
struct lrt_entry {
  double sid, cv, dim, lrt;
};
const int LRT_MEMO = 64;
thread_local lrt_entry lrt_memo[LRT_MEMO];
thread_local int lrt_count = 0, lrt_next = 0;
thread_local bool lrt_memo_on = false;

bool same_bits(double x, double y) { return memcmp(&x, &y, sizeof x) == 0; }

// Switches the memo on, empty, for the lifetime of a chicoef call.
struct lrt_memo_scope {
  lrt_memo_scope() {
    lrt_count = lrt_next = 0;
    lrt_memo_on = true;
  }
  ~lrt_memo_scope() { lrt_memo_on = false; }
  lrt_memo_scope(const lrt_memo_scope &) = delete;
  lrt_memo_scope &operator=(const lrt_memo_scope &) = delete;
};

}  // namespace

double chilrt(double *cc, double *rr, double *bb, int kk, double sid, double a,
              double m) {
  double aa = a + sid;
  double sum = 0.0;
  for (int k = 0; k < kk; k++) {
    double r = rr[k];
    double nc = r * aa * aa;
    double p;
    if (nc < 1e6) {
      p = a >= 0.0 ? pchisqnc(r * a * a, m, nc) : tchisqnc(r * a * a, m, nc);
    } else {
      p = ball_bp_approx(sid, aa, m, r);
    }
    if (!(p > 0.0 && p < 1.0)) continue;
    double c = cc[k], b = bb[k];
    if (c > 0.0) sum += c * log(c / b / p);
    if (b > c) sum += (b - c) * (log3(p) - log3(c / b));
  }
  return 2.0 * sum;
}

double chipval(double sid, double a, double m) {
  double aa = a + sid;
  double nc = a * a;
  if (nc < 1e6)
    return a >= 0.0 ? tchisqnc(aa * aa, m, nc) : pchisqnc(aa * aa, m, nc);
  double cv = (m - 1.0) * (0.5 / a - 0.25 * sid / (a * a));
  return pnorm(cv - sid);
}

double chibp(double sid, double a, double m) {
  double aa = a + sid;
  double nc = aa * aa;
  if (nc < 1e6)
    return a >= 0.0 ? pchisqnc(a * a, m, nc) : tchisqnc(a * a, m, nc);
  return ball_bp_approx(sid, aa, m, 1.0);
}

double chimodel(double *parm) {
  double m = chidim;
  double x = 0.0;
  int hit = -1;
  if (lrt_memo_on)
    for (int i = 0; i < lrt_count && hit < 0; i++)
      if (same_bits(lrt_memo[i].sid, parm[0]) && same_bits(lrt_memo[i].cv, parm[1]) &&
          same_bits(lrt_memo[i].dim, m))
        hit = i;
  if (hit >= 0) {
    x = lrt_memo[hit].lrt;
  } else {
    double a = ((m - 1.0) * 0.5) / parm[1];
    x = chilrt(chicc, chirr, chibb, chikk, parm[0], a, m);
    if (x == 0.0) x = 1e30;
    if (lrt_memo_on) {
      lrt_memo[lrt_next] = {parm[0], parm[1], m, x};
      lrt_next = (lrt_next + 1) % LRT_MEMO;
      if (lrt_count < LRT_MEMO) lrt_count++;
    }
  }
  mydprintf(4, "\n#### P: %g %g = %g", parm[0], parm[1], x);
  return x;
}

double chiobj(double *parm) {
  double m = chidim;
  double a = ((m - 1.0) * 0.5) / parm[1];
  return chipval(parm[0], a, m);
}

double chiobj0(double *parm) {
  double m = chidim;
  double a = ((m - 1.0) * 0.5) / parm[1];
  return chibp(parm[0], a, m);
}

void chiseth(double *parm) {
  for (int i = 0; i < chifuncp; i++) {
    double x = fabs(parm[i]);
    if (x < 10.0) x = 10.0;
    chixh1[i] = chixh1z[i] * x;
    chixh2[i] = chixh2z[i] * x;
  }
}

void chidmodel(double *parm, double *diff) {
  chiseth(parm);
  dfmpridr(parm, diff, chixh1, chifuncp, chimodel);
  mydprintf(3, "\n### D: %g %g", diff[0], diff[1]);
}

void chiddmodel(double *parm, double **diff) {
  chiseth(parm);
  ddfsimple(parm, diff, chixh2, chifuncp, chimodel);
}

void chidobj(double *parm, double *diff) {
  chiseth(parm);
  dfmpridr(parm, diff, chixh1, chifuncp, chiobj);
}

void chidobj0(double *parm, double *diff) {
  chiseth(parm);
  dfmpridr(parm, diff, chixh1, chifuncp, chiobj0);
}

int chicoef(double *cc, double *rr, double *bb, int kk, double *parm0,
            double ***vmatp, double *lrt, double *df, double rmin,
            double rmax) {
  if (kk > sel_cap) {
    myfree(sel_c);
    myfree(sel_r);
    myfree(sel_b);
    sel_c = (double *)myalloc(mulsize(kk, 1, sizeof(double)));
    sel_r = (double *)myalloc(mulsize(kk, 1, sizeof(double)));
    sel_b = (double *)myalloc(mulsize(kk, 1, sizeof(double)));
    sel_cap = kk;
  }
  int n = 0;
  for (int k = 0; k < kk; k++) {
    // A scale that is not positive, or has no replicates, carries no
    // likelihood.
    if (rr[k] < rmin || rr[k] > rmax || !(rr[k] > 0.0) || !(bb[k] > 0.0))
      continue;
    sel_c[n] = cc[k];
    sel_r[n] = rr[k];
    sel_b[n] = bb[k];
    n++;
  }
  // chifuncp, the number of fitted parameters, is 2 throughout and is only
  // read here: the fits of several threads share it.
  if (n < 2) return 1;
  lrt_memo_scope memo;
  chicc = sel_c;
  chirr = sel_r;
  chibb = sel_b;
  chikk = n;
  *df = n - 2;

  chipoint best;
  for (int i = 0; i < 3; i++) best.parm[i] = parm0[i];
  int loop;
  chiminimise(best.parm, &loop, &best.lrt, &best.vmat);
  mydprintf(1, "\n# opt grid=%d loop=%d sid=%g cv=%g dim=%g lrt=%g", 0, loop,
            best.parm[0], best.parm[1], exp(best.parm[2]) + 1.0, best.lrt);

  if (sw_chidimopt && *df >= 1.0 && exp(parm0[2]) + 1.0 > chidimmin + 0.1) {
    *df -= 1.0;
    int ng = chinumgrid + 1;
    if (ng < 1) ng = 1;
    double dmax = parm0[2];
    double dmin = log(chidimmin - 1.0);
    double step = ng > 1 ? (dmax - dmin) / (ng - 1) : 0.0;
    chipoint *grid = (chipoint *)myalloc(mulsize(ng, 1, sizeof(chipoint)));
    grid[0] = best;
    int ib = 0;
    double parm[3] = {best.parm[0], best.parm[1], best.parm[2]};
    for (int k = 1; k < ng; k++) {
      parm[2] = dmax - k * step;
      chipoint &g = grid[k];
      chiminimise(parm, &loop, &g.lrt, &g.vmat);
      for (int i = 0; i < 3; i++) g.parm[i] = parm[i];
      if (g.lrt < grid[ib].lrt) ib = k;
      mydprintf(1, "\n# opt grid=%d loop=%d sid=%g cv=%g dim=%g lrt=%g", k,
                loop, parm[0], parm[1], exp(parm[2]) + 1.0, g.lrt);
    }

    if (sw_chidimgs && ib > 0 && ib < ng - 1) {
      // The grid runs from the largest dimension down, so the smaller
      // dimension is the next grid point.
      chipoint lo = grid[ib + 1], mid = grid[ib], hi = grid[ib - 1];
      grid[ib + 1].vmat = grid[ib].vmat = grid[ib - 1].vmat = nullptr;
      for (int j = 0; j < 10; j++) {
        double dm = mid.parm[2];
        double dt;
        bool above;
        if (hi.parm[2] - dm >= dm - lo.parm[2]) {
          dt = dm + 0.38196601125010515 * (hi.parm[2] - dm);
          above = true;
        } else {
          dt = dm - 0.38196601125010515 * (dm - lo.parm[2]);
          above = false;
        }
        chipoint t;
        t.parm[0] = mid.parm[0];
        t.parm[1] = mid.parm[1];
        t.parm[2] = dt;
        chiminimise(t.parm, &loop, &t.lrt, &t.vmat);
        mydprintf(1, "\n# opt gold=%d loop=%d sid=%g cv=%g dim=%g lrt=%g", j,
                  loop, t.parm[0], t.parm[1], exp(t.parm[2]) + 1.0, t.lrt);
        if (t.lrt < mid.lrt) {
          if (above) {
            free_mat(lo.vmat);
            lo = mid;
          } else {
            free_mat(hi.vmat);
            hi = mid;
          }
          mid = t;
        } else if (above) {
          free_mat(hi.vmat);
          hi = t;
        } else {
          free_mat(lo.vmat);
          lo = t;
        }
      }
      free_mat(lo.vmat);
      free_mat(hi.vmat);
      best = mid;
    } else {
      best = grid[ib];
      grid[ib].vmat = nullptr;
    }
    mydprintf(1, "\n# opt im=%d sid=%g cv=%g dim=%g lrt=%g", ib, best.parm[0],
              best.parm[1], exp(best.parm[2]) + 1.0, best.lrt);
    for (int k = 0; k < ng; k++) free_mat(grid[k].vmat);
    myfree(grid);
  }

  *lrt = best.lrt;
  *vmatp = best.vmat;
  for (int i = 0; i < 3; i++) parm0[i] = best.parm[i];
  // A best point where the minimiser met a flat deviance (a Hessian
  // without inverse) has no covariance: the fit has failed.
  if (!best.vmat) return 2;
  return 0;
}

int chicalcpval(double *cnts, double *rr, double *bb, int kk, double *pv,
                double *se, double *pv0, double *se0, double *rss, double *df,
                double **betap, double ***vmatp, double rmin, double rmax,
                double kappa) {
  double *wbeta = nullptr;
  int ret = wlscalcpval(cnts, rr, bb, kk, pv, se, pv0, se0, rss, df, &wbeta,
                        vmatp, rmin, rmax, kappa);
  if (betap) *betap = wbeta;
  if (ret) return ret;

  chidim = chidimarg != 0.0 ? chidimarg : (double)(mm - 1) * mf;
  if (chidim < chidimmin) chidim = chidimmin;

  double parm[3] = {wbeta[0], wbeta[1], log(chidim - 1.0)};
  double **vmat = nullptr;
  double lrt = 0.0, dfc = 0.0;
  if (chicoef(cnts, rr, bb, kk, parm, &vmat, &lrt, &dfc, rmin, rmax)) {
    mydprintf(0, "\n# error in chi, use wls instead");
    return 0;
  }
  // The previous call's covariance is released here: what this function
  // hands out stays valid until its next call, like the other fits.
  free_mat(chi_vmat);
  chi_vmat = vmat;
  if (vmatp) *vmatp = chi_vmat;

  *rss = lrt;
  *df = dfc;
  chidim = exp(parm[2]) + 1.0;

  double g[2];
  *pv = chiobj(parm);
  chidobj(parm, g);
  double v = 0.0;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) v += g[i] * g[j] * vmat[i][j];
  if (v < 0.0) {
    warning("negative variance of au in chicalcpval");
    v = 0.0;
  }
  *se = sqrt(v);

  *pv0 = chiobj0(parm);
  chidobj0(parm, g);
  v = 0.0;
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 2; j++) v += g[i] * g[j] * vmat[i][j];
  if (v < 0.0) {
    warning("negative variance of np in chicalcpval");
    v = 0.0;
  }
  *se0 = sqrt(v);

  double m = chidim;
  chi_beta[0] = parm[0];
  chi_beta[1] = parm[1];
  chi_beta[2] = m;
  mydprintf(1, "\n# pv=%g (%g) pv0=%g (%g) sid=%g cv=%g a=%g m=%g", *pv, *se,
            *pv0, *se0, parm[0], parm[1], ((m - 1.0) / 2.0) / parm[1], m);
  if (betap) *betap = chi_beta;
  if (!vmatp) {
    free_mat(chi_vmat);
    chi_vmat = nullptr;
  }
  return 0;
}

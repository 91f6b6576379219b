// The state of one quorvex run: settings with their defaults, file roles,
// the input data, the associations and their replicate statistics, the count
// tables and one result vector or matrix per output column. The steps of a
// run read and write these globals by name, one after another, in the order
// of the mode driver.
#ifndef QV_QUORVEX_H
#define QV_QUORVEX_H

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "parallel.h"
#include "resample.h"

// ---------------------------------------------------------------------------
// Settings (changed only by command-line options; defined in globals.cpp)

extern int sw_inrep;      // -R: input is a ".rep" file
extern int sw_incnt;      // -C: input is a ".cnt" file
extern int sw_outrep;     // -r: also write the ".rep" file
extern int sw_outcnt;     // -c: also write the ".cnt" file
extern int sw_nosort;     // --no_sort: associations in file order
extern int sw_itemstat;   // --item_stat: replicate statistic by items
extern int sw_dobp;       // BP test (--no_bp clears)
extern int sw_doba;       // PP (--no_pp clears)
extern int sw_domc;       // KH and SH tests (--no_sh clears)
extern int sw_doau;       // AU test and intervals (--no_au clears)
extern int sw_smoothcnt;  // --smooth_cnt: interpolated counts
extern int sw_pvaldist;   // 1: tail proportions by the smoothed count
extern int sw_fastrep;    // -f: rescaled replicates from the scale nearest 1
extern int sw_multi;      // -g: several replicate files
extern int sw_doelw;      // --elw: expected likelihood weights
extern int sw_dosi;       // --si: selective-inference p-values
extern double threshold;  // --th: support threshold of the statistic
extern double kappa;      // --kappa: weight of the curvature (AU)
extern double chidimarg;  // --chi_dim
extern double chidimmin;  // --chi_dimmin
extern int chinumgrid;    // --chi_grid
extern int sw_chidimopt;  // --chi_opt / --chi_noopt / --chi_nogs
extern int sw_chidimgs;
extern double chieps;     // --chieps
extern double bapcoef;    // --ppcoef: multiplier of the log-likelihoods in PP
extern double bapn;       // --ppn: sample size of the PP penalty
extern int aictype;       // --aictype: form of the --pdm penalty (0..4)
extern double cieps;      // --cieps
extern double vceps2;     // --vceps2
extern double rrmin;      // --rmin
extern double rrmax;      // --rmax
extern double pfmin;      // --pmin
extern int dfmin;         // --dmin
extern int sw_fitmode;    // --wls 0, --mle 1, --chi 2
extern double mleeps;     // --mleeps
extern double congbpadd;  // --congbp

// Settings that no option changes.
extern double varadd;     // added to the sums of squares of the weights
extern int vcloopmax;
extern double vcscale;
extern double vceps1;
extern int mleloopmax;
extern int chiloopmax;
extern int chibackmax;
extern int chifuncp;
extern double chixh1z[3];
extern double chixh2z[3];
extern int sw_cong;       // the congruence row of the multi-file mode
extern int mf;            // number of files of the multi-file mode
extern int nalpha0;
extern double alphavec0[];
extern int kk0;
extern double rr0[];

// ---------------------------------------------------------------------------
// File roles: a name (none: standard input or output in text form) and the
// default extension that openfp adds to a name without one.

extern char *fname_rmt;  // also the ".svt" list of -g
extern char *fname_cnt;
extern char *fname_rep;
extern char *fname_ass;
extern char *fname_pv;
extern char *fname_ci;
extern char *fname_vt;
extern char *fname_pa;
extern char *fname_pdm;
extern const char *fext_rmt;
extern const char *fext_cnt;
extern const char *fext_rep;
extern const char *fext_ass;
extern const char *fext_pv;
extern const char *fext_ci;
extern const char *fext_vt;
extern const char *fext_pa;
extern const char *fext_svt;
extern const char *fext_pdm;

// ---------------------------------------------------------------------------
// Input data

extern int kk;             // number of scales
extern double *rr;         // the scales
extern int *bb;            // replicates at each scale
extern int mm;             // number of items
extern double *datvec;     // observed log-likelihoods (after the penalty)
extern double *datvec00;   // the same before the penalty of --pdm
extern double ***repmats;  // per scale an mm x bb[k] row-by-row matrix
extern double *buf1, *buf2, *buf3;  // working buffers (mm, cm0, mm)

// Confidence levels (-v), rescaled scales (-f, -p), penalty (--pdm).
extern int nalpha;
extern double *alphavec;
extern int kk1;
extern double *rr1;
extern int *bb1;
extern int npdm;
extern double *pdmvec;

// ---------------------------------------------------------------------------
// Associations and replicate statistics

extern int cm0;          // associations in the file
extern int cm;           // associations used (-t sets it before reading)
extern int *orderv;      // orderv[r]: file position of the association of rank r
extern double *obsvec;   // observed statistic of each ranked association
extern int **assvec;     // items of each ranked association
extern int *asslen;
extern int **cassvec;    // the items not in it, ascending
extern double ***statmats;  // per scale a cm x bb[k] row-by-row matrix

// Count tables (cm rows, or cm + 1 with the congruence row, x kk columns):
// scales, numbers of replicates, counts of supporting replicates.
extern double **rrmat;
extern double **bbmat;
extern double **cntmat;

// ---------------------------------------------------------------------------
// Results, one entry per ranked association; each is allocated by the test
// that fills it and kept to the end of the run.

extern double *npvec, *nsvec;    // BP and its standard error
extern double *bapvec;           // PP
extern double *khpvec, *khsvec;  // KH
extern double *mcpvec, *mcsvec;  // SH
extern double *khwpvec, *khwsvec;  // weighted KH
extern double *mcwpvec, *mcwsvec;  // weighted SH

// AU test: p-values and their errors, naive p-values, details of the fits,
// and confidence limits (cm x nalpha). Filled by the AU test.
extern double *pvvec, *sevec;
extern double *pv0vec, *se0vec;
extern double *rssvec, *dfvec, *pfvec, *thvec;
extern double **betamat;  // cm x 3
extern double **cimat, **csmat, **eimat;
extern double **ci0mat, **cs0mat, **ei0mat;

// Expected likelihood weights (--elw) and selective-inference p-values
// (--si) with their standard errors; null until computed.
extern double *elwvec, *elwsvec;
extern double *sivec, *sisvec;

// ---------------------------------------------------------------------------
// Driver (driver.cpp)

// The command line after the program path: options set the settings in
// command-line order; positional names go to *inname and *outname (null
// when absent). A bad command line calls byebye.
void parse_args(int argc, char **argv, char **inname, char **outname);
// Output naming, mode choice and the run of that mode.
int run_quorvex(char *inname, char *outname);
int do_rmtmode();
// Reads the replicate file fname_rmt (standard input in text form when null)
// into datvec, rr, bb and repmats, leaving out scales without replicates.
void read_rmt();
// The same from an open stream, binary elements or their text forms.
void read_rmtfile(FILE *fp, int binary);
// The scales of a replicate-file header become kk, rr and bb.
void take_scales(const rmthead &h);
// The kk matrices after such a header, matrix k of rows rows and bb[k]
// columns (row by row; "size of columns mismatch in bmat" / "mat"), with a
// progress dot after each when dots is set.
double ***read_scalemats(FILE *fp, int binary, int rows, int dots);
// The modes that start from a ".rep" (-R) or ".cnt" (-C) file (modes.cpp).
int do_repmode();
int do_cntmode();
// Their readers, from an open stream: the replicate statistics (binary
// elements or their text forms) into orderv, obsvec, cm, rr, bb, kk and
// statmats, scales without replicates left out; the count table into
// orderv, obsvec, cm, kk, rrmat, bbmat and cntmat.
void read_rep(FILE *fp, int binary);
void read_cnt(FILE *fp);

// The multi-file mode -g over a ".svt" list of replicate files (multimode.cpp).
int do_rmtmultimode();

// Count tables (cnttab.cpp).
// The count table of one replicate file (default extension ".rmt"), one
// scale's matrix at a time: leaves the file's observed values in datvec,
// its scales and replicate numbers in kk, rr, bb (with -f the rescaled
// ones of rr1) and a new cm x kk cntmat, all owned by the caller. Only the
// scales with keep[k] nonzero are counted (null: those with replicates).
int gencnt(char *file, const int *keep = nullptr);
// Combines the cm x kk count tables and replicate numbers of mf files into
// new cntmat and bbmat of cm + sw_cong rows (effective counts and numbers
// of replicates; row cm is the congruence row when sw_cong is 1).
int congcnt(double ***cntmatm, int **bbm, int mf);
// The posterior probabilities of mf files (cm entries each) combined into a
// new bapvec of cm + sw_cong entries.
int congbap(double **bapvecm, int mf);
// The BP of every row of the count table (cntmat, bbmat, rrmat; cm rows,
// kk scales) at that row's scale nearest 1, with its standard error.
int do_cntbp();

// Associations and replicate statistics (assoc.cpp)
int read_pdm();
int do_pdm();
int read_assoc();
int read_alpha();
int read_scale();
int genrep();
// genrep for a block of associations at a time: genrep_begin makes the
// scales of the statistics (with -f the rescaled ones) and the row arrays
// of statmats; genrep_rows fills rows r0 .. r1 - 1 of every scale, and for
// the last block (last set) releases each scale's replicate matrix (unless
// -f or keep_repmats) and prints its dot; genrep_release frees rows again.
// genrep_scale makes the statistics of rows r0 .. r1 - 1 of scale k into
// rows[0 .. r1 - r0 - 1] from the replicate matrices, which it needs.
int genrep_begin();
int genrep_rows(int r0, int r1, int last);
void genrep_release(int r0, int r1);
void genrep_scale(int k, int r0, int r1, double **rows);
// Keep the replicate matrices after the statistics are made (the ".rep" of
// a run in several blocks makes them again).
extern int keep_repmats;

// Blocks of associations (blocks.cpp). do_statblocks: genrep, and with
// them do_bptest and do_bootrep as switched on (the AU test off with a
// single scale), a block of assoc_block associations at a time (0: as many
// as the items, at least 256); the result vectors hold every row, statmats
// the rows of the last block (all of them when they fit in one). Prints
// what genrep, do_bptest and do_bootrep print.
extern int assoc_block;
int do_statblocks();
// Matrix k of the ".rep" file: statmats[k], or, after several blocks, the
// statistics made again a block at a time and sorted as the tests sorted
// them.
void write_repscale(FILE *fp, int binary, int k);

// Counting primitives (counts.cpp)
int find_i0(double *rr, int kk);
int cntdist1(const double *vec, int bb, double t);
int cntdist2(double *vec, int bb, double t);
double cntdist3(double *vec, int bb, double t);
double cntdist(double *vec, int bb, double t, int modesw);
double pvaldist(double *vec, int bb, double t);
// The same tail proportion for a vector that need not end up sorted: one
// pass instead of a sort, the vector unchanged. cntscan is the smoothed
// count of cntdist3 without the sorted order.
double pvalscan(const double *vec, int bb, double t);
double cntscan(const double *vec, int bb, double t);
// The same pass over values met one at a time, in order: count() and
// pval() give what cntscan and pvalscan give for the values added so far.
struct tailscan {
  double t;
  int n = 0, below = 0;
  double lo, hi, min1, min2, max1, max2;  // as in cntscan
  explicit tailscan(double t_ = 0.0)
      : t(t_), lo(-HUGE_VAL), hi(HUGE_VAL), min1(HUGE_VAL), min2(HUGE_VAL),
        max1(-HUGE_VAL), max2(-HUGE_VAL) {}
  // The steps of cntscan, written as selections rather than branches:
  // the values where the tail is drawn are as often on either side.
  void add(double x) {
    n++;
    const bool in = x <= t;
    below += in;
    lo = in && x > lo ? x : lo;
    hi = !in && x < hi ? x : hi;
    const bool a = x < min1, b = !a && x < min2;
    min2 = a ? min1 : b ? x : min2;
    min1 = a ? x : min1;
    const bool c = x > max1, d = !c && x > max2;
    max2 = c ? max1 : d ? x : max2;
    max1 = c ? x : max1;
  }
  double count() const;
  double pval() const;
};
double *getseval(double *pval, int m, double nb, double *seval);

// BP and PP (bptest.cpp)
int do_bptest();
int do_batest();
// do_bptest for a block of associations at a time: the BP of rows r0 ..
// r1 - 1 into npvec (cm entries, allocated by the caller), then, once all
// are made, their standard errors and " - DONE".
void bptest_rows(int r0, int r1);
void bptest_done();

// KH and SH tests (khsh.cpp)
int do_mctest();
// KH p-value of one association: the best item inside against the best
// item outside (by the observed values, or with wt by the weighted
// differences) that is not an exact copy of it; 1 when nothing but copies
// of it lies outside.
double calckhpval(double *datvec, double **repmat, int mm, int nb, int *ass,
                  int *cass, int alen, double **wt);
double calcmcpval(double *datvec, double **repmat, int mm, int nb, int *ass,
                  int *cass, int alen, double **wt);
// For the unweighted SH test: the few largest item values of each replicate
// of repmat (mm x nb), so that the largest value over a complement is found
// without a pass over all items. calcmcpval uses them while they describe
// the matrix it is given; mc_droptop releases them.
void mc_maketop(double **repmat, int mm, int nb);
void mc_droptop();
// The unweighted SH p-value of an association from cmax[b], the largest
// replicate value over its complement in each replicate b.
double plain_shpval(double *datvec, double **repmat, int mm, int nb, int *ass,
                    int *cass, int alen, const double *cmax);
// For the KH tests: which items of repmat (mm x nb) are exact copies of
// each other (the same observed value in datvec and the same replicate
// row), found once by hashing the rows, so that calckhpval given these
// arrays tells a copy at once; without them it compares the rows it meets.
// mc_dropcopies releases them.
void mc_makecopies(double *datvec, double **repmat, int mm, int nb);
void mc_dropcopies();

// The work of those tests that grows with the square of the items, for all
// of them at once, giving the numbers of the plain loops bit for bit
// (khkern.cpp). The replicate rows t (mm rows of nb values) are read up to
// mc_padding(nb) values, the rows of s up to mc_padding(mm).
int mc_padding(int n);
// The widest vectors these loops use, in doubles (8, 4 or 2; 0, the
// default: the widest the processor has). Every width gives the same
// numbers; narrower ones are there for processors without the wider.
void mc_cap_width(int vl);
// s[j][k] = sum over b < nb of (t[j][b] - t[k][b])^2, summed in replicate
// order, for every k < j; the other entries of the rows of s are left
// undefined.
void mc_pairsums(double *const *t, int mm, int nb, double *const *s);
// pv[i] = calcmcpval(datvec, t, mm, nb, assvec[i], cassvec[i], asslen[i],
// wt) for every association i < cm.
void mc_weightedsh(double *datvec, double **t, int mm, int nb, int cm, int *const *assvec,
                   const int *asslen, int *const *cassvec, double **wt, double *pv);
// For n associations with the complements cass[i] (nc[i] items each): the
// running maximum from -1e30 over the complement, in order, of t[c][b],
// into cmax[i][b] for b < nb.
void mc_complementmax(double *const *t, int nb, int n, int *const *cass, const int *nc,
                      double *const *cmax);

// Result files (results.cpp)
int write_pv(int sw_bp, int sw_ba, int sw_mc, int sw_au);
int write_ci();
int write_rep();
int write_cnt1();
int write_cnt2();

// AU test (au.cpp)
int do_bootrep();
int do_bootcnt();
// do_bootrep in its steps, for a block of associations at a time: the
// result arrays (all cm rows); the sorting of rows r0 .. r1 - 1 of every
// scale (with dots: one after each scale); the method line; the fits of
// rows r0 .. r1 - 1, and after the line of the levels the confidence
// limits, each row's output written with a dot after it, or held in
// (*held)[i - r0] when held is given.
void bootrep_begin();
void bootrep_sort(int r0, int r1, int dots);
void print_method();
void bootrep_fits(int r0, int r1, std::vector<held_output> *held);
void bootrep_limits_start();
void bootrep_limits(int r0, int r1, std::vector<held_output> *held);
// Sets every value that is not a finite number to 0, the value a degenerate
// fit, limit or BP gets; returns how many were set.
int zero_nonfinite(std::initializer_list<double *> vals);

// Expected likelihood weights (elw.cpp).
// The weights of the mm items in replicate b of repmat (mm x nb): exp(L_i -
// max L) / sum_j exp(L_j - max L); they sum to 1.
void elwweights(double *const *repmat, int mm, int b, double *w);
// For each of the na associations (items ass[a], alen[a] of them): the mean
// over the nb replicates of the summed weights of its items, and the
// standard error of that mean.
void calcelw(double *const *repmat, int mm, int nb, int *const *ass,
             const int *alen, int na, double *elw, double *se);
// The c-ELW of every association at the scale nearest 1, into elwvec and
// elwsvec; reads repmats, so it runs before genrep releases them.
int do_elwtest();

// Selective-inference p-values (si.cpp).
// log Phibar(x), the upper normal tail, also where the tail underflows.
double lphibar(double x);
// The si of the coefficients beta0 (signed distance) and beta1 (curvature),
// and its standard error from their 2 x 2 covariance vmat (0 when null).
void sipval(double beta0, double beta1, double *const *vmat, double *si,
            double *se);
// The tangent at scale 1 of the ball model's curve (signed distance sid,
// radius a, dimension m) as the coefficients of the straight-line model;
// 1 when the curve could not be read and its normal approximation stands.
int chitangent(double sid, double a, double m, double *beta0, double *beta1);
// The si of a fit's coefficients (3; the third nonzero, the dimension, for
// the ball model) with their covariance.
void sifit(const double *beta, double *const *vmat, double *si, double *se);
// The si of every association from its AU fit, made again with the fitting
// method fitmode (the one of the AU test's p-values): from the sorted
// replicate statistics at thvec, or with fromcnt from the count table.
// Without the AU test (a single scale) it warns and makes nothing.
int do_sitest(int fitmode, int fromcnt);
// The same in parts, for rows fitted a block at a time: si_begin makes the
// result vectors (none when a single scale leaves no AU fit), si_rows the
// si of rows r0 .. r1 - 1 right after their fits (their replicate
// statistics sorted, their thresholds found), and si_report prints what
// do_sitest prints, the warnings of all rows in order.
void si_begin();
void si_rows(int r0, int r1, int fitmode, int fromcnt);
int si_report();

// Fits of one association's multiscale bootstrap probabilities (fit.cpp,
// chi.cpp). Common shape: counts, scales and replicate numbers of kk scales
// in; AU p-value, naive p-value, their errors, goodness-of-fit statistic and
// its degrees of freedom out; *betap and *vmatp (either may be null) point at
// the fitting function's own coefficients (3) and 2 x 2 covariance, valid
// until its next call; only scales with rmin <= r <= rmax are used.
// 0 on success.
int wlscalcpval(double *cnts, double *rr, double *bb, int kk, double *pv,
                double *se, double *pv0, double *se0, double *rss, double *df,
                double **betap, double ***vmatp, double rmin, double rmax,
                double kappa);
int mlecalcpval(double *cnts, double *rr, double *bb, int kk, double *pv,
                double *se, double *pv0, double *se0, double *rss, double *df,
                double **betap, double ***vmatp, double rmin, double rmax,
                double kappa);
int chicalcpval(double *cnts, double *rr, double *bb, int kk, double *pv,
                double *se, double *pv0, double *se0, double *rss, double *df,
                double **betap, double ***vmatp, double rmin, double rmax,
                double kappa);
// WLS, MLE or CHI by sw_fitmode; 2 for any other mode.
int calcpval(double *cnts, double *rr, double *bb, int kk, double *pv,
             double *se, double *pv0, double *se0, double *rss, double *df,
             double **betap, double ***vmatp, double rmin, double rmax,
             double kappa);
// One row of a count table, refitted without its smallest scale while the
// goodness of fit stays below pfmin (never dropping a scale of 1 or more).
int rcalpval(double *cnts, double *rr, double *bb, int kk, double *pv,
             double *se, double *pv0, double *se0, double *rss, double *df,
             double **betap, double ***vmatp, double kappa);
// -log(1 - x), accurate for small x.
double log3(double x);
// Newton iterations of the binomial likelihood from coef0 (2, updated);
// vmat (2 x 2, caller's) receives the covariance. 0 converged, 1 not
// converged or too few scales, 2 singular.
int mlecoef(double *cnts, double *rr, double *bb, int kk, double *coef0,
            double **vmat, double *lrt, double *df, double rmin, double rmax);

// The ball model (chi.cpp). The objective functions read the data of the
// current fit and its dimension from this state.
extern thread_local double *chicc, *chirr, *chibb;
extern thread_local int chikk;
extern thread_local double chidim;
extern thread_local double chixh1[3], chixh2[3];
double chilrt(double *cc, double *rr, double *bb, int kk, double sid, double a,
              double m);
double chipval(double sid, double a, double m);
double chibp(double sid, double a, double m);
double chimodel(double *parm);
double chiobj(double *parm);
double chiobj0(double *parm);
void chiseth(double *parm);
void chidmodel(double *parm, double *diff);
void chiddmodel(double *parm, double **diff);
void chidobj(double *parm, double *diff);
void chidobj0(double *parm, double *diff);
// Fits sid and cv (and searches the dimension) from parm0 (sid, cv,
// log(m - 1)), updated; *vmatp receives a new 2 x 2 inverse Hessian
// (caller frees with free_mat). 1 when fewer than two scales are in range,
// 2 when the minimiser met a flat deviance at the best point (no inverse
// Hessian: *vmatp null).
int chicoef(double *cc, double *rr, double *bb, int kk, double *parm0,
            double ***vmatp, double *lrt, double *df, double rmin,
            double rmax);

// Thresholded p-values and confidence limits (thresh.cpp), from the sorted
// replicate rows statps[k] (bb[k] values) of one association.
// vcalpval: 0 reached the threshold, 1 too few degrees of freedom, 2 no end
// of the walk; invtpval: 0 found, 1 failed.
int vcalpval(double **statps, double *rr, int *bb, int kk, double threshold,
             double *thp, double *pvp, double *sep, double *pv0p,
             double *se0p, double *rssp, double *dfp, double **betap,
             double ***vmatp, double kappa);
int invtpval(double **statps, double *rr, int *bb, int kk, double alpha,
             double *cival, double *seval, double *eival, double kappa);

#endif

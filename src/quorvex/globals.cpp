// The globals of quorvex.h with their initial values.
#include "quorvex.h"

// Settings.
int sw_inrep = 0;
int sw_incnt = 0;
int sw_outrep = 0;
int sw_outcnt = 0;
int sw_nosort = 0;
int sw_itemstat = 0;
int sw_dobp = 1;
int sw_doba = 1;
int sw_domc = 1;
int sw_doau = 1;
int sw_smoothcnt = 0;
int sw_pvaldist = 1;
int sw_fastrep = 0;
int sw_multi = 0;
int sw_doelw = 0;
int sw_dosi = 0;
double threshold = 0.0;
// Multiplies the curvature in the AU p-value: for beta0 = 2 and beta1 = 0.5, 1.0 gives Phi(-1.5),
// 0 gives Phi(-2).
double kappa = 1.0;
double chidimarg = 0.0;
double chidimmin = 2.0;
int chinumgrid = 10;
int sw_chidimopt = 1;
int sw_chidimgs = 1;
double chieps = 1e-50;
double bapcoef = 1.0;
double bapn = 1.0;
int aictype = 2;
double cieps = 0.1;
double vceps2 = 0.1;
double rrmin = 0.0;
double rrmax = 100.0;
// rcalpval stops raising the lower bound once pochisq reaches this; at 0 the first successful fit
// is kept.
double pfmin = 0.0;
int dfmin = 0;
// calcpval's choice: 0 WLS, 1 MLE, 2 chicalcpval; other values make it return 2.
int sw_fitmode = 1;
double mleeps = 1e-10;
double congbpadd = 1.0;

// Keeps a pair's weight finite when its replicate differences are all zero: s = 0 with nb = 10001
// gives 1 / sqrt(1 / 10000) = 100.
double varadd = 1.0;
int vcloopmax = 30;
double vcscale = 0.5;
double vceps1 = 0.01;
// Reaching this limit before the step measure drops below mleeps makes mlecalcpval keep the WLS
// result.
int mleloopmax = 30;
int chiloopmax = 50;
int chibackmax = 10;
int chifuncp = 2;
double chixh1z[3] = {0.001, 0.001, 0.001};
double chixh2z[3] = {0.0002, 0.0002, 0.0002};
int sw_cong = 1;
int mf = 1;
int nalpha0 = 5;
double alphavec0[] = {0.05, 0.1, 0.5, 0.9, 0.95};
// Must equal the length of rr0.
int kk0 = 10;
double rr0[] = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3, 1.4};

// File roles.
char *fname_rmt = nullptr;
char *fname_cnt = nullptr;
char *fname_rep = nullptr;
char *fname_ass = nullptr;
char *fname_pv = nullptr;
char *fname_ci = nullptr;
char *fname_vt = nullptr;
char *fname_pa = nullptr;
char *fname_pdm = nullptr;
const char *fext_rmt = ".rmt";
const char *fext_cnt = ".cnt";
const char *fext_rep = ".rep";
const char *fext_ass = ".ass";
const char *fext_pv = ".pv";
const char *fext_ci = ".ci";
const char *fext_vt = ".vt";
const char *fext_pa = ".pa";
const char *fext_svt = ".svt";
const char *fext_pdm = ".vt";

// Input data.
int kk = 0;
double *rr = nullptr;
int *bb = nullptr;
int mm = 0;
double *datvec = nullptr;
double *datvec00 = nullptr;
// Indexed by scale, item, replicate; scale i has bb[i] replicates.
double ***repmats = nullptr;
double *buf1 = nullptr;
double *buf2 = nullptr;
double *buf3 = nullptr;
int nalpha = 0;
double *alphavec = nullptr;
int kk1 = 0;
double *rr1 = nullptr;
int *bb1 = nullptr;
int npdm = 0;
double *pdmvec = nullptr;

// Associations and replicate statistics.
int cm0 = 0;
int cm = 0;
int *orderv = nullptr;
double *obsvec = nullptr;
// assvec[i] lists asslen[i] items, cassvec[i] the other mm - asslen[i].
int **assvec = nullptr;
int *asslen = nullptr;
int **cassvec = nullptr;
double ***statmats = nullptr;
double **rrmat = nullptr;
double **bbmat = nullptr;
double **cntmat = nullptr;

// Results.
double *npvec = nullptr, *nsvec = nullptr;
double *bapvec = nullptr;
// do_mctest reallocates these and the six below at cm entries, so pointers kept from an earlier
// run go stale.
double *khpvec = nullptr, *khsvec = nullptr;
double *mcpvec = nullptr, *mcsvec = nullptr;
double *khwpvec = nullptr, *khwsvec = nullptr;
double *mcwpvec = nullptr, *mcwsvec = nullptr;
double *pvvec = nullptr, *sevec = nullptr;
double *pv0vec = nullptr, *se0vec = nullptr;
double *rssvec = nullptr, *dfvec = nullptr, *pfvec = nullptr, *thvec = nullptr;
double **betamat = nullptr;
double **cimat = nullptr, **csmat = nullptr, **eimat = nullptr;
double **ci0mat = nullptr, **cs0mat = nullptr, **ei0mat = nullptr;
double *elwvec = nullptr, *elwsvec = nullptr;
double *sivec = nullptr, *sisvec = nullptr;

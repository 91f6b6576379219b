// The bootstrap probability (BP) of every association, counted from its
// replicate statistics at the scale nearest 1, and the Bayesian posterior
// probability (PP), from the observed log-likelihoods alone.
#include <cmath>

#include "misc.h"
#include "parallel.h"
#include "quorvex.h"

int do_bptest() {
  progress("\n# BP-TEST STARTS");
  npvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  bptest_rows(0, cm);
  bptest_done();
  return 0;
}

void bptest_rows(int r0, int r1) {
  int i0 = find_i0(rr, kk);
  int nb = bb[i0];
  parallel_for(r1 - r0, [&](int q, int) {
    const int j = r0 + q;
    npvec[j] = 1.0 - pvaldist(statmats[i0][j], nb, threshold);
  });
}

void bptest_done() {
  nsvec = getseval(npvec, cm, bb[find_i0(rr, kk)], nullptr);
  progress(" - DONE");
}

int do_batest() {
  bapvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  double x, y;
  if (npdm != mm) {
    x = -1e30;
    for (int i = 0; i < mm; i++)
      if (datvec[i] > x) x = datvec[i];
    for (int i = 0; i < mm; i++) buf1[i] = exp(bapcoef * (datvec[i] - x));
  } else {
    // The weights exp(bapcoef * L - k/2 log n), normalised, from the
    // log-likelihoods before the penalty of --pdm.
    progress("\n# ppn:%g", bapn);
    for (int i = 0; i < mm; i++)
      buf1[i] = bapcoef * datvec00[i] - log(bapn) * (0.5 * pdmvec[i]);
    x = -1e30;
    for (int i = 0; i < mm; i++)
      if (buf1[i] > x) x = buf1[i];
    for (int i = 0; i < mm; i++) buf1[i] = exp(buf1[i] - x);
  }
  y = 0.0;
  for (int i = 0; i < mm; i++) y += buf1[i];
  for (int i = 0; i < mm; i++) buf1[i] = buf1[i] / y;
  for (int i = 0; i < cm; i++) {
    double s = 0.0;
    for (int j = 0; j < asslen[i]; j++) s += buf1[assvec[i][j]];
    bapvec[i] = s;
  }
  return 0;
}

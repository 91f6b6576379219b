// The bootstrap probability (BP) of every association, counted from its
// replicate statistics at the scale nearest 1, and the Bayesian posterior
// probability (PP), from the observed log-likelihoods alone.
#include <cmath>

#include "misc.h"
#include "parallel.h"
#include "quorvex.h"

int do_bptest() {
  progress("\n# BP-TEST STARTS");
  int i0 = find_i0(rr, kk);
  int nb = bb[i0];
  npvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  parallel_for(cm, [&](int j, int) {
    npvec[j] = 1.0 - pvaldist(statmats[i0][j], nb, threshold);
  });
  nsvec = getseval(npvec, cm, nb, nullptr);
  progress(" - DONE");
  return 0;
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

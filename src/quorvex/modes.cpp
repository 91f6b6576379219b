// The modes that start from an intermediate file written by an earlier run:
// the replicate statistics ".rep" (-R) and the count table ".cnt" (-C).
#include <cstdio>
#include <cstdlib>

#include "assstat.h"
#include "frontend.h"
#include "misc.h"
#include "quorvex.h"
#include "resample.h"

namespace {

// Leaves out the statistics of scales without replicates, as the
// replicate-file mode does.
void drop_empty_statscales() {
  int n = 0;
  for (int k = 0; k < kk; k++) {
    if (bb[k] == 0) {
      warning("no replicates at scale %g: the scale is left out", rr[k]);
      free_lmat(statmats[k], cm);
      continue;
    }
    rr[n] = rr[k];
    bb[n] = bb[k];
    statmats[n] = statmats[k];
    n++;
  }
  kk = n;
}

}  // namespace

void read_rep(FILE *fp, int binary) {
  rmthead h;
  fread_rmthead(fp, binary, 1, -1, -1, &h);
  cm = h.m;
  orderv = h.ord;
  obsvec = h.obs;
  take_scales(h);
  if (cm <= 0) error("no associations in rep");
  // The binary form has no progress dots.
  statmats = read_scalemats(fp, binary, cm, !binary);
  drop_empty_statscales();
}

int do_repmode() {
  FILE *fp;
  int binary = fname_rep != nullptr;
  if (binary) {
    char *opened = nullptr;
    fp = openfp(fname_rep, fext_rep, "rb", &opened);
    progress("\n# reading %s", opened);
    myfree(opened);
  } else {
    fp = stdin;
    progress("\n# reading from stdin");
  }
  read_rep(fp, binary);
  if (binary) fclose(fp);

  print_scales(kk, rr, bb);
  progress("\n# CM:%d", cm);
  if (kk <= 0) return 0;
  // One scale carries no curvature to fit: as in the other modes, the AU
  // test is left out instead of reporting p-values of 0.
  if (kk <= 1) sw_doau = 0;

  read_alpha();
  if (sw_dobp) do_bptest();
  int fitmode = sw_fitmode;  // do_bootrep turns CHI into MLE
  if (sw_doau) do_bootrep();
  if (sw_dosi) do_sitest(fitmode, 0);

  write_pv(sw_dobp, 0, 0, sw_doau);
  if (sw_doau) {
    write_ci();
    // -R -r writes the sorted statistics back under the input's own name
    // (the text form to standard output for an input from standard input);
    // the input was read in full and closed, and the output is atomic, so
    // the input stays as it was until the new file is complete.
    if (sw_outrep) write_rep();
    if (sw_outcnt) write_cnt1();
  }
  return 0;
}

void read_cnt(FILE *fp) {
  cm = 0;
  kk = 0;
  orderv = fread_ivec(fp, &cm);
  check_labels(orderv, cm);
  int c2 = cm;
  obsvec = fread_vec(fp, &c2);
  if (c2 != cm) error("size mismatch in vec");
  if (cm <= 0) error("no associations in cnt");
  rrmat = fread_mat(fp, &cm, &kk);
  bbmat = fread_mat(fp, &cm, &kk);
  cntmat = fread_mat(fp, &cm, &kk);
  if (kk <= 0 || !rrmat || !bbmat || !cntmat) error("no scales in cnt");
}

int do_cntmode() {
  FILE *fp;
  if (fname_cnt) {
    char *opened = nullptr;
    fp = openfp(fname_cnt, fext_cnt, "r", &opened);
    progress("\n# reading %s", opened);
    myfree(opened);
  } else {
    fp = stdin;
    progress("\n# reading from stdin");
  }
  read_cnt(fp);
  if (fp != stdin) fclose(fp);
  progress("\n# CM:%d", cm);
  progress("\n# K:%d", kk);
  if (kk <= 1) sw_doau = 0;

  if (sw_dobp) do_cntbp();
  if (sw_doau) do_bootcnt();
  if (sw_dosi) do_sitest(sw_fitmode, 1);

  write_pv(sw_dobp, 0, 0, sw_doau);
  return 0;
}

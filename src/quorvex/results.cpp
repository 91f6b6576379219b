// The result files of a run: p-values ".pv", confidence intervals ".ci",
// replicate statistics ".rep" and the count table ".cnt". Row r of each
// belongs to the association of rank r. A role without a name is written to
// standard output (the ".rep" then in text form).
#include "assstat.h"
#include "frontend.h"
#include "misc.h"
#include "quorvex.h"

namespace {

// Widths of the test groups in the PV and SE blocks: bp, pp, kh group, au
// group, elw, si, with their bits 1, 2, 4, 8, 16, 32.
const int group_width[6] = {1, 1, 4, 2, 1, 1};
// Columns of the AX block of the au group.
const int aux_width = 7;

void put_items(FILE *fp) {
  fprintf(fp, "\n# ITEM:\n");
  fwrite_ivec(fp, orderv, cm);
  fprintf(fp, "\n# STAT:\n");
  fwrite_vec(fp, obsvec, cm);
}

}  // namespace

int write_pv(int sw_bp, int sw_ba, int sw_mc, int sw_au) {
  // The groups of --elw and --si are there when their values were made.
  int on[6] = {sw_bp != 0, sw_ba != 0, sw_mc != 0, sw_au != 0,
               sw_doelw && elwvec, sw_dosi && sivec};
  int outbit = 0, pvnum = 0;
  for (int g = 0; g < 6; g++)
    if (on[g]) {
      outbit += 1 << g;
      pvnum += group_width[g];
    }
  int auxnum = on[3] ? aux_width : 0;

  double **pvmat = new_mat(cm, pvnum);
  double **semat = new_mat(cm, pvnum);
  double **auxmat = new_mat(cm, auxnum);
  for (int r = 0; r < cm; r++) {
    int j = 0;
    if (on[0]) {
      pvmat[r][j] = npvec[r];
      semat[r][j++] = nsvec[r];
    }
    if (on[1]) {
      pvmat[r][j] = bapvec[r];
      semat[r][j++] = 0.0;
    }
    if (on[2]) {
      pvmat[r][j] = khpvec[r];
      semat[r][j++] = khsvec[r];
      pvmat[r][j] = mcpvec[r];
      semat[r][j++] = mcsvec[r];
      pvmat[r][j] = khwpvec[r];
      semat[r][j++] = khwsvec[r];
      pvmat[r][j] = mcwpvec[r];
      semat[r][j++] = mcwsvec[r];
    }
    if (on[3]) {
      pvmat[r][j] = pvvec[r];
      semat[r][j++] = sevec[r];
      pvmat[r][j] = pv0vec[r];
      semat[r][j++] = se0vec[r];
      double *ax = auxmat[r];
      ax[0] = pfvec[r];
      ax[1] = rssvec[r];
      ax[2] = dfvec[r];
      ax[3] = betamat[r][0];
      ax[4] = betamat[r][1];
      ax[5] = thvec[r];
      ax[6] = betamat[r][2];
    }
    if (on[4]) {
      pvmat[r][j] = elwvec[r];
      semat[r][j++] = elwsvec[r];
    }
    if (on[5]) {
      pvmat[r][j] = sivec[r];
      semat[r][j++] = sisvec[r];
    }
  }

  {
    FILE *fp = open_announced(fname_pv, fext_pv, "w");
    fprintf(fp, "\n# ID:\n%d\n", 1);
    put_items(fp);
    fprintf(fp, "\n# BIT:\n%d\n", outbit);
    fprintf(fp, "\n# PV:\n");
    fwrite_mat(fp, pvmat, cm, pvnum);
    fprintf(fp, "\n# SE:\n");
    fwrite_mat(fp, semat, cm, pvnum);
    fprintf(fp, "\n# AX:\n");
    fwrite_mat(fp, auxmat, cm, auxnum);
    close_output(fp);
  }
  free_mat(pvmat);
  free_mat(semat);
  free_mat(auxmat);
  return 0;
}

int write_ci() {
  FILE *fp = open_announced(fname_ci, fext_ci, "w");
  put_items(fp);
  fprintf(fp, "\n# ALPHA:\n");
  fwrite_vec(fp, alphavec, nalpha);
  fprintf(fp, "\n# CI:\n");
  fwrite_mat(fp, cimat, cm, nalpha);
  fprintf(fp, "\n# SE:\n");
  fwrite_mat(fp, csmat, cm, nalpha);
  fprintf(fp, "\n# EI:\n");
  fwrite_mat(fp, eimat, cm, nalpha);
  fprintf(fp, "\n# CI0:\n");
  fwrite_mat(fp, ci0mat, cm, nalpha);
  fprintf(fp, "\n# SE0:\n");
  fwrite_mat(fp, cs0mat, cm, nalpha);
  fprintf(fp, "\n# EI0:\n");
  fwrite_mat(fp, ei0mat, cm, nalpha);
  close_output(fp);
  return 0;
}

int write_rep() {
  FILE *fp = open_announced(fname_rep, fext_rep, "wb");
  int binary = fp != stdout;
  fwrite_rephead(fp, binary, orderv, obsvec, cm, rr, bb, kk);
  for (int k = 0; k < kk; k++) {
    write_repscale(fp, binary, k);
    if (binary) putdot();
  }
  close_output(fp);
  return 0;
}

int write_cnt1() {
  rrmat = new_mat(cm, kk);
  bbmat = new_mat(cm, kk);
  for (int i = 0; i < cm; i++)
    for (int k = 0; k < kk; k++) {
      rrmat[i][k] = rr[k];
      bbmat[i][k] = bb[k];
    }
  write_cnt2();
  free_mat(rrmat);
  free_mat(bbmat);
  rrmat = bbmat = nullptr;
  return 0;
}

int write_cnt2() {
  FILE *fp = open_announced(fname_cnt, fext_cnt, "w");
  put_items(fp);
  fprintf(fp, "\n# R:\n");
  fwrite_mat(fp, rrmat, cm, kk);
  fprintf(fp, "\n# B:\n");
  fwrite_mat(fp, bbmat, cm, kk);
  fprintf(fp, "\n# CNT:\n");
  fwrite_mat(fp, cntmat, cm, kk);
  close_output(fp);
  return 0;
}

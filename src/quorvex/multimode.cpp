// The multi-file mode (-g): the replicate files of several independent data
// sets (for example genes) on the same items, listed in a ".svt" file, are
// tested together. The associations are ranked by the summed observed
// log-likelihoods; each file's replicates are turned into its own count
// table, one file at a time, and the tables are combined into the table of
// "supported in every data set" with a congruence row when the
// associations are disjoint.
#include <cmath>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "quorvex.h"
#include "resample.h"

namespace {

// What the first pass keeps of one listed file: its observed values and its
// replicate numbers (the matrices are read later, by gencnt).
struct filehead {
  double *obs = nullptr;
  int *nb = nullptr;
};

// Reads the header of one listed file and checks it against the files
// before it: the same number of items and scales, every scale within 10 %
// of the first file's (rrfirst, filled from the first file), and as many
// matrices as scales.
void check_file(const char *name, int first, std::vector<double> *rrfirst,
                filehead *h) {
  char *opened = nullptr;
  FILE *fp = openfp(name, fext_rmt, "rb", &opened);
  progress("\n# checking %s", opened);
  myfree(opened);
  // A size of 0 read from the first file is a size too: later files must
  // match it.
  rmthead head;
  fread_rmtvecs(fp, 1, 0, first ? -1 : mm, first ? -1 : kk, &head);
  mm = head.m;
  kk = head.kk;
  h->obs = head.obs;
  h->nb = head.bb;
  const double *r = head.rr;
  progress("\n# R:");
  for (int i = 0; i < kk; i++) progress("%6.2f ", r[i]);
  progress("\n# B:");
  for (int i = 0; i < kk; i++) progress("%6d ", h->nb[i]);
  if (first) rrfirst->assign(r, r + kk);
  for (int i = 0; i < kk; i++)
    if (fabs(r[i] - (*rrfirst)[i]) > 0.1 * (*rrfirst)[i]) error("rr mismatch");
  // The number of matrices is read after the scales are compared.
  fread_rmtcount(fp, 1, 0, head, "wrong size in rmt");
  myfree(head.rr);
  fclose(fp);
}

}  // namespace

int do_rmtmultimode() {
  // The list of replicate files.
  FILE *lp = fname_rmt ? openfp(fname_rmt, fext_svt, "r", nullptr) : stdin;
  int nf = 0;
  char **files = fread_svec(lp, &nf);
  if (lp != stdin) fclose(lp);
  if (nf < 0) error("wrong size in svt");
  mf = nf;
  progress("\n# MF:%d", mf);

  // First pass: the vectors of every file, no matrices.
  kk = 0;
  mm = 0;
  std::vector<filehead> heads(mf > 0 ? mf : 0);
  std::vector<double> rrfirst;
  for (int f = 0; f < mf; f++)
    check_file(files[f], f == 0, &rrfirst, &heads[f]);

  // A scale without replicates in some file has nothing to combine: it is
  // left out of every file's table.
  std::vector<int> keep(kk > 0 ? kk : 1, 1);
  int nkeep = 0;
  for (int k = 0; k < kk; k++) {
    for (int f = 0; f < mf; f++)
      if (heads[f].nb[k] == 0) keep[k] = 0;
    if (keep[k])
      nkeep++;
    else
      warning("no replicates at scale %g: the scale is left out", rrfirst[k]);
  }
  progress("\n# K:%d", nkeep);
  progress("\n# M:%d", mm);
  auto release = [&] {
    for (int f = 0; f < mf; f++) {
      myfree(heads[f].obs);
      myfree(heads[f].nb);
    }
    free_svec(files, nf);
  };
  if (nkeep <= 0) {
    release();
    return 0;
  }
  if (mm <= 1) {
    warning("M should be at least two");
    release();
    return 0;
  }

  // The associations, ranked by the summed observed values.
  buf1 = (double *)myalloc(mulsize(mm, 1, sizeof(double)));
  buf3 = (double *)myalloc(mulsize(mm, 1, sizeof(double)));
  double *datsum = (double *)myalloc(mulsize(mm, 1, sizeof(double)));
  for (int f = 0; f < mf; f++)
    for (int i = 0; i < mm; i++) datsum[i] += heads[f].obs[i];
  datvec = datsum;
  read_assoc();
  buf2 = (double *)myalloc(mulsize(cm0, 1, sizeof(double)));

  // The congruence row needs associations that share no item: only then is
  // "every data set supports the same association" the sum over them.
  {
    std::vector<int> uses(mm, 0);
    int shared = 0;
    for (int a = 0; a < cm; a++)
      for (int j = 0; j < asslen[a]; j++)
        if (++uses[assvec[a][j]] > 1) shared = 1;
    if (shared) {
      progress("\n# non-disjoint");
      sw_cong = 0;
    }
  }
  const int cm2 = cm + sw_cong;
  if (sw_cong) {
    int n = cm0 > cm2 ? cm0 : cm2;
    orderv = (int *)myrealloc(orderv, mulsize(n, 1, sizeof(int)));
    obsvec = (double *)myrealloc(obsvec, mulsize(cm2, 1, sizeof(double)));
    orderv[cm] = cm;
    obsvec[cm] = 0.0;
  }

  read_alpha();
  if (sw_fastrep) read_scale();

  // Posterior probabilities: one vector per file from its own observed
  // values, then their product.
  if (sw_doba) {
    std::vector<double *> baps(mf);
    for (int f = 0; f < mf; f++) {
      datvec = heads[f].obs;
      do_batest();
      baps[f] = bapvec;
    }
    congbap(baps.data(), mf);
    for (int f = 0; f < mf; f++) myfree(baps[f]);
  }
  datvec = datsum;

  // Count tables: one file's replicate matrices at a time.
  if (sw_doau || sw_dobp || sw_outcnt) {
    std::vector<double **> cnts(mf);
    std::vector<int *> nbs(mf);
    std::vector<double *> rrs(mf);
    int kkc = -1;
    for (int f = 0; f < mf; f++) {
      gencnt(files[f], keep.data());
      // The file was checked in the first pass; a file that changed since
      // then must not be combined with the others.
      if (kkc >= 0 && kk != kkc) error("size mismatch in bvec");
      kkc = kk;
      cnts[f] = cntmat;
      nbs[f] = bb;
      rrs[f] = rr;
      myfree(datvec);
    }
    datvec = datsum;
    rrmat = new_mat(cm2, kk);
    for (int k = 0; k < kk; k++) {
      double s = 0.0;
      for (int f = 0; f < mf; f++) s += rrs[f][k];
      double r = s / mf;
      for (int i = 0; i < cm2; i++) rrmat[i][k] = r;
    }
    congcnt(cnts.data(), nbs.data(), mf);
    for (int f = 0; f < mf; f++) {
      free_mat(cnts[f]);
      myfree(nbs[f]);
      myfree(rrs[f]);
    }
    // From here on the combined table stands for the scales.
    rr = nullptr;
    bb = nullptr;
  }
  // One scale cannot be fitted, as in the replicate-file mode.
  if (kk <= 1) sw_doau = 0;

  cm = cm2;
  if (sw_dobp) do_cntbp();
  if (sw_doau) do_bootcnt();
  if (sw_dosi) do_sitest(sw_fitmode, 1);

  if (sw_dobp || sw_doau || sw_doba) write_pv(sw_dobp, sw_doba, 0, sw_doau);
  if (sw_outcnt) write_cnt2();

  release();
  return 0;
}

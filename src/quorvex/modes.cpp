// The modes that start from an intermediate file written by an earlier run:
// the replicate statistics ".rep" (-R) and the count table ".cnt" (-C).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "assstat.h"
#include "frontend.h"
#include "misc.h"
#include "quorvex.h"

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

// -R -r writes the sorted statistics back under the input's own name. The
// new file is written beside it under a temporary name and takes the old
// one's place only once it is complete, so that a write that fails leaves
// the input as it was; the temporary file is removed when the program ends
// before that.
char *pending_rep = nullptr;

void remove_pending_rep() {
  if (pending_rep) remove(pending_rep);
}

void rewrite_rep() {
  char *target = chkaxt(fname_rep) ? mstrcat(fname_rep, "")
                                   : mstrcat(fname_rep, fext_rep);
  char *tmp = mstrcat(target, ".XXXXXX");
  int fd = mkstemp(tmp);
  if (fd < 0) error("cant open %s", tmp);
  static const bool registered = (atexit(remove_pending_rep) == 0);
  (void)registered;
  pending_rep = tmp;
  // The file that is replaced keeps its permissions.
  struct stat st;
  if (stat(target, &st) == 0) fchmod(fd, st.st_mode & 07777);
  FILE *fp = fdopen(fd, "wb");
  if (!fp) error("cant open %s", tmp);
  printf("\n# writing %s", target);
  fwrite_rephead(fp, 1, orderv, obsvec, cm, rr, bb, kk);
  for (int k = 0; k < kk; k++) {
    fwrite_repmat(fp, 1, statmats[k], cm, bb[k]);
    putdot();
  }
  int bad = fflush(fp) != 0 || ferror(fp) || fsync(fileno(fp)) != 0;
  if (fclose(fp) != 0) bad = 1;
  if (bad || rename(tmp, target) != 0) error("cant write %s", target);
  pending_rep = nullptr;
  myfree(tmp);
  myfree(target);
}

}  // namespace

void read_rep(FILE *fp, int binary) {
  kk = 0;
  cm = 0;
  int k2, c2;
  if (binary) {
    orderv = fread_bivec(fp, &cm);
    c2 = cm;
    obsvec = fread_bvec(fp, &c2);
    if (c2 != cm) error("size mismatch in bvec");
    rr = fread_bvec(fp, &kk);
    k2 = kk;
    bb = fread_bivec(fp, &k2);
    if (k2 != kk) error("size mismatch in bivec");
    if (fread_bi(fp) != kk) error("wrong number of matrices");
  } else {
    orderv = fread_ivec(fp, &cm);
    c2 = cm;
    obsvec = fread_vec(fp, &c2);
    if (c2 != cm) error("size mismatch in vec");
    rr = fread_vec(fp, &kk);
    k2 = kk;
    bb = fread_ivec(fp, &k2);
    if (k2 != kk) error("size mismatch in ivec");
    if (fread_i(fp) != kk) error("wrong number of matrices");
  }
  if (cm <= 0) error("no associations in rep");
  statmats = (double ***)myalloc(mulsize(kk > 0 ? kk : 1, 1, sizeof(double **)));
  for (int k = 0; k < kk; k++) {
    if (bb[k] < 0) error("wrong size in rep");
    int m = cm, n = bb[k];
    if (binary) {
      statmats[k] = fread_blmat(fp, &m, &n);
      if (n != bb[k]) error("size of columns mismatch in bmat");
    } else {
      statmats[k] = fread_lmat(fp, &m, &n);
      if (n != bb[k]) error("size of columns mismatch in mat");
      putdot();
    }
  }
  drop_empty_statscales();
}

int do_repmode() {
  FILE *fp;
  int binary = fname_rep != nullptr;
  if (binary) {
    char *opened = nullptr;
    fp = openfp(fname_rep, fext_rep, "rb", &opened);
    printf("\n# reading %s", opened);
    myfree(opened);
  } else {
    fp = stdin;
    printf("\n# reading from stdin");
  }
  read_rep(fp, binary);
  if (binary) fclose(fp);

  printf("\n# K:%d", kk);
  printf("\n# R:");
  for (int k = 0; k < kk; k++) printf("%g ", rr[k]);
  printf("\n# B:");
  for (int k = 0; k < kk; k++) printf("%d ", bb[k]);
  printf("\n# CM:%d", cm);
  if (kk <= 0) return 0;
  // One scale carries no curvature to fit: as in the other modes, the AU
  // test is left out instead of reporting p-values of 0.
  if (kk <= 1) sw_doau = 0;

  read_alpha();
  if (sw_dobp) do_bptest();
  if (sw_doau) do_bootrep();

  write_pv(sw_dobp, 0, 0, sw_doau);
  if (sw_doau) {
    write_ci();
    if (sw_outrep) {
      if (fname_rep)
        rewrite_rep();
      else
        write_rep();
    }
    if (sw_outcnt) write_cnt1();
  }
  return 0;
}

void read_cnt(FILE *fp) {
  cm = 0;
  kk = 0;
  orderv = fread_ivec(fp, &cm);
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
    printf("\n# reading %s", opened);
    myfree(opened);
  } else {
    fp = stdin;
    printf("\n# reading from stdin");
  }
  read_cnt(fp);
  if (fp != stdin) fclose(fp);
  printf("\n# CM:%d", cm);
  printf("\n# K:%d", kk);
  if (kk <= 1) sw_doau = 0;

  if (sw_dobp) do_cntbp();
  if (sw_doau) do_bootcnt();

  write_pv(sw_dobp, 0, 0, sw_doau);
  return 0;
}

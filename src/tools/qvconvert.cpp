// qvconvert: turns the site log-likelihood file of a tree-evaluation
// program (MOLPHY, PAML, PAUP, PUZZLE, PhyML), or a text matrix of the suite,
// into the suite's ".mt" text matrix: items as rows, sites as columns.
//
//   qvconvert [options] [input [output]]
//
// Without an input name it reads standard input; without any name it writes
// the matrix to standard output after its progress lines, which are
// comments, so that the whole output is itself a readable matrix.
#include <cstdio>

#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "qvconvert_usage.h"

// Settings.
static int seqmode = seqmode_mt;
static const char *fext_mt = ".mt";
static const char *fext_molphy = ".lls";
static const char *fext_paml = ".lnf";
static const char *fext_paup = ".txt";
static const char *fext_puzzle = ".sitelh";
static const char *fext_phyml = ".txt";

// Default extension of the input name in each input mode.
static const char *input_ext() {
  switch (seqmode) {
    case seqmode_molphy:
      return fext_molphy;
    case seqmode_paml:
      return fext_paml;
    case seqmode_paup:
      return fext_paup;
    case seqmode_puzzle:
      return fext_puzzle;
    case seqmode_phyml:
      return fext_phyml;
    default:
      return fext_mt;
  }
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvconvert_usage);
  print_version("qvconvert");

  const char *fin = nullptr, *fout = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      if (!fin)
        fin = a;
      else if (!fout)
        fout = a;
      else
        byebye();
    } else if (streq(a, "--molphy")) {
      seqmode = seqmode_molphy;
    } else if (streq(a, "--paml")) {
      seqmode = seqmode_paml;
    } else if (streq(a, "--paup")) {
      seqmode = seqmode_paup;
    } else if (streq(a, "--puzzle")) {
      seqmode = seqmode_puzzle;
    } else if (streq(a, "--phyml")) {
      seqmode = seqmode_phyml;
    } else if (streq(a, "-d")) {
      debugmode = arg_int(argc, argv, &i);
    } else {
      byebye();
    }
  }

  FILE *fp;
  char *fname = nullptr;
  if (fin) {
    fp = openfp(fin, input_ext(), "r", &fname);
    printf("\n# reading %s", fname);
    myfree(fname);
  } else {
    fp = stdin;
    printf("\n# reading from stdin");
  }
  int m = 0, n = 0;
  double **mat = fread_mat_mode(fp, seqmode, &m, &n);
  if (fin) fclose(fp);
  printf("\n# M:%d N:%d", m, n);

  char *outbase = nullptr;
  if (fin && !fout) fout = outbase = rmvaxt(fin);
  if (fout) {
    fp = openfp(fout, fext_mt, "w", &fname);
    printf("\n# writing %s", fname);
  } else {
    fp = stdout;
    printf("\n# writing to stdout\n");
  }
  fwrite_mat(fp, mat, m, n);
  // A matrix that did not reach its file (a full disk, say) must not end
  // as a normal run.
  if (fp != stdout) {
    if (ferror(fp) | fclose(fp)) error("cant write %s", fname);
    myfree(fname);
  }
  myfree(outbase);
  free_mat(mat);

  printf("\n");
  if (fflush(stdout) != 0 || ferror(stdout)) error("cant write to stdout");
  exit_wait();
  return 0;
}

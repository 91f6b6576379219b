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

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvconvert_usage);
  print_version("qvconvert");

  const char *fin = nullptr, *fout = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      take_name(a, &fin, &fout);
    } else if (seqmode_option(a) >= 0) {
      seqmode = seqmode_option(a);
    } else if (!common_option(argc, argv, &i)) {
      byebye();
    }
  }

  int m = 0, n = 0;
  double **mat = read_sitelh(fin, seqmode, &m, &n);

  // Without an output name the input is rewritten in place: it was read in
  // full and closed above, and the output is atomic, so the input stays as
  // it was until the new matrix is complete.
  char *outbase = nullptr;
  if (fin && !fout) fout = outbase = rmvaxt(fin);
  FILE *fp = open_announced(fout, fext_mt, "w");
  fwrite_mat(fp, mat, m, n);
  close_output(fp);
  myfree(outbase);
  free_mat(mat);

  warning_summary();
  progress("\n");
  fflush_stdout_checked();
  exit_wait();
  return 0;
}

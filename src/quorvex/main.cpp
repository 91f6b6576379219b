// quorvex: p-values of items and associations of items from multiscale
// bootstrap replicates of their log-likelihoods.
#include "frontend.h"
#include "quorvex.h"

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  print_version("quorvex");
  char *inname, *outname;
  parse_args(argc, argv, &inname, &outname);
  run_quorvex(inname, outname);
  finish_program();
}

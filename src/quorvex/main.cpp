// quorvex: p-values of items and associations of items from multiscale
// bootstrap replicates of their log-likelihoods.
#include "frontend.h"
#include "quorvex.h"
#include "quorvex_usage.h"

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, quorvex_usage);
  print_version("quorvex");
  char *inname, *outname;
  parse_args(argc, argv, &inname, &outname);
  run_quorvex(inname, outname);
  finish_program();
}

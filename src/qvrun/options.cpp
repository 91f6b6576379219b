// qvrun's settings and its command line.
#include <string>
#include <vector>

#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "parallel.h"
#include "qvrun.h"
#include "resample.h"

// Turns the command line into the globals declared here and settles the table of scales and
// replicate numbers. parse_args has to run before check_table, which reads opt_rmt, opt_scales and
// bfactor. Some options are kept twice, as the text typed and as a number: the pointer tells
// whether the option was given at all, which a default such as bfactor 1 cannot.
int seqmode = -1;  // -1: recognised from the content
const char *opt_seed = nullptr;
const char *opt_bfactor = nullptr;
const char *opt_scales = nullptr;
const char *opt_rmt = nullptr;
std::string opt_threads;  // empty: the programs' default
double alpha = 0.05;
double bfactor = 1;
double same_tol = 0;
int opt_patterns = 0;
int nscales = 0;
std::vector<double> table_rr;
std::vector<int> table_bb;
std::vector<const char *> sitefiles;
const char *treefile = nullptr;
std::string outdir;

const char *format_name(int mode) {
  switch (mode) {
    case seqmode_molphy: return "MOLPHY";
    case seqmode_paml: return "PAML";
    case seqmode_paup: return "PAUP";
    case seqmode_puzzle: return "PUZZLE";
    case seqmode_phyml: return "PhyML";
    default: return "text matrix";
  }
}

// The text matrix, like a format not yet known, has no option here: the result is then nullptr and
// must be tested before it is used as a string.
const char *format_option(int mode) {
  switch (mode) {
    case seqmode_molphy: return "--molphy";
    case seqmode_paml: return "--paml";
    case seqmode_paup: return "--paup";
    case seqmode_puzzle: return "--puzzle";
    case seqmode_phyml: return "--phyml";
    default: return nullptr;
  }
}

// Names and options may be mixed in any order. The pointers kept are those of argv itself, so argv
// has to outlive them.
void parse_args(int argc, char **argv) {
  std::vector<const char *> names;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      names.push_back(a);
    } else if (seqmode_option(a) >= 0) {
      seqmode = seqmode_option(a);
    } else if (streq(a, "-q")) {
      // quietmode is set by check_help.
    } else if (streq(a, "--mt")) {
      seqmode = seqmode_mt;
    } else if (streq(a, "-s")) {
      // Called for its check and for moving i on to the value; the number is dropped and the seed
      // stays as typed.
      arg_ulong(argc, argv, &i);
      opt_seed = argv[i];
    } else if (streq(a, "-b")) {
      bfactor = arg_dbl(argc, argv, &i);
      // Written as a negation so that NaN, for which every comparison is false, is refused too.
      if (!(bfactor > 0)) byebye();
      opt_bfactor = argv[i];
    } else if (streq(a, "-p")) {
      if (++i >= argc) byebye();
      opt_scales = argv[i];
    } else if (threads_option(argc, argv, &i)) {
      // The limits of the programs it goes to (0 to 1024); qvrun's own
      // reading of the site file uses the same number.
      opt_threads = std::to_string(thread_count());
    } else if (streq(a, "--patterns")) {
      opt_patterns = 1;
    } else if (streq(a, "--adaptive")) {
      opt_adaptive = 1;
    } else if (streq(a, "--same")) {
      same_tol = arg_dbl(argc, argv, &i);
      if (!(same_tol >= 0)) byebye();
    } else if (streq(a, "--rmt")) {
      if (++i >= argc) byebye();
      opt_rmt = argv[i];
    } else if (streq(a, "--alpha")) {
      alpha = arg_dbl(argc, argv, &i);
      if (!(alpha > 0 && alpha < 1)) byebye();
    } else {
      byebye();
    }
  }
  if (names.size() < 3) byebye();
  // The last two names are the tree file and OUTDIR: "a b t out" gives the site files a and b,
  // treefile t and outdir out.
  sitefiles.assign(names.begin(), names.end() - 2);
  treefile = names[names.size() - 2];
  outdir = names.back();
  if (opt_rmt && (opt_seed || opt_bfactor || opt_scales))
    error("--rmt takes the replicates as they are: -s, -b and -p do not apply");
  if (opt_rmt && opt_patterns)
    error("--rmt takes the replicates as they are: --patterns does not apply");
  if (opt_rmt && opt_adaptive)
    error("--adaptive draws replicates of its own: it does not apply to --rmt");
}


void check_table(int nsites) {
  int kk = 0;
  double *rr = nullptr;
  int *bb = nullptr;
  // With --rmt only the header is read, for its number of scales; table_rr and table_bb are not
  // filled.
  if (opt_rmt) {
    FILE *fp = fopen(opt_rmt, "rb");
    if (!fp) error("cant open %s", opt_rmt);
    rmthead h;
    fread_rmthead(fp, 1, 0, -1, -1, &h);
    fclose(fp);
    nscales = h.kk;
    myfree(h.obs);
    myfree(h.rr);
    myfree(h.bb);
    return;
  }
  if (opt_scales)
    read_scales(opt_scales, ".pa", 0, &kk, &rr, &bb);
  else
    default_scales(&kk, &rr, &bb);
  // What qvmultiboot would refuse: a count out of range after -b, a scale
  // that gives no site or too many.
  std::vector<int> bn((size_t)kk);
  std::vector<double> used((size_t)kk);
  // Scaled in place before check_counts, so that the counts checked and stored are those after -b.
  for (int k = 0; k < kk; k++) bb[k] = scaled_count(bb[k], rr[k], bfactor);
  check_counts(kk, rr, bb);
  // Called for its checks alone: bn and used are not read afterwards.
  sample_sizes(rr, kk, nsites, bn.data(), used.data());
  nscales = kk;
  table_rr.assign(rr, rr + kk);
  table_bb.assign(bb, bb + kk);
  myfree(rr);
  myfree(bb);
}

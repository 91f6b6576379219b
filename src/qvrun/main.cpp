// qvrun: the whole road from site log-likelihoods and a file of trees to the
// tests of every tree and every edge, in one command.
//
//   qvrun [options] SITEFILE... TREEFILE OUTDIR
//
// Every step is done by the suite's own program (qvconvert, qvmultiboot,
// quorvex, qvsplits, qvreport, qvbounds), started with fork and execv from
// an argument vector and never through a shell, so that a file name cannot
// change what a command does. The programs are separate mains with state of
// their own; running them, rather than their code inside this process,
// gives files that are byte for byte those of the same steps run by hand.
// What qvrun does itself is what no program does: it recognises the format
// of the site file, checks the trees against it before any step runs,
// writes the tree list with its count line, and reads the p-value files
// back for the tables and the summary.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvrun.h"
#include "usage.h"

static void make_outdir() {
  struct stat st;
  if (stat(outdir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) error("%s is not a directory", outdir.c_str());
    return;
  }
  if (mkdir(outdir.c_str(), 0777) != 0)
    error("cant make the directory %s", outdir.c_str());
}

// The clock's seed of the bootstrap, shown again so that the run can be
// repeated.
static void echo_clock_seed(const std::string &log) {
  static const char *const prefix = "# seed from the clock: ";
  std::vector<std::string> lines;
  read_lines(log.c_str(), &lines);
  for (const std::string &l : lines)
    if (starts_with(l, prefix))
      printf("\n%s (repeat the run with -s %s)", l.c_str(),
             l.c_str() + strlen(prefix));
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvrun_usage);
  print_version("qvrun");
  parse_args(argc, argv);

  // Everything that can be found wrong is found before any step runs.
  for (const char *p : {"qvconvert", "qvmultiboot", "quorvex", "qvsplits",
                        "qvreport", "qvbounds", "qvtree"})
    find_program(p);
  for (const char *f : sitefiles)
    if (access(f, R_OK) != 0) error("cant open %s", f);
  if (access(treefile, R_OK) != 0) error("cant open %s", treefile);
  if (opt_rmt && access(opt_rmt, R_OK) != 0) error("cant open %s", opt_rmt);
  if (seqmode < 0) seqmode = recognise_format(sitefiles[0]);
  if (sitefiles.size() > 1) {
    if (seqmode != seqmode_phyml)
      error("several site files are read only in the PhyML format, one per "
            "tree; %s is read as %s",
            sitefiles[0], format_name(seqmode));
    std::stable_sort(sitefiles.begin(), sitefiles.end(),
                     [](const char *a, const char *b) { return numeric_less(a, b); });
  }
  int nsites = 0;
  int nitems = count_items(&nsites);
  read_trees(treefile);
  if ((size_t)nitems != trees.size())
    error("%s holds %zu trees but the site log-likelihoods are of %d", treefile,
          trees.size(), nitems);
  if (trees.size() < 2)
    error("%s holds one tree: the tests compare two or more", treefile);
  if (opt_rmt) {
    int m = count_rmt_items(opt_rmt);
    if (m != nitems)
      error("%s holds replicates of %d items but there are %d trees", opt_rmt,
            m, nitems);
  }

  make_outdir();
  progress("\n# writing in %s", outdir.c_str());
  write_tpl(in_outdir("trees.tpl"));

  // 1. The site log-likelihoods as the suite's matrix.
  std::string sites = sitefiles[0];
  if (sitefiles.size() > 1) {
    sites = in_outdir("sites_phyml.txt");
    join_files(sites);
  }
  std::vector<std::string> args;
  if (format_option(seqmode)) args.push_back(format_option(seqmode));
  if (chkaxt(sites.c_str())) {
    args.push_back(as_arg(sites));
    args.push_back(as_arg(in_outdir("trees")));
    run_step("qvconvert", args, in_outdir("convert.log"));
  } else {
    // A name without an extension would get the format's one added: the
    // file goes in on standard input, and the matrix comes out on standard
    // output (its progress lines are comments of the matrix).
    run_step("qvconvert", args, in_outdir("trees.mt"), sites.c_str());
  }

  // 2. The multiscale bootstrap.
  std::string rmt = in_outdir("trees.rmt");
  if (opt_rmt) {
    rmt = opt_rmt;
  } else {
    args.clear();
    if (opt_seed) args.insert(args.end(), {"-s", opt_seed});
    if (opt_bfactor) args.insert(args.end(), {"-b", opt_bfactor});
    if (opt_scales) args.insert(args.end(), {"-p", as_arg(opt_scales)});
    if (!opt_threads.empty()) args.insert(args.end(), {"-T", opt_threads});
    args.push_back(as_arg(in_outdir("trees.mt")));
    args.push_back(as_arg(in_outdir("trees")));
    run_step("qvmultiboot", args, in_outdir("multiboot.log"));
    echo_clock_seed(in_outdir("multiboot.log"));
  }

  // 3. The tests of every tree, with the count table for the figure of the
  // fits.
  std::vector<std::string> threads;
  if (!opt_threads.empty()) threads = {"-T", opt_threads};
  args = {"-c"};
  args.insert(args.end(), threads.begin(), threads.end());
  args.insert(args.end(), {as_arg(rmt), as_arg(in_outdir("trees"))});
  run_step("quorvex", args, in_outdir("quorvex_trees.log"));

  // 4. The edges of the trees, and 5. the tests of every edge.
  args.clear();
  if (trees_newick) args.push_back("--newick");
  args.insert(args.end(), {as_arg(in_outdir("trees.tpl")), as_arg(in_outdir("edges"))});
  run_step("qvsplits", args, in_outdir("splits.log"));
  args = {"-c"};
  args.insert(args.end(), threads.begin(), threads.end());
  args.insert(args.end(), {"-a", as_arg(in_outdir("edges.ass")), as_arg(rmt),
                           as_arg(in_outdir("edges"))});
  run_step("quorvex", args, in_outdir("quorvex_edges.log"));

  // 6. The tables: for reading, and one row per item for other programs
  // (in item order, so that the tables of several runs pair by item).
  run_step("qvreport", {as_arg(in_outdir("trees.pv")), as_arg(in_outdir("edges.pv"))},
           in_outdir("report.txt"));
  run_step("qvbounds", {as_arg(in_outdir("trees.ci")), as_arg(in_outdir("edges.ci"))},
           in_outdir("bounds.txt"));
  run_step("qvreport", {"--tsv", "-s", "1", "-v", as_arg(in_outdir("trees.pv"))},
           in_outdir("trees.tsv"));
  run_step("qvreport", {"--tsv", "-s", "1", "-v", as_arg(in_outdir("edges.pv"))},
           in_outdir("edges.tsv"));
  std::vector<std::string> clades = read_clades(in_outdir("splits.log"));
  add_column(in_outdir("trees.tsv"), "newick", trees);
  add_column(in_outdir("edges.tsv"), "clade", clades);

  pvfile tp, ep;
  read_pv(in_outdir("trees.pv"), &tp);
  read_pv(in_outdir("edges.pv"), &ep);

  // 7. The best tree with the support of its edges, and the figures.
  std::vector<std::string> tree_inputs = {as_arg(in_outdir("trees.tpl")),
                                          as_arg(in_outdir("edges.pv")),
                                          as_arg(in_outdir("trees.pv"))};
  args = {"-o", as_arg(in_outdir("best_tree.tre"))};
  args.insert(args.end(), tree_inputs.begin(), tree_inputs.end());
  run_step("qvtree", args, in_outdir("tree.log"));
  args = {"--annotate", "-o", as_arg(in_outdir("best_tree_annotated.tre")), "--svg",
          as_arg(in_outdir("best_tree.svg"))};
  args.insert(args.end(), tree_inputs.begin(), tree_inputs.end());
  run_step("qvtree", args, in_outdir("tree_annotated.log"));
  for (const char *what : {"trees", "edges"}) {
    std::string w = what;
    args = {"--svg", as_arg(in_outdir((w + ".svg").c_str()))};
    if (column(w == "trees" ? tp : ep, "au") >= 0)
      args.insert(args.end(), {"--fit_svg", as_arg(in_outdir((w + "_fit.svg").c_str())),
                               "--cnt", as_arg(in_outdir((w + ".cnt").c_str()))});
    args.push_back(as_arg(in_outdir((w + ".pv").c_str())));
    run_step("qvreport", args, in_outdir((w + "_figures.log").c_str()));
  }

  print_summary(tp, ep, clades);
  free_pvfile(&tp);
  free_pvfile(&ep);
  finish_program();
}

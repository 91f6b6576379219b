// The road itself: every step by the suite's own program, in the order
// of the steps run by hand, into OUTDIR; then the tables and figures.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvrun.h"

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

void run_road() {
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
  find_copies(in_outdir("trees.mt"));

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
  run_step("qvsplits", {as_arg(in_outdir("trees.tpl")), as_arg(in_outdir("edges"))},
           in_outdir("splits.log"));
  args = {"-c"};
  args.insert(args.end(), threads.begin(), threads.end());
  args.insert(args.end(), {"-a", as_arg(in_outdir("edges.ass")), as_arg(rmt),
                           as_arg(in_outdir("edges"))});
  run_step("quorvex", args, in_outdir("quorvex_edges.log"));

  // 6. The tables: for reading, and one row per item for other programs
  // (in item order, so that the tables of several runs pair by item).
  run_step("qvreport", {as_arg(in_outdir("trees.pv")), as_arg(in_outdir("edges.pv"))},
           in_outdir("report.txt"));
  // One scale gives no AU test, so no intervals to print.
  if (nscales > 1)
    run_step("qvbounds", {as_arg(in_outdir("trees.ci")), as_arg(in_outdir("edges.ci"))},
             in_outdir("bounds.txt"));
  // The tab-separated tables, with the columns qvrun adds, each written
  // once and whole.
  std::vector<std::string> clades = edge_clades(in_outdir("trees.tpl"));
  write_table(in_outdir("trees.tsv"),
              run_capture("qvreport", {"--tsv", "-s", "1", "-v", as_arg(in_outdir("trees.pv"))},
                          in_outdir("trees.tsv").c_str()),
              {{"newick", trees}, {"copy_of", copy_of_column()}}, &distinct_of);
  write_table(in_outdir("edges.tsv"),
              run_capture("qvreport", {"--tsv", "-s", "1", "-v", as_arg(in_outdir("edges.pv"))},
                          in_outdir("edges.tsv").c_str()),
              {{"clade", clades}});

  pvfile tp, ep;
  read_pv(in_outdir("trees.pv"), &tp);
  read_pv(in_outdir("edges.pv"), &ep);

  // 7. The best tree with the support of its edges, and the figures.
  std::vector<std::string> tree_inputs = {as_arg(in_outdir("trees.tpl")),
                                          as_arg(in_outdir("edges.pv")),
                                          as_arg(in_outdir("trees.pv"))};
  // Without the AU test the edges are labelled by their bootstrap
  // probability.
  std::vector<std::string> label;
  if (nscales < 2) label = {"--label", "bp"};
  args = label;
  args.insert(args.end(), {"-o", as_arg(in_outdir("best_tree.tre"))});
  args.insert(args.end(), tree_inputs.begin(), tree_inputs.end());
  run_step("qvtree", args, in_outdir("tree.log"));
  args = label;
  args.insert(args.end(), {"--annotate", "-o", as_arg(in_outdir("best_tree_annotated.tre")),
                           "--svg", as_arg(in_outdir("best_tree.svg"))});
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


  std::string summary = summary_text(tp, ep, clades);
  write_page(summary);
  fputs(summary.c_str(), stdout);
  free_pvfile(&tp);
  free_pvfile(&ep);
}

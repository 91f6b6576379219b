// The road itself: every step by the suite's own program, in the order
// of the steps run by hand, into OUTDIR; then the tables and figures.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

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
      // A quiet run prints nothing before it: the line ends itself.
      printf("%s%s (repeat the run with -s %s)%s", quietmode ? "" : "\n", l.c_str(),
             l.c_str() + strlen(prefix), quietmode ? "\n" : "");
}

// The columns qvrun adds to the trees' table, per tree: its total
// log-likelihood (that of its first, for a copy) and its difference to the
// best total, the first tree it copies, and the tree itself.
static std::vector<tsv_column> tree_columns(const std::vector<double> &totals) {
  double best = -HUGE_VAL;
  for (double v : totals) best = std::max(best, v);
  tsv_column logl{"logl", {}}, delta{"delta_l", {}};
  for (size_t t = 0; t < trees.size(); t++) {
    size_t d = (size_t)distinct_of[t];
    double v = d < totals.size() ? totals[d] : NAN;
    logl.values.push_back(exact_text(v));
    delta.values.push_back(exact_text(best - v));
  }
  return {logl, delta, {"copy_of", copy_of_column()}, {"newick", trees}};
}

static std::vector<std::string> test_args(const char *which, const std::string &rmt) {
  std::vector<std::string> args = {"-c", "--elw", "--si"};
  if (!opt_threads.empty()) args.insert(args.end(), {"-T", opt_threads});
  if (strcmp(which, "edges") == 0) args.insert(args.end(), {"-a", as_arg(in_outdir("edges.ass"))});
  args.insert(args.end(), {as_arg(rmt), as_arg(in_outdir(which))});
  return args;
}

// The machine's memory in bytes, or 0 when it cannot be told.
static double machine_memory() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? (double)pages * (double)size : 0;
}

// Two tests of rmt at once when both fit in half the memory of the machine
// with room to spare (each holds about the replicates and half as much
// again).
bool room_for_two(const std::string &rmt) {
  struct stat st;
  if (stat(rmt.c_str(), &st) != 0) return false;
  return 2 * 1.5 * (double)st.st_size < machine_memory() / 2;
}

// Huge pages for the steps when their replicates take a small part of the
// memory: then the kernel has them at hand, and the first touch of the
// matrices costs a fraction of what it costs in small pages. When the
// replicates fill a good part of the memory, the kernel would compact
// memory to make them, which costs more than it saves.
static void advise_pages(const std::string &rmt) {
  double bytes = 0;
  struct stat st;
  if (opt_rmt) {
    if (stat(rmt.c_str(), &st) == 0) bytes = (double)st.st_size;
  } else {
    double replicates = 0;
    for (int b : table_bb) replicates += b;
    bytes = (double)distinct_trees.size() * replicates * sizeof(double);
  }
  if (bytes > 0 && 16 * bytes <= machine_memory()) prefer_huge_pages(true);
}

void test_all(const std::string &rmt, const std::string &tlog, const std::string &elog,
              bool splits) {
  bool both = room_for_two(rmt);
  step trees = start_step("quorvex", test_args("trees", rmt), tlog);
  if (!both) finish_step(trees);
  if (splits) {
    // The edges of the trees: their association file is all the edges' test
    // needs of the trees.
    std::vector<std::string> args;
    if (trees_newick) args.push_back("--newick");
    args.insert(args.end(), {as_arg(in_outdir("trees.tpl")), as_arg(in_outdir("edges"))});
    run_step("qvsplits", args, in_outdir("splits.log"));
  }
  step edges = start_step("quorvex", test_args("edges", rmt), elog);
  if (both) finish_step(trees);
  finish_step(edges);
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
  if (opt_rmt) rmt = opt_rmt;
  advise_pages(rmt);
  if (!opt_rmt) {
    args.clear();
    if (opt_seed) args.insert(args.end(), {"-s", opt_seed});
    if (opt_bfactor) args.insert(args.end(), {"-b", opt_bfactor});
    if (opt_scales) args.insert(args.end(), {"-p", as_arg(opt_scales)});
    if (opt_patterns) args.push_back("--patterns");
    if (!opt_threads.empty()) args.insert(args.end(), {"-T", opt_threads});
    // The replicates are read by the next steps at once: they need not wait
    // for the disk.
    args.push_back("--no_sync");
    args.push_back(as_arg(in_outdir("trees.mt")));
    args.push_back(as_arg(in_outdir("trees")));
    name_twice(rmt);
    run_step("qvmultiboot", args, in_outdir("multiboot.log"));
    drop_second_name();
    echo_clock_seed(in_outdir("multiboot.log"));
  }

  // 3. The tests of every tree, with the count table for the figure of the
  // fits; 4. the edges of the trees, and 5. the tests of every edge.
  test_all(rmt, in_outdir("quorvex_trees.log"), in_outdir("quorvex_edges.log"), true);
  // More replicates where a decision needs them, pooled with these.
  if (opt_adaptive) rmt = adaptive_rounds(rmt);

  // 6. The fits of the figures read all the replicates again: their
  // statistics are started first, and made while the tables are.
  std::vector<std::string> clades = edge_clades(in_outdir("trees.tpl"));
  pvfile tp, ep;
  read_pv(in_outdir("trees.pv"), &tp);
  read_pv(in_outdir("edges.pv"), &ep);
  figure_work fits = start_fits(tp, ep, clades, rmt);

  // 7. The tables: for reading, and one row per item for other programs
  // (in item order, so that the tables of several runs pair by item), all
  // made side by side; the tab-separated ones get the columns qvrun adds
  // and are written once and whole.
  std::vector<step> tables;
  tables.push_back(start_step(
      "qvreport", {as_arg(in_outdir("trees.pv")), as_arg(in_outdir("edges.pv"))},
      in_outdir("report.txt")));
  // One scale gives no AU test, so no intervals to print.
  if (nscales > 1)
    tables.push_back(start_step(
        "qvbounds", {as_arg(in_outdir("trees.ci")), as_arg(in_outdir("edges.ci"))},
        in_outdir("bounds.txt")));
  step ttsv = start_capture("qvreport", {"--tsv", "-s", "1", "-v", as_arg(in_outdir("trees.pv"))},
                            in_outdir("trees.tsv").c_str());
  step etsv = start_capture("qvreport", {"--tsv", "-s", "1", "-v", as_arg(in_outdir("edges.pv"))},
                            in_outdir("edges.tsv").c_str());
  std::vector<double> totals = rmt_totals(rmt);
  write_table(in_outdir("trees.tsv"), finish_step(ttsv), tree_columns(totals), &distinct_of);
  write_table(in_outdir("edges.tsv"), finish_step(etsv), {{"clade", clades}});
  write_peer_table(tp, ep, clades, totals);

  // 8. The best tree with the support of its edges, and the figures.
  draw_figures(&fits);
  for (step &t : tables) finish_step(t);

  std::string summary = summary_text(tp, ep, clades);
  write_page(summary);
  fputs(summary.c_str(), stdout);
  free_pvfile(&tp);
  free_pvfile(&ep);
}

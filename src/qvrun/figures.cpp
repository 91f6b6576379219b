// The figures of a run: the best tree with the support of its edges
// (qvtree), the p-values of the best rows (qvreport --svg, rows named as
// the user names them: "tree 14", or the edge's clade) and the multiscale
// fits of the first rows and of the rows in the decision bands (qvreport
// --fit_svg). The fits are drawn from the replicate statistics of those
// rows alone, counted at each row's own threshold: one quorvex run of their
// associations, which gives each row the fit that the full run gave it.
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvrun.h"

namespace {

// Rows in the p-value charts, and panels of the fit figures at most.
const int chart_rows = 30;
const int first_panels = 6;
const int most_panels = 24;

void write_names(const std::string &name, const std::vector<std::string> &names) {
  FILE *fp = open_announced(name.c_str(), ".names", "w");
  for (const std::string &n : names) fprintf(fp, "%s\n", n.c_str());
  close_output(fp);
}

// "tree 3", "tree 3 = 16, 17" for item d of the trees' files.
std::vector<std::string> tree_names() {
  std::vector<std::string> v;
  for (size_t d = 0; d < distinct_trees.size(); d++) {
    int t = tree_of((int)d);
    std::string n = "tree " + std::to_string(t + 1);
    std::string c = copy_note(t);
    v.push_back(c.empty() ? n : n + " " + c);
  }
  return v;
}

// The fit figure of a file: its first rows and its rows in the decision
// bands, in rank order. Writes the association file and the names of those
// rows; returns the quorvex step that makes their statistics and the
// qvreport step that draws them, to be started in that order (none when no
// row is drawn).
fit_job plan_fits(const char *what, const pvfile &f, const std::vector<std::vector<int>> &items,
                  const std::vector<std::string> &names) {
  fit_job job;
  int jau = column(f, "au");
  std::vector<int> rows;
  for (int r = 0; r < f.cm && (int)rows.size() < most_panels; r++)
    if (r < first_panels || in_decision_band(f.pvmat[r][jau])) rows.push_back(r);
  if (rows.empty()) return job;
  std::string dir = in_outdir("fits");
  mkdir(dir.c_str(), 0777);
  job.what = what;
  job.base = dir + "/" + what;
  job.rows = rows.size();
  FILE *fp = open_announced((job.base + ".ass").c_str(), ".ass", "w");
  fprintf(fp, "\n# EDGE->TREE\n%zu\n", rows.size());
  std::vector<std::string> shown;
  for (size_t a = 0; a < rows.size(); a++) {
    int item = f.orderv[rows[a]];
    const std::vector<int> &v = items[(size_t)item];
    fprintf(fp, "\n# item: %zu\n", a);
    fwrite_ivec(fp, v.data(), (int)v.size());
    shown.push_back((size_t)item < names.size() ? names[(size_t)item] : "");
  }
  close_output(fp);
  write_names(job.base + ".names", shown);
  return job;
}

step start_fit_statistics(const fit_job &job, const std::string &rmt) {
  std::vector<std::string> args = {"--no_pp", "--no_sh", "-r", "-a", as_arg(job.base + ".ass")};
  if (!opt_threads.empty()) args.insert(args.end(), {"-T", opt_threads});
  args.insert(args.end(), {as_arg(rmt), as_arg(job.base)});
  return start_step("quorvex", args, job.base + ".log");
}

step start_fit_figure(const fit_job &job) {
  retire_log(job.base + ".log");
  return start_step("qvreport",
                    {"--no_print", "-t", std::to_string(job.rows), "--fit_svg",
                     as_arg(in_outdir((job.what + "_fit.svg").c_str())), "--rep",
                     as_arg(job.base + ".rep"), "--names", as_arg(job.base + ".names"),
                     as_arg(job.base + ".pv")},
                    in_outdir((job.what + "_fit.log").c_str()));
}

}  // namespace

figure_work start_fits(const pvfile &tp, const pvfile &ep, const std::vector<std::string> &clades,
                       const std::string &rmt) {
  // The files the steps read, written first.
  figure_work w;
  std::vector<std::string> tnames = tree_names();
  write_names(in_outdir("trees.names"), tnames);
  write_names(in_outdir("edges.names"), clades);
  if (column(tp, "au") < 0) return w;
  std::vector<std::vector<int>> singles;
  for (size_t d = 0; d < distinct_trees.size(); d++) singles.push_back({(int)d});
  for (fit_job job : {plan_fits("trees", tp, singles, tnames),
                      plan_fits("edges", ep, edge_trees(in_outdir("edges.ass")), clades)})
    if (job.rows) w.fits.push_back(job);
  // Both at once only when both fit in memory: each reads all the
  // replicates.
  w.together = room_for_two(rmt);
  for (const fit_job &job : w.fits) {
    w.statistics.push_back(start_fit_statistics(job, rmt));
    if (!w.together) {
      finish_step(w.statistics.back());
      w.figures.push_back(start_fit_figure(job));
    }
  }
  return w;
}

void draw_figures(figure_work *w) {
  // The steps side by side: none reads what another writes, but for a fit
  // figure, which waits for the statistics of its rows.
  std::vector<step> running;
  std::vector<std::string> tree_inputs = {"-a", as_arg(in_outdir("edges.ass")),
                                          as_arg(in_outdir("trees.tpl")),
                                          as_arg(in_outdir("edges.pv")),
                                          as_arg(in_outdir("trees.pv"))};
  // Without the AU test the edges are labelled by their bootstrap
  // probability.
  std::vector<std::string> label;
  if (nscales < 2) label = {"--label", "bp"};
  std::vector<std::string> args = label;
  args.insert(args.end(), {"-o", as_arg(in_outdir("best_tree.tre"))});
  args.insert(args.end(), tree_inputs.begin(), tree_inputs.end());
  running.push_back(start_step("qvtree", args, in_outdir("tree.log")));
  args = label;
  args.insert(args.end(), {"--annotate", "-o", as_arg(in_outdir("best_tree_annotated.tre")),
                           "--svg", as_arg(in_outdir("best_tree.svg"))});
  args.insert(args.end(), tree_inputs.begin(), tree_inputs.end());
  running.push_back(start_step("qvtree", args, in_outdir("tree_annotated.log")));
  for (const char *what : {"trees", "edges"}) {
    std::string ww = what;
    running.push_back(start_step(
        "qvreport",
        {"--svg", as_arg(in_outdir((ww + ".svg").c_str())), "-t", std::to_string(chart_rows),
         "--names", as_arg(in_outdir((ww + ".names").c_str())),
         as_arg(in_outdir((ww + ".pv").c_str()))},
        in_outdir((ww + "_figures.log").c_str())));
  }
  if (w->together)
    for (size_t k = 0; k < w->fits.size(); k++) {
      finish_step(w->statistics[k]);
      w->figures.push_back(start_fit_figure(w->fits[k]));
    }
  for (step &s : running) finish_step(s);
  for (step &s : w->figures) finish_step(s);
}

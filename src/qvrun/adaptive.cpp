// More replicates where a decision needs them. After the road's first table
// of scales, the trees and edges whose AU lies in a decision band (near
// alpha, or near 1 - alpha) and whose counts are sparse at some scale
// (fewer than 100 replicates in, or out of, the region) get more
// replicates, in rounds: each round draws only the scales it adds to, with
// the next seed; the rounds are pooled with the first draw by qvmerge -m and
// the pool is tested again. No scale grows beyond 16 times its first number.
//
// How many replicates go to which scale is planned from the fitted curve of
// every such row: at scale r the model gives the probability p(r) of the
// region, each replicate there carries the information phi(z)^2 / (p (1 -
// p)) about z = b0 sqrt(r) + b1 / sqrt(r), and the standard error of AU =
// Phi(-(b0 - b1)) follows from the inverse of the information summed over
// the scales. Replicates are added, a quarter of a scale's first number at
// a time, where they lower the errors still above their targets the most,
// until every row reaches its target or the scales that would help it are
// at the cap.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "dist.h"
#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvrun.h"

int opt_adaptive = 0;

namespace {

std::string note;

// Most rounds, the growth cap of a scale, and what "sparse" means.
const int max_rounds = 2;
const int cap_factor = 16;
const double sparse_count = 100;
// The error a round aims at, of the first run's: a little below the half
// that is asked, since the fitted curve that plans the round is itself an
// estimate.
const double aim = 0.47;

// One row to be made more precise: its fit and the error it must reach.
struct row_need {
  const char *what;  // "tree" or "edge"
  int row;           // rank in its file, from 0
  double b0, b1;     // the fitted signed distance and curvature
  double au;         // its AU p-value
  double se0;        // the AU standard error of the first run
  double goal;       // the error aimed at, by the planned curve
  std::vector<int> sparse;  // scales where its counts are sparse
  std::vector<int> items;   // its items: the tree, or the trees of the edge
};

// The count table of a run (quorvex -c): per row and scale the scale, the
// number of replicates and the count in the region.
struct counts {
  int cm = 0, kk = 0;
  std::vector<std::vector<double>> rr, bb, cnt;
};

std::vector<std::vector<double>> read_rows(FILE *fp, int m, int k, const std::string &name) {
  int mm = m, nn = k;
  double **x = fread_mat(fp, &mm, &nn);
  if (mm != m || nn != k) error("size mismatch in %s", name.c_str());
  std::vector<std::vector<double>> v((size_t)m);
  for (int i = 0; i < m; i++) v[(size_t)i].assign(x[i], x[i] + k);
  free_mat(x);
  return v;
}

counts read_counts(const std::string &name) {
  FILE *fp = fopen(name.c_str(), "r");
  if (!fp) error("cant open %s", name.c_str());
  counts c;
  int m = 0;
  myfree(fread_ivec(fp, &m));
  int n = m;
  myfree(fread_vec(fp, &n));
  int mm = m, kk = 0;
  double **r = fread_mat(fp, &mm, &kk);
  c.cm = m;
  c.kk = kk;
  c.rr.resize((size_t)m);
  for (int i = 0; i < m; i++) c.rr[(size_t)i].assign(r[i], r[i] + kk);
  free_mat(r);
  c.bb = read_rows(fp, m, kk, name);
  c.cnt = read_rows(fp, m, kk, name);
  fclose(fp);
  return c;
}

// The rows of a run that need more replicates; edges gives the trees of
// every edge (null for the trees' file, whose items are the trees).
void find_needs(const char *what, const std::string &base,
                const std::vector<std::vector<int>> *edges, std::vector<row_need> *needs) {
  pvfile f;
  read_pv(base + ".pv", &f);
  counts c = read_counts(base + ".cnt");
  int jau = column(f, "au"), jse = column(f, "au_se", 1);
  int jx = column(f, "x", 2), jc = column(f, "c", 2);
  if (jau < 0 || jse < 0 || jx < 0 || jc < 0 || c.cm != f.cm) {
    free_pvfile(&f);
    return;
  }
  for (int r = 0; r < f.cm; r++) {
    if (!in_decision_band(f.pvmat[r][jau])) continue;
    row_need n{what, r, f.auxmat[r][jx], f.auxmat[r][jc], f.pvmat[r][jau], f.semat[r][jse], 0, {}, {}};
    int item = f.orderv[r];
    if (!edges)
      n.items = {item};
    else if (item >= 0 && (size_t)item < edges->size())
      n.items = (*edges)[(size_t)item];
    for (int k = 0; k < c.kk; k++)
      if (c.cnt[(size_t)r][(size_t)k] < sparse_count ||
          c.bb[(size_t)r][(size_t)k] - c.cnt[(size_t)r][(size_t)k] < sparse_count)
        n.sparse.push_back(k);
    if (!n.sparse.empty() && n.se0 > 0) needs->push_back(n);
  }
  free_pvfile(&f);
}

// The planned AU error of a row with b[k] replicates at the scales r[k],
// and the part of each scale in lowering it (its derivative by b[k], made
// positive).
double planned_se(const row_need &n, const std::vector<double> &r,
                  const std::vector<double> &b, std::vector<double> *gain) {
  double i00 = 0, i01 = 0, i11 = 0;
  std::vector<double> w(r.size()), x0(r.size()), x1(r.size());
  for (size_t k = 0; k < r.size(); k++) {
    x0[k] = std::sqrt(r[k]);
    x1[k] = 1 / x0[k];
    double z = n.b0 * x0[k] + n.b1 * x1[k];
    double p = pnorm(-z), d = dnorm(z);
    w[k] = p > 0 && p < 1 ? d * d / (p * (1 - p)) : 0;
    i00 += b[k] * w[k] * x0[k] * x0[k];
    i01 += b[k] * w[k] * x0[k] * x1[k];
    i11 += b[k] * w[k] * x1[k] * x1[k];
  }
  double det = i00 * i11 - i01 * i01;
  if (!(det > 0)) return HUGE_VAL;
  // V = I^-1, g = (1, -1): the error of b0 - b1.
  double v00 = i11 / det, v01 = -i01 / det, v11 = i00 / det;
  double gvg = v00 - 2 * v01 + v11;
  double phi = dnorm(n.b0 - n.b1);
  if (gain) {
    gain->assign(r.size(), 0);
    double vg0 = v00 - v01, vg1 = v01 - v11;  // V g
    for (size_t k = 0; k < r.size(); k++) {
      double t = vg0 * x0[k] + vg1 * x1[k];
      // d(g'Vg)/db_k = -(g'V x_k)^2 w_k; the error is phi sqrt(g'Vg).
      (*gain)[k] = phi * t * t * w[k] / (2 * std::sqrt(gvg));
    }
  }
  return phi * std::sqrt(gvg);
}

// The replicates to add at each scale so that every row's planned error
// reaches its goal, or the scale that lowers its error the most is at the
// cap.
std::vector<long> plan_round(const std::vector<row_need> &needs, const std::vector<double> &r,
                             const std::vector<double> &first, std::vector<double> now) {
  const size_t kk = r.size();
  std::vector<long> add(kk, 0);
  auto capped = [&](size_t k) { return now[k] >= cap_factor * first[k]; };
  for (;;) {
    std::vector<double> score(kk, 0), gain;
    for (const row_need &n : needs) {
      double se = planned_se(n, r, now, &gain);
      if (se <= n.goal) continue;
      size_t top = 0;
      for (size_t k = 1; k < kk; k++)
        if (gain[k] > gain[top]) top = k;
      if (capped(top)) continue;
      // The share of the row's error that a replicate takes off.
      for (size_t k = 0; k < kk; k++)
        if (!capped(k)) score[k] += gain[k] / se;
    }
    size_t best = kk;
    for (size_t k = 0; k < kk; k++)
      if (score[k] > 0 && (best == kk || score[k] > score[best])) best = k;
    if (best == kk) break;
    double chunk = std::max(1.0, std::floor(first[best] / 4));
    chunk = std::min(chunk, cap_factor * first[best] - now[best]);
    now[best] += chunk;
    add[best] += (long)chunk;
  }
  return add;
}

unsigned long first_seed() {
  if (opt_seed) return strtoul(opt_seed, nullptr, 10);
  std::vector<std::string> lines;
  read_lines(in_outdir("multiboot.log").c_str(), &lines);
  unsigned long seed = 0;
  for (const std::string &l : lines) {
    if (starts_with(l, "# seed from the clock: "))
      seed = strtoul(l.c_str() + 23, nullptr, 10);
    else if (starts_with(l, "# seed:") && seed == 0)
      seed = strtoul(l.c_str() + 7, nullptr, 10);
  }
  return seed;
}

void write_pa(const std::string &name, const std::vector<double> &rr,
              const std::vector<long> &add) {
  std::vector<double> r;
  std::vector<int> b;
  for (size_t k = 0; k < rr.size(); k++)
    if (add[k] > 0) {
      r.push_back(rr[k]);
      b.push_back((int)add[k]);
    }
  // The text vectors of a table, each scale in full so that it reads back
  // as the same double.
  FILE *fp = open_announced(name.c_str(), ".pa", "w");
  fprintf(fp, "#!VEC:\n%zu\n", r.size());
  for (double x : r) fprintf(fp, "%s\n", exact_text(x).c_str());
  fwrite_ivec(fp, b.data(), (int)b.size());
  close_output(fp);
}

// The rows as tested in the pooled replicates: their AU errors and fits,
// by one quorvex run of their associations alone (a tree as the
// association of itself), which gives each row what the full run gives it.
void check_rows(const std::string &pooled, const std::string &base,
                std::vector<row_need> *now) {
  FILE *fp = open_announced((base + ".ass").c_str(), ".ass", "w");
  fprintf(fp, "\n# EDGE->TREE\n%zu\n", now->size());
  for (size_t a = 0; a < now->size(); a++) {
    fprintf(fp, "\n# item: %zu\n", a);
    fwrite_ivec(fp, (*now)[a].items.data(), (int)(*now)[a].items.size());
  }
  close_output(fp);
  std::vector<std::string> args = {"--no_pp", "--no_sh", "-a", as_arg(base + ".ass")};
  if (!opt_threads.empty()) args.insert(args.end(), {"-T", opt_threads});
  args.insert(args.end(), {as_arg(pooled), as_arg(base + "_check")});
  run_step("quorvex", args, base + "_check.log");
  retire_log(base + "_check.log");
  pvfile f;
  read_pv(base + "_check.pv", &f);
  int jau = column(f, "au"), jse = column(f, "au_se", 1);
  int jx = column(f, "x", 2), jc = column(f, "c", 2);
  for (int r = 0; r < f.cm; r++) {
    int a = f.orderv[r];
    if (a < 0 || (size_t)a >= now->size() || jau < 0 || jse < 0 || jx < 0 || jc < 0) continue;
    row_need &n = (*now)[(size_t)a];
    n.au = f.pvmat[r][jau];
    n.se0 = f.semat[r][jse];
    n.b0 = f.auxmat[r][jx];
    n.b1 = f.auxmat[r][jc];
  }
  free_pvfile(&f);
}

}  // namespace

const std::string &adaptive_note() { return note; }

std::string adaptive_rounds(const std::string &rmt) {
  // The pool grows to several times the first draw: too large for huge
  // pages to pay.
  prefer_huge_pages(false);
  std::string dir = in_outdir("adaptive");
  mkdir(dir.c_str(), 0777);
  // The scales as the first table names them (the rounds name the same,
  // so that qvmultiboot draws the same sample sizes), and their numbers.
  std::vector<double> rr = table_rr, first(table_bb.begin(), table_bb.end()), now = first;
  std::vector<std::vector<int>> edges = edge_trees(in_outdir("edges.ass"));
  std::vector<row_need> needs;
  find_needs("tree", in_outdir("trees"), nullptr, &needs);
  find_needs("edge", in_outdir("edges"), &edges, &needs);
  const size_t nneed = needs.size();
  unsigned long seed = first_seed();
  // The first run's results are kept beside the rounds.
  for (const char *f : {"trees.pv", "trees.ci", "trees.cnt", "edges.pv", "edges.ci", "edges.cnt"})
    if (rename(in_outdir(f).c_str(), (dir + "/first_" + f).c_str()) != 0)
      error("cant write %s/first_%s", dir.c_str(), f);
  for (row_need &n : needs) n.goal = aim * planned_se(n, rr, first, nullptr);

  int rounds = 0;
  long drawn = 0;
  std::string pooled = rmt;
  for (int round = 1; round <= max_rounds && !needs.empty(); round++) {
    std::vector<long> add = plan_round(needs, rr, first, now);
    long total = 0;
    for (long a : add) total += a;
    if (total == 0) break;
    rounds = round;
    drawn += total;
    std::string base = dir + "/round" + std::to_string(round);
    progress("\n# round %d: %ld replicates more for %zu rows in the decision bands", round,
             total, needs.size());
    write_pa(base + ".pa", rr, add);
    std::vector<std::string> args = {"-s", std::to_string(seed + (unsigned long)round), "-p",
                                     as_arg(base + ".pa")};
    if (opt_patterns) args.push_back("--patterns");
    if (!opt_threads.empty()) args.insert(args.end(), {"-T", opt_threads});
    args.push_back("--no_sync");
    args.insert(args.end(), {as_arg(in_outdir("trees.mt")), as_arg(base)});
    run_step("qvmultiboot", args, base + "_multiboot.log");
    // The round pooled with every draw before it, as qvmerge -m pools the
    // draws in their order.
    std::string next = dir + "/pooled" + std::to_string(round);
    run_step("qvmerge", {"-m", "--no_sync", as_arg(pooled), as_arg(base + ".rmt"), as_arg(next)},
             base + "_merge.log");
    remove((base + ".rmt").c_str());
    if (pooled != rmt) remove(pooled.c_str());
    pooled = next + ".rmt";
    for (size_t k = 0; k < rr.size(); k++) now[k] += (double)add[k];
    if (round == max_rounds) break;
    // The rows still in a band and short of half their first error get
    // the next round, planned from their new fits and aimed by how far the
    // last plan was off.
    std::vector<row_need> tested = needs;
    check_rows(pooled, base, &tested);
    std::vector<row_need> left;
    for (size_t a = 0; a < needs.size(); a++) {
      row_need k = tested[a];
      if (!in_decision_band(k.au) || !(k.se0 > 0.5 * needs[a].se0)) continue;
      double planned = planned_se(k, rr, now, nullptr);
      k.goal = planned * aim * needs[a].se0 / k.se0;
      k.se0 = needs[a].se0;
      left.push_back(k);
    }
    needs = left;
  }
  // The pool takes the place of the first draw as the road's replicates,
  // and the trees and edges are tested in it.
  if (pooled != rmt) {
    name_twice(rmt);
    if (rename(pooled.c_str(), rmt.c_str()) != 0) error("cant write %s", rmt.c_str());
    drop_second_name();
    progress("\n# writing %s (the pooled replicates)", rmt.c_str());
    test_all(rmt, dir + "/quorvex_trees.log", dir + "/quorvex_edges.log", false);
    retire_log(in_outdir("quorvex_trees.log"));
    retire_log(in_outdir("quorvex_edges.log"));
  } else {
    for (const char *f : {"trees.pv", "edges.pv", "trees.ci", "trees.cnt", "edges.ci", "edges.cnt"})
      rename((dir + "/first_" + f).c_str(), in_outdir(f).c_str());
  }
  long firsttotal = 0;
  for (double b : first) firsttotal += (long)b;
  if (nneed == 0) {
    note = "# adaptive: no tree or edge in the decision bands has sparse counts; no more "
           "replicates drawn";
    return rmt;
  }
  note = "# adaptive: " + std::to_string(nneed) + " rows in the decision bands with sparse counts; " +
         std::to_string(rounds) + (rounds == 1 ? " round" : " rounds") + " of " +
         std::to_string(drawn) + " replicates more (the first table had " +
         std::to_string(firsttotal) + "), seeds " + std::to_string(seed) + " to " +
         std::to_string(seed + (unsigned long)rounds) + "; the tables of the rounds are in " +
         dir + "/";
  return rmt;
}

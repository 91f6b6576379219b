// The state of one qvrun: its settings, the trees it checked, and the
// pieces of the road (the steps and their programs, the site file, the
// trees, the tables it adds and the summary), one file each.
#ifndef QV_QVRUN_H
#define QV_QVRUN_H

#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>

#include "copies.h"
#include "pvfile.h"

// ---------------------------------------------------------------------------
// Settings (options.cpp)

extern int seqmode;  // -1: recognised from the content
extern const char *opt_seed;
extern const char *opt_bfactor;
extern const char *opt_scales;
extern const char *opt_rmt;
extern std::string opt_threads;  // empty: the programs' default
extern double alpha;
extern double bfactor;  // -b, 1 without it
extern int opt_patterns;  // --patterns: qvmultiboot draws counts of site patterns
extern int nscales;     // scales of the replicates (check_table)
// The first table of scales as named and its replicate numbers after -b
// (empty with --rmt).
extern std::vector<double> table_rr;
extern std::vector<int> table_bb;
extern std::vector<const char *> sitefiles;
extern const char *treefile;
extern std::string outdir;

void parse_args(int argc, char **argv);
// Reads the table of scales (-p, or the default) with -b, or the header of
// --rmt, and refuses what qvmultiboot would refuse, before any step; sets
// nscales.
void check_table(int nsites);
// The name of a format, and the option that names it (null for the matrix).
const char *format_name(int mode);
const char *format_option(int mode);

// ---------------------------------------------------------------------------
// The steps (steps.cpp)

// The path of a program of the suite, beside qvrun's own executable or on
// PATH; fatal when there is none.
std::string find_program(const char *name);
// A name passed to a program as an argument ("./-name" for "-name").
std::string as_arg(const std::string &name);
std::string in_outdir(const char *name);
// Runs one step: the program with args, standard input from input (or
// /dev/null), standard output into the file log, kept whatever the end; a
// step that failed ends the run.
void run_step(const char *program, const std::vector<std::string> &args,
              const std::string &log, const char *input = nullptr);
// The steps after this call get their large allocations (the replicate
// matrices) backed by huge pages where the system gives them on request,
// or no longer (on false). Changes no value.
void prefer_huge_pages(bool on);
// A step started and not yet waited for: its log (an output of qvrun's,
// made atomically), or the unnamed file that holds its captured output.
struct step {
  std::string program;
  pid_t pid = -1;
  FILE *lp = nullptr;
  char *logname = nullptr;
  FILE *capture = nullptr;
};
// The halves of run_step, for steps that run side by side, and a step whose
// standard output is data for qvrun (start_capture; finish_step returns it):
// each is started (its command printed) in the order of the road and
// finished in any order; finish_step ends the run if the step failed, and
// returns the captured output.
step start_step(const char *program, const std::vector<std::string> &args,
                const std::string &log, const char *input = nullptr);
step start_capture(const char *program, const std::vector<std::string> &args,
                   const char *shown);
std::string finish_step(step &s);
// The logs of the steps run so far, in order, whose warnings the summary
// counts; retire_log leaves out the log of a step that only repeats work
// for a figure or a check, or that a later step superseded.
const std::vector<std::string> &step_logs();
void retire_log(const std::string &log);
// The lines of a text file without their line ends; false when it cannot
// be read.
bool read_lines(const char *name, std::vector<std::string> *lines);
bool starts_with(const std::string &s, const char *prefix);
// The word at *pos of s after blanks, "" at the end.
std::string next_word(const std::string &s, size_t *pos);

// ---------------------------------------------------------------------------
// The guard of the run (guard.cpp)

// Passes SIGINT, SIGTERM and SIGHUP on to the steps running; without one
// running, the run ends at once as the signal would end it.
void guard_signals();
// Holds (true) or lets through (false) those signals, around the start of
// a step; a new step lets them through itself.
void hold_forwarded(bool hold);
void unblock_in_child();
void child_started(pid_t pid);
void child_ended(pid_t pid);
// After a signal that was passed on: waits for every step still running,
// removes what they and qvrun left, and ends as the signal ends a program.
void end_if_signalled();
// Locks OUTDIR for the whole run (a second run into it stops at once) and
// removes the temporaries that killed runs left there.
void lock_outdir();
void remove_leftovers();
// Replacing a large file frees its pages, which the kernel does in the call
// that drops its last name (a good part of a second for the replicates of
// a large run). name_twice gives the file at path, before a step or qvrun
// replaces it, a second name in OUTDIR (a temporary's, which a later run
// removes should this one be killed); the old file keeps its own name until
// the new one takes it. drop_second_name then removes the second name
// beside the next steps, off the road's way. Nothing happens when the file
// is missing or already has other names, or without the lock.
void name_twice(const std::string &path);
void drop_second_name();
// After a fatal error: ends the steps still running (a step that runs
// beside the one that failed), waits for them and removes what they left.
void stop_steps();

// ---------------------------------------------------------------------------
// The site files (sitefile.cpp)

// The format of a site file from its start, -1 when it cannot be told;
// recognise_format refuses a file whose format cannot be told.
int guess_format(const char *name);
int recognise_format(const char *name);
// Refuses a format named by an option that the content contradicts, with
// the option of the format the file looks like.
void check_format(const char *name, int named);
// Names compared with their runs of digits as numbers (t2 before t10).
bool numeric_less(const std::string &a, const std::string &b);
// Reads every site file and returns the number of items, with the number
// of sites in *nsites.
int count_items(int *nsites);
int count_rmt_items(const char *name);
// The observed totals of the items of a replicate file (its first record).
std::vector<double> rmt_totals(const std::string &name);
// The PhyML files joined in the order of the trees.
void join_files(const std::string &name);

// ---------------------------------------------------------------------------
// The trees (trees.cpp)

// One Newick tree each: as given when it stood on one line of a Newick
// file, else written back on one line (NEXUS leaf numbers translated).
extern std::vector<std::string> trees;
extern int nleaves;
extern int trees_newick;  // 1 when the trees need qvsplits --newick

void read_trees(const char *name);
void write_tpl(const std::string &name);

// ---------------------------------------------------------------------------
// Copies among the trees (copies.cpp)

extern double same_tol;               // --same x (0: identical trees only)
extern std::vector<int> first_of;        // tree -> the first tree of its group
extern std::vector<int> distinct_trees;  // the trees the road tests, in order
extern std::vector<int> distinct_of;     // tree -> its item among them
extern std::vector<near_copy> hidden_copies;  // pairs within the rounding
// Groups the trees by their site log-likelihoods in the matrix mt; with
// copies (and without --rmt) keeps that matrix as all_trees.mt and writes
// mt and trees.tpl of the distinct trees only.
void find_copies(const std::string &mt);
bool has_copies();
// The tree (from 0) of an item (from 0) of the road's files.
int tree_of(int item);
// "= 16, 17": the trees that are copies of tree t, or "".
std::string copy_note(int t);
// The column copy_of of the trees' table: the first tree of each copy.
std::vector<std::string> copy_of_column();

// ---------------------------------------------------------------------------
// The tables (tables.cpp)

void read_pv(const std::string &name, pvfile *f);
// A column by name (au, bp, ...) in its matrix: a p-value (kind 0), a
// standard error (1, au_se, ...) or an AU detail (2, pf, x, c, ...); -1
// when the file lacks it.
int column(const pvfile &f, const char *name, int kind = 0);
// A column that qvrun adds to a table: a value per item (from 1).
struct tsv_column {
  std::string name;
  std::vector<std::string> values;
};
// Writes the table of qvreport --tsv (its text tsv) to the file table, with
// the columns added at the end of every row by the row's item. With rows,
// output row k (item k + 1) is the row of item (*rows)[k] + 1 of the table,
// so that copies get the rows of their firsts.
void write_table(const std::string &table, const std::string &tsv,
                 const std::vector<tsv_column> &columns,
                 const std::vector<int> *rows = nullptr);
// trees.txt: every tree (input order) and edge with its tests marked +/-
// (peers.cpp); totals are the items' total log-likelihoods.
void write_peer_table(const pvfile &tp, const pvfile &ep,
                      const std::vector<std::string> &clades,
                      const std::vector<double> &totals);
// An au in a decision band: from alpha/5 to 2 alpha, or from 1 - 2 alpha
// to 1 - alpha/5.
bool in_decision_band(double au);
// The figures (figures.cpp): start_fits writes the names of the rows and
// starts the statistics of the rows whose fits are drawn (the first ones
// and those in the decision bands) from the replicates rmt; draw_figures
// then draws the best tree with its edges' support, the p-value charts and
// the fits.
struct fit_job {
  std::string what, base;
  size_t rows = 0;
};
struct figure_work {
  std::vector<fit_job> fits;
  std::vector<step> statistics, figures;
  bool together = false;
};
figure_work start_fits(const pvfile &tp, const pvfile &ep, const std::vector<std::string> &clades,
                       const std::string &rmt);
void draw_figures(figure_work *w);
// The trees (items, from 0) of every edge: the first block of the
// association file of qvsplits.
std::vector<std::vector<int>> edge_trees(const std::string &ass);
// The clade of every edge, from the tree list (clades.cpp).
std::vector<std::string> edge_clades(const std::string &tpl);

// ---------------------------------------------------------------------------
// The road (road.cpp) and the summary (summary.cpp)

// Every step, the tables and the figures, then the summary.
void run_road();
// The tests of every tree (trees.*, the output into tlog) and of every
// edge (edges.*, with the association file of qvsplits, which splits first
// makes; the output into elog) of the replicates rmt, side by side when
// both fit in memory.
void test_all(const std::string &rmt, const std::string &tlog, const std::string &elog,
              bool splits);
// Whether two quorvex runs on rmt fit in memory at once.
bool room_for_two(const std::string &rmt);

// ---------------------------------------------------------------------------
// More replicates where a decision needs them (adaptive.cpp)

extern int opt_adaptive;  // --adaptive
// Draws the rounds after the default table, pools them with rmt and tests
// the pool; returns the pooled file, the road's replicates from then on.
std::string adaptive_rounds(const std::string &rmt);
// What the summary says of the rounds ("" without --adaptive).
const std::string &adaptive_note();


// The summary of the run, as the road prints it.
std::string summary_text(const pvfile &tp, const pvfile &ep,
                         const std::vector<std::string> &clades);

// ---------------------------------------------------------------------------
// The page of the run (page.cpp): report.html in OUTDIR

// Keeps the command line, and the files that OUTDIR holds before the run
// writes any (the page links only those the run wrote).
void keep_command_line(int argc, char **argv);
// Writes OUTDIR/report.html: the command line and the seed, the summary,
// the best tree, the tables, the figures and the files of the run.
void write_page(const std::string &summary);
// Text for HTML, with &, <, >, " and ' escaped.
std::string html_escape(const std::string &s);
// An argument as a shell reads it back: quoted when it needs it.
std::string shell_word(const std::string &s);
// A name as a relative link: every byte but letters, digits and "-._~"
// percent-encoded, "/" too unless keep_slash.
std::string url_path(const std::string &name, bool keep_slash);
// An SVG file's text for a page: without its XML declaration, every id
// (and every reference to one) prefixed, so that figures share no id.
std::string inline_svg(const std::string &svg, const std::string &prefix);

#endif

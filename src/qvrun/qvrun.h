// The state of one qvrun: its settings, the trees it checked, and the
// pieces of the road (the steps and their programs, the site file, the
// trees, the tables it adds and the summary), one file each.
#ifndef QV_QVRUN_H
#define QV_QVRUN_H

#include <string>
#include <vector>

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
extern std::vector<const char *> sitefiles;
extern const char *treefile;
extern std::string outdir;

void parse_args(int argc, char **argv);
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
// The lines of a text file without their line ends; false when it cannot
// be read.
bool read_lines(const char *name, std::vector<std::string> *lines);
bool starts_with(const std::string &s, const char *prefix);
// The word at *pos of s after blanks, "" at the end.
std::string next_word(const std::string &s, size_t *pos);

// ---------------------------------------------------------------------------
// The site files (sitefile.cpp)

int recognise_format(const char *name);
// Names compared with their runs of digits as numbers (t2 before t10).
bool numeric_less(const std::string &a, const std::string &b);
// Reads every site file and returns the number of items, with the number
// of sites in *nsites.
int count_items(int *nsites);
int count_rmt_items(const char *name);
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
// The tables (tables.cpp)

void read_pv(const std::string &name, pvfile *f);
// A p-value column by name (au, bp, ...), or -1 when the file lacks it.
int column(const pvfile &f, const char *name);
// Adds a column to a table of qvreport --tsv: the entry of each row's item.
void add_column(const std::string &table, const char *name,
                const std::vector<std::string> &values);
std::vector<std::string> read_clades(const std::string &log);

// ---------------------------------------------------------------------------
// The summary (summary.cpp)

void print_summary(const pvfile &tp, const pvfile &ep,
                   const std::vector<std::string> &clades);

#endif

// What qvrun --help prints; man/qvrun.1 lists the same options.
#ifndef QV_QVRUN_USAGE_H
#define QV_QVRUN_USAGE_H

#include "frontend.h"

// Holds the help text of qvrun as constant data: a table of options, and a record that joins it to
// the synopsis, the description and the lists of files read and written. The record takes the
// table only as a pointer, so its length is lost and the row of null pointers marks the end; new
// rows go above it. An empty second string stands for an option without an argument. Defaults and
// levels are plain words here, tied to no variable, so a changed default must be edited by hand:
// at 0.05, --alpha reads as trees from 0.05 and edges from 0.95.
static const usage_option qvrun_options[] = {
    {"-s", "seed", "seed of the bootstrap (default 0: from the clock, printed)"},
    {"-b", "x", "multiply every replicate number by x (qvmultiboot -b)"},
    {"-p", "file", "scales and replicate numbers from this file (.pa)"},
    {"-T", "n", "threads of qvmultiboot and quorvex (default: their default)"},
    {"--threads", "n", "the same as -T n"},
    {"--rmt", "file", "test the replicates of this file instead of drawing them"},
    {"--alpha", "x", "level of the summary: trees with au >= x, edges >= 1-x (0.05)"},
    {"--same", "x", "take trees within x of an earlier tree at every site as copies (0)"},
    {"--adaptive", "", "more replicates where rows in the decision bands have sparse counts"},
    {"--patterns", "", "qvmultiboot --patterns: counts of the distinct site columns drawn"},
    {"--mt", "", "the site file is the suite's text matrix (.mt)"},
    {"--molphy", "", "the site file is a MOLPHY file"},
    {"--paml", "", "the site file is a PAML lnf file"},
    {"--paup", "", "the site file is a PAUP file, either layout"},
    {"--puzzle", "", "the site file is in the PUZZLE layout, e.g. IQ-TREE -wsl"},
    {"--phyml", "", "the site files are PhyML output, one or several files"},
    {"-q", "", "quiet: only the summary, and every step run with -q"},
    {nullptr, nullptr, nullptr}};

// The fields are filled by position, so their order must follow usage_text. Neighbouring literals
// join into one string, and only the commas separate fields: a comma dropped after the
// description's last literal would be a syntax error before qvrun_options, while one added inside
// a paragraph would shift every later field. Each inner line carries its own \n.
static const usage_text qvrun_usage = {
    "qvrun [options] SITEFILE... TREEFILE OUTDIR",
    "Runs the whole road in one command: converts the site log-likelihoods,\n"
    "draws the multiscale bootstrap, tests every tree, finds the trees' edges,\n"
    "tests every edge and prints the tables, every step by the suite's own\n"
    "program, each with its output in OUTDIR/<step>.log. Prints a summary: the\n"
    "best tree, the trees the AU test does not reject and the edges it\n"
    "supports. Without a format option the format is recognised from the\n"
    "content of the site file where that is unambiguous. The number of trees\n"
    "and their leaves are checked before any step runs.",
    qvrun_options,
    "reads   SITEFILE (several only for PhyML: one file per tree, taken in the\n"
    "        numeric order of their names), TREEFILE (Newick, one tree per line,\n"
    "        or NEXUS when its first word is #NEXUS)\n"
    "writes  in OUTDIR (made with its parents when missing): trees.tpl,\n"
    "        trees.mt, trees.vt, trees.rmt, trees.pv, trees.ci, trees.cnt,\n"
    "        edges.ass, edges.pv, edges.ci, edges.cnt, trees.tsv, edges.tsv,\n"
    "        trees.txt, best_tree.tre, best_tree_annotated.tre, best_tree.svg,\n"
    "        trees.svg, trees_fit.svg, edges.svg, edges_fit.svg, report.txt,\n"
    "        bounds.txt, the logs, report.html (the whole result on one page\n"
    "        for a browser); all_trees.mt when trees repeat; adaptive/ with\n"
    "        --adaptive"};

#endif

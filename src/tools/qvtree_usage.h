// What qvtree --help prints; man/qvtree.1 lists the same options.
#ifndef QV_QVTREE_USAGE_H
#define QV_QVTREE_USAGE_H

#include "frontend.h"

// Constant data for the help output: a table of options and the usage text that points to it,
// which main hands to check_help before parse_args runs. Nothing here drives the parsing.
// parse_args compares the first six option strings itself and passes other options on to
// common_option, so a new option needs an entry here and a branch there. The table carries no
// count, so the row of nulls has to stay last.
static const usage_option qvtree_options[] = {
    {"-a", "file", "the edges' association file (.ass), checked against the tree list"},
    {"-i", "n", "write tree n of the tree list (from 1) instead of the best"},
    {"--label", "col", "label the edges with column col of the edges' p-values (default au)"},
    {"--annotate", "", "write every column as a bracket comment [&au=...,bp=...] on each edge"},
    {"-o", "file", "write the tree to file (.tre added to a name without an extension)"},
    {"--svg", "file", "also draw the tree with AU and BP at each edge (.svg)"},
    {"-q", "", "quiet: no progress lines; warnings summarised at the end"},
    {"-d", "n", "debug level (accepted, prints nothing more)"},
    {nullptr, nullptr, nullptr}};

// The description mirrors choices made in main and has to change with them. With -i 3 the tree at
// index 2 is written even if a trees' file is given, which then still serves the statistics check;
// without -i, index orderv[0] of that file is taken, or index 0 if there is none.
static const usage_text qvtree_usage = {
    "qvtree [options] treelist edges [trees]",
    "Puts the support values of the edges on a tree: reads the tree list that\n"
    "qvsplits read, the edges' p-value file (quorvex -a with the association\n"
    "file of qvsplits) and optionally the trees' p-value file, and writes one\n"
    "tree in Newick with its branch lengths as given and every edge labelled\n"
    "with its p-value. The tree is the best one by the trees' p-values (rank 1),\n"
    "the first of the list without them, or the one of -i. Its edges are\n"
    "numbered as qvsplits numbers them; edges that every tree of the list holds\n"
    "have no p-value and stay unlabelled. Column names are those of\n"
    "qvreport --tsv: au, au_se, np, si, bp, pp, kh, sh, wkh, wsh, elw, pf, x, c, ...\n"
    "The files must belong to the tree list: the edges' p-values hold one row\n"
    "per edge of the list, the trees' one per tree; with the trees' p-values\n"
    "the edges' statistics must be those the trees give for the list's edges,\n"
    "and with -a every association must list the trees that hold its edge.\n"
    "Without -a or the trees' p-values only the count of edges is checked.",
    qvtree_options,
    "reads   treelist (.tpl, in the full Newick syntax of qvsplits --newick),\n"
    "        edges (.pv), trees (.pv), the -a file (.ass)\n"
    "writes  the tree on standard output (without progress lines) or to -o file,\n"
    "        the figure to the --svg file"};

#endif

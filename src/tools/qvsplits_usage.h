// What qvsplits --help prints; man/qvsplits.1 lists the same options.
#ifndef QV_QVSPLITS_USAGE_H
#define QV_QVSPLITS_USAGE_H

#include "frontend.h"

// Each row gives a flag, the name of its argument ("" when it takes none) and its help line. The
// row of null pointers has to stay last, since qvsplits_usage holds this table without a row
// count. Parsing does not consult the table: parse_args tests the flags itself or through
// common_option, so a new option needs a change in both places.
static const usage_option qvsplits_options[] = {
    {"-l", "", "the tree list starts with the number of leaves"},
    {"-p", "", "print trees with leaf numbers instead of labels (toggles)"},
    {"-v", "file", "use only the trees of this selection vector (.vt, from 0)"},
    {"--outgroup", "n", "print the edge patterns with leaf n always on the - side"},
    {"--newick", "", "full Newick: [comments], 'quoted labels', support values"},
    {"--nexus", "", "the tree list is a NEXUS file (implies --newick)"},
    {"-d", "n", "debug level (accepted, prints nothing more)"},
    {"-q", "", "quiet: no progress lines or dots; warnings summarised at the end"},
    {nullptr, nullptr, nullptr}};

// Adjacent literals join into one string, so lines break only at \n. The "from 0" matters because
// write_ass writes raw indices while the report adds 1: tree 0 in the association file is tree 1
// in the report.
static const usage_text qvsplits_usage = {
    "qvsplits [options] [treelist [assfile]]",
    "Breaks every tree of a tree list into its edges (unrooted splits), reports\n"
    "the distinct trees, the leaves and the edges with their frequencies, and\n"
    "writes an association file: association i lists the trees (from 0) that\n"
    "contain edge i, the edges in order of decreasing frequency.",
    qvsplits_options,
    "reads   treelist (.tpl added to a name without an extension): the number\n"
    "        of trees, then the trees in Newick form, each ending with \";\";\n"
    "        with --nexus a NEXUS file instead; standard input without a name\n"
    "writes  the report on standard output; assfile.ass (default name: the tree\n"
    "        list without its extension), or standard output without names"};

#endif

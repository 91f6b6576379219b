// What qvstatboot --help prints; man/qvstatboot.1 lists the same options.
#ifndef QV_QVSTATBOOT_USAGE_H
#define QV_QVSTATBOOT_USAGE_H

#include "frontend.h"

// Holds the help text of qvstatboot as constant data: an option table and a record that points to
// it and adds the synopsis, the description and the files read and written. A row gives the flag,
// the name of its argument and the meaning; a flag without an argument has an empty middle string.
// No row count is passed on, so the row of nulls must stay last.
static const usage_option qvstatboot_options[] = {
    {"-s", "seed", "seed of the random generator (default 0: from the clock, printed)"},
    {"-p", "file", "scales and replicate numbers from this file (.pa)"},
    {"-a", "file", "association file (.ass); default: every item on its own"},
    {"--item_stat", "", "association statistic: the smallest of its items' statistics"},
    {"--molphy", "", "input is a MOLPHY file (default extension .lls)"},
    {"--paml", "", "input is a PAML lnf file (default extension .lnf)"},
    {"--paup", "", "input is a PAUP file, either layout (default extension .txt)"},
    {"--puzzle", "", "input in the PUZZLE layout, e.g. IQ-TREE -wsl (default .sitelh)"},
    {"-q", "", "quiet: no progress lines or dots; warnings summarised at the end"},
    {"-T", "n", "threads of the computation (default 0: every CPU the process may use)"},
    {"--threads", "n", "the same as -T n"},
    {nullptr, nullptr, nullptr}};

// Adjacent literals join into one string, so every line except a text's last needs its own \n.
static const usage_text qvstatboot_usage = {
    "qvstatboot [options] [input [output]]",
    "Draws multiscale bootstrap replicates from a site-likelihood matrix, as\n"
    "qvmultiboot does, and keeps only the statistics of the associations: a\n"
    "replicate-statistics file for quorvex -R, much smaller than a replicate\n"
    "file when there are many items. PhyML files are converted first.",
    qvstatboot_options,
    "reads   input (.mt, or the format's extension), or standard input;\n"
    "        the scale file of -p and the association file of -a\n"
    "writes  output.rep (binary; default name: the input name without its\n"
    "        extension), or its text form on standard output without names"};

#endif

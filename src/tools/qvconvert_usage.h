// What qvconvert --help prints; man/qvconvert.1 lists the same options.
#ifndef QV_QVCONVERT_USAGE_H
#define QV_QVCONVERT_USAGE_H

#include "frontend.h"

// Supplies the help text that the main of qvconvert hands to check_help before its argument loop.
// The rows only describe options: main tries seqmode_option first, then common_option, so editing
// a row changes no parsing.
static const usage_option qvconvert_options[] = {
    {"--molphy", "", "input is a MOLPHY file (default extension .lls)"},
    {"--paml", "", "input is a PAML lnf file (default extension .lnf)"},
    {"--paup", "", "input is a PAUP file, either layout (default extension .txt)"},
    {"--puzzle", "", "input in the PUZZLE layout, e.g. IQ-TREE -wsl (default .sitelh)"},
    {"--phyml", "", "input is PhyML output, one or more files joined (default .txt)"},
    {"-d", "n", "debug level (2 traces the readers)"},
    {"-q", "", "quiet: no progress lines or dots; warnings summarised at the end"},
    {nullptr, nullptr, nullptr}};

static const usage_text qvconvert_usage = {
    "qvconvert [options] [input [output]]",
    "Converts the site log-likelihoods written by a tree-evaluation program into\n"
    "the suite's text matrix (.mt): one row per item (tree), one column per site.\n"
    "Without a format option the input is already such a matrix. The last format\n"
    "option given counts.",
    qvconvert_options,
    "reads   input (the format's extension is added to a name without one),\n"
    "        or standard input without a name\n"
    "writes  output.mt (default name: the input name without its extension),\n"
    "        or standard output without names; the whole standard output is\n"
    "        then itself a readable matrix"};

#endif

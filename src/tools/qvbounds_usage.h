// What qvbounds --help prints; man/qvbounds.1 lists the same options.
#ifndef QV_QVBOUNDS_USAGE_H
#define QV_QVBOUNDS_USAGE_H

#include "frontend.h"

// Supplies the help text that the main of qvbounds hands to check_help before its own argument
// loop. The rows only describe options: main compares the switches itself, so a new one must be
// added in both places.
static const usage_option qvbounds_options[] = {
    {"-v", "", "also print the standard error (se) and standardised error (ei)"},
    {"--no_au", "", "hide the limits from the AU p-values"},
    {"--no_np", "", "hide the limits from the naive p-values"},
    {"-d", "n", "debug level (accepted, prints nothing more)"},
    {"--tsv", "", "one tab-separated table of every file instead of the tables"},
    {"-q", "", "quiet: no progress lines or dots; warnings summarised at the end"},
    {nullptr, nullptr, nullptr}};

// Values match the fields by position. The option table goes in as a bare pointer without a row
// count, so its null row must stay last.
static const usage_text qvbounds_usage = {
    "qvbounds [options] file ...",
    "Prints the confidence-interval files (.ci) that quorvex writes as tables: for\n"
    "every item or association and every confidence level, the limit of its\n"
    "statistic from the AU p-values (au) and from the naive p-values (np).",
    qvbounds_options,
    "reads   each file (.ci added to a name without an extension)\n"
    "writes  the tables on standard output"};

#endif

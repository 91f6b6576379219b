// What qvscreen --help prints; man/qvscreen.1 lists the same options.
#ifndef QV_QVSCREEN_USAGE_H
#define QV_QVSCREEN_USAGE_H

#include "frontend.h"

// Holds qvscreen's help as constant data: a table giving each option's flag, argument name and
// description, and a usage text that points to it.
static const usage_option qvscreen_options[] = {
    {"--kht", "x", "keep only the items whose KH p-value against the best is >= x"},
    {"-d", "n", "debug level (accepted, prints nothing more)"},
    {"-q", "", "quiet: no progress lines or dots; warnings summarised at the end"},
    {nullptr, nullptr, nullptr}};

// The table goes in by pointer without a count, so its null row must stay last. Kept items count
// from 0 because qvsplits -v indexes its tree list that way: 0 picks the first tree.
static const usage_text qvscreen_usage = {
    "qvscreen [options] infile ... outfile",
    "Joins site-likelihood matrices of the same items over different sites (for\n"
    "example genes) into one, side by side. With --kht it also prints a KH\n"
    "comparison of every item with the best one; with --kht x > 0 it keeps only\n"
    "the items that pass\n"
    "and writes their numbers, which qvsplits -v uses to keep the matching trees.",
    qvscreen_options,
    "reads   each infile (.mt added to a name without an extension)\n"
    "writes  outfile.mt; with --kht x > 0 also outfile.vt (the kept items, from 0)"};

#endif

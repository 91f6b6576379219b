// What qvgroups --help prints; man/qvgroups.1 lists the same options.
#ifndef QV_QVGROUPS_USAGE_H
#define QV_QVGROUPS_USAGE_H

#include "frontend.h"

// Holds the text that describes qvgroups to its user: an option table and a usage record that
// points to it, so the table must be defined first. The table carries no count; its all-null row
// marks the end, and new options go above it.
static const usage_option qvgroups_options[] = {
    {"-u", "", "replace the associations by their union"},
    {"-i", "", "replace the associations by their intersection"},
    {"-n", "", "replace every association by its complement"},
    {"-m", "n", "number of items: the identity association's size, and the set -n uses"},
    {"-x", "file", "keep the associations listed in this vector (.vt, from 0)"},
    {"-X", "file", "the same with a vector counted from 1"},
    {"-q", "", "quiet: no progress lines or dots; warnings summarised at the end"},
    {nullptr, nullptr, nullptr}};

// With the steps in this order, -x together with -u unites only the kept associations, and -n then
// complements that union.
static const usage_text qvgroups_usage = {
    "qvgroups [options] [infile ...] outfile",
    "Combines association files: the associations of all inputs in order (or,\n"
    "without inputs, the identity association, one item each), then extraction\n"
    "(-x, -X), union (-u), intersection (-i) and complement (-n), in this order.",
    qvgroups_options,
    "reads   each infile (.ass added to a name without an extension); only its\n"
    "        first block (the count and the item vectors) is read\n"
    "writes  outfile.ass; the steps on standard output"};

#endif

// What qvmerge --help prints; man/qvmerge.1 lists the same options.
#ifndef QV_QVMERGE_USAGE_H
#define QV_QVMERGE_USAGE_H

#include "frontend.h"

// Holds the constant help text of qvmerge as an option table and a record that points to it. A row
// gives the option, the name of its value ("" when it takes none) and its description. No count is
// stored with the table, so the row of null pointers marks its end and new options must go above
// it.
static const usage_option qvmerge_options[] = {
    {"-m", "", "the files are replicate files (.rmt) instead of .rep"},
    {"-n", "", "read and list only the headers; write nothing"},
    {"-a", "", "write the output as text (quorvex reads it only on standard input)"},
    {"-L", "", "hold the matrices row by row (for very large files)"},
    {"--no_sync", "", "do not wait for the disk before an output takes its name"},
    {"--no_sort", "", "do not sort the replicate statistics of a .rep output"},
    {"-e", "x", "scales closer than x are pooled (default 0.005)"},
    {"-p", "file", "keep only the scales of this file (.pa), in its order"},
    {"-d", "n", "debug level (accepted, prints nothing more)"},
    {"-q", "", "quiet: no progress lines or dots; warnings summarised at the end"},
    {nullptr, nullptr, nullptr}};

// The fields are filled by position, so their order must follow usage_text. Adjacent literals join
// into one string, which is why a line inside a field needs its own \n.
static const usage_text qvmerge_usage = {
    "qvmerge [options] infile ... outfile",
    "Pools the replicates of several replicate-statistics (.rep) or replicate\n"
    "(.rmt) files made from the same data, for example runs with different seeds:\n"
    "the items and observed values must agree, the replicates of equal scales\n"
    "are joined in the order of the inputs. Item replicates are never sorted.",
    qvmerge_options,
    "reads   each infile (.rep, or .rmt with -m, added to a name without one)\n"
    "writes  outfile.rep, or outfile.rmt with -m"};

#endif

// What qvreport --help prints; man/qvreport.1 lists the same options.
#ifndef QV_QVREPORT_USAGE_H
#define QV_QVREPORT_USAGE_H

#include "frontend.h"

// Supplies the help text of qvreport as constant data: a table of options and, below it, the
// record that joins the table to the synopsis, the description and the notes on files. Each row
// holds the option, the word shown for its argument ("" when it takes none) and its explanation.
// The rows carry no handler or parsed value, so a change here alters the wording and not what an
// option does. The record gets the table as a bare pointer without a length, so the row of null
// pointers marks the end and has to stay last.
static const usage_option qvreport_options[] = {
    {"-s", "n", "sort by column n: 1 item, 2 statistic, 3.. a p-value (descending)"},
    {"-v", "", "show the column numbers and the details of the AU fitting"},
    {"-e", "", "show the standard error beside every p-value"},
    {"-r", "", "also print a table of rank, input order and item"},
    {"-h", "", "print the legend of the columns after the tables"},
    {"--no_au", "", "hide the au and np columns"},
    {"--no_bp", "", "hide the bp column"},
    {"--no_pp", "", "hide the pp column"},
    {"--no_sh", "", "hide the kh, sh, wkh and wsh columns"},
    {"--no_elw", "", "hide the elw column"},
    {"--no_si", "", "hide the si column"},
    {"--no_print", "", "print no tables"},
    {"-o", "[file]", "write every item's values of all files side by side (.out)"},
    {"-c", "[file]", "write the congruence of the files as a p-value file (.pv)"},
    {"-i", "n", "first item (display position) of the -o and -c window (default 1)"},
    {"-t", "n", "number of items in the window (default 0: all)"},
    {"-l", "n", "add n to every item label printed (default 1)"},
    {"-d", "n", "debug level (accepted, prints nothing more)"},
    {"--tsv", "", "one tab-separated table of every file instead of the tables"},
    {"--svg", "file", "draw the p-values of the rows (-i, -t) of the first file (.svg)"},
    {"--fit_svg", "file", "draw the multiscale fit of the first rows of the first file (.svg)"},
    {"--cnt", "file", "the count table (quorvex -c, .cnt) of the first file, for --fit_svg"},
    {"--th", "x", "the threshold the count table counted at (quorvex --th; default 0)"},
    {"--rep", "file", "or its replicate statistics (quorvex -r, .rep), counted at each row's th"},
    {"--names", "file", "name the rows of the figures: line i names item i (default \"item i\")"},
    {"-q", "", "quiet: no progress lines or dots; warnings summarised at the end"},
    {nullptr, nullptr, nullptr}};

// The initialisers go by position: synopsis, description, option table, files. Neighbouring
// literals without a comma join into one string, so a comma added after a line inside the
// description would push the later values into the wrong fields. The rule for -o and -c matters
// for the order of arguments: by this text, "-o a.pv" takes a.pv as the output name, not as a file
// to read.
static const usage_text qvreport_usage = {
    "qvreport [options] file ...",
    "Prints the p-value files (.pv) that quorvex writes as tables: for every item\n"
    "or association its rank, label and observed statistic, and the p-values au,\n"
    "np, bp, pp, kh, sh, wkh and wsh, and si and elw where quorvex made them. A\n"
    "negative -s reverses the order. The value of -o and -c is the next argument,\n"
    "if any, whatever it begins with.",
    qvreport_options,
    "reads   each file (.pv added to a name without an extension)\n"
    "writes  the tables on standard output; with -o file.out, with -c file.pv,\n"
    "        or standard output when -o or -c is the last argument"};

#endif

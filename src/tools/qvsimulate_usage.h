// What qvsimulate --help prints; man/qvsimulate.1 lists the same options.
#ifndef QV_QVSIMULATE_USAGE_H
#define QV_QVSIMULATE_USAGE_H

#include "frontend.h"

// Supplies the help that main hands to check_help before parse_args runs. The table is only text:
// parse_args and its helpers match the flags themselves, so a new option needs a change in both
// places. --model matters only without -m, and there a value other than 0 or 1 ends in byebye().
static const usage_option qvsimulate_options[] = {
    {"-s", "seed", "seed of the random generator (default 0: from the clock, printed)"},
    {"-p", "file", "scales and replicate numbers from this file (.pa)"},
    {"-r", "n", "make n repeats, written to numbered files"},
    {"-f", "x", "perturb the true values by x to make each repeat's observation"},
    {"-m", "", "normal model of item log-likelihoods, written as .rmt"},
    {"--model", "n", "model of the .rep output: 0 chi (default), 1 exponential"},
    {"--nonpara", "", "resample the exponential sample instead of redrawing it"},
    {"-d", "n", "debug level (1 prints the exponential samples)"},
    {"-q", "", "quiet: no progress lines or dots; warnings summarised at the end"},
    {"-T", "n", "threads of the computation (default 0: every CPU the process may use)"},
    {"--threads", "n", "the same as -T n"},
    {nullptr, nullptr, nullptr}};

// Numbered names have one digit more than the highest repeat number needs: -r 10 ends at output09,
// but -r 11 runs from output000 to output010. Even -r 1 numbers its single file.
static const usage_text qvsimulate_usage = {
    "qvsimulate [options] [input [output]]",
    "Simulates replicate files from simple models whose truth is known, to study\n"
    "the tests: replicate statistics (.rep) of the chi model (true values and\n"
    "degrees of freedom) or of the exponential model (true means and sample\n"
    "sizes), or item replicates (.rmt) of the normal model (true values).",
    qvsimulate_options,
    "reads   input (.vt): the model's vectors, or standard input\n"
    "writes  output.rep, or output.rmt with -m (default name: the input name\n"
    "        without its extension), with -r numbered output00.rep, ...;\n"
    "        the text form on standard output without names"};

#endif

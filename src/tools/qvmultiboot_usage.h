// What qvmultiboot --help prints; man/qvmultiboot.1 lists the same options.
#ifndef QV_QVMULTIBOOT_USAGE_H
#define QV_QVMULTIBOOT_USAGE_H

#include "frontend.h"

// Supplies the help text of qvmultiboot as an option table, closed by a row of null pointers, and
// a record that main passes to check_help before it parses the command line. The table only
// describes: parse_command_line compares the arguments with its own strings, so a new option must
// be added in both places, and a default quoted here, such as the 10000 replicates of -f (bb00),
// must be changed along with the code. A row holds one spelling, hence the two rows for -T and
// --threads.
static const usage_option qvmultiboot_options[] = {
    {"-s", "seed", "seed of the random generator (default 0: from the clock, printed)"},
    {"-p", "file", "scales and replicate numbers from this file (.pa)"},
    {"-b", "x", "multiply every replicate number by x (truncated)"},
    {"-f", "", "one scale, 1.0, of 10000 replicates instead of ten scales"},
    {"-g", "", "the names are lists of inputs and outputs (.svt)"},
    {"--same", "x", "merge rows within x of an earlier row at every site into copies of it"},
    {"--patterns", "", "draw the counts of the distinct site columns (other draws, faster)"},
    {"--no_sync", "", "do not wait for the disk before an output takes its name"},
    {"--molphy", "", "input is a MOLPHY file (default extension .lls)"},
    {"--paml", "", "input is a PAML lnf file (default extension .lnf)"},
    {"--paup", "", "input is a PAUP file, either layout (default extension .txt)"},
    {"--puzzle", "", "input in the PUZZLE layout, e.g. IQ-TREE -wsl (default .sitelh)"},
    {"--phyml", "", "input is PhyML output, one or more files joined (default .txt)"},
    {"-d", "n", "debug level (2 traces the readers)"},
    {"-q", "", "quiet: no progress lines or dots; warnings summarised at the end"},
    {"-T", "n", "threads of the computation (default 0: every CPU the process may use)"},
    {"--threads", "n", "the same as -T n"},
    {nullptr, nullptr, nullptr}};

// The promise of the same file holds for a fixed nonzero seed and the same drawing options. The
// thread count does not matter, since write_overlapped takes its uniforms from the stream as the
// plain loop does, but --patterns gives other draws from the same seed.
static const usage_text qvmultiboot_usage = {
    "qvmultiboot [options] [input [output]]",
    "Draws the multiscale bootstrap replicates of the items' total\n"
    "log-likelihoods by resampling the sites of a site-likelihood matrix (no\n"
    "model is refitted). The default table has the scales 0.5, 0.6, ..., 1.4\n"
    "with 10000 replicates each. The same seed and input give the same file.",
    qvmultiboot_options,
    "reads   input (.mt, or the format's extension), or standard input; with -g\n"
    "        a list of input names (.svt), then a list of output names\n"
    "reads   the scale file of -p: a vector of scales, a vector of counts\n"
    "writes  output.vt (observed totals) and output.rmt (replicates; default\n"
    "        name: the input name without its extension), or the text form of\n"
    "        both on standard output without names"};

#endif

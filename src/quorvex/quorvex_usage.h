// What quorvex --help prints; man/quorvex.1 lists the same options.
#ifndef QV_QUORVEX_USAGE_H
#define QV_QUORVEX_USAGE_H

#include "frontend.h"

// Holds the help text of the quorvex command as constant data: a table of options, and a usage
// record that points to it and adds the synopsis, the description and the files read and written.
// A row gives the flag, the name of its argument and the explanation. The table carries no count,
// so the row of null pointers closes it, and a new option must go above that row. Defaults such as
// the 1e-10 of --mleeps are plain text, not taken from the variables that hold them, so a changed
// default must be changed here too.
static const usage_option quorvex_options[] = {
    {"-a", "file", "association file (.ass): test these groups of items"},
    {"-t", "n", "keep only the n best associations (default 0: all)"},
    {"--no_sort", "", "keep the associations in the order of the file"},
    {"--item_stat", "", "association statistic: the smallest of its items' statistics"},
    {"-v", "file", "confidence levels of the intervals (.vt)"},
    {"--pdm", "file", "per-item penalty, e.g. numbers of parameters (.vt)"},
    {"--aictype", "n", "form of the penalty: 0 none, 1 to 4 (default 2)"},
    {"-R", "", "input is a replicate-statistics file (.rep)"},
    {"-C", "", "input is a count table (.cnt)"},
    {"-g", "", "input is a list of replicate files of several data sets (.svt)"},
    {"-r", "", "also write the replicate statistics (.rep)"},
    {"-c", "", "also write the count table (.cnt)"},
    {"-f", "", "rescale the replicates of the scale nearest 1 to the scales of -p"},
    {"-p", "file", "the scales of -f (.pa)"},
    {"--no_bp", "", "skip the bootstrap probability"},
    {"--no_pp", "", "skip the Bayesian posterior probability"},
    {"--no_sh", "", "skip the KH and SH tests and their weighted forms"},
    {"--no_au", "", "skip the AU test and the confidence intervals"},
    {"--elw", "", "also the expected likelihood weights (elw); not with -R, -C or -g"},
    {"--si", "", "also the selective-inference p-values (si) of the AU fits"},
    {"--th", "x", "a replicate supports an association at statistic <= x (0)"},
    {"--mle", "", "fit the AU model by maximum likelihood (the default)"},
    {"--wls", "", "fit the AU model by weighted least squares"},
    {"--chi", "", "fit the curved (CHI) model; slow"},
    {"--chi_dim", "x", "dimension of the CHI model; selects --chi"},
    {"--chi_dimmin", "x", "smallest dimension of the CHI search (default 2)"},
    {"--chi_grid", "n", "grid steps of the CHI dimension search (10); selects --chi"},
    {"--chi_opt", "", "grid and golden-section search of the dimension (--chi's default); selects --chi"},
    {"--chi_noopt", "", "keep the dimension fixed; selects --chi"},
    {"--chi_nogs", "", "search the dimension on the grid only; selects --chi"},
    {"--chieps", "x", "convergence bound of the CHI minimiser (1e-50)"},
    {"--mleeps", "x", "convergence bound of the MLE iterations (1e-10)"},
    {"--kappa", "x", "weight of the curvature in the AU p-value (default 1)"},
    {"--rmin", "x", "use only scales >= x in the fits (default 0)"},
    {"--rmax", "x", "use only scales <= x in the fits (default 100)"},
    {"--pmin", "x", "with -C and -g: drop small scales while the fit's p-value is below x (0)"},
    {"--dmin", "n", "fits with fewer degrees of freedom count as failed (0)"},
    {"--cieps", "x", "accuracy of a confidence limit, in standard errors (0.1)"},
    {"--vceps2", "x", "reject a step of the p-value the wrong way by > x errors (0.1)"},
    {"--smooth_cnt", "", "interpolated instead of whole counts in the count table"},
    {"--quick_mctest", "", "BP from the plain count instead of the smoothed one"},
    {"--ppcoef", "x", "multiplier of the log-likelihoods in the PP (default 1)"},
    {"--ppn", "x", "sample size in the penalty term of the PP (default 1)"},
    {"--congbp", "x", "pseudo-count of the -g combination (default 1)"},
    {"-d", "n", "debug level, 0 to 4"},
    {"-q", "", "quiet: no progress lines or dots; warnings summarised at the end"},
    {"-T", "n", "threads of the computation (default 0: every CPU the process may use)"},
    {"--threads", "n", "the same as -T n"},
    {nullptr, nullptr, nullptr}};

// The members are filled by position: synopsis, description, option table, then input and output
// files. Adjacent string literals join into one, so the commas alone separate the members: a comma
// added between two lines of the description would push the later text into the wrong member, and
// a dropped \n would run two printed lines together. The spaces at the start of the file lines are
// part of the output and keep the text aligned under "reads" and "writes". The record takes the
// address of quorvex_options, so the table has to be declared first.
static const usage_text quorvex_usage = {
    "quorvex [options] [input [output]]",
    "Computes, for every item or association of items, the p-values of the\n"
    "approximately unbiased test (au), the naive p-value (np), the bootstrap\n"
    "probability (bp), the Bayesian posterior probability (pp), the KH and SH\n"
    "tests and their weighted forms (kh, sh, wkh, wsh), with standard errors,\n"
    "the fit diagnostics of the AU test and confidence intervals; on request the\n"
    "expected likelihood weights (elw) and the selective-inference p-values (si).\n"
    "Options act in command-line order: a later --mle or --wls overrides the CHI\n"
    "options.",
    quorvex_options,
    "reads   input.rmt (replicates, e.g. from qvmultiboot), input.rep with -R,\n"
    "        input.cnt with -C, a list of replicate files (.svt) with -g; the\n"
    "        text form on standard input without names\n"
    "writes  output.pv (p-values) and output.ci (confidence intervals), and\n"
    "        output.rep with -r, output.cnt with -c; the output name defaults\n"
    "        to the input name without its extension; standard output without\n"
    "        names. -C writes only the .pv, -g the .pv and the .cnt of -c"};

#endif

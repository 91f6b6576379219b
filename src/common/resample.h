// Multiscale bootstrap of site log-likelihoods, shared by qvmultiboot (which
// keeps the item replicates) and qvstatboot (which keeps only the statistics
// of each replicate): the table of scales and replicate counts, the sample
// size of each scale, the observed item totals and the resampling itself.
#ifndef QV_RESAMPLE_H
#define QV_RESAMPLE_H

#include <cstdio>
#include <functional>

#include "rand.h"

// ---------------------------------------------------------------------------
// Table of scales

// The default table: ten scales 0.5, 0.6, ..., 1.4 of 10000 replicates each.
// *kk, *rr and *bb receive K and new copies of the scales and counts.
void default_scales(int *kk, double **rr, int **bb);

// Reads a scale file (name completed with ext when it has none): a text
// vector of K > 0 scales, then a text integer vector of K counts ("size
// mismatch in ivec" otherwise). Prints "\n# reading <name>", and a progress
// dot after each vector when dots is set. No scale at all is fatal ("no
// scales in <name>").
void read_scales(const char *name, const char *ext, int dots, int *kk,
                 double **rr, int **bb);

// A negative replicate count is fatal ("number of replicates out of range
// for scale <r>").
void check_counts(int kk, const double *rr, const int *bb);

// "\n# K:<K>", "\n# R:" with each scale as "%g ", "\n# B:" with each count
// as "%d ".
void print_scales(int kk, const double *rr, const int *bb);

// The replicate number b of scale r multiplied by factor (the -b of the
// replicate makers): trunc(factor * b) with the product in extended
// precision; a result outside 0 to INT_MAX is fatal ("number of replicates
// out of range for scale r").
int scaled_count(int b, double r, double factor);

// Sample sizes for n sites: bn[k] = trunc(rr[k] * n), the product formed in
// extended precision, and used[k] = bn[k] / n, the scale actually drawn
// (used may be rr itself). A scale that gives no site, or more sites than an
// int holds, is fatal.
void sample_sizes(const double *rr, int kk, int n, int *bn, double *used);

// A new vector of the m row totals of the m x n matrix x, each added in
// column order.
double *row_totals(double *const *x, int m, int n);

// ---------------------------------------------------------------------------
// The replicate file ".rmt" of item totals

// Its header: the m observed totals obs, the kk scales rr, the kk replicate
// counts bb and kk once more, as binary elements when binary is set; else
// the text form, each part after its heading line ("\n# OBS:", "\n# R:",
// "\n# B:", "\n# RMAT:").
void fwrite_rmthead(FILE *fp, int binary, const double *obs, int m,
                    const double *rr, const int *bb, int kk);

// What a replicate file holds before its matrices: the item replicates
// ".rmt" (m observed item totals) or the replicate statistics ".rep" (m
// association labels ord, then their m observed statistics obs), then kk
// scales rr, their kk replicate counts bb, and the number of matrices.
struct rmthead {
  int m = 0;
  int *ord = nullptr;  // ".rep" only
  double *obs = nullptr;
  int kk = 0;
  double *rr = nullptr;
  int *bb = nullptr;
};

// Reads such a header, as binary elements when binary is set, else in the
// text form; rep selects the ".rep" layout. want_m and want_kk of 0 or more
// demand m and kk, -1 accepts any. Fatal, with the vector readers' own
// messages for a short or unreadable vector: a vector of other length than
// demanded, or than the one before it ("size mismatch in bvec" / "vec" /
// "bivec" / "ivec"); a number of matrices other than kk (count_msg; by
// default "wrong size in rmt", in a ".rep" file "wrong number of
// matrices"); a negative replicate count ("wrong size in rmt" / "wrong size
// in rep"). The arrays belong to the caller.
void fread_rmthead(FILE *fp, int binary, int rep, int want_m, int want_kk,
                   rmthead *h, const char *count_msg = nullptr);
// The two halves of fread_rmthead, for a caller that checks the vectors
// before the number of matrices is read: the vectors, then the count
// (fatal with count_msg when it is not kk) and the replicate numbers.
void fread_rmtvecs(FILE *fp, int binary, int rep, int want_m, int want_kk,
                   rmthead *h);
void fread_rmtcount(FILE *fp, int binary, int rep, const rmthead &h,
                    const char *count_msg);

// The association labels of a ".rep" or ".cnt" file are 0-based numbers
// shown from 1: a label outside 0 to INT_MAX - 1 is fatal ("label out of
// range: ord[<position from 1>]=<label>").
void check_labels(const int *ord, int m);

// Replicate matrix k (m rows, b columns): binary, or in the text form after
// its heading "\n## RMAT[k]:".
void fwrite_rmtmat(FILE *fp, int binary, int k, double *const *mat, int m, int b);

// ---------------------------------------------------------------------------
// Resampling

// Draws bb replicates at sample size bn of the item totals of datmat
// (m items x n sites) into columns 0..bb-1 of repmat, an m x bb (or wider)
// matrix of either layout, allocated m x bb contiguous when null; returns
// repmat. Replicate b takes bn uniforms from the random stream (in order,
// replicate after replicate), draws site trunc(n * u) for each, and its
// entry for item i is (sum over the sites j in ascending order of
// count[j] * datmat[i][j]) / (bn / n), each product and partial sum rounded
// to double. On several threads (thread_count()) the replicates are shared
// out in tasks of consecutive replicates, each drawn from a copy of the
// stream set to the task's first uniform, so the entries, and where the
// stream ends, do not depend on the number of threads.
double **scaleboot(double **datmat, double **repmat, int m, int n, int bn, int bb);

// The same in many calls on one matrix: the matrix prepared once (its values
// copied site by site) by new_sitesample, which keeps no pointer to datmat.
struct sitesample;
// vlen, the doubles a vector, is the widest the processor has when 0; the
// tests set 8, 4 or 2 (one the processor has) to compare the widths.
sitesample *new_sitesample(double **datmat, int m, int n, int vlen = 0);
// The same for the distinct columns of the matrix, its patterns: the sites
// whose values are the same bits in every item count as one column, in the
// order of their first sites, and each replicate draws the counts of the
// patterns instead of sites (a multinomial of N_k draws with the patterns'
// shares of the sites: the distribution of drawing sites, with other
// draws, and so other replicates; its entries are the sums over the
// patterns in order of count * value, divided by N_k / N). The cost
// follows the number of patterns rather than of sites. Every block of 64
// replicates draws from a stretch of the stream of its own (see
// resample.cpp), so the replicates do not depend on the threads either;
// scaleboot_each hands them out 64 at a time, whatever its width.
sitesample *new_patternsample(double **datmat, int m, int n, int vlen = 0);
// The columns of a prepared matrix: its sites, or its patterns.
int sitesample_columns(const sitesample *ss);
void free_sitesample(sitesample *ss);
// scaleboot(datmat, repmat, m, n, bn, bb) for the matrix ss was made from.
double **scaleboot_prepared(const sitesample *ss, double **repmat, int bn, int bb);

// The same replicates handed out a part at a time instead of kept: the
// replicates b0 .. b0 + nb - 1 of each part (width of them, the last part
// fewer) are summed into columns 0 .. nb - 1 of an m x width matrix of the
// thread w that draws them (0 .. thread_count() - 1), and use(b0, nb, cols,
// w) is called with it there. The parts are spread over the threads; a
// part's output and fatal error come out as parallel_for's do. side, when
// given, runs once beside them on one of the threads (the writing of what
// was computed before, say).
void scaleboot_each(const sitesample *ss, int bn, int bb, int width,
                    const std::function<void(int, int, double *const *, int)> &use,
                    const std::function<void()> &side);

// A matrix's items cut into parts that are summed apart: the first item of
// part `part` of `parts` (m for part == parts); the cuts are as even as the
// blocks in which the items are summed allow, and they only rise with part.
int sitesample_cut(const sitesample *ss, int parts, int part);

// The rows of items i0 .. i1 - 1 (two cuts) of the bb replicates drawn from
// the stream copy from, into rows[i - i0], columns 0 .. bb - 1; *to receives
// the stream past the replicates (to may be &from). Each item's entries are
// those scaleboot_prepared gives, so a scale may be made in parts of items,
// each drawing the same uniforms again. side as for scaleboot_each.
void scaleboot_items(const sitesample *ss, double **rows, int i0, int i1, int bn, int bb,
                     const mtstate &from, mtstate *to, const std::function<void()> &side);

#endif

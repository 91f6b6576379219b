// Readers of the site log-likelihood files written by tree-evaluation
// programs (MOLPHY, PAML, PAUP, PUZZLE, PhyML). Each returns an items x sites
// double matrix in the contiguous layout, or null when it would be empty.
//
// Size convention of every reader: *mp (rows, items) and *np (columns,
// sites) greater than 0 on entry are demanded, and a file of another size
// is fatal; 0 or less accepts any size. The sizes read are stored on return.
// Traces of the readers are written at debug level 2.
#ifndef QV_FREADMAT_H
#define QV_FREADMAT_H

#include <cstddef>
#include <cstdio>

// Input modes (the "seqmode" setting of the programs that read site
// log-likelihoods): which reader is used and which default extension the
// input name gets.
enum {
  seqmode_mt = 0,      // the suite's own text matrix, ".mt"
  seqmode_molphy = 1,  // ".lls"
  seqmode_paml = 2,    // ".lnf"
  seqmode_paup = 3,    // ".txt", either layout
  seqmode_puzzle = 4,  // ".sitelh"
  seqmode_phyml = 5    // ".txt"
};

// MOLPHY: "M N" on the first line (the rest of it ignored), then M*N values
// in row-major order.
double **fread_mat_lls(FILE *fp, int *mp, int *np);

// PAML lnf file: "M N P", then per tree its number and P pattern lines
// "j count lnL ...". Each pattern's value is repeated count times, so the
// columns come grouped by pattern, not in the alignment's site order.
double **fread_mat_lfh(FILE *fp, int *mp, int *np);

// PAUP, either layout; the first line tells which.
double **fread_mat_paup(FILE *fp, int *mp, int *np);
// The layouts after the first line, read as they come:
// Layout 1: blocks of "site value" lines after each "Single-site" line.
double **fread_mat_paup1(FILE *fp, int *mp, int *np);
// Layout 2: a tree line, then tab-led "site -lnL" lines; sites whose entry
// is "-", zero or negative are left out, the others stored negated.
double **fread_mat_paup2(FILE *fp, int *mp, int *np);

// PUZZLE: "M N", then per item a label and N values.
double **fread_mat_puzzle(FILE *fp, int *mp, int *np);

// PhyML: one block per tree after each "Site <blanks> P(D|M)" header line
// (files of several runs may be concatenated); each site line gives the
// site likelihood, of which the natural logarithm is stored.
double **fread_mat_phyml(FILE *fp, int *mp, int *np);

// How the readers of the five formats above take their input: a regular
// file or a pipe is read at once from the stream's position (fread_mat_text)
// and the stream is left where reading it character by character would
// leave it (a pipe: at its end); any other stream (a terminal), and every
// stream at debug level 2 and above (whose traces need the steps one by
// one), is read character by character.
//
// The reader of seqmode (one of the five formats) for the text .. text+len:
// the matrix, the values and every message those of the reader that takes
// the text character by character. *used is set to the bytes that reader
// would have taken. The body after the format's header is read in parts of
// lines on the threads, of about part bytes each (0: one part per thread).
double **fread_mat_text(const char *text, size_t len, int seqmode, int *mp, int *np, size_t *used,
                        size_t part);

// A site log-likelihood that is not finite (infinite or NaN) is fatal: every
// reader refuses it once the whole file has been read, naming the item and
// the site (counted from 1), "cant read double: <value> is not a finite site
// log-likelihood (item <i>, site <j>)"; PAML adds ", pattern <k>", and PhyML
// says "the site likelihood <p> has no finite log". This checks columns
// first .. first + n - 1 of the m rows (null rows: nothing), numbering the
// sites from column first.
void check_site_values(double *const *rows, int m, int first, int n);

// The reader an input mode selects (seqmode_mt reads with fread_mat_whole).
double **fread_mat_mode(FILE *fp, int seqmode, int *mp, int *np);

// The default extension of an input name in each input mode.
const char *seqmode_ext(int seqmode);

// The input mode an option selects ("--molphy", "--paml", "--paup",
// "--puzzle", "--phyml"), or -1 when arg is none of them.
int seqmode_option(const char *arg);

// The input step of the programs that read site log-likelihoods: the named
// file (completed with the mode's extension, "\n# reading <name>") or
// standard input ("\n# reading from stdin") when name is null, read in any
// size by the mode's reader; then "\n# M:<rows> N:<columns>".
double **read_sitelh(const char *name, int seqmode, int *mp, int *np);

// Line primitives used by the readers.

// Discards characters through the end of the current line: a line feed, a
// carriage return and line feed, or a lone carriage return (the character
// after it is pushed back). Returns 1 on a read error, else 0.
int fskipline(FILE *fp);
// Discards characters up to and including the next white-space character.
// Returns 1 on a read error, else 0.
int fskipword(FILE *fp);
// Stores up to L characters of the current line in buf (not terminated) and
// returns how many were stored. A line feed ends it and is consumed.
int fread_line(FILE *fp, char *buf, int L);
// Skips white space and comments and converts one integer as fscan_i does;
// 0 when nothing converts, a value beyond the int range included (no error).
int fread_i_noerror(FILE *fp);

#endif

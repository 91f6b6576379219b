// The p-value file (".pv") as a record, the names of its columns as the
// tables and the tab-separated output call them, and the number format of
// values meant for other programs.
#ifndef QV_PVFILE_H
#define QV_PVFILE_H

#include <cstdio>
#include <string>
#include <vector>

struct pvfile {
  int cm = 0;                 // rows (associations, in rank order)
  int pvnum = 0;              // p-value columns
  int auxnum = 0;             // AU detail columns
  int outbit = 0;             // test groups present: 1 bp, 2 pp, 4 kh group, 8 au group,
                              // 16 elw, 32 si
  int *orderv = nullptr;      // 0-based item of each row
  double *obsvec = nullptr;   // observed statistics
  double **pvmat = nullptr;   // cm x pvnum p-values
  double **semat = nullptr;   // cm x pvnum standard errors
  double **auxmat = nullptr;  // cm x auxnum AU details
};

// Reads a p-value file; fname names it in the messages. The p-value columns
// must be exactly those of the test groups; with details, a file with the
// au group must hold at least six details.
void read_pvfile(FILE *fp, const char *fname, pvfile *f, int details);
// A text matrix of exactly m rows and n columns ("size of columns mismatch
// in mat" otherwise; the text reader alone accepts any column count when n
// is 0). Also serves the confidence-interval file.
double **read_mat_exact(FILE *fp, int m, int n);
void free_pvfile(pvfile *f);

// Every test group a file may hold, as outbit bits.
const int pv_allgroups = 63;

// First p-value column of the test group of bit (1, 2, 4, 8, 16 or 32), or
// -1 when the file does not hold it.
int pv_group_column(const pvfile &f, int bit);

// One named column of a row: a p-value, its standard error, an AU detail,
// or the derived detail "a".
struct pvcolumn {
  std::string name;  // au, au_se, np, np_se, si, si_se, bp, ..., wsh_se, elw, elw_se,
                     // pf, rss, df, x, c, th, a, dim
  int kind;          // 0 p-value, 1 standard error, 2 detail, 3 "a"
  int j;             // column in its matrix
};

// The columns in the tables' order (au np si | bp pp kh sh wkh wsh elw |
// details), each p-value followed by its standard error: those of the groups in
// shown (bits as outbit) that the file holds, then with details the AU
// details when the file holds them (six or more; "a" and "dim" only with
// seven).
std::vector<pvcolumn> pv_columns(const pvfile &f, int shown, int details);
double pv_value(const pvfile &f, const pvcolumn &c, int r);

// The confidence set of the expected likelihood weights at level (0.95):
// the rows taken in decreasing elw (equal weights in row order) until their
// sum first exceeds level; in[r] is 1 for the rows of the set. Meant for a
// file whose rows are the items (quorvex without -a), whose weights sum to
// 1; empty when the file holds no elw.
std::vector<char> elw_confset(const pvfile &f, double level);

// Writes x in the shortest form that reads back as the same double ("%.Ng"
// with the smallest N from 1 to 17), and the non-finite values as NaN, Inf
// and -Inf, which R and pandas read.
void fprint_exact(FILE *fp, double x);
std::string exact_text(double x);

// A field of a tab-separated table as R's read.delim and pandas'
// read_csv(sep="\t") read it: unchanged, or, when it holds a tab, a line
// feed, a carriage return or a double quote, between double quotes with
// every double quote doubled. Every tab-separated table of the suite writes
// its text fields (file names, trees, clades) through it.
std::string tsv_field(const std::string &s);
// The records of a tab-separated text written so: fields end at tabs and
// records at line ends ("\r\n" or "\n") outside double quotes; a field
// that begins with a double quote runs to the closing one, "" inside it
// standing for one double quote. A last record without a line end counts.
std::vector<std::vector<std::string>> tsv_records(const std::string &text);

// The header line of the one tab-separated table of a run: printed for the
// first file; a later file whose header differs is fatal, since one table
// holds files of one layout.
void tsv_header_line(const std::string &head, const char *fname);

#endif

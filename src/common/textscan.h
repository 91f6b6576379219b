// Text read in memory, in parts on the threads: the rest of an input read
// at once, and its numbers taken as the stream readers (textio.cpp,
// freadmat.cpp) take them from a stream. The readers built on these take
// the common, plain text themselves and leave whatever they cannot tell to
// the stream readers, which then read the same bytes with their own values
// and errors.
#ifndef QV_TEXTSCAN_H
#define QV_TEXTSCAN_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The rest of an input, from where its stream stood.
struct text_rest {
  std::unique_ptr<char[]> text;
  size_t len = 0;
  off_t at = -1;  // where the rest began in a regular file; -1 for a pipe
};

// Reads the rest of fp into *r: a regular file at once, in pieces on the
// threads (the stream's own position is not moved), a pipe to its end.
// Returns false, having read nothing, for any other stream (a terminal, a
// memory stream), which is read as it comes. A read that fails part way
// ends the text there, as the end of the input would.
bool read_rest(FILE *fp, text_rest *r);
// Leaves fp where a stream reader that took `used` bytes of the rest would
// have left it (a regular file; a pipe has been read to its end).
void seek_rest(FILE *fp, const text_rest &r, size_t used);

// Parts of the text b .. e for the threads, each beginning at the start of a
// line (after a line feed or at b), so that no line crosses two parts.
// part_bytes 0 makes one part per thread (one for a short text); another
// value makes parts of about that many bytes, however many threads there
// are (the tests use small ones).
std::vector<std::pair<const char *, const char *>> line_parts(const char *b, const char *e,
                                                              size_t part_bytes);

// The characters that fread_d skips (white space and "#" comments) and then
// converts, taken from p .. end: 1 with the value in *x and p just past it
// (where the stream reader leaves its stream), 0 at the end of the
// characters (p at end), -1 where only the stream reader knows what to do
// (infinities, NaNs, hexadecimal, a token it cannot convert, a very long
// one).
int span_value(const char *&p, const char *end, double *x);

// What fscan_i does after its skip, at p .. end: 1 with the value in *x and
// p past the digits; 0 when no sign or digit is there (p unmoved, nothing
// converts); -1 when it takes characters but converts nothing (a sign alone,
// a value beyond the int range; p past them).
int span_int(const char *&p, const char *end, int *x);

// The first count values (count > 0) of the text, as count calls of fread_d
// read them, parsed in parts on the threads. When every one of them is
// there and plain (span_value gives 1), dst() is called once for the
// storage of count doubles, the values are written there, *used is the
// offset just past the last of them and the result is true. Otherwise the
// result is false and nothing is allocated: the stream reader must read
// the text.
bool span_values(const char *text, size_t len, size_t count, size_t part_bytes,
                 const std::function<double *()> &dst, size_t *used);

// The m x n values (m, n > 0) of a matrix from the rest r of fp, as m * n
// calls of fread_d read them: a new contiguous matrix with fp left after the
// values when span_values takes them all, else null (nothing allocated, fp
// not moved).
double **values_at_once(FILE *fp, const text_rest &r, int m, int n);
// The same for the rest of fp when fp reads a regular file; null (nothing
// read) for any other stream.
double **fread_values_at_once(FILE *fp, int m, int n);

// An integer below 2^53 times a power of ten up to 1e22 is rounded once, so
// the product or quotient is the correctly rounded value of the decimal
// digits * 10^scale: true with it in *x (negated when neg) when digits and
// scale allow this.
bool exact_decimal(uint64_t digits, int scale, bool neg, double *x);

// Whether any of the m x n values (rows of n from rows[i] + first) is not
// finite; the rows are shared out among the threads.
bool any_nonfinite(double *const *rows, int m, int first, int n, long long *at);

#endif

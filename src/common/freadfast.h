// The site-file readers' bodies for text in memory, read in parts of lines
// on the threads (freadfast.cpp). Each takes the text after the format's
// header, as the stream reader of the body would read it from there, and
// gives the same matrix; where it cannot tell what the stream reader would
// do (a fault of the file, an unusual layout, a value that is not finite)
// it declines, and the caller lets the stream reader read the same text,
// with its own values and messages.
#ifndef QV_FREADFAST_H
#define QV_FREADFAST_H

#include <cstddef>

// What a body gave: the matrix (null for no rows), its sizes, and how many
// bytes of the text the stream reader would have taken.
struct fast_out {
  double **mat = nullptr;
  int m = 0, n = 0;
  size_t used = 0;
};

// MOLPHY: m * n values (m, n > 0) in row-major order.
bool fast_lls(const char *b, const char *e, int m, int n, size_t part, fast_out *o);
// PUZZLE: m rows (m, n > 0) of a label and n values.
bool fast_puzzle(const char *b, const char *e, int m, int n, size_t part, fast_out *o);
// PAML: m trees (m, n > 0) of p patterns each.
bool fast_lfh(const char *b, const char *e, int m, int n, int p, size_t part, fast_out *o);
// PAUP layouts 1 and 2 and PhyML, with the caller's demanded sizes m0, n0
// (0 or less: any).
bool fast_paup1(const char *b, const char *e, int m0, int n0, size_t part, fast_out *o);
bool fast_paup2(const char *b, const char *e, int m0, int n0, size_t part, fast_out *o);
bool fast_phyml(const char *b, const char *e, int m0, int n0, size_t part, fast_out *o);

// The header lines of PAUP layout 1 and of PhyML blocks, given the first
// len characters of the line (freadmat.cpp).
int is_paup1_header(const char *s, int len);
int is_phyml_header(const char *s, int len);

#endif

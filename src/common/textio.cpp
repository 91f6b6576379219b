// The free-form text format of vectors and matrices: white-space separated
// tokens, comments from "#" to the end of the line, "#!VEC:"/"#!MAT:" headers
// and "# row:" separators that readers see as comments.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "misc.h"
#include "parallel.h"
#include "textscan.h"

const int mcol = 5;
const char *format = "%14.9g ";

// Longest word fread_s accepts is one less than this.
static const int wordbuf_size = 512;
static char wordbuf[wordbuf_size];

static int is_white(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// The readers below take their characters with getc_unlocked: a stream is
// read by one thread only, and the lock of getc costs more than the rest
// of a character's handling.
int fskipjunk(FILE *fp) {
  int c;
  while ((c = getc_unlocked(fp)) != EOF) {
    if (is_white(c)) continue;
    if (c == '#') {
      while ((c = getc_unlocked(fp)) != EOF && c != '\n') {
      }
      if (c == EOF) break;
      continue;
    }
    ungetc(c, fp);
    break;
  }
  return 0;
}

int fscan_i(FILE *fp, int *x) {
  fskipjunk(fp);
  // The "%d" conversion: an optional sign, then decimal digits, all of
  // which are consumed; a value beyond the int range does not convert.
  int c = getc(fp), neg = 0;
  if (c == '+' || c == '-') {
    neg = c == '-';
    c = getc(fp);
  }
  if (c < '0' || c > '9') {
    if (c != EOF) ungetc(c, fp);
    return 0;
  }
  long long v = 0;
  int over = 0;
  for (; c >= '0' && c <= '9'; c = getc(fp))
    if (!over && (v = 10 * v + (c - '0')) > -(long long)INT_MIN) over = 1;
  if (c != EOF) ungetc(c, fp);
  if (over || (!neg && v > INT_MAX)) return 0;
  *x = (int)(neg ? -v : v);
  return 1;
}

int fread_i(FILE *fp) {
  int x;
  if (!fscan_i(fp, &x)) error("cant read int");
  return x;
}

static int is_digit(int c) { return c >= '0' && c <= '9'; }

static int is_hex_digit(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The "%lf" conversion of fscanf without its cost per call: the longest
// prefix of the input that can begin a number is taken (the first
// character that cannot continue it is left in the stream) and converted
// by strtod, or directly when that is exact. Infinities and NaNs go to
// fscanf itself once their sign is taken.
static int scan_double(FILE *fp, double *x) {
  thread_local std::string tok;
  tok.clear();
  int c = getc_unlocked(fp);
  if (c == '+' || c == '-') {
    tok += (char)c;
    c = getc_unlocked(fp);
  }
  if (c == 'i' || c == 'I' || c == 'n' || c == 'N') {
    ungetc(c, fp);
    double y;
    if (fscanf(fp, "%lf", &y) != 1) return 0;
    *x = !tok.empty() && tok[0] == '-' ? -y : y;
    return 1;
  }
  int hex = 0;
  if (c == '0') {
    tok += '0';
    c = getc_unlocked(fp);
    if (c == 'x' || c == 'X') {
      tok += (char)c;
      c = getc_unlocked(fp);
      hex = 1;
    }
  }
  int (*mant)(int) = hex ? is_hex_digit : is_digit;
  const char expo = hex ? 'p' : 'e';
  // The decimal digits as an integer and the power of ten that scales it,
  // as long as the integer stays exact.
  uint64_t digits = 0;
  int scale = 0, exact = !hex;
  int any_digit = !hex && !tok.empty() && tok.back() == '0';
  for (int dot = 0;; c = getc_unlocked(fp)) {
    if (mant(c)) {
      tok += (char)c;
      any_digit = 1;
      if (exact && digits >= ((uint64_t)1 << 49)) exact = 0;
      if (exact) {
        digits = 10 * digits + (uint64_t)(c - '0');
        scale -= dot;
      }
    } else if (c == '.' && !dot) {
      dot = 1;
      tok += '.';
    } else {
      break;
    }
  }
  if (any_digit && (c == expo || c == expo - 'a' + 'A')) {
    tok += (char)c;
    c = getc_unlocked(fp);
    int neg = 0, edigits = 0, e = 0;
    if (c == '+' || c == '-') {
      neg = c == '-';
      tok += (char)c;
      c = getc_unlocked(fp);
    }
    for (; is_digit(c); c = getc_unlocked(fp)) {
      tok += (char)c;
      edigits++;
      if (e < 1000) e = 10 * e + (c - '0');
    }
    if (edigits == 0) exact = 0;
    if (exact) scale += neg ? -e : e;
  }
  if (c != EOF) ungetc(c, fp);
  if (tok.empty()) return 0;
  if (exact && any_digit && exact_decimal(digits, scale, tok[0] == '-', x)) return 1;
  // As with fscanf, "0x" with neither digit nor point does not convert;
  // otherwise what strtod makes of the start of the characters taken is
  // the value.
  if (hex && !any_digit && tok.back() != '.') return 0;
  char *end;
  *x = strtod(tok.c_str(), &end);
  return end != tok.c_str();
}

double fread_d(FILE *fp) {
  double x;
  fskipjunk(fp);
  if (!scan_double(fp, &x)) error("cant read double");
  return x;
}

double fread_d_paup2(FILE *fp) {
  fskipjunk(fp);
  int c = getc(fp);
  if (c == '-') return -1.0;
  if (c != EOF) ungetc(c, fp);
  return fread_d(fp);
}

char *fread_s(FILE *fp) {
  fskipjunk(fp);
  int len = 0, c;
  while ((c = getc(fp)) != EOF) {
    if (is_white(c)) {
      ungetc(c, fp);
      break;
    }
    if (len == wordbuf_size - 1) error("too long word");
    wordbuf[len++] = (char)c;
  }
  // A word asked for at the end of the input is a truncated file; an empty
  // word would let a reader with a large count run on forever.
  if (len == 0) error("cant read word");
  wordbuf[len] = '\0';
  return mstrcat(wordbuf, "");
}

// The m items of a text vector (m > 0), each read by get, in storage grown
// as they arrive.
template <class T, T (*get)(FILE *)>
static T *read_items(FILE *fp, int m) {
  growblock<T> v((size_t)m);
  for (int i = 0; i < m; i++) {
    T x = get(fp);
    v.room((size_t)i + 1)[i] = x;
  }
  return v.release();
}

double *fread_vec(FILE *fp, int *mp) {
  int m = fread_i(fp);
  if (*mp > 0 && *mp != m) error("size mismatch in vec");
  double *v = m > 0 ? read_items<double, fread_d>(fp, m) : nullptr;
  *mp = m;
  return v;
}

int *fread_ivec(FILE *fp, int *mp) {
  int m = fread_i(fp);
  if (*mp > 0 && *mp != m) error("size mismatch in ivec");
  int *v = m > 0 ? read_items<int, fread_i>(fp, m) : nullptr;
  *mp = m;
  return v;
}

char **fread_svec(FILE *fp, int *mp) {
  int m = fread_i(fp);
  if (*mp > 0 && *mp != m) error("size mismatch in svec");
  char **v = m > 0 ? read_items<char *, fread_s>(fp, m) : nullptr;
  *mp = m;
  return v;
}

void free_svec(char **sv, int m) {
  if (!sv) return;
  for (int i = 0; i < m; i++) myfree(sv[i]);
  myfree(sv);
}

// Reads the two sizes of a matrix and checks them against the caller's.
static void read_mat_sizes(FILE *fp, const int *mp, const int *np, int *m,
                           int *n) {
  *m = fread_i(fp);
  *n = fread_i(fp);
  if (*mp > 0 && *mp != *m) error("size of rows mismatch in mat");
  if (*np > 0 && *np != *n) error("size of columns mismatch in mat");
}

static void read_text_values(FILE *fp, double *dst, size_t count, int, int) {
  for (size_t k = 0; k < count; k++) dst[k] = fread_d(fp);
}

// What fread_mat does once it has read the sizes m and n.
static double **read_mat_values(FILE *fp, int m, int n, int *mp, int *np) {
  if ((long long)m * n == 0) return nullptr;
  double **mat = read_mat_grown(fp, m, n, read_text_values);
  *mp = m;
  *np = n;
  return mat;
}

double **fread_mat(FILE *fp, int *mp, int *np) {
  int m, n;
  read_mat_sizes(fp, mp, np, &m, &n);
  return read_mat_values(fp, m, n, mp, np);
}

// A matrix that fills the rest of its input: the rest is read at once and
// its values in parts of lines on the threads (textscan.h); the stream
// reader reads what they cannot tell, from the same bytes.
double **fread_mat_whole(FILE *fp, int *mp, int *np) {
  int m, n;
  read_mat_sizes(fp, mp, np, &m, &n);
  text_rest r;
  if (m <= 0 || n <= 0 || !read_rest(fp, &r)) return read_mat_values(fp, m, n, mp, np);
  check_mat_claim(m, n);
  if (double **mat = values_at_once(fp, r, m, n)) {
    *mp = m;
    *np = n;
    return mat;
  }
  // A file is read again from where the values begin; a pipe, read to its
  // end, from its text.
  if (r.at >= 0) return read_mat_values(fp, m, n, mp, np);
  FILE *hp = fmemopen(r.text.get(), r.len, "r");
  if (!hp) error("cant allocate memory size=%d", -1);
  struct closer {
    FILE *f;
    ~closer() { fclose(f); }
  } close_hp{hp};
  return read_mat_values(hp, m, n, mp, np);
}

double **fread_lmat(FILE *fp, int *mp, int *np) {
  int m, n;
  read_mat_sizes(fp, mp, np, &m, &n);
  if ((long long)m * n == 0) return nullptr;
  double **mat = read_lmat_grown(fp, m, n, read_text_values);
  *mp = m;
  *np = n;
  return mat;
}

double **freread_mat(FILE *fp, int *mp, int *np, double **old) {
  int m, n;
  read_mat_sizes(fp, mp, np, &m, &n);
  double **mat;
  if ((long long)m * n == 0) {
    mat = renew_mat(old, m, n);
  } else {
    // The values are read into a new matrix, so that old is resized only
    // by values that are really there.
    mat = read_mat_grown(fp, m, n, read_text_values);
    free_mat(old);
  }
  *mp = m;
  *np = n;
  return mat;
}

int fwrite_i(FILE *fp, int x) {
  fprintf(fp, "%d\n", x);
  return 0;
}

int fwrite_d(FILE *fp, double x) {
  fprintf(fp, "%g\n", x);
  return 0;
}

// Values five to a line, each in the suite's number format.
static void write_values(FILE *fp, const double *A, int m) {
  int k = 0;
  for (int i = 0; i < m; i++) {
    if (++k > mcol) {
      fputc('\n', fp);
      k = 1;
    }
    fprintf(fp, format, A[i]);
  }
}

int fwrite_vec(FILE *fp, const double *A, int m) {
  fprintf(fp, "#!VEC:\n%d\n", m);
  write_values(fp, A, m);
  fputc('\n', fp);
  return 0;
}

int fwrite_ivec(FILE *fp, const int *A, int m) {
  fprintf(fp, "#!VEC:\n%d\n", m);
  int k = 0;
  for (int i = 0; i < m; i++) {
    if (++k > mcol) {
      fputc('\n', fp);
      k = 1;
    }
    fprintf(fp, "%10d ", A[i]);
  }
  fputc('\n', fp);
  return 0;
}

// One value as format prints it ("%14.9g "): std::to_chars with a precision
// gives the digits of printf's "%.9g" (both are exact), and the value is
// right-aligned in 14 characters; printf itself writes the infinities and
// NaNs. Returns the end of what was written (at most 18 characters).
static char *put_value(char *p, double x) {
  char digits[32];
  int len;
  if (std::isfinite(x)) {
    len = (int)(std::to_chars(digits, digits + sizeof digits, x, std::chars_format::general, 9).ptr -
                digits);
  } else {
    len = snprintf(digits, sizeof digits, "%.9g", x);
  }
  for (int k = len; k < 14; k++) *p++ = ' ';
  memcpy(p, digits, (size_t)len);
  p += len;
  *p++ = ' ';
  return p;
}

// Values j0 .. j1 - 1 of row i as fwrite_mat lays them out, after what out
// holds: the row's separator before its first value, a line feed before
// every mcol-th value after the first, and one after the row's last.
static void format_values(std::string &out, const double *row, int i, int j0, int j1, int n) {
  const size_t at = out.size();
  out.resize(at + 32 + (size_t)(j1 - j0) * 19);
  char *p = &out[at];
  if (j0 == 0) p += snprintf(p, 32, "\n# row: %d\n", i);
  for (int j = j0; j < j1; j++) {
    if (j > 0 && j % mcol == 0) *p++ = '\n';
    p = put_value(p, row[j]);
  }
  if (j1 == n) *p++ = '\n';
  out.resize((size_t)(p - &out[0]));
}

int fwrite_mat(FILE *fp, double *const *A, int m, int n) {
  fprintf(fp, "#!MAT:\n%d %d\n", m, n);
  // A matrix without rows or columns is its header alone, whatever A holds.
  if (!A || m <= 0 || n <= 0) return 0;
  fwrite_matrows(fp, A, 0, m, n);
  return 0;
}

void fwrite_matrows(FILE *fp, double *const *rows, int first, int count, int n) {
  if (count <= 0 || n <= 0) return;
  // The text is made in pieces of whole lines on the threads, a round of
  // pieces at a time, and written in order: a piece is part of a long row,
  // or as many short rows as make about as many values.
  const int per = 8190;  // values of a piece
  const long long pieces_per_row = ((long long)n + per - 1) / per;
  const int rows_per_piece = n < per ? per / n : 1;
  const long long total = pieces_per_row > 1
                              ? (long long)count * pieces_per_row
                              : ((long long)count + rows_per_piece - 1) / rows_per_piece;
  const int round = std::min(4 * thread_count(), 64);  // about 10 MB of text at most
  std::vector<std::string> text((size_t)std::min<long long>(round, total));
  for (long long from = 0; from < total; from += round) {
    const int len = (int)std::min<long long>(round, total - from);
    parallel_for(len, [&](int t, int) {
      const long long k = from + t;
      text[t].clear();
      if (pieces_per_row > 1) {
        const int i = (int)(k / pieces_per_row), j0 = (int)(k % pieces_per_row) * per;
        format_values(text[t], rows[i], first + i, j0, (int)std::min<long long>(n, (long long)j0 + per), n);
        return;
      }
      const long long i1 = std::min<long long>(count, (k + 1) * rows_per_piece);
      for (long long i = k * rows_per_piece; i < i1; i++)
        format_values(text[t], rows[i], first + (int)i, 0, n, n);
    });
    for (int t = 0; t < len; t++) fwrite(text[t].data(), 1, text[t].size(), fp);
  }
}

// The free-form text format of vectors and matrices: white-space separated
// tokens, comments from "#" to the end of the line, "#!VEC:"/"#!MAT:" headers
// and "# row:" separators that readers see as comments.
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "misc.h"
#include "parallel.h"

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

// An integer below 2^53 and a power of ten up to 1e22 are both exact, so
// the one rounded product or quotient is the correctly rounded value of the
// decimal digits * 10^scale, which is what strtod gives: true with it in *x
// (negated when neg) when digits and scale allow this.
static bool exact_decimal(uint64_t digits, int scale, bool neg, double *x) {
  static const double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (scale < -22 || scale > 22) return false;
  double v = (double)digits;
  v = scale < 0 ? v / pow10[-scale] : v * pow10[scale];
  *x = neg ? -v : v;
  return true;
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

static double **read_mat_values(FILE *fp, int m, int n, int *mp, int *np);

double **fread_mat(FILE *fp, int *mp, int *np) {
  int m, n;
  read_mat_sizes(fp, mp, np, &m, &n);
  return read_mat_values(fp, m, n, mp, np);
}

// ---------------------------------------------------------------------------
// A matrix that fills the rest of its file, read in parts on the threads

namespace {

// fskipjunk and then scan_double over the characters p .. end, for plain
// decimal text: 1 with the value in *x and p past it, 0 at the end of the
// characters (p at end), -1 where the stream reader would do what is not
// repeated here (infinities, NaNs, hexadecimal, a token it cannot convert,
// a very long one): the caller then leaves the text to it.
int span_value(const char *&p, const char *end, double *x) {
  for (;;) {
    while (p < end && is_white((unsigned char)*p)) p++;
    if (p < end && *p == '#') {
      while (p < end && *p != '\n') p++;
      continue;
    }
    break;
  }
  if (p == end) return 0;
  char tok[128];
  int len = 0;
  auto get = [&]() { return p < end ? (int)(unsigned char)*p++ : EOF; };
  int c = get();
  if (c == '+' || c == '-') {
    tok[len++] = (char)c;
    c = get();
  }
  if (c == 'i' || c == 'I' || c == 'n' || c == 'N') return -1;
  if (c == '0') {
    tok[len++] = '0';
    c = get();
    if (c == 'x' || c == 'X') return -1;
  }
  uint64_t digits = 0;
  int scale = 0, exact = 1;
  int any_digit = len > 0 && tok[len - 1] == '0';
  for (int dot = 0;; c = get()) {
    if (len >= (int)sizeof tok - 1) return -1;
    if (is_digit(c)) {
      tok[len++] = (char)c;
      any_digit = 1;
      if (exact && digits >= ((uint64_t)1 << 49)) exact = 0;
      if (exact) {
        digits = 10 * digits + (uint64_t)(c - '0');
        scale -= dot;
      }
    } else if (c == '.' && !dot) {
      dot = 1;
      tok[len++] = '.';
    } else {
      break;
    }
  }
  if (any_digit && (c == 'e' || c == 'E')) {
    tok[len++] = (char)c;
    c = get();
    int neg = 0, edigits = 0, e = 0;
    if (c == '+' || c == '-') {
      neg = c == '-';
      tok[len++] = (char)c;
      c = get();
    }
    for (; is_digit(c); c = get()) {
      if (len >= (int)sizeof tok - 1) return -1;
      tok[len++] = (char)c;
      edigits++;
      if (e < 1000) e = 10 * e + (c - '0');
    }
    if (edigits == 0) exact = 0;
    if (exact) scale += neg ? -e : e;
  }
  if (c != EOF) p--;  // the character that ended the token stays
  if (len == 0) return -1;
  tok[len] = '\0';
  if (exact && any_digit && exact_decimal(digits, scale, tok[0] == '-', x)) return 1;
  char *stop;
  *x = strtod(tok, &stop);
  return stop != tok ? 1 : -1;
}

// The values of one part of the text, up to its end or to where the stream
// reader would have to take over (failed).
struct text_part {
  const char *begin, *end;
  std::vector<double> values;
  const char *after = nullptr;  // just past the last value read
  bool failed = false;
};

void read_part(text_part &t) {
  const char *p = t.begin;
  double x;
  for (int r; (r = span_value(p, t.end, &x)) != 0;) {
    if (r < 0) {
      t.failed = true;
      return;
    }
    t.values.push_back(x);
    t.after = p;
  }
}

// Texts shorter than this are read on one thread.
const size_t part_min = 1 << 16;

}  // namespace

// What fread_mat does once it has read the sizes m and n.
static double **read_mat_values(FILE *fp, int m, int n, int *mp, int *np) {
  if ((long long)m * n == 0) return nullptr;
  double **mat = read_mat_grown(fp, m, n, read_text_values);
  *mp = m;
  *np = n;
  return mat;
}

double **fread_mat_whole(FILE *fp, int *mp, int *np) {
  struct stat st;
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return fread_mat(fp, mp, np);
  int m, n;
  read_mat_sizes(fp, mp, np, &m, &n);
  const off_t at = ftello(fp);
  if (m <= 0 || n <= 0 || at < 0 || st.st_size < at) return read_mat_values(fp, m, n, mp, np);
  // The rest of the file, read at once (the values of a smaller file than
  // it claims are never allocated), in pieces on the threads; a piece read
  // short ends the text there.
  size_t len = (size_t)(st.st_size - at);
  std::unique_ptr<char[]> text(new char[len > 0 ? len : 1]);
  int nparts = len < part_min ? 1 : thread_count();
  if ((size_t)nparts > len / part_min + 1) nparts = (int)(len / part_min + 1);
  std::vector<size_t> got(nparts, 0);
  // Piece i of the text is bytes from(i) .. from(i + 1) - 1.
  auto from = [&, whole = len](int i) { return i == nparts ? whole : whole / nparts * i; };
  parallel_for(nparts, [&](int i, int) {
    const size_t b = from(i), e = from(i + 1);
    while (b + got[i] < e) {
      ssize_t r = pread(fileno(fp), text.get() + b + got[i], e - b - got[i], at + (off_t)(b + got[i]));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got[i] += (size_t)r;
    }
  });
  for (int i = 0; i < nparts; i++)
    if (from(i) + got[i] < from(i + 1)) {
      len = from(i) + got[i];
      break;
    }
  // Parts that begin at the start of a line: no token or comment crosses
  // from one part into the next.
  std::vector<text_part> parts(nparts);
  const char *base = text.get(), *stop = base + len;
  for (int i = 0; i < nparts; i++) {
    const char *b = i == 0 ? base : parts[i - 1].end;
    const char *e = i == nparts - 1 ? stop : base + len / nparts * (i + 1);
    if (e < b) e = b;
    while (e < stop && e > base && e[-1] != '\n') e++;
    parts[i].begin = b;
    parts[i].end = e;
  }
  parallel_for(nparts, [&](int i, int) { read_part(parts[i]); });
  // The first m * n values, unless a part before the last of them leaves
  // its text to the stream reader.
  const size_t want = (size_t)m * (size_t)n;
  std::vector<size_t> first(nparts + 1, 0);  // values before each part
  int last = -1;
  for (int i = 0; i < nparts && first[i] < want; i++) {
    first[i + 1] = first[i] + parts[i].values.size();
    if (parts[i].failed && first[i + 1] < want) break;
    last = i;
  }
  if (last < 0 || first[last + 1] < want) {
    // Too few values, or text that only the stream reader reads: it reads
    // the matrix, with its own errors.
    if (fseeko(fp, at, SEEK_SET) != 0) error("cant read double");
    return read_mat_values(fp, m, n, mp, np);
  }
  double **mat = new_mat_unset(m, n);
  parallel_for(last + 1, [&](int i, int) {
    const size_t take = first[i + 1] < want ? parts[i].values.size() : want - first[i];
    memcpy(mat[0] + first[i], parts[i].values.data(), take * sizeof(double));
    std::vector<double>().swap(parts[i].values);
  });
  // The stream is left after the last value taken, where the stream reader
  // leaves it: past the last part's last value when all of them are taken,
  // else where reading that part again as far as the value ends.
  const char *p = parts[last].after;
  if (first[last + 1] > want) {
    p = parts[last].begin;
    double x;
    for (size_t t = first[last]; t < want; t++) span_value(p, parts[last].end, &x);
  }
  if (fseeko(fp, at + (off_t)(p - base), SEEK_SET) != 0) error("cant read double");
  *mp = m;
  *np = n;
  return mat;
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

int fwrite_mat(FILE *fp, double *const *A, int m, int n) {
  fprintf(fp, "#!MAT:\n%d %d\n", m, n);
  // A matrix without rows or columns is its header alone, whatever A holds.
  if (!A || m <= 0 || n <= 0) return 0;
  fwrite_matrows(fp, A, 0, m, n);
  return 0;
}

void fwrite_matrows(FILE *fp, double *const *rows, int first, int count, int n) {
  for (int i = 0; i < count; i++) {
    fprintf(fp, "\n# row: %d\n", first + i);
    write_values(fp, rows[i], n);
    fputc('\n', fp);
  }
}

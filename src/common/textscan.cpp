// Text read in memory, in parts on the threads (see textscan.h).
#include "textscan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "misc.h"
#include "parallel.h"

static int is_white(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int is_digit(int c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// The rest of an input

// Texts shorter than this are read, and parsed, on one thread.
static const size_t part_min = 1 << 16;

static bool read_rest_regular(FILE *fp, const struct stat &st, text_rest *r) {
  const off_t at = ftello(fp);
  if (at < 0 || st.st_size < at) return false;
  size_t len = (size_t)(st.st_size - at);
  // A file larger than the memory left is read as it comes.
  r->text.reset(new (std::nothrow) char[len > 0 ? len : 1]);
  if (!r->text) return false;
  int nparts = len < part_min ? 1 : thread_count();
  if ((size_t)nparts > len / part_min + 1) nparts = (int)(len / part_min + 1);
  std::vector<size_t> got(nparts, 0);
  // Piece i of the text is bytes from(i) .. from(i + 1) - 1.
  auto from = [&, whole = len](int i) { return i == nparts ? whole : whole / nparts * i; };
  char *text = r->text.get();
  parallel_for(nparts, [&](int i, int) {
    const size_t b = from(i), e = from(i + 1);
    while (b + got[i] < e) {
      ssize_t k = pread(fileno(fp), text + b + got[i], e - b - got[i], at + (off_t)(b + got[i]));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      got[i] += (size_t)k;
    }
  });
  // A piece read short ends the text there.
  for (int i = 0; i < nparts; i++)
    if (from(i) + got[i] < from(i + 1)) {
      len = from(i) + got[i];
      break;
    }
  r->len = len;
  r->at = at;
  return true;
}

static bool read_rest_pipe(FILE *fp, text_rest *r) {
  size_t cap = 1 << 16, len = 0;
  std::unique_ptr<char[]> text(new char[cap]);
  for (;;) {
    if (len == cap) {
      std::unique_ptr<char[]> more(new (std::nothrow) char[2 * cap]);
      if (!more) error("cant allocate memory size=%d", -1);
      memcpy(more.get(), text.get(), len);
      text = std::move(more);
      cap *= 2;
    }
    size_t k = fread(text.get() + len, 1, cap - len, fp);
    len += k;
    if (k == 0) break;
  }
  r->text = std::move(text);
  r->len = len;
  r->at = -1;
  return true;
}

bool read_rest(FILE *fp, text_rest *r) {
  struct stat st;
  const int fd = fileno(fp);
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return read_rest_regular(fp, st, r);
  if (S_ISFIFO(st.st_mode)) return read_rest_pipe(fp, r);
  return false;
}

void seek_rest(FILE *fp, const text_rest &r, size_t used) {
  if (r.at >= 0 && fseeko(fp, r.at + (off_t)used, SEEK_SET) != 0) error("cant read double");
}

std::vector<std::pair<const char *, const char *>> line_parts(const char *b, const char *e,
                                                              size_t part_bytes) {
  const size_t len = (size_t)(e - b);
  size_t nparts;
  if (part_bytes > 0) {
    nparts = len / part_bytes + 1;
  } else {
    nparts = len < part_min ? 1 : (size_t)thread_count();
    nparts = std::min(nparts, len / part_min + 1);
  }
  nparts = std::min(nparts, (size_t)INT_MAX / 2);
  std::vector<std::pair<const char *, const char *>> parts(nparts);
  const char *at = b;
  for (size_t i = 0; i < nparts; i++) {
    const char *end = i == nparts - 1 ? e : b + len / nparts * (i + 1);
    if (end < at) end = at;
    while (end < e && end > b && end[-1] != '\n') end++;
    parts[i] = {at, end};
    at = end;
  }
  return parts;
}

// ---------------------------------------------------------------------------
// Numbers

bool exact_decimal(uint64_t digits, int scale, bool neg, double *x) {
  static const double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (scale < -22 || scale > 22) return false;
  double v = (double)digits;
  v = scale < 0 ? v / pow10[-scale] : v * pow10[scale];
  *x = neg ? -v : v;
  return true;
}

// The longest prefix of tok that strtod converts, converted as strtod does
// (correctly rounded, so std::from_chars gives the same double where it
// converts; strtod itself takes the rest: values beyond the range, signs
// "+"): 1 with the value, 0 when nothing converts.
static int convert(const char *tok, int len, double *x) {
  const char *s = tok[0] == '+' ? tok + 1 : tok;
  double v;
  std::from_chars_result r = std::from_chars(s, tok + len, v);
  if (r.ec == std::errc() && s == tok) {
    *x = v;
    return 1;
  }
  if (r.ec == std::errc::invalid_argument) return 0;
  char *stop;
  *x = strtod(tok, &stop);
  return stop != tok;
}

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
  if (exact && any_digit && exact_decimal(digits, scale, tok[0] == '-', x)) return 1;
  return convert(tok, len, x) ? 1 : -1;
}

int span_int(const char *&p, const char *end, int *x) {
  const char *q = p;
  int neg = 0;
  if (q < end && (*q == '+' || *q == '-')) neg = *q++ == '-';
  if (q == end || !is_digit((unsigned char)*q)) {
    if (q == p) return 0;
    p = q;
    return -1;
  }
  long long v = 0;
  int over = 0;
  for (; q < end && is_digit((unsigned char)*q); q++)
    if (!over && (v = 10 * v + (*q - '0')) > -(long long)INT_MIN) over = 1;
  p = q;
  if (over || (!neg && v > INT_MAX)) return -1;
  *x = (int)(neg ? -v : v);
  return 1;
}

// ---------------------------------------------------------------------------
// A run of values

namespace {

// The values of one part of the text, up to its end or to a token that only
// the stream reader reads (failed).
struct value_part {
  const char *begin, *end;
  std::vector<double> values;
  const char *after = nullptr;  // just past the last value read
  bool failed = false;
};

void read_part(value_part &t, size_t enough) {
  const char *p = t.begin;
  double x;
  for (int r; t.values.size() < enough && (r = span_value(p, t.end, &x)) != 0;) {
    if (r < 0) {
      t.failed = true;
      return;
    }
    t.values.push_back(x);
    t.after = p;
  }
}

}  // namespace

bool span_values(const char *text, size_t len, size_t count, size_t part_bytes,
                 const std::function<double *()> &dst, size_t *used) {
  std::vector<std::pair<const char *, const char *>> cut = line_parts(text, text + len, part_bytes);
  const int nparts = (int)cut.size();
  std::vector<value_part> parts(nparts);
  for (int i = 0; i < nparts; i++) {
    parts[i].begin = cut[i].first;
    parts[i].end = cut[i].second;
  }
  // A part holds no more than count values that are taken (the text after
  // the matrix may be long).
  parallel_for(nparts, [&](int i, int) { read_part(parts[i], count); });
  // The first count values, unless a part before the last of them fails.
  std::vector<size_t> first(nparts + 1, 0);  // values before each part
  int last = -1;
  for (int i = 0; i < nparts && first[i] < count; i++) {
    first[i + 1] = first[i] + parts[i].values.size();
    if (parts[i].failed && first[i + 1] < count) break;
    last = i;
  }
  if (last < 0 || first[last + 1] < count) return false;
  double *out = dst();
  parallel_for(last + 1, [&](int i, int) {
    const size_t take = first[i + 1] < count ? parts[i].values.size() : count - first[i];
    // A part of comments or white space alone holds no values (and no
    // storage to copy from).
    if (take > 0) memcpy(out + first[i], parts[i].values.data(), take * sizeof(double));
    std::vector<double>().swap(parts[i].values);
  });
  // Where the stream reader stops: past the last value taken, found by
  // reading the last part again as far as that value when it holds more.
  const char *p = parts[last].after;
  if (first[last + 1] > count) {
    p = parts[last].begin;
    double x;
    for (size_t t = first[last]; t < count; t++) span_value(p, parts[last].end, &x);
  }
  *used = (size_t)(p - text);
  return true;
}

double **values_at_once(FILE *fp, const text_rest &r, int m, int n) {
  double **mat = nullptr;
  size_t used = 0;
  if (!span_values(r.text.get(), r.len, (size_t)m * (size_t)n, 0,
                   [&] {
                     mat = new_mat_unset(m, n);
                     return mat[0];
                   },
                   &used))
    return nullptr;
  seek_rest(fp, r, used);
  return mat;
}

double **fread_values_at_once(FILE *fp, int m, int n) {
  struct stat st;
  text_rest r;
  if (m <= 0 || n <= 0 || fileno(fp) < 0 || fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode) ||
      !read_rest(fp, &r))
    return nullptr;
  return values_at_once(fp, r, m, n);
}

bool any_nonfinite(double *const *rows, int m, int first, int n, long long *at) {
  if (!rows || m <= 0 || n <= 0) return false;
  // Blocks of rows on the threads, each finding its first value that is not
  // finite; the first block that has one names it.
  const long long per = 1 + (((long long)1 << 16) / n);
  const int blocks = (int)((m + per - 1) / per);
  std::vector<long long> found(blocks, -1);
  parallel_for(blocks, [&](int b, int) {
    const long long end = std::min((long long)m, (b + 1) * per);
    for (long long i = b * per; i < end && found[b] < 0; i++) {
      const double *r = rows[i] + first;
      for (int j = 0; j < n; j++)
        if (!std::isfinite(r[j])) {
          found[b] = i * n + j;
          break;
        }
    }
  });
  for (long long k : found)
    if (k >= 0) {
      if (at) *at = k;
      return true;
    }
  return false;
}

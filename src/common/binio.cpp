// Binary vector and matrix format: 32-bit integers and IEEE binary64
// doubles, little-endian on every host, with no header or padding.
//
// Values are encoded to or decoded from their bytes by the helpers below,
// so a file made on one machine reads identically on any other. Bulk
// transfers go through a byte buffer of a few thousand values at a time,
// except on hosts whose memory holds the values in the file's bytes.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "misc.h"
#include "parallel.h"

// ---------------------------------------------------------------------------
// Byte order

static void put_le32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

static uint32_t get_le32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
         (uint32_t)p[3] << 24;
}

static void put_le64(unsigned char *p, uint64_t v) {
  put_le32(p, (uint32_t)v);
  put_le32(p + 4, (uint32_t)(v >> 32));
}

static uint64_t get_le64(const unsigned char *p) {
  return (uint64_t)get_le32(p) | (uint64_t)get_le32(p + 4) << 32;
}

// Two's complement, whatever the host's int representation.
static void put_int(unsigned char *p, int x) { put_le32(p, (uint32_t)x); }

static int get_int(const unsigned char *p) {
  uint32_t u = get_le32(p);
  return u <= (uint32_t)INT32_MAX ? (int)u : (int)(u - 0x80000000u) + INT32_MIN;
}

// IEEE binary64 bit pattern of a double (the host format).
static void put_double(unsigned char *p, double x) {
  uint64_t u;
  memcpy(&u, &x, sizeof u);
  put_le64(p, u);
}

static double get_double(const unsigned char *p) {
  uint64_t u = get_le64(p);
  double x;
  memcpy(&x, &u, sizeof x);
  return x;
}

// ---------------------------------------------------------------------------
// Bulk transfers: values per pass through the byte buffer.

static const int chunk = 4096;

// Reads n values of W bytes each into a, decoding each with get; returns
// the number of values that arrived.
template <class T, size_t W, T (*get)(const unsigned char *)>
static size_t read_values(FILE *fp, T *a, size_t n) {
  unsigned char buf[chunk * W];
  size_t done = 0;
  while (done < n) {
    size_t want = n - done < (size_t)chunk ? n - done : (size_t)chunk;
    size_t got = fread(buf, W, want, fp);
    for (size_t k = 0; k < got; k++) a[done + k] = get(buf + W * k);
    done += got;
    if (got < want) break;
  }
  return done;
}

// Writes n values of W bytes each, encoded with put; returns the number
// written.
template <class T, size_t W, void (*put)(unsigned char *, T)>
static size_t write_values(FILE *fp, const T *a, size_t n) {
  unsigned char buf[chunk * W];
  size_t done = 0;
  while (done < n) {
    size_t len = n - done < (size_t)chunk ? n - done : (size_t)chunk;
    for (size_t k = 0; k < len; k++) put(buf + W * k, a[done + k]);
    size_t wrote = fwrite(buf, W, len, fp);
    done += wrote;
    if (wrote < len) break;
  }
  return done;
}

// On a little-endian host with IEEE doubles and 32-bit ints the bytes of a
// value in memory are those of the file, so bulk transfers go straight
// between the file and the values, without the pass through the buffer.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
static const bool file_order = std::numeric_limits<double>::is_iec559 &&
                               sizeof(double) == 8 && sizeof(int) == 4;
#else
static const bool file_order = false;
#endif

static size_t read_doubles(FILE *fp, double *a, size_t n) {
  if (file_order) return fread(a, 8, n, fp);
  return read_values<double, 8, get_double>(fp, a, n);
}
static size_t read_ints(FILE *fp, int *a, size_t n) {
  if (file_order) return fread(a, 4, n, fp);
  return read_values<int, 4, get_int>(fp, a, n);
}
static size_t write_doubles(FILE *fp, const double *a, size_t n) {
  if (file_order) return fwrite(a, 8, n, fp);
  return write_values<double, 8, put_double>(fp, a, n);
}
static size_t write_ints(FILE *fp, const int *a, size_t n) {
  if (file_order) return fwrite(a, 4, n, fp);
  return write_values<int, 4, put_int>(fp, a, n);
}

// ---------------------------------------------------------------------------
// Readers

int fread_bi(FILE *fp) {
  unsigned char b[4];
  if (fread(b, 1, 4, fp) != 4) error("cant read binary int");
  return get_int(b);
}

double fread_bd(FILE *fp) {
  unsigned char b[8];
  if (fread(b, 1, 8, fp) != 8) error("cant read binary double");
  return get_double(b);
}

// The m elements of a binary vector, in storage grown as they arrive. A
// count of 0 gives an empty block (with the allocator's warning), a
// negative one the allocation error.
template <class T, size_t (*read)(FILE *, T *, size_t)>
static T *read_elements(FILE *fp, int m, const char *short_msg) {
  if (m <= 0) return (T *)myalloc(mulsize(m, 1, sizeof(T)));
  growblock<T> v((size_t)m);
  for (size_t done = 0; done < (size_t)m;) {
    size_t len = (size_t)m - done < (size_t)chunk ? (size_t)m - done : (size_t)chunk;
    if (read(fp, v.room(done + len) + done, len) != len) error("%s", short_msg);
    done += len;
  }
  return v.release();
}

int *fread_bivec(FILE *fp, int *mp) {
  int m = fread_bi(fp);
  if (*mp > 0 && *mp != m) error("size mismatch in bivec");
  int *v = read_elements<int, read_ints>(fp, m, "cant read bivec");
  *mp = m;
  return v;
}

double *fread_bvec(FILE *fp, int *mp) {
  int m = fread_bi(fp);
  if (*mp > 0 && *mp != m) error("size mismatch in bvec");
  double *v = read_elements<double, read_doubles>(fp, m, "cant read bvec");
  *mp = m;
  return v;
}

// Sizes of a matrix element, checked against the caller's demand. A
// negative size fails through the allocator even when the other one is 0,
// so that no caller is handed a negative row or column count.
static void read_bmat_sizes(FILE *fp, int *mp, int *np, int *m, int *n) {
  *m = fread_bi(fp);
  *n = fread_bi(fp);
  if (*mp > 0 && *mp != *m) error("size of rows mismatch in bmat");
  if (*np > 0 && *np != *n) error("size of columns mismatch in bmat");
  if (*m < 0 || *n < 0) myalloc(mulsize(*m, *n, sizeof(double)));
}

static void read_bin_values(FILE *fp, double *dst, size_t count, int, int) {
  if (read_doubles(fp, dst, count) != count) error("cant read bmat");
}

// The place in the file of the m x n values that follow in fp, when they
// can be read there directly: the host holds values in the file's bytes,
// fp reads a regular file, and the file holds all of them. -1 otherwise.
static off_t direct_matrix_at(FILE *fp, int m, int n) {
  if (!file_order) return -1;
  struct stat st;
  if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const off_t at = ftello(fp);
  if (at < 0 || at > st.st_size) return -1;
  const unsigned long long need = (unsigned long long)m * (unsigned long long)n * 8;
  if ((unsigned long long)(st.st_size - at) < need) return -1;
  return at;
}

// Reads len bytes at byte pos of the file fd into p; fewer is fatal.
static void pread_all(int fd, char *p, size_t len, off_t pos) {
  for (size_t left = len; left > 0;) {
    ssize_t got = pread(fd, p, left, pos);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) error("cant read bmat");
    p += got;
    pos += got;
    left -= (size_t)got;
  }
}

// Rows of n doubles read by one task: a quarter megabyte or more.
static int rows_per_task(int n) {
  const size_t len = (size_t)n * 8;
  return len >= (1u << 18) ? 1 : (int)((1u << 18) / len);
}

// Task t of reading the rows of an m x n matrix that lies at byte `at` of
// the file fd: rows_per_task(n) rows read straight into their places.
static void read_task_rows(int fd, off_t at, double **rows, int m, int n, int t) {
  const size_t len = (size_t)n * 8;
  const long long per_task = rows_per_task(n);
  for (long long i = t * per_task; i < m && i < (t + 1) * per_task; i++)
    pread_all(fd, (char *)rows[i], len, at + (off_t)i * (off_t)len);
}

// Reads the rows of an m x n matrix that lies at byte `at` of fp's file
// straight into their places, the rows shared out among the threads; then
// places the stream after the matrix.
static void read_rows_direct(FILE *fp, off_t at, double **rows, int m, int n) {
  const int per_task = rows_per_task(n);
  const int ntasks = (int)(((long long)m + per_task - 1) / per_task);
  parallel_for_spread(ntasks, [&](int t, int) { read_task_rows(fileno(fp), at, rows, m, n, t); });
  if (fseeko(fp, at + (off_t)m * (off_t)n * 8, SEEK_SET) != 0) error("cant read bmat");
}

double **fread_bmat(FILE *fp, int *mp, int *np) {
  int m, n;
  read_bmat_sizes(fp, mp, np, &m, &n);
  double **a = nullptr;
  if ((long long)m * n != 0) {
    check_mat_claim(m, n);
    const off_t at = direct_matrix_at(fp, m, n);
    if (at >= 0) {
      std::unique_ptr<double *, void (*)(double **)> keep(new_mat_unset(m, n), free_mat);
      read_rows_direct(fp, at, keep.get(), m, n);
      a = keep.release();
    } else {
      a = read_mat_grown(fp, m, n, read_bin_values);
    }
  }
  *mp = m;
  *np = n;
  return a;
}

double **fread_blmat(FILE *fp, int *mp, int *np) {
  int m, n;
  read_bmat_sizes(fp, mp, np, &m, &n);
  double **a = nullptr;
  if ((long long)m * n != 0) {
    check_mat_claim(m, n);
    const off_t at = direct_matrix_at(fp, m, n);
    if (at >= 0) {
      double **rows = new_lmat_unset(m, n);
      struct freed {
        double **rows;
        int m;
        ~freed() { free_lmat(rows, m); }
      } keep{rows, m};
      read_rows_direct(fp, at, rows, m, n);
      keep.rows = nullptr;
      a = rows;
    } else {
      a = read_lmat_grown(fp, m, n, read_bin_values);
    }
  }
  *mp = m;
  *np = n;
  return a;
}

int fread_blmats_direct(FILE *fp, int k, int m, const int *n, double ***mats) {
  if (!file_order || k <= 0 || m <= 0) return 0;
  const int fd = fileno(fp);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const off_t at = ftello(fp);
  if (at < 0 || at > st.st_size) return 0;
  // Where each matrix's values begin, once its two counts are found to be
  // the ones demanded and the file holds its values.
  std::vector<off_t> data(k);
  unsigned long long pos = (unsigned long long)at;
  const unsigned long long size = (unsigned long long)st.st_size;
  for (int s = 0; s < k; s++) {
    if (n[s] <= 0 || !mat_claim_fits(m, n[s])) return 0;
    unsigned char head[8];
    if (size - pos < sizeof head) return 0;
    ssize_t got;
    do {
      got = pread(fd, head, sizeof head, (off_t)pos);
    } while (got < 0 && errno == EINTR);
    if (got != (ssize_t)sizeof head || get_int(head) != m || get_int(head + 4) != n[s]) return 0;
    pos += sizeof head;
    const unsigned long long need = (unsigned long long)m * (unsigned long long)n[s] * 8;
    if (size - pos < need) return 0;
    data[s] = (off_t)pos;
    pos += need;
  }
  // Task t of matrix s is task first[s] + t of the loop.
  std::vector<int> first(k + 1, 0);
  for (int s = 0; s < k; s++) {
    const int per_task = rows_per_task(n[s]);
    const long long end = first[s] + ((long long)m + per_task - 1) / per_task;
    if (end > INT_MAX) return 0;
    first[s + 1] = (int)end;
  }
  // The matrices are freed again unless every row is read.
  struct made {
    double ***mats;
    int k, m;
    ~made() {
      for (int s = 0; mats && s < k; s++) free_lmat(mats[s], m);
    }
  } keep{mats, k, m};
  for (int s = 0; s < k; s++) mats[s] = nullptr;
  for (int s = 0; s < k; s++) mats[s] = new_lmat_unset(m, n[s]);
  parallel_for_spread(first[k], [&](int task, int) {
    const int s = (int)(std::upper_bound(first.begin(), first.end(), task) - first.begin()) - 1;
    read_task_rows(fd, data[s], mats[s], m, n[s], task - first[s]);
  });
  if (fseeko(fp, (off_t)pos, SEEK_SET) != 0) error("cant read bmat");
  keep.mats = nullptr;
  return 1;
}

double **freread_bmat(FILE *fp, int *mp, int *np, double **old) {
  int m, n;
  read_bmat_sizes(fp, mp, np, &m, &n);
  double **a = old;
  if ((long long)m * n != 0) {
    // Read into a new matrix, so that old is resized only by values that
    // are really there.
    a = read_mat_grown(fp, m, n, read_bin_values);
    free_mat(old);
  }
  *mp = m;
  *np = n;
  return a;
}

// ---------------------------------------------------------------------------
// Writers

int fwrite_bi(FILE *fp, int x) {
  unsigned char b[4];
  put_int(b, x);
  if (fwrite(b, 1, 4, fp) != 4) write_failed(fp);
  return 0;
}

int fwrite_bd(FILE *fp, double x) {
  unsigned char b[8];
  put_double(b, x);
  if (fwrite(b, 1, 8, fp) != 8) write_failed(fp);
  return 0;
}

int fwrite_bivec(FILE *fp, const int *A, int m) {
  fwrite_bi(fp, m);
  if (m > 0 && write_ints(fp, A, (size_t)m) != (size_t)m)
    write_failed(fp);
  return 0;
}

int fwrite_bvec(FILE *fp, const double *A, int m) {
  fwrite_bi(fp, m);
  if (m > 0 && write_doubles(fp, A, (size_t)m) != (size_t)m)
    write_failed(fp);
  return 0;
}

int fwrite_bmat(FILE *fp, double *const *A, int m, int n) {
  fwrite_bi(fp, m);
  fwrite_bi(fp, n);
  if (!A || m <= 0 || n <= 0) return 0;
  fwrite_bmatrows(fp, A, m, n);
  return 0;
}

void fwrite_bmatrows(FILE *fp, double *const *rows, int count, int n) {
  for (int i = 0; i < count; i++)
    if (write_doubles(fp, rows[i], (size_t)n) != (size_t)n) write_failed(fp);
}

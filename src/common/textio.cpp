// The free-form text format of vectors and matrices: white-space separated
// tokens, comments from "#" to the end of the line, "#!VEC:"/"#!MAT:" headers
// and "# row:" separators that readers see as comments.
#include <cctype>
#include <cstring>

#include "misc.h"

const int mcol = 5;
const char *format = "%14.9g ";

// Longest word fread_s accepts is one less than this.
static const int wordbuf_size = 512;
static char wordbuf[wordbuf_size];

static int is_white(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

int fskipjunk(FILE *fp) {
  int c;
  while ((c = getc(fp)) != EOF) {
    if (is_white(c)) continue;
    if (c == '#') {
      while ((c = getc(fp)) != EOF && c != '\n') {
      }
      if (c == EOF) break;
      continue;
    }
    ungetc(c, fp);
    break;
  }
  return 0;
}

int fread_i(FILE *fp) {
  int x;
  fskipjunk(fp);
  if (fscanf(fp, "%d", &x) != 1) error("cant read int");
  return x;
}

double fread_d(FILE *fp) {
  double x;
  fskipjunk(fp);
  if (fscanf(fp, "%lf", &x) != 1) error("cant read double");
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

double *fread_vec(FILE *fp, int *mp) {
  int m = fread_i(fp);
  if (*mp > 0 && *mp != m) error("size mismatch in vec");
  double *v = nullptr;
  if (m > 0) {
    v = (double *)myalloc(mulsize(m, 1, sizeof(double)));
    for (int i = 0; i < m; i++) v[i] = fread_d(fp);
  }
  *mp = m;
  return v;
}

int *fread_ivec(FILE *fp, int *mp) {
  int m = fread_i(fp);
  if (*mp > 0 && *mp != m) error("size mismatch in ivec");
  int *v = nullptr;
  if (m > 0) {
    v = (int *)myalloc(mulsize(m, 1, sizeof(int)));
    for (int i = 0; i < m; i++) v[i] = fread_i(fp);
  }
  *mp = m;
  return v;
}

char **fread_svec(FILE *fp, int *mp) {
  int m = fread_i(fp);
  if (*mp > 0 && *mp != m) error("size mismatch in svec");
  char **v = nullptr;
  if (m > 0) {
    v = (char **)myalloc(mulsize(m, 1, sizeof(char *)));
    for (int i = 0; i < m; i++) v[i] = fread_s(fp);
  }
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

static void read_mat_values(FILE *fp, double **mat, int m, int n) {
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) mat[i][j] = fread_d(fp);
}

double **fread_mat(FILE *fp, int *mp, int *np) {
  int m, n;
  read_mat_sizes(fp, mp, np, &m, &n);
  if ((long long)m * n == 0) return nullptr;
  double **mat = new_mat(m, n);
  read_mat_values(fp, mat, m, n);
  *mp = m;
  *np = n;
  return mat;
}

double **fread_lmat(FILE *fp, int *mp, int *np) {
  int m, n;
  read_mat_sizes(fp, mp, np, &m, &n);
  if ((long long)m * n == 0) return nullptr;
  // Each row is allocated when its values are due, so that the sizes of a
  // short file end in the read error instead of a flood of allocations.
  double **mat = new_lmat_rows(m, n);
  for (int i = 0; i < m; i++) {
    mat[i] = (double *)myalloc(mulsize(n, 1, sizeof(double)));
    for (int j = 0; j < n; j++) mat[i][j] = fread_d(fp);
  }
  *mp = m;
  *np = n;
  return mat;
}

double **freread_mat(FILE *fp, int *mp, int *np, double **old) {
  int m, n;
  read_mat_sizes(fp, mp, np, &m, &n);
  double **mat = renew_mat(old, m, n);
  read_mat_values(fp, mat, m, n);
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
  for (int i = 0; i < m; i++) {
    fprintf(fp, "\n# row: %d\n", i);
    write_values(fp, A[i], n);
    fputc('\n', fp);
  }
  return 0;
}

// The p-value file as a record and the names of its columns.
#include "pvfile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "misc.h"

namespace {

// Test-group bits, the number of p-value columns of each and their names,
// in the order of the file.
const int ngroups = 6;
const int group_bit[ngroups] = {1, 2, 4, 8, 16, 32};
const int group_width[ngroups] = {1, 1, 4, 2, 1, 1};
const char *const group_names[ngroups][4] = {
    {"bp"}, {"pp"}, {"kh", "sh", "wkh", "wsh"}, {"au", "np"}, {"elw"}, {"si"}};

void add_group(const pvfile &f, int g, std::vector<pvcolumn> *cols) {
  int j = pv_group_column(f, group_bit[g]);
  for (int t = 0; t < group_width[g]; t++) {
    std::string name = group_names[g][t];
    cols->push_back({name, 0, j + t});
    cols->push_back({name + "_se", 1, j + t});
  }
}

}  // namespace

// A matrix of m rows and n columns. The text reader accepts any column
// count when n is 0, so a block that is not empty is checked here.
double **read_mat_exact(FILE *fp, int m, int n) {
  int mm = m, nn = n;
  double **A = fread_mat(fp, &mm, &nn);
  if (A && nn != n) {
    free_mat(A);
    error("size of columns mismatch in mat");
  }
  return A;
}

void read_pvfile(FILE *fp, const char *fname, pvfile *f, int details) {
  if (fread_i(fp) != 1) error("wrong file type");
  f->cm = f->pvnum = f->auxnum = 0;
  f->orderv = fread_ivec(fp, &f->cm);
  // With no items every later size would go unchecked.
  if (f->cm <= 0) error("no items in %s", fname);
  f->obsvec = fread_vec(fp, &f->cm);
  // Only the bits 1 to 32 name test groups; any other bit is ignored.
  f->outbit = fread_i(fp);
  int width = 0;
  for (int g = 0; g < ngroups; g++)
    if (f->outbit & group_bit[g]) width += group_width[g];
  f->pvmat = fread_mat(fp, &f->cm, &f->pvnum);
  // The columns are addressed through the test groups, so they must be
  // exactly the groups' columns.
  if (f->pvnum != width)
    error("p-value columns %d do not fit test groups %d", f->pvnum, f->outbit);
  f->semat = read_mat_exact(fp, f->cm, f->pvnum);
  f->auxmat = fread_mat(fp, &f->cm, &f->auxnum);
  if (details && (f->outbit & 8) && f->auxnum < 6)
    error("too few au details in %s", fname);
}

void free_pvfile(pvfile *f) {
  myfree(f->orderv);
  myfree(f->obsvec);
  free_mat(f->pvmat);
  free_mat(f->semat);
  free_mat(f->auxmat);
  *f = pvfile();
}

int pv_group_column(const pvfile &f, int bit) {
  if (!(f.outbit & bit)) return -1;
  int j = 0;
  for (int g = 0; g < ngroups && group_bit[g] < bit; g++)
    if (f.outbit & group_bit[g]) j += group_width[g];
  return j;
}

std::vector<pvcolumn> pv_columns(const pvfile &f, int shown, int details) {
  std::vector<pvcolumn> cols;
  int have = f.outbit & shown;
  if (have & 8) add_group(f, 3, &cols);
  if (have & 32) add_group(f, 5, &cols);
  for (int g = 0; g < 3; g++)
    if (have & group_bit[g]) add_group(f, g, &cols);
  if (have & 16) add_group(f, 4, &cols);
  if (details && (have & 8) && f.auxnum >= 6) {
    static const char *const names[6] = {"pf", "rss", "df", "x", "c", "th"};
    for (int j = 0; j < 6; j++) cols.push_back({names[j], 2, j});
    if (f.auxnum > 6) {
      cols.push_back({"a", 3, 4});
      cols.push_back({"dim", 2, 6});
    }
  }
  return cols;
}

double pv_value(const pvfile &f, const pvcolumn &c, int r) {
  switch (c.kind) {
    case 0: return f.pvmat[r][c.j];
    case 1: return f.semat[r][c.j];
    case 2: return f.auxmat[r][c.j];
    default: {
      // The CHI model's dimension as a curvature term: (dim - 1) / (2 c).
      double cv = f.auxmat[r][4], dim = f.auxmat[r][6];
      return (dim == 0 || cv == 0) ? 0 : (dim - 1) * 0.5 / cv;
    }
  }
}

std::vector<char> elw_confset(const pvfile &f, double level) {
  int j = pv_group_column(f, 16);
  if (j < 0) return {};
  // A weight that is no number ranks last (and keeps the order a strict
  // one).
  std::vector<double> w(f.cm);
  for (int r = 0; r < f.cm; r++) {
    double x = f.pvmat[r][j];
    w[r] = std::isnan(x) ? -HUGE_VAL : x;
  }
  std::vector<int> order(f.cm);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return w[a] > w[b]; });
  std::vector<char> in(f.cm, 0);
  double sum = 0.0;
  for (int r : order) {
    in[r] = 1;
    sum += f.pvmat[r][j];
    if (sum > level) break;
  }
  return in;
}

std::string exact_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[40];
  for (int prec = 1; prec <= 17; prec++) {
    snprintf(buf, sizeof buf, "%.*g", prec, x);
    if (strtod(buf, nullptr) == x) break;
  }
  return buf;
}

void fprint_exact(FILE *fp, double x) { fputs(exact_text(x).c_str(), fp); }

std::string tsv_field(const std::string &s) {
  if (s.find_first_of("\t\n\r\"") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::vector<std::vector<std::string>> tsv_records(const std::string &text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> rec;
  std::string field;
  size_t i = 0, n = text.size();
  while (i < n) {
    if (field.empty() && text[i] == '"') {
      // A quoted field: to the quote that is not doubled.
      for (i++; i < n; i++) {
        if (text[i] != '"') {
          field += text[i];
        } else if (i + 1 < n && text[i + 1] == '"') {
          field += '"';
          i++;
        } else {
          i++;
          break;
        }
      }
      continue;
    }
    char c = text[i++];
    if (c == '\t') {
      rec.push_back(field);
      field.clear();
    } else if (c == '\n' || (c == '\r' && i < n && text[i] == '\n')) {
      if (c == '\r') i++;
      rec.push_back(field);
      field.clear();
      records.push_back(rec);
      rec.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty() || !rec.empty()) {
    rec.push_back(field);
    records.push_back(rec);
  }
  return records;
}

void tsv_header_line(const std::string &head, const char *fname) {
  static std::string header, first;
  if (header.empty()) {
    header = head;
    first = fname;
    printf("%s\n", head.c_str());
  } else if (head != header) {
    error("columns of %s differ from those of %s (one table holds files of "
          "one layout)", fname, first.c_str());
  }
}

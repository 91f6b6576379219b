// qvgroups: builds an association file from nothing (the identity
// association, one item per association) or from association files,
// optionally picks out some associations, merges them into their union or
// intersection, and replaces each by its complement.
//
//   qvgroups [options] [infile ...] outfile
//     -u         union of all associations
//     -i         intersection of all associations
//     -n         complement of each association against 0 .. m-1
//     -m n       number of items m (default: largest item found + 1)
//     -x file    keep the associations listed in this vector (from 0)
//     -X file    as -x, the vector counting from 1
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "qvgroups_usage.h"

// ---------------------------------------------------------------------------
// Settings

static char **fnamev_in;  // plain arguments; the last is the output
static int nfile;
static char *fname_out;
static const char *fext_ass = ".ass";
static char *fname_vt = nullptr;
static const char *fext_vt = ".vt";
static int sw_extid = 0;
static int sw_union = 0;
static int sw_intersection = 0;
static int sw_not = 0;
static int sw_maxm = 0;

// ---------------------------------------------------------------------------
// Run state

static int *cmv;         // per input file: association count
static int ***assvecv;   // per input file: item arrays
static int **asslenv;    // per input file: their lengths
static int cm;           // current list of associations
static int **assvec;
static int *asslen;
static int cm1;          // extraction vector and extracted list
static int **assvec1;
static int *asslen1;
static int *extvec;

// An array of n elements of the given size; null when n is 0, so that an
// empty association requests no memory.
static void *new_array(long long n, size_t elem) {
  return n > 0 ? myalloc(mulsize(n, 1, elem)) : nullptr;
}

// Frees a list of associations: each item array and the two arrays.
static void free_list(int **vecs, int *lens, int n) {
  for (int p = 0; p < n; p++) myfree(vecs[p]);
  myfree(vecs);
  myfree(lens);
}

// A new array holding a copy of len items (null when len is 0).
static int *copy_items(const int *v, int len) {
  int *c = (int *)new_array(len, sizeof(int));
  if (len > 0) memcpy(c, v, (size_t)len * sizeof(int));
  return c;
}

// ---------------------------------------------------------------------------
// Set operations over int arrays; each result is newly allocated.

// Concatenation of the m arrays, sorted ascending, without repeats.
static void union_ivec(int **vecs, const int *lens, int m, int **outvec,
                       int *outl) {
  std::vector<int> all;
  for (int v = 0; v < m; v++)
    if (lens[v] > 0) all.insert(all.end(), vecs[v], vecs[v] + lens[v]);
  // The union is an association like any other: its length is an int.
  if (all.size() > (size_t)INT_MAX) error("too many items in the union");
  int n = (int)all.size();
  if (n > 1) isort(all.data(), nullptr, n);
  int k = 0;
  for (int i = 0; i < n; i++)
    if (k == 0 || all[k - 1] != all[i]) all[k++] = all[i];
  *outvec = copy_items(all.data(), k);
  *outl = k;
}

// Sorted copy of an array, for membership tests by bisection.
static std::vector<int> sorted_copy(const int *v, int len) {
  std::vector<int> s;
  if (len > 0) s.assign(v, v + len);
  std::sort(s.begin(), s.end());
  return s;
}

static bool contains(const std::vector<int> &sorted, int x) {
  return std::binary_search(sorted.begin(), sorted.end(), x);
}

// The elements of the first array that occur in every other one, sorted,
// without repeats. m >= 1.
static void intersection_ivec(int **vecs, const int *lens, int m,
                              int **outvec, int *outl) {
  std::vector<int> keep;
  if (lens[0] > 0) keep.assign(vecs[0], vecs[0] + lens[0]);
  for (int v = 1; v < m && !keep.empty(); v++) {
    std::vector<int> in = sorted_copy(vecs[v], lens[v]);
    keep.erase(std::remove_if(keep.begin(), keep.end(),
                              [&](int x) { return !contains(in, x); }),
               keep.end());
  }
  int *one = keep.data();
  int len = (int)keep.size();
  union_ivec(&one, &len, 1, outvec, outl);
}

// vec1 without the elements of vec2, keeping order and repeats.
static void subtract_ivec(const int *vec1, int len1, const int *vec2,
                          int len2, int **veco, int *leno) {
  std::vector<int> out = sorted_copy(vec2, len2);
  std::vector<int> keep;
  for (int i = 0; i < len1; i++)
    if (!contains(out, vec1[i])) keep.push_back(vec1[i]);
  *veco = copy_items(keep.data(), (int)keep.size());
  *leno = (int)keep.size();
}

// ---------------------------------------------------------------------------
// Steps of a run

static void parse_args(int argc, char **argv) {
  fnamev_in = (char **)myalloc(mulsize(argc, 1, sizeof(char *)));
  int nplain = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      fnamev_in[nplain++] = argv[i];
    } else if (streq(a, "-q")) {
      quietmode = 1;
    } else if (streq(a, "-u")) {
      sw_union = 1;
    } else if (streq(a, "-i")) {
      sw_intersection = 1;
    } else if (streq(a, "-n")) {
      sw_not = 1;
    } else if (streq(a, "-m")) {
      sw_maxm = arg_int(argc, argv, &i);
    } else if (streq(a, "-x")) {
      if (i + 1 >= argc) byebye();
      fname_vt = argv[++i];
      sw_extid = 0;
    } else if (streq(a, "-X")) {
      if (i + 1 >= argc) byebye();
      fname_vt = argv[++i];
      sw_extid = 1;
    } else {
      byebye();
    }
  }
  if (nplain == 0) error("must specify output-file");
  fname_out = fnamev_in[nplain - 1];
  nfile = nplain - 1;
  // The identity of a negative number of items would be written as a
  // negative count; with input files a negative -m is only the empty range
  // of the complement.
  if (nfile == 0 && sw_maxm < 0) byebye();
}

// One association file: the count and that many integer vectors; the
// arrays grow as vectors arrive, so a huge count in a short file ends with
// the read error.
static void read_ass(FILE *fp, const char *fname, int *count, int ***vecs,
                     int **lens) {
  int n = fread_i(fp);
  if (n < 0) error("negative count %d in %s", n, fname);
  int cap = 0;
  *vecs = nullptr;
  *lens = nullptr;
  for (int i = 0; i < n; i++) {
    if (i == cap) {
      cap = cap ? 2 * cap : 64;
      if (cap > n) cap = n;
      *vecs = (int **)myrealloc(*vecs, mulsize(cap, 1, sizeof(int *)));
      *lens = (int *)myrealloc(*lens, mulsize(cap, 1, sizeof(int)));
    }
    int len = 0;
    (*vecs)[i] = fread_ivec(fp, &len);
    if (len < 0) error("negative count %d in %s", len, fname);
    (*lens)[i] = len;
  }
  *count = n;
}

static void read_inputs() {
  cmv = (int *)new_array(nfile, sizeof(int));
  assvecv = (int ***)new_array(nfile, sizeof(int **));
  asslenv = (int **)new_array(nfile, sizeof(int *));
  for (int j = 0; j < nfile; j++) {
    char *fname;
    FILE *fp = openfp(fnamev_in[j], fext_ass, "r", &fname);
    progress("\n# %3d %s", j + 1, fname);
    read_ass(fp, fname, &cmv[j], &assvecv[j], &asslenv[j]);
    fclose(fp);
    myfree(fname);
  }
  long long total = 0;
  for (int j = 0; j < nfile; j++) total += cmv[j];
  if (total > 0x7fffffff) error("too many associations");
  cm = (int)total;
  assvec = (int **)new_array(cm, sizeof(int *));
  asslen = (int *)new_array(cm, sizeof(int));
  int p = 0;
  for (int j = 0; j < nfile; j++) {
    progress("\n# %3d %3d items =%4d -%4d", j + 1, cmv[j], p + 1, p + cmv[j]);
    for (int i = 0; i < cmv[j]; i++, p++) {
      assvec[p] = assvecv[j][i];
      asslen[p] = asslenv[j][i];
    }
    // The combined list owns the item arrays from here on.
    myfree(assvecv[j]);
    myfree(asslenv[j]);
    assvecv[j] = nullptr;
    asslenv[j] = nullptr;
  }
}

static void make_identity() {
  progress("\n# identity association");
  cm = sw_maxm ? sw_maxm : 1;
  assvec = (int **)new_array(cm, sizeof(int *));
  asslen = (int *)new_array(cm, sizeof(int));
  for (int i = 0; i < cm; i++) {
    assvec[i] = (int *)myalloc(sizeof(int));
    assvec[i][0] = i;
    asslen[i] = 1;
  }
}

static void extract() {
  char *fname;
  FILE *fp = openfp(fname_vt, fext_vt, "r", &fname);
  progress("\n# reading %s", fname);
  cm1 = 0;
  extvec = fread_ivec(fp, &cm1);
  fclose(fp);
  if (cm1 < 0) error("negative count %d in %s", cm1, fname);
  myfree(fname);
  for (int i = 0; i < cm1; i++) {
    long long e = (long long)extvec[i] - sw_extid;
    if (e < 0 || e >= cm)
      error("extraction entry %d out of range %d to %lld", extvec[i], sw_extid,
            (long long)cm - 1 + sw_extid);
    extvec[i] = (int)e;
  }
  progress("\n# extract %d items", cm1);
  assvec1 = (int **)new_array(cm1, sizeof(int *));
  asslen1 = (int *)new_array(cm1, sizeof(int));
  // Each entry gets its own copy, as an association may be picked twice.
  for (int i = 0; i < cm1; i++) {
    assvec1[i] = copy_items(assvec[extvec[i]], asslen[extvec[i]]);
    asslen1[i] = asslen[extvec[i]];
    progress("\n# %3d <- %3lld", i + 1, (long long)extvec[i] + 1);
  }
  progress("\n# CM:%d", cm1);
  free_list(assvec, asslen, cm);
  cm = cm1;
  assvec = assvec1;
  asslen = asslen1;
}

// Replaces the current list by the single association made by op.
static void merge_all(void (*op)(int **, const int *, int, int **, int *)) {
  int *vec, len;
  op(assvec, asslen, cm, &vec, &len);
  free_list(assvec, asslen, cm);
  cm = 1;
  assvec = (int **)myalloc(sizeof(int *));
  asslen = (int *)myalloc(sizeof(int));
  assvec[0] = vec;
  asslen[0] = len;
}

static void complement_all() {
  progress("\n# not");
  int *full = (int *)new_array(sw_maxm, sizeof(int));
  for (int i = 0; i < sw_maxm; i++) full[i] = i;
  int **vecs = (int **)new_array(cm, sizeof(int *));
  // A negative number of items is the empty range: every complement is
  // empty.
  for (int p = 0; p < cm; p++) {
    subtract_ivec(full, sw_maxm, assvec[p], asslen[p], &vecs[p], &asslen[p]);
    myfree(assvec[p]);
  }
  myfree(assvec);
  assvec = vecs;
  myfree(full);
}

static void write_output() {
  FILE *fp = open_announced(fname_out, fext_ass, "w");
  progress("\n# CM:%d", cm);
  fprintf(fp, "\n# ASSOCIATIONS\n%d\n", cm);
  for (int p = 0; p < cm; p++) {
    progress("\n# %3d (%d)", p + 1, asslen[p]);
    fprintf(fp, "\n# item: %d\n", p);
    fwrite_ivec(fp, assvec[p], asslen[p]);
  }
  close_output(fp);
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvgroups_usage);
  print_version("qvgroups");
  parse_args(argc, argv);

  if (nfile > 0)
    read_inputs();
  else
    make_identity();

  progress("\n# CM:%d", cm);
  int maxitem = -1;
  for (int p = 0; p < cm; p++)
    for (int i = 0; i < asslen[p]; i++) maxitem = std::max(maxitem, assvec[p][i]);
  // The number of items is the largest item + 1, which must stay an int.
  if (maxitem == INT_MAX) error("item %d out of range", maxitem);
  progress("\n# MAX:%d", maxitem + 1);
  if (sw_maxm == 0) sw_maxm = maxitem + 1;

  if (fname_vt) extract();
  if (sw_union) {
    merge_all(union_ivec);
    progress("\n# union");
  }
  if (sw_intersection) {
    // The intersection of no sets has no meaning here.
    if (cm == 0) error("no associations to intersect");
    merge_all(intersection_ivec);
    progress("\n# intersection");
  }
  if (sw_not) complement_all();
  write_output();
  finish_program();
}

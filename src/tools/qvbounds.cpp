// qvbounds: prints confidence-interval files (".ci") as tables: for each
// item its label and observed statistic, and for each confidence level the
// interval value of the AU computation ("au") and of the naive computation
// ("np"), optionally with their standard and standardised errors.
#include <cstdio>
#include <string>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvbounds_usage.h"

namespace {

const char *fext_ci = ".ci";
int sw_verpose = 0;  // also print the "se" and "ei" columns
int sw_au = 1;       // print the "au" block
int sw_bp = 1;       // print the "np" block
int sw_tsv = 0;      // one tab-separated table instead of the "#" tables

// The file being printed.
int cm = 0;
int nalpha = 0;
int *orderv = nullptr;
double *obsvec = nullptr;
double *alphavec = nullptr;
double **cimat = nullptr, **semat = nullptr, **eimat = nullptr;
double **ci0mat = nullptr, **se0mat = nullptr, **ei0mat = nullptr;

void repchar(int c, long n) {
  for (long i = 0; i < n; i++) putchar(c);
}

void read_cifile(FILE *fp, const char *fname) {
  cm = nalpha = 0;
  orderv = fread_ivec(fp, &cm);
  // With no items every later size would go unchecked.
  if (cm <= 0) error("no items in %s", fname);
  obsvec = fread_vec(fp, &cm);
  alphavec = fread_vec(fp, &nalpha);
  if (nalpha < 0) error("bad number of levels %d in %s", nalpha, fname);
  cimat = read_mat_exact(fp, cm, nalpha);
  semat = read_mat_exact(fp, cm, nalpha);
  eimat = read_mat_exact(fp, cm, nalpha);
  ci0mat = read_mat_exact(fp, cm, nalpha);
  se0mat = read_mat_exact(fp, cm, nalpha);
  ei0mat = read_mat_exact(fp, cm, nalpha);
}

void free_cifile() {
  myfree(orderv);
  myfree(obsvec);
  myfree(alphavec);
  free_mat(cimat);
  free_mat(semat);
  free_mat(eimat);
  free_mat(ci0mat);
  free_mat(se0mat);
  free_mat(ei0mat);
  orderv = nullptr;
  obsvec = alphavec = nullptr;
  cimat = semat = eimat = ci0mat = se0mat = ei0mat = nullptr;
}

// The dashed title of one block, as wide as the block's columns.
void print_title(const char *name, long w) {
  long w2 = w / 2 - 2;
  repchar('-', w2);
  printf(" %s ", name);
  repchar('-', w - w2 - 4);
}

void print_levels() {
  for (int j = 0; j < nalpha; j++) {
    printf(" %6.3f", alphavec[j]);
    if (sw_verpose) printf(" %4s %4s", "se", "ei");
  }
}

void print_block(int i, double **ci, double **se, double **ei) {
  for (int j = 0; j < nalpha; j++) {
    printf(" %6.1f", ci[i][j]);
    if (sw_verpose) printf(" %4.1f %4.1f", se[i][j], ei[i][j]);
  }
}

// The tab-separated table: the header of the first file, which every later
// file must share, and one row per item.

void tsv_block_names(const char *block, std::string *head) {
  for (int j = 0; j < nalpha; j++) {
    std::string name = std::string(block) + "_" + exact_text(alphavec[j]);
    *head += "\t" + name;
    if (sw_verpose) *head += "\t" + name + "_se\t" + name + "_ei";
  }
}

void tsv_block(int i, double **ci, double **se, double **ei) {
  for (int j = 0; j < nalpha; j++) {
    putchar('\t');
    fprint_exact(stdout, ci[i][j]);
    if (!sw_verpose) continue;
    putchar('\t');
    fprint_exact(stdout, se[i][j]);
    putchar('\t');
    fprint_exact(stdout, ei[i][j]);
  }
}

void print_tsv(const char *fname) {
  std::string head = "file\trank\titem\tobs";
  if (sw_au) tsv_block_names("au", &head);
  if (sw_bp) tsv_block_names("np", &head);
  tsv_header_line(head, fname);
  for (int i = 0; i < cm; i++) {
    printf("%s\t%d\t%lld\t", tsv_field(fname).c_str(), i + 1, (long long)orderv[i] + 1);
    fprint_exact(stdout, obsvec[i]);
    if (sw_au) tsv_block(i, cimat, semat, eimat);
    if (sw_bp) tsv_block(i, ci0mat, se0mat, ei0mat);
    putchar('\n');
  }
}

void print_table() {
  long w = (sw_verpose ? 17L : 7L) * nalpha;
  printf("\n#");
  repchar(' ', 17);
  if (sw_au) print_title("au", w);
  printf(" |");
  if (sw_bp) print_title("np", w);

  printf("\n# %4s %4s", "rank", "item");
  printf(" %6s", "obs");
  if (sw_au) print_levels();
  printf(" |");
  if (sw_bp) print_levels();

  for (int i = 0; i < cm; i++) {
    printf("\n# %4d %4lld", i + 1, (long long)orderv[i] + 1);
    printf(" %6.1f", obsvec[i]);
    if (sw_au) print_block(i, cimat, semat, eimat);
    printf(" |");
    if (sw_bp) print_block(i, ci0mat, se0mat, ei0mat);
  }
  printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvbounds_usage);

  std::vector<const char *> inputs;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-')
      inputs.push_back(a);
    else if (streq(a, "-v"))
      sw_verpose = 1;
    else if (streq(a, "--no_au"))
      sw_au = 0;
    else if (streq(a, "--no_np"))
      sw_bp = 0;
    else if (streq(a, "--tsv"))
      sw_tsv = 1;
    else if (!common_option(argc, argv, &i))
      byebye();
  }

  for (const char *name : inputs) {
    char *fname = nullptr;
    FILE *fp = openfp(name, fext_ci, "r", &fname);
    if (!sw_tsv) progress("\n# reading %s", fname);
    read_cifile(fp, fname);
    fclose(fp);
    if (sw_tsv)
      print_tsv(fname);
    else
      print_table();
    myfree(fname);
    free_cifile();
  }

  warning_summary();
  fflush_stdout_checked();
  exit_wait();
  return 0;
}

// The tables that qvrun adds to: the p-value files read back, and the
// columns of the tab-separated tables that no program writes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvrun.h"

// One p-value file, read back for the summary.
void read_pv(const std::string &name, pvfile *f) {
  FILE *fp = fopen(name.c_str(), "r");
  if (!fp) error("cant open %s", name.c_str());
  read_pvfile(fp, name.c_str(), f, 1);
  fclose(fp);
}

// A column by name in the matrix of its kind (p-values, standard errors or
// AU details), or -1 when the file lacks it.
int column(const pvfile &f, const char *name, int kind) {
  for (const pvcolumn &c : pv_columns(f, pv_allgroups, kind == 2))
    if (c.kind == kind && c.name == name) return c.j;
  return -1;
}

void write_table(const std::string &table, const std::string &tsv,
                 const std::vector<tsv_column> &columns, const std::vector<int> *rows) {
  std::vector<std::vector<std::string>> records = tsv_records(tsv);
  if (records.empty()) error("no table for %s", table.c_str());
  const std::vector<std::string> &head = records[0];
  size_t item = std::find(head.begin(), head.end(), "item") - head.begin();
  if (item == head.size()) error("no item column for %s", table.c_str());
  // The rows of the table by their item (from 1).
  std::vector<std::vector<std::string>> by_item;
  for (size_t r = 1; r < records.size(); r++) {
    const std::vector<std::string> &row = records[r];
    if (row.size() == 1 && row[0].empty()) continue;
    long i = item < row.size() ? atol(row[item].c_str()) : 0;
    if (i < 1) error("no item in a row of the table for %s", table.c_str());
    if ((size_t)i > by_item.size()) by_item.resize((size_t)i);
    by_item[(size_t)i - 1] = row;
  }
  size_t nout = rows ? rows->size() : by_item.size();
  char *fname = nullptr;
  FILE *fp = open_output(table.c_str(), ".tsv", "w", &fname);
  auto put_row = [&](const std::vector<std::string> &fields) {
    for (size_t f = 0; f < fields.size(); f++)
      fprintf(fp, f ? "\t%s" : "%s", tsv_field(fields[f]).c_str());
  };
  put_row(head);
  for (const tsv_column &c : columns) fprintf(fp, "\t%s", tsv_field(c.name).c_str());
  fputc('\n', fp);
  for (size_t k = 0; k < nout; k++) {
    size_t from = rows ? (size_t)(*rows)[k] : k;
    if (from >= by_item.size() || by_item[from].empty()) continue;
    std::vector<std::string> row = by_item[from];
    row[item] = std::to_string(k + 1);
    put_row(row);
    for (const tsv_column &c : columns)
      fprintf(fp, "\t%s", k < c.values.size() ? tsv_field(c.values[k]).c_str() : "");
    fputc('\n', fp);
  }
  close_output(fp);
  myfree(fname);
}

// The trees (items, from 0) of every edge: the first block of the
// association file of qvsplits.
std::vector<std::vector<int>> edge_trees(const std::string &ass) {
  FILE *fp = fopen(ass.c_str(), "r");
  if (!fp) error("cant open %s", ass.c_str());
  int n = fread_i(fp);
  std::vector<std::vector<int>> v;
  for (int e = 0; e < n; e++) {
    int len = 0;
    int *a = fread_ivec(fp, &len);
    v.emplace_back(a, a + (len > 0 ? len : 0));
    myfree(a);
  }
  fclose(fp);
  return v;
}

bool in_decision_band(double au) {
  return (au >= alpha / 5 && au <= 2 * alpha) || (au >= 1 - 2 * alpha && au <= 1 - alpha / 5);
}

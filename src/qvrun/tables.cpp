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

// A p-value column by name (au, bp, ...), or -1 when the file lacks it.
int column(const pvfile &f, const char *name) {
  for (const pvcolumn &c : pv_columns(f, pv_allgroups, 0))
    if (c.kind == 0 && c.name == name) return c.j;
  return -1;
}

static std::vector<std::string> split_tabs(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// A field as R's read.delim and pandas' read_csv(sep="\t") read it back:
// quoted, with its quotes doubled, when it holds a tab, a line end or a
// quote.
static std::string tsv_field(const std::string &v) {
  if (v.find_first_of("\t\n\r\"") == std::string::npos) return v;
  std::string q = "\"";
  for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

void write_table(const std::string &table, const std::string &tsv,
                 const std::vector<tsv_column> &columns, const std::vector<int> *rows) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < tsv.size()) {
    size_t end = tsv.find('\n', start);
    if (end == std::string::npos) end = tsv.size();
    lines.push_back(tsv.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) error("no table for %s", table.c_str());
  std::vector<std::string> head = split_tabs(lines[0]);
  size_t item = std::find(head.begin(), head.end(), "item") - head.begin();
  if (item == head.size()) error("no item column for %s", table.c_str());
  // The rows of the table by their item (from 1).
  std::vector<std::vector<std::string>> by_item;
  for (size_t r = 1; r < lines.size(); r++) {
    if (lines[r].empty()) continue;
    std::vector<std::string> row = split_tabs(lines[r]);
    long i = item < row.size() ? atol(row[item].c_str()) : 0;
    if (i < 1) error("no item in a row of the table for %s", table.c_str());
    if ((size_t)i > by_item.size()) by_item.resize((size_t)i);
    by_item[(size_t)i - 1] = row;
  }
  size_t nout = rows ? rows->size() : by_item.size();
  char *fname = nullptr;
  FILE *fp = open_output(table.c_str(), ".tsv", "w", &fname);
  fputs(lines[0].c_str(), fp);
  for (const tsv_column &c : columns) fprintf(fp, "\t%s", c.name.c_str());
  fputc('\n', fp);
  for (size_t k = 0; k < nout; k++) {
    size_t from = rows ? (size_t)(*rows)[k] : k;
    if (from >= by_item.size() || by_item[from].empty()) continue;
    std::vector<std::string> row = by_item[from];
    row[item] = std::to_string(k + 1);
    for (size_t f = 0; f < row.size(); f++) fprintf(fp, f ? "\t%s" : "%s", row[f].c_str());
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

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
  read_pvfile(fp, name.c_str(), f, 0);
  fclose(fp);
}

// A p-value column by name (au, bp, ...), or -1 when the file lacks it.
int column(const pvfile &f, const char *name) {
  for (const pvcolumn &c : pv_columns(f, 15, 0))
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

// Adds the column name to the table of qvreport --tsv in the file table:
// the entry of each row's item (from 1) in values.
void add_column(const std::string &table, const char *name,
                       const std::vector<std::string> &values) {
  std::vector<std::string> lines;
  if (!read_lines(table.c_str(), &lines) || lines.empty())
    error("cant read %s", table.c_str());
  std::vector<std::string> head = split_tabs(lines[0]);
  size_t item = std::find(head.begin(), head.end(), "item") - head.begin();
  if (item == head.size()) error("no item column in %s", table.c_str());
  char *fname = nullptr;
  FILE *fp = open_output(table.c_str(), ".tsv", "w", &fname);
  fprintf(fp, "%s\t%s\n", lines[0].c_str(), name);
  for (size_t r = 1; r < lines.size(); r++) {
    if (lines[r].empty()) continue;
    std::vector<std::string> row = split_tabs(lines[r]);
    long i = item < row.size() ? atol(row[item].c_str()) : 0;
    fprintf(fp, "%s\t%s\n", lines[r].c_str(),
            i >= 1 && (size_t)i <= values.size() ? values[(size_t)i - 1].c_str() : "");
  }
  close_output(fp);
  myfree(fname);
}

// The clade of every edge, from the report of qvsplits: the leaves on the
// smaller side of the edge, or on the side away from leaf 1 when the sides
// are equal, as "{A,B}".
std::vector<std::string> read_clades(const std::string &log) {
  std::vector<std::string> clades, labels, lines;
  read_lines(log.c_str(), &lines);
  size_t i = 0;
  while (i < lines.size() && !starts_with(lines[i], "# leaves: ")) i++;
  if (i + 1 >= lines.size()) return clades;
  int nleaf = atoi(lines[i + 1].c_str());
  for (int k = 0; k < nleaf && i + 2 + k < lines.size(); k++) {
    size_t pos = 0;
    next_word(lines[i + 2 + k], &pos);
    labels.push_back(next_word(lines[i + 2 + k], &pos));
  }
  while (i < lines.size() && !starts_with(lines[i], "# base edges: ")) i++;
  if (i >= lines.size()) return clades;
  int nbase = atoi(lines[i].c_str() + 14);
  // The count line and two rulers come before the edges.
  for (int e = 0; e < nbase && i + 4 + e < lines.size(); e++) {
    size_t pos = 0;
    next_word(lines[i + 4 + e], &pos);
    std::string pattern = next_word(lines[i + 4 + e], &pos);
    size_t plus = (size_t)std::count(pattern.begin(), pattern.end(), '+');
    size_t minus = pattern.size() - plus;
    char away = plus < minus ? '+' : minus < plus ? '-'
                : pattern.empty() || pattern[0] == '+' ? '-' : '+';
    std::string clade = "{";
    for (size_t k = 0; k < pattern.size() && k < labels.size(); k++)
      if (pattern[k] == away) {
        if (clade.size() > 1) clade += ',';
        clade += labels[k];
      }
    clades.push_back(clade + "}");
  }
  return clades;
}


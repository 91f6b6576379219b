// The page of a run: OUTDIR/report.html, one file that holds the whole
// result for reading in a browser, from disk and offline: the command line
// and the seed, the summary, the best tree with the support of its edges,
// the tables of the trees and of the edges (every row and column of
// trees.tsv and edges.tsv, sortable by any column), the figures, and links
// to the files of the run. Styles, figures and the sorting script are
// inline; a content security policy forbids the page every request of its
// own, so that it stays whole wherever it is opened. Every text that enters
// the page (names of leaves, of files, arguments) is escaped.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend.h"
#include "misc.h"
#include "qvrun.h"
#include "svg.h"
#include "version.h"

namespace {

// Builds the page by reading back what the run left in OUTDIR. keep_command_line must be called
// once outdir is set and before the run writes its first file, because it records the directory as
// it stood; write_page lists the directory again and takes the difference as the files of the run.
// The tables and figures are looked up in that list first, so a leftover of an earlier run is
// replaced by a note instead of being shown as a result. Settings such as alpha, nscales and
// opt_rmt are read from the globals of the command line.
std::vector<std::string> command_words;

// A file as it stood: every output of the run is written beside its
// target and renamed over it, so a file the run wrote is a new one.
struct file_id {
  std::string name;  // relative to OUTDIR
  // An inode number can be used again once its file is gone, so it is compared together with the
  // size and the times.
  ino_t ino;
  off_t size;
  // The system sets ctime itself at a change, so a file given back its old mtime still differs
  // here.
  timespec mtime, ctime;
};
// The files in OUTDIR when the run began.
std::vector<file_id> files_before;

// Reads the file as bytes, with no change of line ends. If it cannot be opened, *text is left as
// it was; after a read error it may hold a part of the file, so the result has to be tested.
bool read_file(const std::string &name, std::string *text) {
  FILE *fp = fopen(name.c_str(), "rb");
  if (!fp) return false;
  text->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text->append(buf, n);
  // fread gives 0 both at the end and on an error; only ferror tells them apart.
  bool ok = !ferror(fp);
  fclose(fp);
  return ok;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool same_time(const timespec &a, const timespec &b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A temporary of the atomic writer: ".tmp" and six letters or digits at the
// end of the name (the page's own, among them, while it is written).
bool is_temporary(const std::string &name) {
  // Ten characters are ".tmp" and the six after it: "report.html.tmpa1B2c3" is a temporary,
  // "notes.tmp" is not.
  size_t n = name.size();
  if (n < 10 || name.compare(n - 10, 4, ".tmp") != 0) return false;
  for (size_t i = n - 6; i < n; i++)
    if (!isalnum((unsigned char)name[i])) return false;
  return true;
}

// ---------------------------------------------------------------------------
// The files of the run

// Every regular file under dir (links followed to the file they name, as
// the writer follows them), by its name relative to OUTDIR, in the order
// of the names; the temporaries of the writer left out.
void list_files(const std::string &dir, const std::string &rel, std::vector<file_id> *out) {
  DIR *d = opendir(dir.c_str());
  // A directory that is missing or cannot be read adds nothing and is no error; OUTDIR may not
  // exist yet when the run begins.
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  // Closed before the loop below goes into subdirectories, so that a deep tree does not hold one
  // open directory per level.
  closedir(d);
  std::sort(names.begin(), names.end(), numeric_less);
  for (const std::string &n : names) {
    // path is for the system calls, name for the page: with rel "sub" and n "a.log", path ends in
    // "/sub/a.log" and name is "sub/a.log".
    std::string path = dir + "/" + n, name = rel.empty() ? n : rel + "/" + n;
    struct stat st;
    // lstat, not stat: a link to a directory must not look like a directory here, or a link to a
    // parent would make the recursion go round in circles.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      list_files(path, name, out);
      continue;
    }
    // For a link, st is replaced by what it points to, so the inode, size and times recorded are
    // the target's. A dangling link is passed over here, a link to a directory by the test for a
    // regular file on the next line.
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || is_temporary(n)) continue;
    out->push_back({name, st.st_ino, st.st_size, st.st_mtim, st.st_ctim});
  }
}

struct run_file {
  std::string name;  // relative to OUTDIR
  long long size;
};

// The files in OUTDIR that this run wrote: those that are new since it
// began, or not the file that stood under their name then. Files of an
// earlier run, or of the user, are not the run's.
std::vector<run_file> files_of_run() {
  // Compares each file of now with the list taken at the start; one differing field is enough to
  // count it as written by the run. A file rewritten with the same bytes is therefore still the
  // run's, as its inode or times have changed. Files that have been deleted since are simply
  // absent.
  std::vector<file_id> now;
  list_files(outdir, "", &now);
  std::vector<run_file> files;
  for (const file_id &f : now) {
    // The page does not list itself. Names are relative to OUTDIR, so a report.html in a
    // subdirectory is kept.
    if (f.name == "report.html") continue;
    bool old = false;
    for (const file_id &b : files_before)
      if (b.name == f.name && b.ino == f.ino && b.size == f.size && same_time(b.mtime, f.mtime) &&
          same_time(b.ctime, f.ctime))
        old = true;
    if (!old) files.push_back({f.name, (long long)f.size});
  }
  return files;
}

// The name must be the full one relative to OUTDIR, since it is compared whole with the names that
// list_files built.
bool written_by_run(const std::vector<run_file> &files, const std::string &name) {
  for (const run_file &f : files)
    if (f.name == name) return true;
  return false;
}

// Units are powers of 1000: 999 gives "999 B" and 1500 gives "1.5 kB". The unit is chosen before
// rounding, so 999999 gives "1000.0 kB".
std::string file_size(long long n) {
  char buf[64];
  if (n < 1000)
    snprintf(buf, sizeof buf, "%lld B", n);
  else if (n < 1000000)
    snprintf(buf, sizeof buf, "%.1f kB", n / 1e3);
  else if (n < 1000000000)
    snprintf(buf, sizeof buf, "%.1f MB", n / 1e6);
  else
    snprintf(buf, sizeof buf, "%.1f GB", n / 1e9);
  return buf;
}

// What a file of the run holds, by its extension.
const char *file_kind(const std::string &name) {
  // Each entry is compared with the end of the name, dot included, so the order does not matter:
  // "x.rmt" does not match ".mt", because its last three characters are "rmt".
  static const char *const kinds[][2] = {
      {".tsv", "table, tab-separated (R, pandas, spreadsheets)"},
      {".txt", "table for reading"},
      {".svg", "figure"},
      {".tre", "tree, Newick"},
      {".log", "output of a step"},
      {".pv", "p-values"},
      {".ci", "confidence intervals"},
      {".cnt", "count table of the replicates"},
      {".rmt", "bootstrap replicates (binary)"},
      {".rep", "replicate statistics (binary)"},
      {".mt", "site log-likelihoods, the suite's matrix"},
      {".vt", "observed totals"},
      {".ass", "trees that hold each edge"},
      {".tpl", "tree list"},
      {".pa", "scales and replicate numbers"}};
  for (const auto &k : kinds) {
    size_t m = strlen(k[0]);
    // The strict > asks for something before the extension: a file named just ".log" gets no
    // description.
    if (name.size() > m && name.compare(name.size() - m, m, k[0]) == 0) return k[1];
  }
  return "";
}

// ---------------------------------------------------------------------------
// The seed

std::string seed_text() {
  // The cases go from the surest source to the weakest: with --rmt no seed is used here, then the
  // log of the bootstrap is searched, then the text after -s is taken.
  if (opt_rmt)
    return "none drawn here: the replicates are those of --rmt " + std::string(opt_rmt);
  std::vector<std::string> lines;
  read_lines(in_outdir("multiboot.log").c_str(), &lines);
  static const char *const clock = "# seed from the clock: ";
  static const char *const given = "# seed:";
  // The whole log is searched for the clock line before the other form is tried, so that a seed
  // from the clock is always named as such when the log says so.
  for (const std::string &l : lines)
    if (starts_with(l, clock)) {
      // "# seed from the clock: 123" becomes "123 (from the clock; repeat the run with -s 123)",
      // so the reader can copy the option.
      std::string s = l.substr(strlen(clock));
      return s + " (from the clock; repeat the run with -s " + s + ")";
    }
  for (const std::string &l : lines)
    if (starts_with(l, given)) {
      // pos starts just behind the prefix, and only the next word is taken, so anything after the
      // seed on that line is left out.
      size_t pos = strlen(given);
      return next_word(l, &pos);
    }
  // A quiet run's log holds no progress lines.
  if (opt_seed) return opt_seed;
  return "not recorded";
}

// ---------------------------------------------------------------------------
// The tables

bool is_number(const std::string &s) {
  if (s.empty()) return false;
  char *end = nullptr;
  strtod(s.c_str(), &end);
  // strtod skips leading blanks and stops at the first character it cannot use. Both are refused
  // here: "1e-3" is a number, "12 a" and " 5" are not. The nan and inf that strtod accepts count
  // as numbers.
  return end == s.c_str() + s.size() && !is_space(s[0]);
}

// What a column of the tables holds, shown when the pointer rests on its
// name.
std::string column_title(const std::string &name, bool edges) {
  static const char *const titles[][2] = {
      {"file", "the p-value file of the row"},
      {"rank", "the rank of the row, as qvreport --tsv gives it"},
      {"obs", "the statistic: how far the best log-likelihood in the set lies below the best outside it (negative: holds the best tree)"},
      {"au", "approximately unbiased test: the p-value to read for trees or edges chosen after seeing the data"},
      {"np", "naive p-value of the multiscale bootstrap (a smoothed bp)"},
      {"bp", "bootstrap probability (a support value, biased as a p-value)"},
      {"pp", "Bayesian posterior probability"},
      {"kh", "Kishino-Hasegawa test (for a pair fixed in advance)"},
      {"sh", "Shimodaira-Hasegawa test (conservative)"},
      {"wkh", "weighted Kishino-Hasegawa test"},
      {"wsh", "weighted Shimodaira-Hasegawa test"},
      {"elw", "expected likelihood weight"},
      {"si", "selective-inference p-value"},
      {"pf", "goodness of the AU fit (below 0.01: a poor fit)"},
      {"rss", "residual sum of squares of the AU fit"},
      {"df", "degrees of freedom of the AU fit"},
      {"x", "signed distance to the boundary, fitted"},
      {"c", "curvature of the boundary, fitted"},
      {"th", "threshold at which the p-value was evaluated"},
      {"a", "radius of the curved region (--chi)"},
      {"dim", "dimension of the curved region (--chi)"},
      {"newick", "the tree as given"},
      {"copy_of", "the tree this one is a copy of, whose values it has"},
      {"clade", "the edge as the leaves on its smaller side"},
      {"logl", "the tree's total log-likelihood"},
      {"delta_l", "the difference to the best total log-likelihood"}};
  // Handled apart from the list, because the same column name means a tree in one table and an
  // edge in the other.
  if (name == "item") return edges ? "the edge's number" : "the tree's number in the tree file";
  std::string base = name;
  // "au_se" is looked up as "au" and gives "standard error of au"; a column named just "_se" is
  // not cut down to an empty name.
  bool se = name.size() > 3 && name.compare(name.size() - 3, 3, "_se") == 0;
  if (se) base = name.substr(0, name.size() - 3);
  for (const auto &t : titles)
    if (base == t[0]) return se ? std::string("standard error of ") + t[0] : t[1];
  // An unknown column is no error: write_table leaves out the title attribute when the text is
  // empty.
  return "";
}

// Reads the TSV back and writes it as an HTML table in four steps: pad the rows to one width,
// choose the order of the columns, find the numeric ones, and rank the rows by obs. Columns keep
// their index in the file throughout; only order says where they are shown. A missing or empty
// file gives a note in place of the table.
void write_table(FILE *fp, const std::string &id, const std::string &tsvname,
                 bool edges, const std::vector<run_file> &files) {
  std::string text;
  if (!written_by_run(files, tsvname) || !read_file(in_outdir(tsvname.c_str()), &text)) {
    fprintf(fp, "<p class=\"note\">%s was not written by this run.</p>\n",
            html_escape(tsvname).c_str());
    return;
  }
  std::vector<std::vector<std::string>> rows = tsv_records(text);
  if (rows.empty()) {
    fprintf(fp, "<p class=\"note\">%s is empty.</p>\n", html_escape(tsvname).c_str());
    return;
  }
  // The first record holds the column names; it is taken out of rows so that it is neither tested
  // for numbers nor sorted.
  std::vector<std::string> head = rows[0];
  rows.erase(rows.begin());
  size_t ncol = head.size();
  // The width is that of the longest record, header included. After the two resizes each row has a
  // cell for each j below ncol, so the loops that follow can index r[j] without a test; cells
  // added are empty.
  for (const auto &r : rows) ncol = std::max(ncol, r.size());
  head.resize(ncol);
  for (auto &r : rows) r.resize(ncol);
  // The columns as the TSV holds them, but for the names of the rows (the
  // clade of an edge, the first tree of a copy) right after the item, so
  // that they are read with the values, and the file, the same in every
  // row, at the end.
  std::vector<size_t> order, labels, last;
  for (size_t j = 0; j < ncol; j++)
    (head[j] == "file" ? last : head[j] == "clade" || head[j] == "copy_of" ? labels : order)
        .push_back(j);
  // For the header file, item, obs, clade, order starts as 1, 2, labels as 3 and last as 0. item
  // is column 1, so clade goes in behind it, giving 1, 3, 2, and file is appended: 1, 3, 2, 0.
  // Without an item column jitem is ncol, which order does not hold, and the labels go after the
  // other columns.
  size_t jitem = std::find(head.begin(), head.end(), "item") - head.begin();
  auto at = std::find(order.begin(), order.end(), jitem);
  order.insert(at == order.end() ? at : at + 1, labels.begin(), labels.end());
  order.insert(order.end(), last.begin(), last.end());
  // A column is numeric when every value it holds is a number.
  std::vector<bool> numeric(ncol, true);
  for (size_t j = 0; j < ncol; j++) {
    // Empty cells do not make a column text, but a column with nothing except empty cells must not
    // pass as numeric, which is what any is for.
    bool any = false;
    for (const auto &r : rows) {
      if (r[j].empty()) continue;
      any = true;
      if (!is_number(r[j])) numeric[j] = false;
    }
    if (!any) numeric[j] = false;
  }
  // The rows ranked by the statistic, best first; equal values (copies)
  // in the table's order.
  size_t jobs = std::find(head.begin(), head.end(), "obs") - head.begin();
  size_t jau = std::find(head.begin(), head.end(), "au") - head.begin();
  bool ranked = jobs < ncol && numeric[jobs];
  double best_obs = 0;
  if (ranked) {
    // The sort must be stable, or copies with the same obs could change places.
    std::stable_sort(rows.begin(), rows.end(),
                     [jobs](const std::vector<std::string> &a, const std::vector<std::string> &b) {
                       return strtod(a[jobs].c_str(), nullptr) < strtod(b[jobs].c_str(), nullptr);
                     });
    // After the sort the first row has the smallest obs. The value is kept, not the row, so that
    // rows equal to it are marked as best too.
    if (!rows.empty()) best_obs = strtod(rows[0][jobs].c_str(), nullptr);
  }
  // A tree is kept while its p-value is not small, an edge is supported when its p-value is large.
  // With alpha 0.05 trees are shaded from 0.05 up and edges from 0.95 up.
  double level = edges ? 1 - alpha : alpha;
  bool shade = jau < ncol && numeric[jau];
  if (shade)
    fprintf(fp, "<p class=\"legend\"><span class=\"swatch keep\"></span> %s "
                "(au &ge; %g)%s; the rows ranked by obs. Click the name of a column to sort by it, "
                "again to reverse.</p>\n",
            edges ? "supported by the AU test" : "not rejected by the AU test",
            level, edges ? "" : "; <b>bold</b>: the best tree");
  else
    fprintf(fp, "<p class=\"legend\">No AU test: the replicates have a single scale. "
                "Click the name of a column to sort by it, again to reverse.</p>\n");
  fprintf(fp, "<div class=\"scroll\"><table class=\"sortable\" id=\"%s-table\">\n<thead><tr>",
          id.c_str());
  // Head and body both follow order, so that the n-th name stands over the n-th cell; the sorting
  // script relies on this when it uses the cellIndex of the name clicked. The obs column is marked
  // as ascending because the rows already are, so a first click on it reverses them.
  for (size_t j : order) {
    std::string title = column_title(head[j], edges);
    fprintf(fp, "<th%s%s%s%s tabindex=\"0\">%s</th>",
            numeric[j] ? " data-type=\"num\"" : "",
            ranked && j == jobs ? " aria-sort=\"ascending\"" : "",
            title.empty() ? "" : " title=\"", title.empty() ? "" : (html_escape(title) + "\"").c_str(),
            html_escape(head[j]).c_str());
  }
  fputs("</tr></thead>\n<tbody>\n", fp);
  for (const auto &r : rows) {
    // An empty au reads as 0, which is below either level because alpha lies strictly between 0
    // and 1; such a row is not shaded.
    bool keep = shade && strtod(r[jau].c_str(), nullptr) >= level;
    // An exact comparison of doubles is right here: best_obs came from the same conversion of a
    // cell in this column, so equal text gives an equal value.
    bool best = !edges && ranked && strtod(r[jobs].c_str(), nullptr) == best_obs;
    // The two classes are independent: a row can be "keep", "best", "keep best" or have none, and
    // then no class attribute is written.
    std::string cls = std::string(keep ? "keep" : "") + (keep && best ? " " : "") + (best ? "best" : "");
    fputs(cls.empty() ? "<tr>" : ("<tr class=\"" + cls + "\">").c_str(), fp);
    for (size_t j : order) {
      // Text left-aligned; a long one (a tree of many leaves) wraps.
      const char *td = numeric[j] ? "<td>" : r[j].size() > 60 ? "<td class=\"t long\">" : "<td class=\"t\">";
      fprintf(fp, "%s%s</td>", td, html_escape(r[j]).c_str());
    }
    fputs("</tr>\n", fp);
  }
  fputs("</tbody></table></div>\n", fp);
}

// ---------------------------------------------------------------------------
// The figures

void write_figure(FILE *fp, const std::string &svgname, const char *caption,
                  const std::vector<run_file> &files, const char *missing) {
  // caption and missing are written without escaping, so they must be text that is already fit for
  // HTML. The file's name, in contrast, goes through url_path for the link and html_escape for the
  // text.
  std::string svg;
  fputs("<figure>\n", fp);
  if (written_by_run(files, svgname) && read_file(in_outdir(svgname.c_str()), &svg)) {
    // "best_tree.svg" gives the prefix "fig-best-tree-". All figures share one page, where two
    // equal ids would send a reference into the wrong figure; the leading "fig-" also keeps them
    // apart from the ids of the sections.
    std::string prefix = svgname.substr(0, svgname.rfind('.'));
    for (char &c : prefix)
      if (!isalnum((unsigned char)c)) c = '-';
    fputs(inline_svg(svg, "fig-" + prefix + "-").c_str(), fp);
    fprintf(fp, "<figcaption>%s (<a href=\"%s\">%s</a>)</figcaption>\n", caption,
            url_path(svgname, true).c_str(), html_escape(svgname).c_str());
  } else {
    fprintf(fp, "<figcaption>%s: <span class=\"note\">%s</span></figcaption>\n", caption, missing);
  }
  fputs("</figure>\n", fp);
}

// ---------------------------------------------------------------------------
// The page

const char *const page_style = R"(
:root { color-scheme: light; }
body { margin: 0; font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; color: #1d2330; background: #f4f5f7; }
header { background: #1f3a5f; color: #fff; padding: 14px 28px 10px; }
header h1 { margin: 0; font-size: 22px; font-weight: 600; }
header p.sub { margin: 2px 0 6px; color: #cfe0f5; font-size: 14px; }
header nav a { color: #cfe0f5; margin-right: 16px; text-decoration: none; font-size: 14px; }
header nav a:hover { text-decoration: underline; }
main { padding: 16px 28px 40px; }
section { background: #fff; border: 1px solid #dde1e7; border-radius: 6px; padding: 12px 18px 16px; margin: 0 0 18px; }
h2 { font-size: 18px; margin: 2px 0 10px; color: #1f3a5f; }
.top { display: flex; flex-wrap: wrap; gap: 18px; align-items: flex-start; }
.top > section { margin: 0 0 18px; }
#best-tree { flex: 0 1 auto; }
#summary { flex: 1 1 480px; min-width: 0; }
dl.run { display: grid; grid-template-columns: max-content 1fr; gap: 4px 14px; margin: 0; }
dl.run dt { font-weight: 600; color: #4a5465; }
dl.run dd { margin: 0; overflow-wrap: anywhere; }
code, pre { font-family: ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace; font-size: 13px; }
pre.summary { margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; background: #f7f8fa; padding: 10px 12px; border-radius: 4px; }
svg { max-width: 100%; height: auto; }
figure { margin: 0 0 16px; }
figcaption { color: #4a5465; font-size: 13px; margin-top: 4px; }
.figures { display: flex; flex-wrap: wrap; gap: 18px; align-items: flex-start; }
.legend { margin: 0 0 8px; color: #4a5465; font-size: 13px; }
.swatch { display: inline-block; width: 12px; height: 12px; vertical-align: -1px; border: 1px solid #9fc5a8; }
.swatch.keep { background: #e3f4e6; }
.scroll { max-height: 36em; overflow: auto; border: 1px solid #dde1e7; border-radius: 4px; }
table.sortable { border-collapse: separate; border-spacing: 0; font-size: 13px; font-variant-numeric: tabular-nums; }
table.sortable th { position: sticky; top: 0; z-index: 1; background: #e9edf3; color: #1d2330; text-align: right; padding: 5px 8px; border-bottom: 1px solid #c5ccd6; white-space: nowrap; cursor: pointer; user-select: none; }
table.sortable th:not([data-type]) { text-align: left; }
table.sortable th[title] { text-decoration: underline dotted #8a94a6; text-underline-offset: 3px; }
table.sortable th::after { content: "\2195"; color: #a3abb8; margin-left: 4px; }
table.sortable th[aria-sort="ascending"]::after { content: "\25B2"; color: #1f3a5f; }
table.sortable th[aria-sort="descending"]::after { content: "\25BC"; color: #1f3a5f; }
table.sortable td { padding: 3px 8px; text-align: right; white-space: nowrap; border-bottom: 1px solid #eef0f3; }
table.sortable td.t { text-align: left; }
table.sortable td.long { white-space: normal; overflow-wrap: anywhere; min-width: 40ch; }
table.sortable tbody tr:hover td { background: #fff6d5; }
table.sortable tr.keep td { background: #e3f4e6; }
table.sortable tr.best td { font-weight: 700; }
table.files { border-collapse: collapse; font-size: 13px; }
table.files td { padding: 2px 14px 2px 0; }
table.files td.size { text-align: right; font-variant-numeric: tabular-nums; }
.note { color: #7a4b00; }
)";

// Sorting by a column: numbers as numbers (Inf, -Inf as R spells them; NaN
// and empty cells last either way), other text in natural order; clicking
// the same column again reverses the order.
const char *const page_script = R"(
(function () {
  function number(t) {
    if (t === '') return NaN;
    var m = /^([+-]?)inf(inity)?$/i.exec(t);
    if (m) return m[1] === '-' ? -Infinity : Infinity;
    return parseFloat(t);
  }
  function sortBy(table, th) {
    var col = th.cellIndex, num = th.getAttribute('data-type') === 'num';
    var dir = th.getAttribute('aria-sort') === 'ascending' ? -1 : 1;
    var body = table.tBodies[0], rows = Array.prototype.slice.call(body.rows);
    var keyed = rows.map(function (r, i) {
      var t = r.cells[col] ? r.cells[col].textContent : '';
      return { row: r, i: i, k: num ? number(t) : t, none: num ? isNaN(number(t)) : t === '' };
    });
    keyed.sort(function (a, b) {
      if (a.none !== b.none) return a.none ? 1 : -1;
      var c = 0;
      if (!a.none) c = num ? (a.k < b.k ? -1 : a.k > b.k ? 1 : 0)
                           : a.k.localeCompare(b.k, undefined, { numeric: true });
      return c !== 0 ? dir * c : a.i - b.i;
    });
    var frag = document.createDocumentFragment();
    keyed.forEach(function (k) { frag.appendChild(k.row); });
    body.appendChild(frag);
    Array.prototype.forEach.call(th.parentNode.cells, function (h) { h.removeAttribute('aria-sort'); });
    th.setAttribute('aria-sort', dir === 1 ? 'ascending' : 'descending');
  }
  Array.prototype.forEach.call(document.querySelectorAll('table.sortable'), function (table) {
    Array.prototype.forEach.call(table.tHead.rows[0].cells, function (th) {
      th.addEventListener('click', function () { sortBy(table, th); });
      th.addEventListener('keydown', function (e) {
        if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); sortBy(table, th); }
      });
    });
  });
})();
)";

// The summary as printed, without the "# " that makes it comments.
std::string summary_lines(const std::string &summary) {
  // Goes line by line: "#", "# a", "#", "# b", "#" become "a", an empty line and "b". Blank lines
  // inside are kept as they separate the parts; those at either end are dropped.
  std::string out;
  size_t start = 0;
  while (start < summary.size()) {
    size_t end = summary.find('\n', start);
    // The last line may lack its newline; start then becomes size + 1, which ends the loop.
    if (end == std::string::npos) end = summary.size();
    std::string line = summary.substr(start, end - start);
    if (starts_with(line, "# "))
      line.erase(0, 2);
    else if (line == "#")
      line.clear();
    // While out is empty, an empty line is not added, which drops the blank lines at the top.
    if (!out.empty() || !line.empty()) out += line + "\n";
    start = end + 1;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string working_directory() {
  std::vector<char> buf(PATH_MAX + 1);
  if (getcwd(buf.data(), buf.size())) return buf.data();
  // A failure is not fatal: the page then shows an empty entry for the directory.
  return "";
}

}  // namespace

// Needs outdir, so parse_args must have run. If called later, files the run has already written
// would be in files_before and would be missing from the page. The words are copied, so that later
// changes to argv do not reach the page.
void keep_command_line(int argc, char **argv) {
  command_words.assign(argv, argv + argc);
  // list_files appends, so the list has to be emptied first.
  files_before.clear();
  list_files(outdir, "", &files_before);
}

std::string html_escape(const std::string &s) {
  // The escapes of the figures' text, and the single quote too.
  std::string out;
  // The quote is replaced in the output of svg_escape, not before the call, so that the & of
  // "&#39;" is not itself put through the escaping.
  for (char c : svg_escape(s)) {
    if (c == '\'')
      out += "&#39;";
    else
      out += c;
  }
  return out;
}

// Gives a word that a POSIX shell reads back as s. A word made only of plain characters stays as
// it is; others go between single quotes, where the shell changes nothing.
std::string shell_word(const std::string &s) {
  static const char *const plain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+./:,=@%";
  // An empty word must not take this way out: it would vanish from the command, so it is written
  // as a pair of quotes.
  if (!s.empty() && s.find_first_not_of(plain) == std::string::npos) return s;
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
  // is put in and the quoting is opened again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Percent-encodes byte by byte, so a UTF-8 letter becomes several escapes: "a b.svg" gives
// "a%20b.svg" and é gives "%C3%A9". A colon is encoded too, so the start of a file name cannot be
// taken for a URL scheme. With keep_slash a path such as "sub/a.log" keeps its directories;
// otherwise the slash becomes %2F.
std::string url_path(const std::string &name, bool keep_slash) {
  static const char *const hex = "0123456789ABCDEF";
  std::string out;
  // unsigned char matters: with a signed char a byte above 127 would be negative, and c >> 4 would
  // not be an index into hex.
  for (unsigned char c : name) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
      out += (char)c;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Works in two passes over the text: the first collects the ids the figure defines, the second
// copies it and puts the prefix before each definition of such an id and each reference to it. It
// is a search in text, not an XML parser, and knows just the forms named in the loop below.
std::string inline_svg(const std::string &svg, const std::string &prefix) {
  size_t start = 0;
  // The XML declaration and a document type have no place inside HTML.
  for (;;) {
    while (start < svg.size() && is_space(svg[start])) start++;
    if (svg.compare(start, 5, "<?xml") == 0 || svg.compare(start, 9, "<!DOCTYPE") == 0) {
      size_t end = svg.find('>', start);
      // A declaration that is never closed leaves nothing usable, so the figure comes out empty.
      if (end == std::string::npos) return "";
      start = end + 1;
    } else {
      break;
    }
  }
  std::string body = svg.substr(start);
  // The ids the figure defines; only references to these are changed.
  std::vector<std::string> ids;
  for (size_t p = body.find("id="); p != std::string::npos; p = body.find("id=", p + 3)) {
    // The space in front makes sure that id is a whole attribute name and not the end of a longer
    // one, such as data-id. The last test keeps the look at the quote inside the text.
    if (p == 0 || !is_space(body[p - 1]) || p + 3 >= body.size()) continue;
    char q = body[p + 3];
    if (q != '"' && q != '\'') continue;
    size_t end = body.find(q, p + 4);
    // p + 4 is the first character after the quote: for id="g1" the text up to the closing quote
    // is g1.
    if (end != std::string::npos) ids.push_back(body.substr(p + 4, end - p - 4));
  }
  if (ids.empty()) return body;
  auto known = [&ids](const std::string &id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  std::string out;
  size_t i = 0;
  // With the prefix "fig-trees-", url(#g1) becomes url(#fig-trees-g1). name_at is where the id
  // begins and close the character that ends it, which depends on the form found.
  while (i < body.size()) {
    // id="x", url(#x), href="#x" (and xlink:href), in either quote.
    size_t at = std::string::npos, name_at = 0;
    char close = 0;
    if (body.compare(i, 3, "id=") == 0 && i > 0 && is_space(body[i - 1]) && i + 3 < body.size() &&
        (body[i + 3] == '"' || body[i + 3] == '\'')) {
      at = i;
      name_at = i + 4;
      close = body[i + 3];
    } else if (body.compare(i, 5, "url(#") == 0) {
      at = i;
      name_at = i + 5;
      close = ')';
    } else if (body.compare(i, 5, "href=") == 0 && i + 6 < body.size() &&
               (body[i + 5] == '"' || body[i + 5] == '\'') && body[i + 6] == '#') {
      at = i;
      name_at = i + 7;
      close = body[i + 5];
    }
    if (at != std::string::npos) {
      size_t end = body.find(close, name_at);
      // A reference to an id the figure does not define is left alone and copied below one
      // character at a time, as is any other text.
      if (end != std::string::npos && known(body.substr(name_at, end - name_at))) {
        out.append(body, i, name_at - i);
        out += prefix;
        out.append(body, name_at, end - name_at);
        // Goes on at the closing character, not behind it, so that the plain copy below writes it.
        i = end;
        continue;
      }
    }
    out += body[i++];
  }
  return out;
}

// Runs at the end, when the other outputs stand in OUTDIR: the list of files is taken once, first
// thing, and each section relies on it. A file written after that would be neither shown nor
// linked.
void write_page(const std::string &summary) {
  std::vector<run_file> files = files_of_run();
  char *fname = nullptr;
  // open_output hands back in fname a string that has to be freed here; it is needed only for the
  // progress line.
  FILE *fp = open_output(in_outdir("report.html").c_str(), ".html", "w", &fname);
  progress("\n# writing %s", fname);
  myfree(fname);
  std::string title = "Tests of the trees: " + outdir;
  std::string seed = seed_text();
  // The style sheet is passed as an argument and not made part of the format, because it contains
  // percent signs, as in "100%", that fprintf would read as conversions. The script at the end is
  // passed in the same way.
  fprintf(fp,
          "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
          "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
          "<title>%s</title>\n<style>%s</style>\n</head>\n<body>\n",
          html_escape(title).c_str(), page_style);
  fprintf(fp,
          "<header><h1>%s</h1>\n<p class=\"sub\">seed %s &middot; quorvex suite %s</p>\n"
          "<nav><a href=\"#best-tree\">Best tree</a><a "
          "href=\"#summary\">Summary</a><a href=\"#trees\">Trees</a><a "
          "href=\"#edges\">Edges</a><a href=\"#figures\">Figures</a><a "
          "href=\"#run\">Command line</a><a href=\"#files\">Files</a></nav></header>\n<main>\n",
          html_escape(title).c_str(), html_escape(seed).c_str(), QV_VERSION);

  fputs("<div class=\"top\">\n<section id=\"best-tree\"><h2>Best tree, with the support of its edges</h2>\n", fp);
  write_figure(fp, "best_tree.svg", "The best tree; each edge labelled with its p-values",
               files, "best_tree.svg was not written by this run.");
  fputs("</section>\n", fp);
  fprintf(fp, "<section id=\"summary\"><h2>Summary</h2>\n<pre class=\"summary\">%s</pre></section>\n</div>\n",
          html_escape(summary_lines(summary)).c_str());

  fputs("<section id=\"trees\"><h2>Trees</h2>\n", fp);
  // The id of the table becomes "trees-table", which keeps it distinct from the section's id
  // "trees", the target of the link in the header.
  write_table(fp, "trees", "trees.tsv", false, files);
  fputs("</section>\n<section id=\"edges\"><h2>Edges</h2>\n", fp);
  write_table(fp, "edges", "edges.tsv", true, files);
  fputs("</section>\n", fp);

  // nscales is set by check_table, which must have run before. Missing fits are expected with
  // fewer than two scales, so the note then gives that reason.
  const char *nofit = nscales < 2 ? "No fit: the replicates have a single scale."
                                  : "Not written by this run.";
  fputs("<section id=\"figures\"><h2>Figures</h2>\n<div class=\"figures\">\n", fp);
  write_figure(fp, "trees.svg", "P-values of the trees", files, "Not written by this run.");
  write_figure(fp, "edges.svg", "P-values of the edges", files, "Not written by this run.");
  write_figure(fp, "trees_fit.svg", "Multiscale bootstrap fits of the trees", files, nofit);
  write_figure(fp, "edges_fit.svg", "Multiscale bootstrap fits of the edges", files, nofit);
  fputs("</div></section>\n", fp);

  std::string command;
  // Quoted for the shell here and escaped for HTML only when it is written: the browser undoes the
  // outer layer, and what the reader copies is a command line the shell can take.
  for (const std::string &w : command_words) command += (command.empty() ? "" : " ") + shell_word(w);
  // The working directory is given next to the command because relative names in the command hold
  // only from there.
  fprintf(fp,
          "<section id=\"run\"><h2>The run</h2>\n<dl class=\"run\">\n"
          "<dt>command</dt><dd><code>%s</code></dd>\n"
          "<dt>in</dt><dd><code>%s</code></dd>\n"
          "<dt>seed</dt><dd>%s</dd>\n"
          "<dt>programs</dt><dd>quorvex suite %s</dd>\n</dl></section>\n",
          html_escape(command).c_str(), html_escape(working_directory()).c_str(),
          html_escape(seed).c_str(), QV_VERSION);

  fputs("<section id=\"files\"><h2>Files of the run</h2>\n<table class=\"files\">\n", fp);
  for (const run_file &f : files)
    fprintf(fp, "<tr><td><a href=\"%s\">%s</a></td><td class=\"size\">%s</td><td>%s</td></tr>\n",
            url_path(f.name, true).c_str(), html_escape(f.name).c_str(),
            file_size(f.size).c_str(), file_kind(f.name));
  fputs("</table></section>\n</main>\n", fp);
  // The script stands after the tables because it looks them up as soon as it runs; in the head it
  // would find none.
  fprintf(fp, "<script>%s</script>\n</body>\n</html>\n", page_script);
  // Has to come after the last write to fp, as it completes the file that open_output began.
  close_output(fp);
}

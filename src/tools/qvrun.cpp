// qvrun: the whole road from site log-likelihoods and a file of trees to the
// tests of every tree and every edge, in one command.
//
//   qvrun [options] SITEFILE... TREEFILE OUTDIR
//
// Every step is done by the suite's own program (qvconvert, qvmultiboot,
// quorvex, qvsplits, qvreport, qvbounds), started with fork and execv from
// an argument vector and never through a shell, so that a file name cannot
// change what a command does. The programs are separate mains with state of
// their own; running them, rather than their code inside this process,
// gives files that are byte for byte those of the same steps run by hand.
// What qvrun does itself is what no program does: it recognises the format
// of the site file, checks the trees against it before any step runs,
// writes the tree list with its count line, and reads the p-value files
// back for the tables and the summary.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvrun_usage.h"
#include "tree.h"

// ---------------------------------------------------------------------------
// Settings

static int seqmode = -1;  // -1: recognised from the content
static const char *opt_seed = nullptr;
static const char *opt_bfactor = nullptr;
static const char *opt_scales = nullptr;
static const char *opt_rmt = nullptr;
static std::string opt_threads;  // empty: the programs' default
static double alpha = 0.05;
static std::vector<const char *> sitefiles;
static const char *treefile = nullptr;
static std::string outdir;

static const char *format_name(int mode) {
  switch (mode) {
    case seqmode_molphy: return "MOLPHY";
    case seqmode_paml: return "PAML";
    case seqmode_paup: return "PAUP";
    case seqmode_puzzle: return "PUZZLE";
    case seqmode_phyml: return "PhyML";
    default: return "text matrix";
  }
}

static const char *format_option(int mode) {
  switch (mode) {
    case seqmode_molphy: return "--molphy";
    case seqmode_paml: return "--paml";
    case seqmode_paup: return "--paup";
    case seqmode_puzzle: return "--puzzle";
    case seqmode_phyml: return "--phyml";
    default: return nullptr;
  }
}

static void parse_args(int argc, char **argv) {
  std::vector<const char *> names;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (a[0] != '-') {
      names.push_back(a);
    } else if (seqmode_option(a) >= 0) {
      seqmode = seqmode_option(a);
    } else if (streq(a, "-q")) {
      // quietmode is set by check_help.
    } else if (streq(a, "--mt")) {
      seqmode = seqmode_mt;
    } else if (streq(a, "-s")) {
      arg_ulong(argc, argv, &i);
      opt_seed = argv[i];
    } else if (streq(a, "-b")) {
      if (arg_dbl(argc, argv, &i) <= 0) byebye();
      opt_bfactor = argv[i];
    } else if (streq(a, "-p")) {
      if (++i >= argc) byebye();
      opt_scales = argv[i];
    } else if (streq(a, "-T") || streq(a, "--threads")) {
      int n = arg_int(argc, argv, &i);
      if (n < 0) byebye();
      opt_threads = std::to_string(n);
    } else if (streq(a, "--rmt")) {
      if (++i >= argc) byebye();
      opt_rmt = argv[i];
    } else if (streq(a, "--alpha")) {
      alpha = arg_dbl(argc, argv, &i);
      if (!(alpha > 0 && alpha < 1)) byebye();
    } else {
      byebye();
    }
  }
  if (names.size() < 3) byebye();
  sitefiles.assign(names.begin(), names.end() - 2);
  treefile = names[names.size() - 2];
  outdir = names.back();
  if (opt_rmt && (opt_seed || opt_bfactor || opt_scales))
    error("--rmt takes the replicates as they are: -s, -b and -p do not apply");
}

// ---------------------------------------------------------------------------
// The programs of the suite, found beside qvrun's own executable or on PATH

static int is_program(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

static std::string find_program(const char *name) {
  char self[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len > 0) {
    std::string dir(self, (size_t)len);
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos) {
      std::string path = dir.substr(0, slash + 1) + name;
      if (is_program(path)) return path;
    }
  }
  const char *env = getenv("PATH");
  std::string list = env ? env : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string path = dir + "/" + name;
    if (is_program(path)) return path;
    start = end + 1;
  }
  error("cant find the program %s beside qvrun or on PATH", name);
}

// A name passed to a program as an argument: one that begins with "-" would
// read as an option, so it is given as "./-name".
static std::string as_arg(const std::string &name) {
  return name[0] == '-' ? "./" + name : name;
}

static std::string in_outdir(const char *name) { return outdir + "/" + name; }

// The lines of a text file without their line ends (a carriage return
// before a line feed included); false when the file cannot be read.
static bool read_lines(const char *name, std::vector<std::string> *lines) {
  FILE *fp = fopen(name, "r");
  if (!fp) return false;
  std::string line;
  int c;
  while ((c = getc(fp)) != EOF || !line.empty()) {
    if (c != '\n' && c != EOF) {
      line += (char)c;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
    line.clear();
    if (c == EOF) break;
  }
  bool ok = !ferror(fp);
  fclose(fp);
  return ok;
}

static bool starts_with(const std::string &s, const char *prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// The last "#! Terminated:" line of a step's output.
static std::string terminated_line(const char *log) {
  std::vector<std::string> lines;
  read_lines(log, &lines);
  std::string found;
  for (const std::string &l : lines)
    if (starts_with(l, "#! Terminated:")) found = l;
  return found;
}

// Runs one step: the program with the arguments args, standard input from
// the file input (or /dev/null), standard output into the file log. The log
// is written atomically and kept whatever the step's end, so that a step
// that failed can be read; a step that failed ends the run.
static void run_step(const char *program, const std::vector<std::string> &args,
                     const std::string &log, const char *input = nullptr) {
  std::string path = find_program(program);
  // A quiet run is quiet in every step.
  std::vector<std::string> all;
  if (quietmode) all.push_back("-q");
  all.insert(all.end(), args.begin(), args.end());
  progress("\n# %s", program);
  for (const std::string &a : all) progress(" %s", a.c_str());
  if (input) progress(" < %s", input);
  progress(" > %s", log.c_str());
  fflush_stdout_checked();

  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program));
  for (const std::string &a : all) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);

  char *logname = nullptr;
  FILE *lp = open_output(log.c_str(), ".log", "w", &logname);
  int in = open(input ? input : "/dev/null", O_RDONLY);
  if (in < 0) error("cant open %s", input ? input : "/dev/null");
  pid_t pid = fork();
  if (pid < 0) error("cant start %s", program);
  if (pid == 0) {
    if (dup2(in, 0) < 0 || dup2(fileno(lp), 1) < 0) _exit(127);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(in);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) error("cant wait for %s", program);
  close_output(lp);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string why = terminated_line(logname);
    if (!why.empty()) printf("\n# %s: %s", program, why.c_str());
    if (WIFEXITED(status))
      error("%s ended with status %d; its output is in %s", program,
            WEXITSTATUS(status), logname);
    error("%s was ended by signal %d; its output is in %s", program,
          WTERMSIG(status), logname);
  }
  myfree(logname);
}

// ---------------------------------------------------------------------------
// The site file: its format and its size

// The word at position *pos of s (after blanks), or "" at the end of s.
static std::string next_word(const std::string &s, size_t *pos) {
  size_t i = s.find_first_not_of(" \t\r\n", *pos);
  if (i == std::string::npos) {
    *pos = s.size();
    return "";
  }
  size_t j = s.find_first_of(" \t\r\n", i);
  if (j == std::string::npos) j = s.size();
  *pos = j;
  return s.substr(i, j - i);
}

static int is_count(const std::string &w) {
  return !w.empty() && w.size() < 10 &&
         w.find_first_not_of("0123456789") == std::string::npos;
}

static int is_number(const std::string &w) {
  if (w.empty()) return 0;
  char *end = nullptr;
  strtod(w.c_str(), &end);
  return *end == '\0';
}

// The format of a site file from its first 64 KiB: the header lines that
// PAUP and PhyML write, or the shape of the first line and the word after
// it. Files whose start could be read in two formats are refused.
static int recognise_format(const char *name) {
  FILE *fp = fopen(name, "rb");
  if (!fp) error("cant open %s", name);
  std::string head(65536, '\0');
  head.resize(fread(&head[0], 1, head.size(), fp));
  fclose(fp);

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string::npos) end = head.size();
    lines.push_back(head.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string &l : lines) {
    if (starts_with(l, "Single-site")) return seqmode_paup;
    if (starts_with(l, "Site") && l.size() > 4 &&
        (l[4] == ' ' || l[4] == '\t') && l.find("P(D|M)") != std::string::npos)
      return seqmode_phyml;
  }
  size_t first = head.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    error("%s is empty: no site log-likelihoods", name);
  size_t eol = head.find('\n', first);
  std::string line = head.substr(first, eol == std::string::npos
                                            ? std::string::npos
                                            : eol - first);
  if (starts_with(line, "Tree\t-lnL\tSite") ||
      starts_with(line, "Tree\tLength\tCh"))
    return seqmode_paup;
  if (line[0] == '#') return seqmode_mt;

  std::vector<std::string> words;
  size_t pos = 0;
  for (std::string w; !(w = next_word(line, &pos)).empty();) words.push_back(w);
  if (words.size() >= 2 && is_count(words[0]) && is_count(words[1])) {
    if (words.size() == 2) {
      // "M N" alone on its line: a label after it is the PUZZLE layout, a
      // number the suite's matrix (which also reads MOLPHY's values).
      size_t after = first + line.size();
      std::string w = next_word(head, &after);
      if (is_number(w)) return seqmode_mt;
      if (!w.empty()) return seqmode_puzzle;
    } else if (words.size() == 3 && is_count(words[2])) {
      return seqmode_paml;
    } else if (is_number(words[2])) {
      return seqmode_mt;
    }
  }
  error("cant tell the format of %s: name it by --mt, --molphy, --paml, "
        "--paup, --puzzle or --phyml",
        name);
}

// Names compared with their runs of digits as numbers, so that the files of
// trees 1, 2, ..., 10 come in that order and not as 1, 10, 2.
static bool numeric_less(const std::string &a, const std::string &b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isdigit((unsigned char)a[i]) && isdigit((unsigned char)b[j])) {
      size_t i2 = i, j2 = j;
      while (i2 < a.size() && isdigit((unsigned char)a[i2])) i2++;
      while (j2 < b.size() && isdigit((unsigned char)b[j2])) j2++;
      std::string x = a.substr(i, i2 - i), y = b.substr(j, j2 - j);
      x.erase(0, std::min(x.find_first_not_of('0'), x.size()));
      y.erase(0, std::min(y.find_first_not_of('0'), y.size()));
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = i2;
      j = j2;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      i++;
      j++;
    }
  }
  return a.size() - i < b.size() - j;
}

// Reads every site file with the format's reader (all of the same number of
// sites) and returns the number of items: what the trees are checked
// against before any step runs.
static int count_items(int *nsites) {
  int total = 0;
  *nsites = 0;
  for (const char *name : sitefiles) {
    FILE *fp = fopen(name, "r");
    if (!fp) error("cant open %s", name);
    progress("\n# reading %s (%s)", name, format_name(seqmode));
    int m = 0, n = *nsites;
    double **mat = fread_mat_mode(fp, seqmode, &m, &n);
    fclose(fp);
    free_mat(mat);
    if (m <= 0 || n <= 0) error("no site log-likelihoods in %s", name);
    total += m;
    *nsites = n;
  }
  progress("\n# M:%d N:%d", total, *nsites);
  return total;
}

// The item count of a replicate file: its first record is the vector of
// the observed totals.
static int count_rmt_items(const char *name) {
  FILE *fp = fopen(name, "rb");
  if (!fp) error("cant open %s", name);
  progress("\n# reading %s", name);
  int m = 0;
  myfree(fread_bvec(fp, &m));
  fclose(fp);
  return m;
}

// ---------------------------------------------------------------------------
// The trees

static std::vector<std::string> trees;  // one Newick tree each, as given
static int nleaves;
static const char *parsing_name;
static int parsing_line;

static void say_tree_line() {
  printf("# (the tree on line %d of %s)\n", parsing_line, parsing_name);
  fflush(stdout);
}

static void collect_leaves(const Tnode *t, std::vector<int> *ids) {
  std::vector<const Tnode *> stack{t};
  while (!stack.empty()) {
    const Tnode *n = stack.back();
    stack.pop_back();
    if (n->nchild == 0) ids->push_back(n->id);
    for (int i = 0; i < n->nchild; i++) stack.push_back(n->child[i]);
  }
}

// Reads the trees, one per non-blank line, and checks that every tree is
// one Newick tree over the leaves of the first, each leaf once.
static void read_trees(const char *name) {
  std::vector<std::string> lines;
  if (!read_lines(name, &lines)) error("cant read %s", name);
  progress("\n# reading %s", name);
  std::vector<int> lineno;
  for (size_t n = 0; n < lines.size(); n++) {
    std::string &line = lines[n];
    line.erase(line.find_last_not_of(" \t") + 1);
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line[first] != '#') {
      trees.push_back(line.substr(first));
      lineno.push_back((int)n + 1);
    }
  }
  if (trees.empty()) error("no trees in %s", name);

  Wnode wlist = {nullptr, nullptr};
  std::vector<int> leaves0;
  parsing_name = name;
  fatal_handler before = set_fatal_handler(say_tree_line);
  for (size_t t = 0; t < trees.size(); t++) {
    const std::string &s = trees[t];
    parsing_line = lineno[t];
    size_t semi = s.find(';');
    if (semi == std::string::npos)
      error("no tree ending with \";\" (a tree file holds Newick trees, one "
            "per line, without a count line)");
    if (s.find_first_not_of(" \t", semi + 1) != std::string::npos)
      error("more than one tree on a line");
    FILE *mf = fmemopen(const_cast<char *>(s.data()), s.size(), "r");
    if (!mf) error("cant read %s", name);
    Tnode *tree = fread_rtree(mf, &wlist);
    fclose(mf);
    std::vector<int> ids;
    collect_leaves(tree, &ids);
    free_tree(tree);
    std::sort(ids.begin(), ids.end());
    for (size_t k = 1; k < ids.size(); k++)
      if (ids[k] == ids[k - 1])
        error("leaf %s appears twice in tree %zu", idtoword(ids[k], &wlist),
              t + 1);
    if (t == 0) {
      leaves0 = ids;
    } else if (ids != leaves0) {
      std::vector<int> odd;
      std::set_symmetric_difference(ids.begin(), ids.end(), leaves0.begin(),
                                    leaves0.end(), std::back_inserter(odd));
      int has = std::binary_search(ids.begin(), ids.end(), odd[0]);
      error("tree %zu is over other leaves than tree 1: leaf %s is only in "
            "tree %zu",
            t + 1, idtoword(odd[0], &wlist), has ? t + 1 : (size_t)1);
    }
  }
  set_fatal_handler(before);
  nleaves = (int)leaves0.size();
  free_wlist(&wlist);
  progress("\n# trees: %zu over %d leaves", trees.size(), nleaves);
}

// The tree list of qvsplits: the number of trees, then the trees.
static void write_tpl(const std::string &name) {
  FILE *fp = open_announced(name.c_str(), ".tpl", "w");
  fprintf(fp, "%zu\n", trees.size());
  for (const std::string &t : trees) fprintf(fp, "%s\n", t.c_str());
  close_output(fp);
}

// The PhyML files of the trees, one after another in the order of the
// trees, as the reader takes them.
static void join_files(const std::string &name) {
  FILE *out = open_announced(name.c_str(), ".txt", "wb");
  std::vector<char> buf(1 << 16);
  for (const char *f : sitefiles) {
    FILE *in = fopen(f, "rb");
    if (!in) error("cant open %s", f);
    size_t got;
    while ((got = fread(buf.data(), 1, buf.size(), in)) > 0)
      if (fwrite(buf.data(), 1, got, out) != got) error("cant write %s", name.c_str());
    if (ferror(in)) error("cant read %s", f);
    fclose(in);
  }
  close_output(out);
}

// ---------------------------------------------------------------------------
// The p-value files, read back

// One p-value file, read back for the summary.
static void read_pv(const std::string &name, pvfile *f) {
  FILE *fp = fopen(name.c_str(), "r");
  if (!fp) error("cant open %s", name.c_str());
  read_pvfile(fp, name.c_str(), f, 0);
  fclose(fp);
}

// A p-value column by name (au, bp, ...), or -1 when the file lacks it.
static int column(const pvfile &f, const char *name) {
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
static void add_column(const std::string &table, const char *name,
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
static std::vector<std::string> read_clades(const std::string &log) {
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

// ---------------------------------------------------------------------------
// The summary

static void print_value(const pvfile &f, int r, const char *col) {
  int j = column(f, col);
  if (j < 0)
    printf("      -");
  else
    printf(" %6.3f", f.pvmat[r][j]);
}

// The rows of a file whose au is at least level: the tests of the trees
// (level alpha) or of the edges (1 - alpha).
static void print_rows(const pvfile &f, double level, const char *what,
                       const std::vector<std::string> *clades) {
  int jau = column(f, "au");
  int n = 0;
  for (int r = 0; r < f.cm; r++)
    if (f.pvmat[r][jau] >= level) n++;
  if (clades)
    printf("\n# %s with au >= %g: %d of %d", what, level, n, f.cm);
  else
    printf("\n# %s not rejected by the AU test at %g: %d of %d", what, level,
           n, f.cm);
  printf("\n# rank %4.4s     au     bp     sh%s", what, clades ? "  clade" : "");
  for (int r = 0; r < f.cm; r++) {
    if (!(f.pvmat[r][jau] >= level)) continue;
    int i = f.orderv[r];
    printf("\n# %4d %4d", r + 1, i + 1);
    print_value(f, r, "au");
    print_value(f, r, "bp");
    print_value(f, r, "sh");
    if (clades && (size_t)i < clades->size()) printf("  %s", (*clades)[(size_t)i].c_str());
  }
}

static void print_summary(const pvfile &tp, const pvfile &ep,
                          const std::vector<std::string> &clades) {
  int best = tp.orderv[0];
  std::string newick = trees[(size_t)best];
  if (newick.size() > 1000) newick = newick.substr(0, 1000) + " ...";
  printf("%s# best tree: %d %s", quietmode ? "" : "\n\n", best + 1, newick.c_str());
  if (column(tp, "au") < 0 || column(ep, "au") < 0) {
    printf("\n# no AU test: the replicates have a single scale");
  } else {
    print_rows(tp, alpha, "trees", nullptr);
    print_rows(ep, 1 - alpha, "edges", &clades);
  }
  printf("\n# files in %s: trees.tsv, edges.tsv (one row per tree, per edge),"
         "\n# best_tree.tre, best_tree_annotated.tre, best_tree.svg (the best tree"
         "\n# with the edges' support), trees.svg, trees_fit.svg, edges.svg,"
         "\n# edges_fit.svg (the figures), report.txt, bounds.txt (the tables),"
         "\n# and a .log of every step",
         outdir.c_str());
  if (quietmode) printf("\n");
}

// ---------------------------------------------------------------------------
// The road

static void make_outdir() {
  struct stat st;
  if (stat(outdir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) error("%s is not a directory", outdir.c_str());
    return;
  }
  if (mkdir(outdir.c_str(), 0777) != 0)
    error("cant make the directory %s", outdir.c_str());
}

// The clock's seed of the bootstrap, shown again so that the run can be
// repeated.
static void echo_clock_seed(const std::string &log) {
  static const char *const prefix = "# seed from the clock: ";
  std::vector<std::string> lines;
  read_lines(log.c_str(), &lines);
  for (const std::string &l : lines)
    if (starts_with(l, prefix))
      printf("\n%s (repeat the run with -s %s)", l.c_str(),
             l.c_str() + strlen(prefix));
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvrun_usage);
  print_version("qvrun");
  parse_args(argc, argv);

  // Everything that can be found wrong is found before any step runs.
  for (const char *p : {"qvconvert", "qvmultiboot", "quorvex", "qvsplits",
                        "qvreport", "qvbounds", "qvtree"})
    find_program(p);
  for (const char *f : sitefiles)
    if (access(f, R_OK) != 0) error("cant open %s", f);
  if (access(treefile, R_OK) != 0) error("cant open %s", treefile);
  if (opt_rmt && access(opt_rmt, R_OK) != 0) error("cant open %s", opt_rmt);
  if (seqmode < 0) seqmode = recognise_format(sitefiles[0]);
  if (sitefiles.size() > 1) {
    if (seqmode != seqmode_phyml)
      error("several site files are read only in the PhyML format, one per "
            "tree; %s is read as %s",
            sitefiles[0], format_name(seqmode));
    std::stable_sort(sitefiles.begin(), sitefiles.end(),
                     [](const char *a, const char *b) { return numeric_less(a, b); });
  }
  int nsites = 0;
  int nitems = count_items(&nsites);
  read_trees(treefile);
  if ((size_t)nitems != trees.size())
    error("%s holds %zu trees but the site log-likelihoods are of %d", treefile,
          trees.size(), nitems);
  if (trees.size() < 2)
    error("%s holds one tree: the tests compare two or more", treefile);
  if (opt_rmt) {
    int m = count_rmt_items(opt_rmt);
    if (m != nitems)
      error("%s holds replicates of %d items but there are %d trees", opt_rmt,
            m, nitems);
  }

  make_outdir();
  progress("\n# writing in %s", outdir.c_str());
  write_tpl(in_outdir("trees.tpl"));

  // 1. The site log-likelihoods as the suite's matrix.
  std::string sites = sitefiles[0];
  if (sitefiles.size() > 1) {
    sites = in_outdir("sites_phyml.txt");
    join_files(sites);
  }
  std::vector<std::string> args;
  if (format_option(seqmode)) args.push_back(format_option(seqmode));
  if (chkaxt(sites.c_str())) {
    args.push_back(as_arg(sites));
    args.push_back(as_arg(in_outdir("trees")));
    run_step("qvconvert", args, in_outdir("convert.log"));
  } else {
    // A name without an extension would get the format's one added: the
    // file goes in on standard input, and the matrix comes out on standard
    // output (its progress lines are comments of the matrix).
    run_step("qvconvert", args, in_outdir("trees.mt"), sites.c_str());
  }

  // 2. The multiscale bootstrap.
  std::string rmt = in_outdir("trees.rmt");
  if (opt_rmt) {
    rmt = opt_rmt;
  } else {
    args.clear();
    if (opt_seed) args.insert(args.end(), {"-s", opt_seed});
    if (opt_bfactor) args.insert(args.end(), {"-b", opt_bfactor});
    if (opt_scales) args.insert(args.end(), {"-p", as_arg(opt_scales)});
    if (!opt_threads.empty()) args.insert(args.end(), {"-T", opt_threads});
    args.push_back(as_arg(in_outdir("trees.mt")));
    args.push_back(as_arg(in_outdir("trees")));
    run_step("qvmultiboot", args, in_outdir("multiboot.log"));
    echo_clock_seed(in_outdir("multiboot.log"));
  }

  // 3. The tests of every tree, with the count table for the figure of the
  // fits.
  std::vector<std::string> threads;
  if (!opt_threads.empty()) threads = {"-T", opt_threads};
  args = {"-c"};
  args.insert(args.end(), threads.begin(), threads.end());
  args.insert(args.end(), {as_arg(rmt), as_arg(in_outdir("trees"))});
  run_step("quorvex", args, in_outdir("quorvex_trees.log"));

  // 4. The edges of the trees, and 5. the tests of every edge.
  run_step("qvsplits", {as_arg(in_outdir("trees.tpl")), as_arg(in_outdir("edges"))},
           in_outdir("splits.log"));
  args = {"-c"};
  args.insert(args.end(), threads.begin(), threads.end());
  args.insert(args.end(), {"-a", as_arg(in_outdir("edges.ass")), as_arg(rmt),
                           as_arg(in_outdir("edges"))});
  run_step("quorvex", args, in_outdir("quorvex_edges.log"));

  // 6. The tables: for reading, and one row per item for other programs
  // (in item order, so that the tables of several runs pair by item).
  run_step("qvreport", {as_arg(in_outdir("trees.pv")), as_arg(in_outdir("edges.pv"))},
           in_outdir("report.txt"));
  run_step("qvbounds", {as_arg(in_outdir("trees.ci")), as_arg(in_outdir("edges.ci"))},
           in_outdir("bounds.txt"));
  run_step("qvreport", {"--tsv", "-s", "1", "-v", as_arg(in_outdir("trees.pv"))},
           in_outdir("trees.tsv"));
  run_step("qvreport", {"--tsv", "-s", "1", "-v", as_arg(in_outdir("edges.pv"))},
           in_outdir("edges.tsv"));
  std::vector<std::string> clades = read_clades(in_outdir("splits.log"));
  add_column(in_outdir("trees.tsv"), "newick", trees);
  add_column(in_outdir("edges.tsv"), "clade", clades);

  pvfile tp, ep;
  read_pv(in_outdir("trees.pv"), &tp);
  read_pv(in_outdir("edges.pv"), &ep);

  // 7. The best tree with the support of its edges, and the figures.
  std::vector<std::string> tree_inputs = {as_arg(in_outdir("trees.tpl")),
                                          as_arg(in_outdir("edges.pv")),
                                          as_arg(in_outdir("trees.pv"))};
  args = {"-o", as_arg(in_outdir("best_tree.tre"))};
  args.insert(args.end(), tree_inputs.begin(), tree_inputs.end());
  run_step("qvtree", args, in_outdir("tree.log"));
  args = {"--annotate", "-o", as_arg(in_outdir("best_tree_annotated.tre")), "--svg",
          as_arg(in_outdir("best_tree.svg"))};
  args.insert(args.end(), tree_inputs.begin(), tree_inputs.end());
  run_step("qvtree", args, in_outdir("tree_annotated.log"));
  for (const char *what : {"trees", "edges"}) {
    std::string w = what;
    args = {"--svg", as_arg(in_outdir((w + ".svg").c_str()))};
    if (column(w == "trees" ? tp : ep, "au") >= 0)
      args.insert(args.end(), {"--fit_svg", as_arg(in_outdir((w + "_fit.svg").c_str())),
                               "--cnt", as_arg(in_outdir((w + ".cnt").c_str()))});
    args.push_back(as_arg(in_outdir((w + ".pv").c_str())));
    run_step("qvreport", args, in_outdir((w + "_figures.log").c_str()));
  }

  print_summary(tp, ep, clades);
  free_pvfile(&tp);
  free_pvfile(&ep);
  finish_program();
}

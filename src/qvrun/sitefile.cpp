// The site files: their format recognised from the content, their order,
// and the numbers of items and sites that the trees are checked against.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "qvrun.h"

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
// it; -1 when the start could be read in two formats or in none.
int guess_format(const char *name) {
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
  return -1;
}

int recognise_format(const char *name) {
  int mode = guess_format(name);
  if (mode < 0)
    error("cant tell the format of %s: name it by --mt, --molphy, --paml, "
          "--paup, --puzzle or --phyml",
          name);
  return mode;
}

// The programs that write each format, for the message that suggests the
// option of the format a file looks like.
static const char *writers(int mode) {
  switch (mode) {
    case seqmode_puzzle: return " (as IQ-TREE -wsl, RAxML and TREE-PUZZLE write it)";
    case seqmode_paml: return " (as PAML writes it)";
    case seqmode_paup: return " (as PAUP writes it)";
    case seqmode_phyml: return " (as PhyML writes it)";
    default: return "";
  }
}

void check_format(const char *name, int named) {
  int mode = guess_format(name);
  // The suite's matrix also reads MOLPHY's values: either name fits.
  bool fits = mode < 0 || mode == named ||
              (mode == seqmode_mt && named == seqmode_molphy);
  if (fits) return;
  const char *option = format_option(mode) ? format_option(mode) : "--mt";
  const char *given = format_option(named) ? format_option(named) : "--mt";
  error("%s looks like a %s file%s, not %s: name it by %s (or leave the "
        "option out, and the format is recognised from the content)",
        name, mode == seqmode_puzzle ? "PUZZLE-layout" : format_name(mode),
        writers(mode), given, option);
}

// Names compared with their runs of digits as numbers, so that the files of
// trees 1, 2, ..., 10 come in that order and not as 1, 10, 2.
bool numeric_less(const std::string &a, const std::string &b) {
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
int count_items(int *nsites) {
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
int count_rmt_items(const char *name) {
  progress("\n# reading %s", name);
  return (int)rmt_totals(name).size();
}

std::vector<double> rmt_totals(const std::string &name) {
  FILE *fp = fopen(name.c_str(), "rb");
  if (!fp) error("cant open %s", name.c_str());
  int m = 0;
  double *obs = fread_bvec(fp, &m);
  fclose(fp);
  std::vector<double> v(obs, obs + (m > 0 ? m : 0));
  myfree(obs);
  return v;
}

// The PhyML files of the trees, one after another in the order of the
// trees, as the reader takes them.
void join_files(const std::string &name) {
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


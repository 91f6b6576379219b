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
#include <cstdio>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "freadmat.h"
#include "frontend.h"
#include "misc.h"
#include "pvfile.h"
#include "qvrun.h"
#include "usage.h"

// Makes OUTDIR with the folders above it that are missing.
static void make_outdir() {
  std::string path;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = outdir.find('/', pos + 1);
    path = outdir.substr(0, pos);
    if (path.empty()) continue;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) error("%s is not a directory", path.c_str());
      continue;
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
      error("cant make the directory %s", path.c_str());
  }
}

// Two names of one file among the site files (the same name, or a link).
static void refuse_repeated_sitefiles() {
  std::vector<std::pair<dev_t, ino_t>> seen;
  for (const char *f : sitefiles) {
    struct stat st;
    if (stat(f, &st) != 0) error("cant open %s", f);
    std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
    if (std::find(seen.begin(), seen.end(), id) != seen.end())
      error("%s is given twice among the site files", f);
    seen.push_back(id);
  }
}

// A name of OUTDIR that the tables could not carry whole.
static void refuse_control_characters(const std::string &name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f)
      error("the name of the directory holds a control character (a tab or a "
            "line end, say): choose another");
}

int main(int argc, char **argv) {
  start_program(&argc, &argv);
  check_help(argc, argv, qvrun_usage);
  print_version("qvrun");
  guard_signals();
  set_fatal_handler(stop_steps);
  parse_args(argc, argv);

  // Everything that can be found wrong is found before any step runs.
  for (const char *p : {"qvconvert", "qvmultiboot", "quorvex", "qvsplits",
                        "qvreport", "qvbounds", "qvtree"})
    find_program(p);
  refuse_control_characters(outdir);
  for (const char *f : sitefiles)
    if (access(f, R_OK) != 0) error("cant open %s", f);
  refuse_repeated_sitefiles();
  if (access(treefile, R_OK) != 0) error("cant open %s", treefile);
  if (opt_rmt && access(opt_rmt, R_OK) != 0) error("cant open %s", opt_rmt);
  bool named = seqmode >= 0;
  if (named)
    for (const char *f : sitefiles) check_format(f, seqmode);
  else
    seqmode = recognise_format(sitefiles[0]);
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

  check_table(nsites);
  if (nscales < 2)
    progress("\n# one scale: no AU test, so no bounds.txt and no fit figures; "
             "the edges of the tree are labelled with bp");

  make_outdir();
  lock_outdir();
  keep_command_line(argc, argv);
  progress("\n# writing in %s", outdir.c_str());
  write_tpl(in_outdir("trees.tpl"));

  run_road();
  finish_program();
}

// The tree list of qvsplits on arbitrary input: everything the program does
// after its command line, with the list on standard input and the report
// and the association file on standard output. The first byte picks the
// options: bit 0 -l, bit 1 -p, bits 2-4 the outgroup, bit 5 a negative one,
// bit 6 --newick, bit 7 --nexus.
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz_common.h"

#define main qvsplits_main
#include "../src/tools/qvsplits.cpp"
#undef main

namespace {

// The run state of the program, as before its first run.
void reset_run() {
  fname_tpl = fname_ass = fname_vt = nullptr;
  nread = ntree = nleaf = nsplit = ntree2 = rootcommon = 0;
  treelist = treevec = nullptr;
  treeselect = nullptr;
  splitvec = nullptr;
  splitrev = splitcom = splitbase = nullptr;
  treesplit = splittree = nullptr;
  treehist = treeorder = splithist = nullptr;
}

// The label and split lists keep an index beside them; they are emptied
// through their own functions also when a fatal error unwinds the run.
struct lists_guard {
  ~lists_guard() {
    free_wlist(&wlist);
    free_slist(&slist);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int pick = data[0];
  fuzz_run(data + 1, size - 1, [pick](FILE *fp) {
    reset_run();
    sw_nleaf = pick & 1;
    sw_prtlabel = !(pick & 2);
    ioutgroup = ((pick >> 2) & 7) * ((pick & 0x20) ? -1 : 1);
    sw_nexus = (pick >> 7) & 1;
    sw_newick = ((pick >> 6) & 1) | sw_nexus;
    stdin_from in(fp);
    lists_guard lists;
    int nleafgiven = read_trees();
    select_trees();
    treesplit = (ivec **)myalloc(mulsize(ntree > 0 ? ntree : 1, 1, sizeof(ivec *)));
    for (int t = 0; t < ntree; t++)
      treesplit[t] = splitstoids(treetosplits(treevec[t]), &slist);
    count_leaves(nleafgiven);
    find_edges();
    print_report();
    write_ass();
  });
  return 0;
}

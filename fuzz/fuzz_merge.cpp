// The replicate files of qvmerge on arbitrary input: one to four files read
// one after another from the input (after a scale selection with bit 6 of
// byte 0), checked against each other, pooled, selected and sorted as the
// program does before it writes. Byte 0 picks the options: bit 0 -m, bit 1
// -n, bit 2 -L, bit 3 --no_sort, bits 4-5 the number of files less one,
// bit 6 -p, bit 7 -e 0.5.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fuzz_common.h"

#define main qvmerge_main
#include "../src/tools/qvmerge.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int pick = data[0];
  fuzz_run(data + 1, size - 1, [pick](FILE *fp) {
    static char selection_name[] = "selection.pa";
    mode_rmt = pick & 1;
    mode_nop = (pick >> 1) & 1;
    sw_lmat = (pick >> 2) & 1;
    sw_sort = !((pick >> 3) & 1);
    nfile = 1 + ((pick >> 4) & 3);
    fname_pa = (pick >> 6) & 1 ? selection_name : nullptr;
    rreps = (pick >> 7) ? 0.5 : 0.005;
    repins = nullptr;
    repin = reppar = repout = repstat();

    if (fname_pa) {
      // The selection, as read_selection() reads it from its own file.
      int kk = 0;
      reppar.rr = fread_vec(fp, &kk);
      reppar.kk = kk > 0 ? kk : 0;
    }
    repins = (repstat **)myalloc(mulsize(nfile, 1, sizeof(repstat *)));
    for (int f = 0; f < nfile; f++) {
      repins[f] = read_repstat(fp);
      printrepf(repins[f]);
    }
    check_inputs();
    pool_scales();
    if (!mode_nop) {
      fill_matrices();
      free_inputs();
    }
    if (nfile > 1) printrepf(&repin);
    select_scales();
    if (!mode_nop && sw_sort && !mode_rmt) sort_output();
  });
  return 0;
}

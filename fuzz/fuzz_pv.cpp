// The p-value files of qvreport on arbitrary input: one to four files read
// one after another from the input, each sorted and printed as a table,
// then aggregated and combined as with -o and -c (to standard output).
// Byte 0 picks the switches (bit 0 -v, 1 -e, 2 -r, 3 -h, 4 -o, 5 -c,
// bits 6-7 the number of files less one), byte 1 the sort key (-s, from
// -11 to 11), byte 2 the item window (-i low half, -t high half).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_common.h"

#define main qvreport_main
#include "../src/tools/qvreport.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  int sw = data[0], key = (int8_t)data[1], window = data[2];
  fuzz_run(data + 3, size - 3, [=](FILE *fp) {
    sw_verpose = sw & 1;
    sw_printse = (sw >> 1) & 1;
    sw_prank = (sw >> 2) & 1;
    sw_help = (sw >> 3) & 1;
    sw_cat = (sw >> 4) & 1;
    sw_cong = (sw >> 5) & 1;
    fname_cat = fname_cong = nullptr;
    sw_sort = key % 12;
    trc1 = window & 15;
    trc = window >> 4;
    trc2 = 0;
    cm = pvnum = auxnum = outbit = cm0 = 0;
    orderv = revordv = nullptr;
    obsvec = nullptr;
    pvmat = semat = auxmat = nullptr;
    pvmats = semats = auxmats = nullptr;
    obsvecs = nullptr;
    revords = nullptr;
    outbit_first = auxnum_first = 0;
    fname_first.clear();

    int nfile = 1 + (sw >> 6);
    int keep = sw_cat || sw_cong;
    if (keep) new_kept(nfile);
    for (int f = 0; f < nfile; f++) do_stream(fp, "input.pv", f, keep);
    if (sw_help && sw_prt) print_legend();
    set_window();
    if (sw_cat) do_aggregate(nfile);
    if (sw_cong) do_congruence(nfile);
    if (keep) free_kept(nfile);
  });
  return 0;
}

// The confidence-interval files of qvbounds on arbitrary input: one to four
// files read one after another from the input, each printed as a table.
// Byte 0 picks the switches: bit 0 -v, bit 1 --no_au, bit 2 --no_np, bits
// 3-4 the number of files less one.
#include <cstdio>
#include <vector>

#include "fuzz_common.h"

#define main qvbounds_main
#include "../src/tools/qvbounds.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int sw = data[0];
  fuzz_run(data + 1, size - 1, [sw](FILE *fp) {
    sw_verpose = sw & 1;
    sw_au = !((sw >> 1) & 1);
    sw_bp = !((sw >> 2) & 1);
    int nfile = 1 + ((sw >> 3) & 3);
    for (int f = 0; f < nfile; f++) {
      orderv = nullptr;
      obsvec = alphavec = nullptr;
      cimat = semat = eimat = ci0mat = se0mat = ei0mat = nullptr;
      read_cifile(fp, "input.ci");
      print_table();
      free_cifile();
    }
  });
  return 0;
}

// The readers of other programs' site-likelihood files on arbitrary input.
// The first byte picks the format and whether sizes are demanded.
#include "freadmat.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int pick = data[0];
  fuzz_run(data + 1, size - 1, [pick](FILE *fp) {
    int m = (pick & 0x10) ? 2 : 0, n = (pick & 0x20) ? 3 : 0;
    double **a = fread_mat_mode(fp, pick % 6, &m, &n);
    free_mat(a);
  });
  return 0;
}

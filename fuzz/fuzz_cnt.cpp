// The count tables of quorvex -C on arbitrary input, followed by the BP
// that the mode reads off them.
#include "fuzz_common.h"
#include "quorvex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_run(data, size, [](FILE *fp) {
    cm = kk = 0;
    orderv = nullptr;
    obsvec = npvec = nsvec = nullptr;
    rrmat = bbmat = cntmat = nullptr;
    read_cnt(fp);
    do_cntbp();
  });
  return 0;
}

// The replicate-statistics files of quorvex -R on arbitrary input, binary
// (bit 0 of byte 0) or in their text form, followed by the BP that the
// mode counts from them; with bit 1 the replicate file that quorvex reads
// by default instead, binary or text.
#include "fuzz_common.h"
#include "quorvex.h"

namespace {

void reset_input() {
  kk = cm = mm = 0;
  orderv = nullptr;
  obsvec = rr = datvec = nullptr;
  bb = nullptr;
  statmats = repmats = nullptr;
  npvec = nsvec = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int pick = data[0];
  fuzz_run(data + 1, size - 1, [pick](FILE *fp) {
    reset_input();
    if (pick & 2) {
      read_rmtfile(fp, pick & 1);
      return;
    }
    read_rep(fp, pick & 1);
    if (kk > 0) do_bptest();
  });
  return 0;
}

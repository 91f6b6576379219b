// The readers of other programs' site-likelihood files on arbitrary input.
// The first byte picks the format and whether sizes are demanded. The
// input is read twice: by the stream over it (character by character) and
// at once from memory in parts of lines (of 1, 6 or 11 bytes, or one part,
// by the first byte's top bits); the two must give the same matrix, sizes
// and end, or both fail.
#include <cstring>
#include <vector>

#include "freadmat.h"
#include "fuzz_common.h"

namespace {

struct outcome {
  bool fatal = false;
  int m = 0, n = 0;
  size_t used = 0;
  std::vector<unsigned char> bytes;
};

template <class F>
outcome read_one(int m0, int n0, F read) {
  outcome r;
  r.m = m0;
  r.n = n0;
  try {
    double **a = read(&r.m, &r.n, &r.used);
    if (a) {
      r.bytes.resize((size_t)r.m * (size_t)r.n * sizeof(double));
      if (!r.bytes.empty()) memcpy(r.bytes.data(), a[0], r.bytes.size());
    }
    free_mat(a);
  } catch (const fuzz_fatal &) {
    r = outcome();
    r.fatal = true;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int pick = data[0], mode = pick % 6;
  const size_t part = (pick >> 6) == 0 ? 0 : (size_t)(pick >> 6) * 5 - 4;
  const int m0 = (pick & 0x10) ? 2 : 0, n0 = (pick & 0x20) ? 3 : 0;
  outcome stream;
  fuzz_run(data + 1, size - 1, [&](FILE *fp) {
    stream = read_one(m0, n0, [&](int *mp, int *np, size_t *used) {
      double **a = fread_mat_mode(fp, mode, mp, np);
      *used = (size_t)ftello(fp);
      return a;
    });
  });
  if (mode == seqmode_mt) return 0;
  outcome whole;
  fuzz_run(data + 1, size - 1, [&](FILE *) {
    whole = read_one(m0, n0, [&](int *mp, int *np, size_t *used) {
      return fread_mat_text((const char *)data + 1, size - 1, mode, mp, np, used, part);
    });
  });
  if (stream.fatal != whole.fatal || stream.m != whole.m || stream.n != whole.n ||
      stream.used != whole.used || stream.bytes != whole.bytes)
    __builtin_trap();
  return 0;
}

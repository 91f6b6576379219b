// Binary vector and matrix readers on arbitrary input. The first byte picks
// the reader and whether sizes are demanded.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int pick = data[0];
  fuzz_run(data + 1, size - 1, [pick](FILE *fp) {
    int m = (pick & 0x10) ? 3 : 0, n = (pick & 0x20) ? 2 : 0;
    switch (pick % 5) {
      case 0: myfree(fread_bvec(fp, &m)); break;
      case 1: myfree(fread_bivec(fp, &m)); break;
      case 2: free_mat(fread_bmat(fp, &m, &n)); break;
      case 3: {
        double **a = fread_blmat(fp, &m, &n);
        free_lmat(a, m);
        break;
      }
      default: {
        // The sequence of a replicate file: totals, scales, counts, one
        // matrix per scale.
        int mm = 0, kk = 0;
        double *dat = fread_bvec(fp, &mm);
        double *rr = fread_bvec(fp, &kk);
        int *bb = fread_bivec(fp, &kk);
        if (fread_bi(fp) == kk)
          for (int k = 0; k < kk && k < 16; k++) {
            int r = mm, c = bb[k];
            double **a = fread_blmat(fp, &r, &c);
            free_lmat(a, r);
          }
        myfree(dat);
        myfree(rr);
        myfree(bb);
        break;
      }
    }
  });
  return 0;
}

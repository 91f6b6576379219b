// Text vector and matrix readers on arbitrary input. The first byte picks
// the reader and whether a size is demanded.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int pick = data[0];
  fuzz_run(data + 1, size - 1, [pick](FILE *fp) {
    int m = (pick & 0x10) ? 3 : 0, n = (pick & 0x20) ? 2 : 0;
    switch (pick % 7) {
      case 0: myfree(fread_vec(fp, &m)); break;
      case 1: myfree(fread_ivec(fp, &m)); break;
      case 2: {
        char **sv = fread_svec(fp, &m);
        free_svec(sv, m);
        break;
      }
      case 3: free_mat(fread_mat(fp, &m, &n)); break;
      case 4: {
        double **a = fread_lmat(fp, &m, &n);
        free_lmat(a, m);
        break;
      }
      case 5:
        for (int i = 0; i < 64; i++) fread_d_paup2(fp);
        break;
      default: {
        // Several objects in a row, as the programs read their files.
        double *v = fread_vec(fp, &m);
        double **a = fread_mat(fp, &m, &n);
        myfree(v);
        free_mat(a);
        break;
      }
    }
  });
  return 0;
}

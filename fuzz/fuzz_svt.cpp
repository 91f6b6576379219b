// File lists (".svt") on arbitrary input. With bit 1 of byte 0 as quorvex
// -g reads its list of replicate files (a negative count refused);
// otherwise as qvmultiboot's list mode reads them: the list of inputs, then
// (bit 0) a list of outputs that must be as long, every name paired with
// its output name; without the second list the outputs are the inputs
// without their extensions.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int pick = data[0];
  fuzz_run(data + 1, size - 1, [pick](FILE *fp) {
    if (pick & 2) {
      int nf = 0;
      char **files = fread_svec(fp, &nf);
      if (nf < 0) error("wrong size in svt");
      for (int f = 0; f < nf; f++) printf("\n# checking %s", files[f]);
      free_svec(files, nf);
      return;
    }
    int count = 0;
    char **inputs = fread_svec(fp, &count);
    if (count < 0) count = 0;
    int nout = count;
    char **outputs;
    if (pick & 1) {
      outputs = fread_svec(fp, &nout);
    } else {
      outputs = (char **)myalloc(mulsize(count > 0 ? count : 1, 1, sizeof(char *)));
      for (int i = 0; i < count; i++) outputs[i] = rmvaxt(inputs[i]);
    }
    for (int i = 0; i < count; i++)
      printf("\n# %d/%d %s %s", i + 1, count, inputs[i], outputs[i]);
    free_svec(inputs, count);
    free_svec(outputs, nout);
  });
  return 0;
}

// Association files on arbitrary input, as quorvex and qvstatboot read them
// (with the complements, observed statistics and ranking) and as qvgroups
// reads and combines them. Byte 0 picks the reader (bit 0) and its options:
//   quorvex: bits 1-3 the number of items less one, bit 4 --no_sort,
//            bits 5-6 the number of associations kept (-t), bit 7 -d 1;
//   qvgroups: bit 1 two files in a row, bit 2 an extraction vector after
//            them (bit 3: counted from 1), bit 4 -u, bit 5 -i, bit 6 -n,
//            bit 7 -m 5.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "assstat.h"
#include "fuzz_common.h"

#define main qvgroups_main
#include "../src/tools/qvgroups.cpp"
#undef main

namespace {

void quorvex_assoc(FILE *fp, int pick) {
  int mm = 1 + ((pick >> 1) & 7);
  std::vector<double> datvec(mm);
  for (int i = 0; i < mm; i++) datvec[i] = -(double)((i * 7 + pick) % 5);
  int cm0 = 0, cmk = (pick >> 5) & 3;
  int *orderv = nullptr, *asslen = nullptr;
  double *obsvec = nullptr;
  int **assvec = nullptr, **cassvec = nullptr;
  debugmode = (pick >> 7) & 1;
  fload_assoc(fp, "input.ass", datvec.data(), mm, (pick >> 4) & 1, &cm0, &cmk,
              &orderv, &obsvec, &assvec, &asslen, &cassvec);
  debugmode = 0;
  free_ivecs(assvec, cmk);
  free_ivecs(cassvec, cmk);
  myfree(orderv);
  myfree(obsvec);
  myfree(asslen);
}

// The steps of qvgroups after its command line, the files read from fp.
void qvgroups_assoc(FILE *fp, int pick) {
  nfile = 1 + ((pick >> 1) & 1);
  sw_extid = (pick >> 3) & 1;
  sw_union = (pick >> 4) & 1;
  sw_intersection = (pick >> 5) & 1;
  sw_not = (pick >> 6) & 1;
  sw_maxm = (pick >> 7) ? 5 : 0;
  cm = cm1 = 0;
  assvec = assvec1 = nullptr;
  asslen = asslen1 = extvec = nullptr;

  cmv = (int *)new_array(nfile, sizeof(int));
  assvecv = (int ***)new_array(nfile, sizeof(int **));
  asslenv = (int **)new_array(nfile, sizeof(int *));
  for (int j = 0; j < nfile; j++)
    read_ass(fp, "input.ass", &cmv[j], &assvecv[j], &asslenv[j]);
  long long total = 0;
  for (int j = 0; j < nfile; j++) total += cmv[j];
  if (total > 0x7fffffff) error("too many associations");
  cm = (int)total;
  assvec = (int **)new_array(cm, sizeof(int *));
  asslen = (int *)new_array(cm, sizeof(int));
  for (int j = 0, p = 0; j < nfile; j++)
    for (int i = 0; i < cmv[j]; i++, p++) {
      assvec[p] = assvecv[j][i];
      asslen[p] = asslenv[j][i];
    }

  int maxitem = -1;
  for (int p = 0; p < cm; p++)
    for (int i = 0; i < asslen[p]; i++) maxitem = std::max(maxitem, assvec[p][i]);
  if (maxitem == INT_MAX) error("item %d out of range", maxitem);
  if (sw_maxm == 0) sw_maxm = maxitem + 1;

  if ((pick >> 2) & 1) {
    // The extraction vector, as extract() reads it from its own file.
    extvec = fread_ivec(fp, &cm1);
    if (cm1 < 0) error("negative count %d in %s", cm1, "input.vt");
    for (int i = 0; i < cm1; i++) {
      long long e = (long long)extvec[i] - sw_extid;
      if (e < 0 || e >= cm)
        error("extraction entry %d out of range %d to %lld", extvec[i], sw_extid,
              (long long)cm - 1 + sw_extid);
      extvec[i] = (int)e;
    }
    assvec1 = (int **)new_array(cm1, sizeof(int *));
    asslen1 = (int *)new_array(cm1, sizeof(int));
    // Each entry gets its own copy, as the program's extraction does: the
    // complement frees the vectors it replaces.
    for (int i = 0; i < cm1; i++) {
      assvec1[i] = copy_items(assvec[extvec[i]], asslen[extvec[i]]);
      asslen1[i] = asslen[extvec[i]];
    }
    free_list(assvec, asslen, cm);
    cm = cm1;
    assvec = assvec1;
    asslen = asslen1;
  }
  if (sw_union) merge_all(union_ivec);
  if (sw_intersection) {
    if (cm == 0) error("no associations to intersect");
    merge_all(intersection_ivec);
  }
  // A complement is as long as the largest item number asks: a few bytes
  // of input can ask for gigabytes of output, which is the file's demand
  // rather than a fault, so the target leaves out complements of more than
  // 65536 items.
  if (sw_not && sw_maxm <= 65536) complement_all();
  fprintf(stdout, "\n# ASSOCIATIONS\n%d\n", cm);
  for (int p = 0; p < cm; p++) fwrite_ivec(stdout, assvec[p], asslen[p]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int pick = data[0];
  fuzz_run(data + 1, size - 1, [pick](FILE *fp) {
    if (pick & 1)
      qvgroups_assoc(fp, pick);
    else
      quorvex_assoc(fp, pick);
  });
  return 0;
}

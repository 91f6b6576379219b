// The replicate statistics of the associations and the tests that count
// them (BP, the AU test with its intervals, the counts of -c), a block of
// associations at a time, so that the statistics held at once follow the
// block rather than the number of associations: each association's counts,
// fit and limits need only its own rows. Every block is computed as the
// whole set would be; what the tests print for each association is held
// back and written in the order of the associations, so that the run
// prints what it prints in one block.
#include <vector>

#include "assstat.h"
#include "frontend.h"
#include "misc.h"
#include "parallel.h"
#include "quorvex.h"

int keep_repmats = 0;
int assoc_block = 0;

namespace {

// What the rows of the statistics went through, for the ".rep" made again
// a block at a time: sorted at every scale (the AU test), or at the scale
// of the BP (its smoothed count sorts them); -1 for none.
int blocks_done = 0;  // blocks of the last run of do_statblocks
bool sorted_all = false;
int sorted_scale = -1;

// Rows of a block: as many associations as the replicate matrices have
// items, so that a block's statistics take no more memory than the
// replicates they come from, and at least 256, so that the threads share
// enough of them.
int block_rows() {
  if (assoc_block > 0) return assoc_block;
  return mm > 256 ? mm : 256;
}

// The held outputs of rows r0 .. of a block, into place.
void keep_held(std::vector<held_output> &from, std::vector<held_output> &to, int r0) {
  for (size_t q = 0; q < from.size(); q++) to[r0 + q] = std::move(from[q]);
}

// Writes the held outputs of rows 0 .. r - 1 with a dot after each.
void release_rows(std::vector<held_output> &held, int r) {
  for (int i = 0; i < r; i++) {
    release_output(held[i]);
    putdot();
  }
}

}  // namespace

int do_statblocks() {
  genrep_begin();
  if (kk <= 1) sw_doau = 0;
  const int rows = block_rows();
  const int nblock = (cm + rows - 1) / rows;
  keep_repmats = nblock > 1 && sw_outrep;
  blocks_done = nblock;
  sorted_all = sw_doau != 0;
  sorted_scale = sw_dobp && sw_pvaldist ? find_i0(rr, kk) : -1;
  if (sw_dobp) npvec = (double *)myalloc(mulsize(cm, 1, sizeof(double)));
  if (sw_doau) bootrep_begin();
  std::vector<held_output> fits, limits, part;
  if (nblock > 1 && sw_doau) {
    fits.resize(cm);
    limits.resize(cm);
  }
  const int fitmode = sw_fitmode;
  double fit_time = 0.0;
  for (int blk = 0; blk < nblock; blk++) {
    const int r0 = blk * rows, r1 = cm - r0 < rows ? cm : r0 + rows;
    const bool last = blk == nblock - 1;
    genrep_rows(r0, r1, last);
    if (sw_dobp) {
      if (last) progress("\n# BP-TEST STARTS");
      bptest_rows(r0, r1);
      if (last) bptest_done();
    }
    if (sw_doau) {
      if (last) {
        progress("\n# AU-TEST STARTS");
        progress("\n# sorting the replicates");
      }
      bootrep_sort(r0, r1, last);
      if (last) {
        print_method();
        double t0 = get_time();
        release_rows(fits, r0);
        bootrep_fits(r0, r1, nullptr);
        fit_time += get_time() - t0;
        if (sw_dosi) si_rows(r0, r1, fitmode, 0);
        progress("\n# time elapsed for AU test is t=%g sec", fit_time);
        bootrep_limits_start();
        release_rows(limits, r0);
        bootrep_limits(r0, r1, nullptr);
        progress("\n# AU-TEST DONE");
      } else {
        part.assign(r1 - r0, held_output());
        double t0 = get_time();
        bootrep_fits(r0, r1, &part);
        fit_time += get_time() - t0;
        keep_held(part, fits, r0);
        if (sw_dosi) si_rows(r0, r1, fitmode, 0);
        // The limits are searched with MLE fits even when CHI fitted the
        // p-values, as in one block.
        if (sw_fitmode == 2) sw_fitmode = 1;
        part.assign(r1 - r0, held_output());
        bootrep_limits(r0, r1, &part);
        keep_held(part, limits, r0);
        sw_fitmode = fitmode;
      }
    }
    if (!last) genrep_release(r0, r1);
  }
  return 0;
}

void write_repscale(FILE *fp, int binary, int k) {
  if (blocks_done <= 1) {
    fwrite_repmat(fp, binary, statmats[k], cm, bb[k]);
    return;
  }
  // The statistics of the scale again, a block at a time, through what
  // the rows went through before.
  fwrite_repmathead(fp, binary, cm, bb[k]);
  const int rows = block_rows();
  const bool sorted = sorted_all || k == sorted_scale;
  for (int r0 = 0; r0 < cm; r0 += rows) {
    const int n = cm - r0 < rows ? cm - r0 : rows;
    double **block = new_lmat_unset(n, bb[k]);
    genrep_scale(k, r0, r0 + n, block);
    if (sorted) parallel_for(n, [&](int q, int) { sort_vec(block[q], bb[k]); });
    fwrite_repmatrows(fp, binary, block, r0, n, bb[k]);
    free_lmat(block, n);
  }
}

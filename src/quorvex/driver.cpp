// The command line of quorvex, the naming of its files, the choice of the
// mode, and the default mode: a replicate file of item log-likelihoods.
#include <cstring>

#include "frontend.h"
#include "misc.h"
#include "parallel.h"
#include "quorvex.h"
#include "resample.h"

namespace {

// One option of the command line: its text and what it does, given access
// to the argument list so that options with a value can take the next one.
struct option {
  // Compared with the whole argument, so options cannot be abbreviated or joined.
  const char *name;
  // On entry *i is the index of the option itself. An action that takes a value leaves *i on that
  // value, and the i++ of parse_args then steps past it.
  void (*act)(int argc, char **argv, int *i);
};

// Takes the next argument whatever it looks like: "-a -v" makes "-v" the file name. The result
// points into argv and is not a copy, so it must not be freed.
char *arg_name(int argc, char **argv, int *i) {
  if (*i + 1 >= argc) byebye();
  *i += 1;
  return argv[*i];
}

const option options[] = {
    {"-R", [](int, char **, int *) { sw_inrep = 1; }},
    {"-C", [](int, char **, int *) { sw_incnt = 1; }},
    {"-r", [](int, char **, int *) { sw_outrep = 1; }},
    {"-c", [](int, char **, int *) { sw_outcnt = 1; }},
    {"-a", [](int c, char **v, int *i) { fname_ass = arg_name(c, v, i); }},
    {"-v", [](int c, char **v, int *i) { fname_vt = arg_name(c, v, i); }},
    {"--pdm", [](int c, char **v, int *i) { fname_pdm = arg_name(c, v, i); }},
    {"-p", [](int c, char **v, int *i) { fname_pa = arg_name(c, v, i); }},
    {"-d", [](int c, char **v, int *i) { debugmode = arg_int(c, v, i); }},
    {"-q", [](int, char **, int *) { quietmode = 1; }},
    {"-t", [](int c, char **v, int *i) { cm = arg_int(c, v, i); }},
    {"--no_sort", [](int, char **, int *) { sw_nosort = 1; }},
    {"--item_stat", [](int, char **, int *) { sw_itemstat = 1; }},
    {"--no_bp", [](int, char **, int *) { sw_dobp = 0; }},
    {"--no_pp", [](int, char **, int *) { sw_doba = 0; }},
    {"--no_sh", [](int, char **, int *) { sw_domc = 0; }},
    {"--no_au", [](int, char **, int *) { sw_doau = 0; }},
    {"--elw", [](int, char **, int *) { sw_doelw = 1; }},
    {"--si", [](int, char **, int *) { sw_dosi = 1; }},
    {"--smooth_cnt", [](int, char **, int *) { sw_smoothcnt = 1; }},
    {"--quick_mctest", [](int, char **, int *) { sw_pvaldist = 0; }},
    {"--th", [](int c, char **v, int *i) { threshold = arg_dbl(c, v, i); }},
    {"--kappa", [](int c, char **v, int *i) { kappa = arg_dbl(c, v, i); }},
    {"--chi_dim",
     [](int c, char **v, int *i) {
       chidimarg = arg_dbl(c, v, i);
       sw_fitmode = 2;
     }},
    {"--chi_dimmin",
     [](int c, char **v, int *i) { chidimmin = arg_dbl(c, v, i); }},
    {"--chi_grid",
     [](int c, char **v, int *i) {
       chinumgrid = arg_int(c, v, i);
       sw_fitmode = 2;
     }},
    {"--chi_opt",
     [](int, char **, int *) {
       sw_chidimopt = 1;
       sw_chidimgs = 1;
       sw_fitmode = 2;
     }},
    {"--chi_noopt",
     [](int, char **, int *) {
       sw_chidimopt = 0;
       sw_chidimgs = 0;
       sw_fitmode = 2;
     }},
    {"--chi_nogs",
     [](int, char **, int *) {
       sw_chidimopt = 1;
       sw_chidimgs = 0;
       sw_fitmode = 2;
     }},
    {"--chieps", [](int c, char **v, int *i) { chieps = arg_dbl(c, v, i); }},
    {"--ppcoef", [](int c, char **v, int *i) { bapcoef = arg_dbl(c, v, i); }},
    {"--ppn", [](int c, char **v, int *i) { bapn = arg_dbl(c, v, i); }},
    {"--aictype", [](int c, char **v, int *i) { aictype = arg_int(c, v, i); }},
    {"--cieps", [](int c, char **v, int *i) { cieps = arg_dbl(c, v, i); }},
    {"--vceps2", [](int c, char **v, int *i) { vceps2 = arg_dbl(c, v, i); }},
    {"--rmin", [](int c, char **v, int *i) { rrmin = arg_dbl(c, v, i); }},
    {"--rmax", [](int c, char **v, int *i) { rrmax = arg_dbl(c, v, i); }},
    {"--pmin", [](int c, char **v, int *i) { pfmin = arg_dbl(c, v, i); }},
    {"--dmin", [](int c, char **v, int *i) { dfmin = arg_int(c, v, i); }},
    {"--mle", [](int, char **, int *) { sw_fitmode = 1; }},
    {"--wls", [](int, char **, int *) { sw_fitmode = 0; }},
    {"--chi", [](int, char **, int *) { sw_fitmode = 2; }},
    {"-f", [](int, char **, int *) { sw_fastrep = 1; }},
    {"-g", [](int, char **, int *) { sw_multi = 1; }},
    {"--mleeps", [](int c, char **v, int *i) { mleeps = arg_dbl(c, v, i); }},
    {"--congbp", [](int c, char **v, int *i) { congbpadd = arg_dbl(c, v, i); }},
};

// Leaves out the scales that hold no replicates: nothing can be counted or
// fitted at them, and a count over an empty row would divide by zero.
void drop_empty_scales() {
  // Next slot to keep. Since n never exceeds k, the arrays can be packed in place: counts {100, 0,
  // 200} become {100, 200} and kk becomes 2.
  int n = 0;
  for (int k = 0; k < kk; k++) {
    if (bb[k] == 0) {
      warning("no replicates at scale %g: the scale is left out", rr[k]);
      // Freed now, because the slot is either overwritten by a later scale or left beyond the new
      // kk, where nothing would reach the matrix again.
      free_lmat(repmats[k], mm);
      continue;
    }
    // The three arrays share the index k and have to move together, or a scale would be paired
    // with the replicates of another.
    rr[n] = rr[k];
    bb[n] = bb[k];
    repmats[n] = repmats[k];
    n++;
  }
  kk = n;
}


}  // namespace

void parse_args(int argc, char **argv, char **inname, char **outname) {
  *inname = *outname = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    // A negative number after an option such as --th does not arrive here, as the option's action
    // has already consumed it. The first plain word is the input and the second the output.
    if (a[0] != '-') {
      if (!*inname)
        *inname = argv[i];
      else if (!*outname)
        *outname = argv[i];
      else
        byebye();
      continue;
    }
    // Asked before the table is searched, and given &i so that it can move past a value of its
    // own.
    if (threads_option(argc, argv, &i)) continue;
    const option *o = nullptr;
    for (const option &opt : options)
      if (streq(a, opt.name)) {
        o = &opt;
        break;
      }
    if (!o) byebye();
    o->act(argc, argv, &i);
  }
}

int run_quorvex(char *inname, char *outname) {
  char *outbase = nullptr;
  if (inname && !outname) outname = inname;
  if (outname) outbase = rmvaxt(outname);
  if (sw_inrep && sw_incnt) error("only one of -C and -R can be specified");
  // The penalty forms are 0 to 4; any other value has no meaning.
  if (aictype < 0 || aictype > 4) error("aictype should be 0, 1, 2, 3 or 4");
  // The weights are made from the items' replicate log-likelihoods, which
  // only a replicate file holds; the si from the AU fits.
  if (sw_doelw && (sw_inrep || sw_incnt || sw_multi))
    error("--elw needs the replicate log-likelihoods of a replicate file: "
          "not with -R, -C or -g");
  if (sw_dosi && !sw_doau) error("--si is made from the AU fits: not with --no_au");

  if (sw_inrep) {
    fname_rep = inname;
    fname_pv = fname_ci = fname_cnt = outbase;
    do_repmode();
  } else if (sw_incnt) {
    fname_cnt = inname;
    fname_pv = outbase;
    do_cntmode();
  } else {
    fname_rmt = inname;
    fname_pv = fname_ci = fname_rep = fname_cnt = outbase;
    if (sw_multi)
      do_rmtmultimode();
    else
      do_rmtmode();
  }
  myfree(outbase);
  return 0;
}

// Takes over the pointers of the header without copying, so drop_empty_scales() later packs these
// same arrays.
void take_scales(const rmthead &h) {
  kk = h.kk;
  rr = h.rr;
  bb = h.bb;
}

// Relies on kk and bb being set already, so take_scales() has to run first. The pointer array has
// at least one slot, even for kk of 0.
double ***read_scalemats(FILE *fp, int binary, int rows, int dots) {
  double ***mats = (double ***)myalloc(mulsize(kk > 0 ? kk : 1, 1, sizeof(double **)));
  // All scales at once when they can be read so; else one after another.
  if (binary && fread_blmats_direct(fp, kk, rows, bb, mats)) {
    // Prints as many dots as the one-by-one path would.
    for (int k = 0; dots && k < kk; k++) putdot();
    return mats;
  }
  for (int k = 0; k < kk; k++) {
    // A scale of no replicates demands no column count from the reader, so
    // its columns are checked here.
    int m = rows, n = bb[k];
    mats[k] = binary ? fread_blmat(fp, &m, &n) : fread_lmat(fp, &m, &n);
    if (n != bb[k])
      error(binary ? "size of columns mismatch in bmat" : "size of columns mismatch in mat");
    if (dots) putdot();
  }
  return mats;
}

// The empty scales are dropped last: their matrices still have a place in the input and must be
// read in turn to reach those that follow.
void read_rmtfile(FILE *fp, int binary) {
  rmthead h;
  fread_rmthead(fp, binary, 0, -1, -1, &h);
  mm = h.m;
  datvec = h.obs;
  take_scales(h);
  repmats = read_scalemats(fp, binary, mm, 1);
  drop_empty_scales();
}

// A named file is read as binary and standard input as text.
void read_rmt() {
  if (fname_rmt) {
    char *opened = nullptr;
    FILE *fp = openfp(fname_rmt, fext_rmt, "rb", &opened);
    progress("\n# reading %s", opened);
    myfree(opened);
    read_rmtfile(fp, 1);
    fclose(fp);
  } else {
    progress("\n# reading from stdin");
    read_rmtfile(stdin, 0);
  }
}

int do_rmtmode() {
  kk = 0;
  mm = 0;
  read_rmt();

  datvec00 = (double *)myalloc(mulsize(mm > 0 ? mm : 1, 1, sizeof(double)));
  for (int i = 0; i < mm; i++) datvec00[i] = datvec[i];

  print_scales(kk, rr, bb);
  progress("\n# M:%d", mm);

  buf1 = (double *)myalloc(mulsize(mm, 1, sizeof(double)));
  buf3 = (double *)myalloc(mulsize(mm, 1, sizeof(double)));
  if (kk <= 0) return 0;
  if (mm <= 1) {
    warning("M should be at least two");
    return 0;
  }

  read_pdm();
  do_pdm();
  read_assoc();
  buf2 = (double *)myalloc(mulsize(cm0, 1, sizeof(double)));
  read_alpha();
  if (sw_fastrep) read_scale();

  // The tests on the raw replicates come first: genrep releases them.
  if (sw_doba) do_batest();
  if (sw_domc) do_mctest();
  if (sw_doelw) do_elwtest();

  // The statistics with the BP and AU tests (and the si of the AU fits), a
  // block of associations at a time.
  if (sw_dosi) si_begin();
  if (sw_doau || sw_dobp || sw_outrep || sw_outcnt) {
    progress("\n# calculate replicates of the statistics");
    do_statblocks();
  }
  if (kk <= 1) sw_doau = 0;

  // The si of every row was made with its fit, a block at a time; what
  // it warns is printed here, as in one block.
  if (sw_dosi) si_report();

  if (sw_dobp || sw_domc || sw_doau || sw_doba || sw_doelw)
    write_pv(sw_dobp, sw_doba, sw_domc, sw_doau);
  if (sw_doau) write_ci();
  if (sw_outrep) write_rep();
  if (sw_outcnt && sw_doau) write_cnt1();
  return 0;
}

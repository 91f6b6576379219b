// Common runtime shared by every program of the suite: diagnostics and fatal
// errors, memory and double matrices, file names, the text and binary vector
// and matrix formats, and sorting.
#ifndef QV_MISC_H
#define QV_MISC_H

#include <cstddef>
#include <cstdio>

// ---------------------------------------------------------------------------
// Diagnostics and time

// Verbosity level of mydprintf; set by the "-d" option of the programs. One
// per thread: the tasks of parallel_for start from the caller's level, so a
// task may lower its own level for a while without touching the others'.
// debugmode names this thread's level (an int lvalue).
int &debug_level();
#define debugmode (debug_level())

// Prints on standard output only when debugmode >= level.
void mydprintf(int level, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Prints "\n#! Terminated: <message>.\n" on standard output and ends the
// process with exit status 1 (through the fatal handler, see below).
[[noreturn]] void error(const char *fmt, ...)
    __attribute__((format(printf, 1, 2)));

// Prints "\n#! Warning: <message>. " on standard output and returns. In a
// quiet run the warning is only recorded, for warning_summary().
void warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Quiet runs (option -q of every program): progress lines and dots are not
// printed, and warnings are gathered by kind and summarised once at the end.
// Set before the run's work starts and read by the main thread only.
extern int quietmode;

// A progress line (or a piece of one): printf on standard output, nothing
// in a quiet run. Like warning and mydprintf, it writes into the task's
// output when called from a task of parallel_for on several threads
// (parallel.h).
void progress(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// In a quiet run, prints one warning per kind of the warnings recorded so
// far, in order of first appearance: "\n#! Warning: <kind>: <n> times,
// first <instance> <instance> <instance>. " (a line feed after the last),
// and forgets them. The kind is
// the fixed text that begins the warning's format (up to ": " or the first
// value; a warning that begins with a value is a kind of its own), an
// instance the rest of the message (up to its next ": ").
// Nothing otherwise. finish_program() and error() call it.
void warning_summary();

// How error() ends the process once its message is out. The default exits
// with status 1; unit tests and fuzz targets install a handler that throws so
// that a fatal condition unwinds back to them. A handler that returns is
// followed by exit(1).
using fatal_handler = void (*)();
fatal_handler set_fatal_handler(fatal_handler h);

// The doubles in the widest vectors this processor and its system handle:
// 8 (AVX-512), 4 (AVX2) or 2.
int widest_vector_doubles();

// Processor time used so far, in seconds.
double get_time();
// Calendar time in whole seconds since the epoch.
long get_date();

// ---------------------------------------------------------------------------
// Memory (zero-filled, never null; failures are fatal)

void *myalloc(size_t size);
void *myrealloc(void *old, size_t size);
void myfree(void *p);

#ifdef QV_FUZZ_ARENA
// Fuzz builds track every live block, so that a target whose input ended in
// a fatal error can release what the unwound code still held.
void release_tracked_allocations();
size_t tracked_allocations();
#endif
// Marks a module's grow-only scratch block, which outlives the call that
// grew it: releasing the tracked blocks leaves it alone. Call it after every
// (re)allocation of the block; returns p. Does nothing outside fuzz builds.
void *keep_scratch(void *p);

// Element counts and byte sizes are multiplied in size_t; a negative or
// overflowing request fails through the allocation error.
size_t mulsize(long long a, long long b, size_t elem);

// Double matrices: an array of m row pointers. Contiguous layout (one
// row-major block, row 0 is the start of the block) or row by row.
// A matrix with m*n == 0 is a null pointer.
double **new_mat(int m, int n);
double **renew_mat(double **old, int m, int n);
void free_mat(double **mat);
double **new_lmat(int m, int n);
void free_lmat(double **mat, int m);
// The same without the zero fill, for a matrix whose every entry is written
// before it is read: its pages are first touched by whoever writes them
// (the threads that fill it), not all by the caller.
double **new_mat_unset(int m, int n);
double **new_lmat_unset(int m, int n);
// Scratch rows of an m x n matrix carved from one block of memory that the
// system is asked to back with large pages, so that faulting it in and
// giving it back cost a fraction of what rows allocated one by one do.
// For large working matrices that live through a run; the values are not
// set. Freed with free_rowblock (null allowed), given the same m and n.
double **new_rowblock(int m, int n);
void free_rowblock(double **rows, int m, int n);

// ---------------------------------------------------------------------------
// Storage for what a file claims
//
// A count read from a file is a claim, not a fact: a file of a few bytes can
// claim billions of values. Readers therefore grow their storage as the
// values arrive: room for a few thousand elements first, doubled while they
// keep coming, never beyond the claimed total. A short file ends in its read
// error having allocated little more than it held.

// Grows block p of *cap elements of elem bytes to room for at least need
// elements (need <= total), doubling, at most total; returns the block.
void *grow_block(void *p, size_t *cap, size_t need, size_t total, size_t elem);

// A block of up to total elements of T grown by grow_block, freed unless
// released (so a fatal error that unwinds through a reader frees it).
template <class T>
class growblock {
 public:
  explicit growblock(size_t total) : total_(total) {}
  ~growblock() { myfree(p_); }
  growblock(const growblock &) = delete;
  growblock &operator=(const growblock &) = delete;
  // The block, with room for elements 0..need-1 (need <= total).
  T *room(size_t need) {
    if (need > cap_) p_ = (T *)grow_block(p_, &cap_, need, total_, sizeof(T));
    return p_;
  }
  T *release() {
    T *p = p_;
    p_ = nullptr;
    cap_ = 0;
    return p;
  }

 private:
  T *p_ = nullptr;
  size_t cap_ = 0;
  size_t total_;
};

// Reads count values of row `row`, starting at column `col`, into dst; a
// value that is not there is fatal (with the reader's own message).
using row_values_reader = void (*)(FILE *fp, double *dst, size_t count, int row,
                                   int col);

// A claimed m x n matrix of doubles that no machine of this size could hold
// is fatal at once ("cant allocate memory size=%d"), as is a negative size.
void check_mat_claim(int m, int n);
// 1 when check_mat_claim(m, n) would pass, else 0; never fatal.
int mat_claim_fits(int m, int n);

// An m x n matrix (m, n > 0) read in row-major order through get, its
// storage grown as the values arrive: the contiguous layout (the row
// pointers made once every value is in) or the row-wise layout (each row
// allocated when it starts, the row pointers grown with the rows). The
// claim is first checked by check_mat_claim.
double **read_mat_grown(FILE *fp, int m, int n, row_values_reader get);
double **read_lmat_grown(FILE *fp, int m, int n, row_values_reader get);
// The row pointers of a contiguous m x n block (m, n > 0) that the caller
// owns from then on as a new_mat matrix.
double **mat_of_block(double *block, int m, int n);

// ---------------------------------------------------------------------------
// Strings and file names

int streq(const char *a, const char *b);
char *mstrcat(const char *a, const char *b);
int chkext(const char *name, const char *ext);
int chkaxt(const char *name);
char *rmvaxt(const char *name);
// Opens name, completed with ext when it has no extension of its own;
// "cant open %s" is fatal. The completed name is stored in *fname when
// fname is not null (the caller frees it).
FILE *openfp(const char *name, const char *ext, const char *mode, char **fname);
// Closes a written file; a write that failed on the way or in the close (a
// full disk, say) is fatal ("cant write <name>"), since the file is then
// incomplete.
void fclose_checked(FILE *fp, const char *name);
// Flushes standard output; a failed write is fatal ("cant write to stdout").
void fflush_stdout_checked();

// Output files written atomically. open_output names the target as openfp
// does (name completed with ext when it has none; the completed name is
// stored in *fname when fname is not null) but writes to a temporary file
// beside it, named after the target with ".tmp" and six random characters;
// close_output flushes, syncs and closes that file and renames it over the
// target. Any failure on the way is fatal ("cant write <target>") and
// removes the temporary file, so the target is either left as it was or
// completely replaced. A target that is a symbolic link keeps the link and
// replaces the file it points to; one that exists and is not a regular file
// (a device, a pipe) is written directly with the same checks. close_output
// also takes stdout (checked flush only).
FILE *open_output(const char *name, const char *ext, const char *mode,
                  char **fname);
void close_output(FILE *fp);
// An output role: a named one is opened with open_output and announced
// "\n# writing <name>"; without a name it is standard output, announced
// "\n# writing to stdout\n" (announcements are progress lines, which a
// quiet run leaves out). Either is closed with close_output.
FILE *open_announced(const char *name, const char *ext, const char *mode);
// For a file of open_output written through its temporary: hands what has
// been written so far to the system (a failed flush is write_failed) and
// asks the disk to start writing it out, so that the sync of close_output
// finds little left to wait for. Only a hint, which close_output's sync
// and checks still follow; any other stream is left alone.
void start_writeback(FILE *fp);
// The fatal error of a write that failed on fp: "cant write <target>" for an
// output of open_output, "cant write to stdout" for standard output.
[[noreturn]] void write_failed(FILE *fp);
// With false, close_output no longer waits for the disk before the rename
// (no sync of the file or its folder) and start_writeback does nothing:
// for an intermediate file that the next step reads at once, where a crash
// of the machine, not of the program, could leave it short under its name.
void set_output_sync(bool sync);
// Closes and removes the temporary file of every output still open; error()
// calls it before ending the process.
void discard_outputs();
// Removes the temporaries of the outputs open now, using only what a
// signal handler may call; for a handler of the program's own that ends
// the run. The outputs stay entered, so discard_outputs may follow.
void remove_temporaries_now();

// ---------------------------------------------------------------------------
// Text vector and matrix format

extern const int mcol;       // values written per line (5)
extern const char *format;   // format of one written double ("%14.9g ")

int fskipjunk(FILE *fp);
// Skips white space and comments and converts one decimal integer (an
// optional sign and digits, as "%d" reads them); a value outside the int
// range does not convert. Returns 1 and stores it in *x, else 0.
int fscan_i(FILE *fp, int *x);
// One integer token; one that does not convert is fatal ("cant read int").
int fread_i(FILE *fp);
double fread_d(FILE *fp);
double fread_d_paup2(FILE *fp);
// One word (at most 511 characters); the end of the input before any
// character of the word is fatal ("cant read word").
char *fread_s(FILE *fp);
double *fread_vec(FILE *fp, int *mp);
int *fread_ivec(FILE *fp, int *mp);
char **fread_svec(FILE *fp, int *mp);
double **fread_mat(FILE *fp, int *mp, int *np);
// fread_mat for a matrix that the rest of its file holds (other text may
// follow it): when fp reads a regular file, the rest is read at once and
// its lines are read in parts on the threads. The values, where the stream
// is left and every error are those of fread_mat.
double **fread_mat_whole(FILE *fp, int *mp, int *np);
double **fread_lmat(FILE *fp, int *mp, int *np);
double **freread_mat(FILE *fp, int *mp, int *np, double **old);

int fwrite_i(FILE *fp, int x);
int fwrite_d(FILE *fp, double x);
int fwrite_vec(FILE *fp, const double *A, int m);
int fwrite_ivec(FILE *fp, const int *A, int m);
int fwrite_mat(FILE *fp, double *const *A, int m, int n);
// Rows first .. first + count - 1 of a text matrix of n columns (given as
// rows[0 .. count - 1]), as fwrite_mat writes them after its header.
void fwrite_matrows(FILE *fp, double *const *rows, int first, int count, int n);

// Frees a string vector returned by fread_svec (each string, then the array).
void free_svec(char **sv, int m);

// ---------------------------------------------------------------------------
// Binary vector and matrix format (little-endian on every host)

int fread_bi(FILE *fp);
double fread_bd(FILE *fp);
int *fread_bivec(FILE *fp, int *mp);
double *fread_bvec(FILE *fp, int *mp);
double **fread_bmat(FILE *fp, int *mp, int *np);
double **fread_blmat(FILE *fp, int *mp, int *np);
// The k row-wise matrices that follow in fp, matrix s of m x n[s] values
// (m and every n[s] above 0), into mats[0 .. k - 1], read as k calls of
// fread_blmat demanding those sizes would read them, with the rows of all
// of them shared out among the threads at once. Returns 0, having read and
// allocated nothing, when they cannot be read so (values that are not the
// host's bytes, a stream that is not a regular file, a count that is not
// the one demanded, a claim check_mat_claim refuses, a file too short): the
// caller then reads them one by one, with fread_blmat's errors.
int fread_blmats_direct(FILE *fp, int k, int m, const int *n, double ***mats);
double **freread_bmat(FILE *fp, int *mp, int *np, double **old);

int fwrite_bi(FILE *fp, int x);
int fwrite_bd(FILE *fp, double x);
int fwrite_bivec(FILE *fp, const int *A, int m);
int fwrite_bvec(FILE *fp, const double *A, int m);
int fwrite_bmat(FILE *fp, double *const *A, int m, int n);
// Rows of a binary matrix of n columns, as fwrite_bmat writes them after
// its two counts: a matrix may be written in parts of rows.
void fwrite_bmatrows(FILE *fp, double *const *rows, int count, int n);

// ---------------------------------------------------------------------------
// Sorting and vector utilities

// Ascending quicksort with a fixed order of equal keys; order (may be null)
// receives the permutation applied: order[i] is the former position of the
// key now at position i.
void sort(double *xve, int *order, int dim);
// The same as sort(xve, nullptr, dim), faster on most rows. Without an order
// array the result of sorting doubles is the ascending order of the values,
// the same for every correct sort, except for where -0.0 falls among +0.0
// (they compare equal) and where NaNs go (they compare with nothing): any
// two other values that compare equal have the same bits. A row without
// -0.0 and NaN is therefore sorted by a faster algorithm; other rows go
// through sort().
void sort_values(double *x, int n);
void isort(int *xve, int *order, int dim);
// compar receives the two elements themselves (not pointers to them): an
// array element first, the pivot second.
void mypsort(void **xve, int *order, int dim,
             int (*compar)(const void *, const void *));
int *perm_ivec(int *px, int *iv, int n);
// Sorts v ascending (sort_values) unless it is so already; 1 when it was.
int sort_vec(double *v, int n);
int argmin_vec(const double *vec, int n);
int argmax_vec(const double *vec, int n);
double fsquare(double x);

#endif

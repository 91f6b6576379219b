// Diagnostics, time, memory, matrices and file names.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#ifdef QV_FUZZ_ARENA
#include <unordered_set>
#endif

#include "misc.h"
#include "parallel.h"

int &debug_level() {
  static thread_local int level = 0;
  return level;
}

static fatal_handler the_fatal_handler = nullptr;

fatal_handler set_fatal_handler(fatal_handler h) {
  fatal_handler old = the_fatal_handler;
  the_fatal_handler = h;
  return old;
}

static std::string vformat(const char *fmt, va_list ap) {
  va_list aq;
  va_copy(aq, ap);
  int n = vsnprintf(nullptr, 0, fmt, aq);
  va_end(aq);
  std::string s;
  if (n <= 0) return s;
  s.resize((size_t)n + 1);
  vsnprintf(&s[0], s.size(), fmt, ap);
  s.resize((size_t)n);
  return s;
}

// Formats into the output of the task running on this thread, or onto
// standard output outside a parallel task.
static void vput(const char *fmt, va_list ap) {
  if (std::string *out = task_output())
    *out += vformat(fmt, ap);
  else
    vprintf(fmt, ap);
}

static void put(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vput(fmt, ap);
  va_end(ap);
}

void mydprintf(int level, const char *fmt, ...) {
  if (debugmode < level) return;
  va_list ap;
  va_start(ap, fmt);
  vput(fmt, ap);
  va_end(ap);
}

void error(const char *fmt, ...) {
  va_list ap;
  if (task_output()) {
    // A task on one of several threads: the loop stops handing out tasks
    // and reports the error once every thread is done.
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    task_fail(msg);
  }
  warning_summary();
  printf("\n#! Terminated: ");
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  printf(".\n");
  fflush(stdout);
  discard_outputs();
  if (the_fatal_handler) the_fatal_handler();
  exit(1);
}

int quietmode = 0;

void progress(const char *fmt, ...) {
  if (quietmode) return;
  va_list ap;
  va_start(ap, fmt);
  vput(fmt, ap);
  va_end(ap);
}

namespace {

// The warnings of one kind met in a quiet run.
struct warning_kind {
  std::string kind;
  long count;
  std::vector<std::string> first;  // the first few instances
};
const size_t warning_instances = 3;
std::vector<warning_kind> &quiet_warnings() {
  static std::vector<warning_kind> list;
  return list;
}

// Splits a warning into its kind and its instance. The kind is the literal
// text that begins the format: up to a ": " that comes before the first
// value, otherwise up to the first value or "[" (without the blanks before
// it); a warning whose format begins with a value is a kind of its own. The instance is
// the rest of the message up to its next ": ".
void record_warning(const char *fmt, const std::string &msg) {
  std::string lit(fmt, strcspn(fmt, "%"));
  size_t colon = lit.find(": ");
  std::string kind;
  size_t rest;
  if (colon != std::string::npos) {
    kind = lit.substr(0, colon);
    rest = colon + 2;
  } else {
    size_t end = lit.find('[');
    if (end == std::string::npos) end = lit.size();
    rest = end;
    while (end > 0 && lit[end - 1] == ' ') end--;
    kind = lit.substr(0, end);
    if (kind.empty()) {
      kind = msg;
      rest = msg.size();
    }
  }
  std::string inst = rest < msg.size() ? msg.substr(rest) : std::string();
  size_t cut = inst.find(": ");
  if (cut != std::string::npos) inst.erase(cut);
  while (!inst.empty() && (inst.back() == '\n' || inst.back() == ' '))
    inst.pop_back();
  for (warning_kind &w : quiet_warnings())
    if (w.kind == kind) {
      w.count++;
      if (w.first.size() < warning_instances) w.first.push_back(inst);
      return;
    }
  quiet_warnings().push_back({kind, 1, {inst}});
}

}  // namespace

void warning(const char *fmt, ...) {
  va_list ap;
  if (quietmode) {
    char buf[512];
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (task_output()) {
      // A task on one of several threads: counted once the loop replays
      // its task's output, so in the order of the tasks.
      std::string f(fmt), m(buf);
      task_defer([f, m] { record_warning(f.c_str(), m); });
      return;
    }
    record_warning(fmt, buf);
    return;
  }
  put("\n#! Warning: ");
  va_start(ap, fmt);
  vput(fmt, ap);
  va_end(ap);
  put(". ");
}

void warning_summary() {
  for (const warning_kind &w : quiet_warnings()) {
    printf("\n#! Warning: %s: %ld time%s", w.kind.c_str(), w.count,
           w.count == 1 ? "" : "s");
    std::string inst;
    for (const std::string &s : w.first)
      if (!s.empty()) inst += " " + s;
    if (!inst.empty())
      printf(", %s%s", w.count > (long)w.first.size() ? "first" : "at",
             inst.c_str());
    printf(". ");
  }
  if (!quiet_warnings().empty()) printf("\n");
  quiet_warnings().clear();
}

int widest_vector_doubles() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return 8;
  if (__builtin_cpu_supports("avx2")) return 4;
#endif
  return 2;
}

double get_time() { return (double)clock() / CLOCKS_PER_SEC; }

long get_date() { return (long)time(nullptr); }

// Requests beyond what an object may span, or beyond the machine's physical
// memory, are refused before asking the system, so that a size read from a
// damaged file fails cleanly instead of being granted lazily and failing
// later.
static size_t request_limit() {
  size_t limit = 0;
#ifdef QV_FUZZ_ARENA
  // Fuzz targets run as if on a machine with 64 MiB, so that counts read
  // from random input fail here instead of in the fuzzer's memory limit,
  // and cheaply: a block of hundreds of megabytes costs the sanitizer a
  // good part of a second. An input of a few kilobytes needs far less.
  limit = (size_t)1 << 26;
#endif
  if (limit == 0) {
    limit = (size_t)PTRDIFF_MAX;
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0 &&
        (unsigned long long)pages <= (unsigned long long)limit / (unsigned long long)page)
      limit = (size_t)pages * (size_t)page;
  }
  return limit;
}

// Computed once, also when the first request comes from several threads.
static size_t max_request_size() {
  static const size_t limit = request_limit();
  return limit;
}

#ifdef QV_FUZZ_ARENA
static std::unordered_set<void *> &live_blocks() {
  static std::unordered_set<void *> blocks;
  return blocks;
}
static void track(void *p) { live_blocks().insert(p); }
static void untrack(void *p) { live_blocks().erase(p); }
void release_tracked_allocations() {
  for (void *p : live_blocks()) free(p);
  live_blocks().clear();
}
size_t tracked_allocations() { return live_blocks().size(); }
void *keep_scratch(void *p) {
  untrack(p);
  return p;
}
#else
static void track(void *) {}
static void untrack(void *) {}
void *keep_scratch(void *p) { return p; }
#endif

void *myalloc(size_t size) {
  if (size == 0) warning("zero size in malloc");
  void *p = size <= max_request_size() ? calloc(size ? size : 1, 1) : nullptr;
  if (!p) error("cant allocate memory size=%d", (int)size);
  track(p);
  return p;
}

void *myrealloc(void *old, size_t size) {
  void *p = size <= max_request_size() ? realloc(old, size ? size : 1) : nullptr;
  if (!p) error("cant reallocate memory size=%d", (int)size);
  if (old) untrack(old);
  track(p);
  return p;
}

void myfree(void *p) {
  if (p) untrack(p);
  free(p);
}

size_t mulsize(long long a, long long b, size_t elem) {
  // A negative count or a product that does not fit gives SIZE_MAX, which
  // the allocators refuse with their usual message.
  if (a < 0 || b < 0) return SIZE_MAX;
  unsigned long long ua = (unsigned long long)a, ub = (unsigned long long)b;
  if (ua && ub > SIZE_MAX / ua) return SIZE_MAX;
  unsigned long long n = ua * ub;
  if (elem && n > SIZE_MAX / elem) return SIZE_MAX;
  return (size_t)(n * elem);
}

// The storage of the matrix allocators: zero-filled, or left as it comes.
static void *matalloc(size_t size, bool zero) {
  return zero ? myalloc(size) : myrealloc(nullptr, size);
}

static double **make_mat(int m, int n, bool zero) {
  if ((long long)m * n == 0) return nullptr;
  double *block = (double *)matalloc(mulsize(m, n, sizeof(double)), zero);
  double **mat = (double **)myalloc(mulsize(m, 1, sizeof(double *)));
  for (int i = 0; i < m; i++) mat[i] = block + (size_t)i * n;
  return mat;
}

double **new_mat(int m, int n) { return make_mat(m, n, true); }
double **new_mat_unset(int m, int n) { return make_mat(m, n, false); }

double **renew_mat(double **old, int m, int n) {
  double *block = old ? old[0] : nullptr;
  block = (double *)myrealloc(block, mulsize(m, n, sizeof(double)));
  double **mat = (double **)myrealloc(old, mulsize(m, 1, sizeof(double *)));
  for (int i = 0; i < m; i++) mat[i] = block + (size_t)i * n;
  return mat;
}

void free_mat(double **mat) {
  if (mat && mat[0]) myfree(mat[0]);
  myfree(mat);
}

// Row-wise matrices are separate blocks, but a huge row count must not turn
// into millions of small allocations, nor a reader into a long wait for
// values that cannot all be kept.
void check_mat_claim(int m, int n) {
  size_t total = mulsize(m, n, sizeof(double));
  if (total > max_request_size()) error("cant allocate memory size=%d", (int)total);
}

int mat_claim_fits(int m, int n) {
  if (m < 0 || n < 0) return 0;
  return (unsigned long long)m * (unsigned long long)n <= max_request_size() / sizeof(double);
}

static double **make_lmat(int m, int n, bool zero) {
  if ((long long)m * n == 0) return nullptr;
  check_mat_claim(m, n);
  double **mat = (double **)myalloc(mulsize(m, 1, sizeof(double *)));
  for (int i = 0; i < m; i++)
    mat[i] = (double *)matalloc(mulsize(n, 1, sizeof(double)), zero);
  return mat;
}

double **new_lmat(int m, int n) { return make_lmat(m, n, true); }
double **new_lmat_unset(int m, int n) { return make_lmat(m, n, false); }

void *grow_block(void *p, size_t *cap, size_t need, size_t total, size_t elem) {
  // The first step holds 64 KiB, so that small inputs take one allocation.
  size_t c = *cap ? *cap : (elem < 65536 ? 65536 / elem : 1);
  while (c < need) c = c > SIZE_MAX / 2 ? SIZE_MAX : 2 * c;
  if (c > total) c = total;
  if (c < need) c = need;
  p = myrealloc(p, c > (size_t)LLONG_MAX ? SIZE_MAX : mulsize((long long)c, 1, elem));
  *cap = c;
  return p;
}

// Values handed to a row reader at a time.
static const int read_chunk = 4096;

// Row i of n values, read through get into a block grown as they arrive.
static double *read_row(FILE *fp, int i, int n, row_values_reader get) {
  growblock<double> row((size_t)n);
  for (int j = 0; j < n;) {
    int len = n - j < read_chunk ? n - j : read_chunk;
    get(fp, row.room((size_t)j + len) + j, (size_t)len, i, j);
    j += len;
  }
  return row.release();
}

double **mat_of_block(double *block, int m, int n) {
  double **mat = (double **)myalloc(mulsize(m, 1, sizeof(double *)));
  for (int i = 0; i < m; i++) mat[i] = block + (size_t)i * n;
  return mat;
}

double **read_mat_grown(FILE *fp, int m, int n, row_values_reader get) {
  check_mat_claim(m, n);
  growblock<double> block((size_t)m * (size_t)n);
  for (int i = 0; i < m; i++) {
    size_t base = (size_t)i * (size_t)n;
    for (int j = 0; j < n;) {
      int len = n - j < read_chunk ? n - j : read_chunk;
      get(fp, block.room(base + j + len) + base + j, (size_t)len, i, j);
      j += len;
    }
  }
  return mat_of_block(block.release(), m, n);
}

namespace {
// The rows read so far of a row-wise matrix, freed unless released.
struct rows_read {
  double **rows = nullptr;
  size_t cap = 0;
  int done = 0;
  ~rows_read() { free_lmat(rows, done); }
};
}  // namespace

double **read_lmat_grown(FILE *fp, int m, int n, row_values_reader get) {
  check_mat_claim(m, n);
  rows_read r;
  for (int i = 0; i < m; i++) {
    if ((size_t)i == r.cap)
      r.rows = (double **)grow_block(r.rows, &r.cap, (size_t)i + 1, (size_t)m,
                                     sizeof(double *));
    r.rows[i] = read_row(fp, i, n, get);
    r.done++;
  }
  double **mat = r.rows;
  r.rows = nullptr;
  r.done = 0;
  return mat;
}

void free_lmat(double **mat, int m) {
  if (!mat) return;
  for (int i = 0; i < m; i++) myfree(mat[i]);
  myfree(mat);
}

// The bytes of a row block: whole large pages, so that no other mapping
// shares the last one.
static size_t rowblock_bytes(int m, int n) {
  const size_t large = (size_t)2 << 20;
  const size_t bytes = mulsize(m, n, sizeof(double));
  return (bytes + large - 1) / large * large;
}

double **new_rowblock(int m, int n) {
  if ((long long)m * n == 0) return nullptr;
  check_mat_claim(m, n);
  const size_t bytes = rowblock_bytes(m, n);
  void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) error("cant allocate memory size=%d", (int)bytes);
#ifdef MADV_HUGEPAGE
  madvise(block, bytes, MADV_HUGEPAGE);  // a request: without it the block still works
#endif
  double **rows = (double **)myalloc(mulsize(m, 1, sizeof(double *)));
  for (int i = 0; i < m; i++) rows[i] = (double *)block + (size_t)i * (size_t)n;
  return rows;
}

void free_rowblock(double **rows, int m, int n) {
  if (!rows) return;
  munmap(rows[0], rowblock_bytes(m, n));
  myfree(rows);
}

int streq(const char *a, const char *b) { return strcmp(a, b) == 0; }

char *mstrcat(const char *a, const char *b) {
  size_t la = strlen(a), lb = strlen(b);
  char *s = (char *)myalloc(la + lb + 1);
  memcpy(s, a, la);
  memcpy(s + la, b, lb);
  s[la + lb] = '\0';
  return s;
}

int chkext(const char *name, const char *ext) {
  size_t ln = strlen(name), le = strlen(ext);
  return ln >= le && strcmp(name + ln - le, ext) == 0;
}

static int is_alnum_ascii(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// Position of the dot that starts the extension, or -1 when there is none.
// Only a final run of letters and digits after a dot counts; the dot must not
// be the first character nor follow "/" or another dot.
static long ext_dot(const char *name) {
  long i = (long)strlen(name) - 1;
  while (i >= 0 && is_alnum_ascii(name[i])) i--;
  if (i > 0 && name[i] == '.' && name[i - 1] != '/' && name[i - 1] != '.')
    return i;
  return -1;
}

int chkaxt(const char *name) { return ext_dot(name) >= 0; }

char *rmvaxt(const char *name) {
  long i = ext_dot(name);
  size_t len = i >= 0 ? (size_t)i : strlen(name);
  char *s = (char *)myalloc(len + 1);
  memcpy(s, name, len);
  s[len] = '\0';
  return s;
}

FILE *openfp(const char *name, const char *ext, const char *mode,
             char **fname) {
  char *fn = chkaxt(name) ? mstrcat(name, "") : mstrcat(name, ext);
  FILE *fp = fopen(fn, mode);
  if (!fp) error("cant open %s", fn);
  if (fname)
    *fname = fn;
  else
    myfree(fn);
  return fp;
}

void fclose_checked(FILE *fp, const char *name) {
  int bad = ferror(fp);
  if (fclose(fp) != 0 || bad) error("cant write %s", name);
}

void fflush_stdout_checked() {
  if (fflush(stdout) != 0 || ferror(stdout)) error("cant write to stdout");
}

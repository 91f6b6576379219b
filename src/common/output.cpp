// Output files written atomically: the data goes to a temporary file beside
// the target, which takes the target's place only once it is complete,
// flushed and synced. A run that fails or is killed therefore leaves either
// no file or the previous one under the final name, never a partial file;
// a failure the program sees also removes the temporary file, and so does
// an interrupt, a termination or hang-up signal, or a broken pipe. A run
// killed outright (SIGKILL, power loss) cannot clean up: what it leaves is
// the temporary, named after the target with ".tmp" and six random
// characters ("x.mt.tmpa1B2c3"), which is safe to delete.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "misc.h"

namespace {

// Added to the name of the file an output replaces; mkstemp fills the X's.
const char temp_suffix[] = ".tmpXXXXXX";

struct pending_output {
  FILE *fp;
  char *tmp;     // temporary name beside the target; null when written in place
  char *target;  // final name
};

// Whether close_output waits for the disk (set_output_sync).
bool sync_outputs = true;

// The outputs open at the moment. Outputs are opened and closed by the main
// thread, but a fatal error may come from any thread, so the list is
// guarded.
std::mutex pending_lock;
std::vector<pending_output> &pending() {
  static std::vector<pending_output> list;
  return list;
}

// The permission bits a new file gets from fopen: 0666 less the umask.
mode_t default_mode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return (mode_t)(0666 & ~mask);
  }();
  return mode;
}

// The temporary names as a signal handler may read them: a fixed table of
// slots, each null or a name still to remove. Outputs beyond the table
// are cleaned up by error() only.
const int signal_slots = 64;
const int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
std::atomic<char *> temp_slots[signal_slots];

void on_signal(int sig) {
  remove_temporaries_now();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Installs the handler for the signals that end a run from outside, leaving
// alone any the caller of the program chose to ignore.
void catch_signals() {
  static const bool done = [] {
    for (int sig : caught_signals) {
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction act;
      memset(&act, 0, sizeof act);
      act.sa_handler = on_signal;
      sigemptyset(&act.sa_mask);
      sigaction(sig, &act, nullptr);
    }
    return true;
  }();
  (void)done;
}

void set_slot(char *from, char *to) {
  for (std::atomic<char *> &slot : temp_slots) {
    char *expect = from;
    if (slot.compare_exchange_strong(expect, to)) return;
  }
}

// The signals of catch_signals held back while a temporary is made and
// entered in its slot, so that none can end the run between the two.
struct hold_signals {
  sigset_t old;
  hold_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : caught_signals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
  }
  ~hold_signals() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// A new temporary beside real, entered in a slot; null when none can be
// made.
char *make_temporary(const std::string &real, int *fd) {
  catch_signals();
  hold_signals hold;
  char *tmp = mstrcat(real.c_str(), temp_suffix);
  *fd = mkstemp(tmp);
  if (*fd < 0) {
    myfree(tmp);
    return nullptr;
  }
  set_slot(nullptr, tmp);
  return tmp;
}

void remember(FILE *fp, char *tmp, const char *target) {
  std::lock_guard<std::mutex> guard(pending_lock);
  pending().push_back({fp, tmp ? (char *)keep_scratch(tmp) : nullptr,
                       (char *)keep_scratch(mstrcat(target, ""))});
}

void forget(FILE *fp, pending_output *out) {
  std::lock_guard<std::mutex> guard(pending_lock);
  std::vector<pending_output> &list = pending();
  for (size_t i = 0; i < list.size(); i++)
    if (list[i].fp == fp) {
      *out = list[i];
      list.erase(list.begin() + (long)i);
      return;
    }
  out->fp = nullptr;
}

// The file a target name stands for: a symbolic link is followed, so that
// the link stays and the file it points to is replaced.
std::string resolve(const char *target) {
  struct stat st;
  if (lstat(target, &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    if (realpath(target, buf)) return buf;
  }
  return target;
}

// Makes a rename in the folder of path durable. Best effort: a folder that
// cannot be synced leaves the rename as the system keeps it.
void sync_folder(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "."
                    : slash == 0                 ? "/"
                                                 : path.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

void remove_temporaries_now() {
  for (std::atomic<char *> &slot : temp_slots) {
    char *name = slot.load();
    if (name) unlink(name);
  }
}

FILE *open_output(const char *name, const char *ext, const char *mode,
                  char **fname) {
  char *target = chkaxt(name) ? mstrcat(name, "") : mstrcat(name, ext);
  std::string real = resolve(target);
  struct stat st;
  bool exists = stat(real.c_str(), &st) == 0;
  FILE *fp = nullptr;
  // A file the user may not write is refused as fopen would refuse it,
  // rather than replaced.
  if (exists && access(real.c_str(), W_OK) != 0) error("cant open %s", target);
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a pipe (/dev/null, say) cannot be replaced: it is written
    // directly, with the same checks.
    fp = fopen(real.c_str(), mode);
    if (!fp) error("cant open %s", target);
    remember(fp, nullptr, target);
  } else {
    int fd;
    char *tmp = make_temporary(real, &fd);
    if (!tmp) error("cant open %s", target);
    // A file that is replaced keeps its permissions; a new one gets what
    // fopen would have given it.
    fchmod(fd, exists ? (st.st_mode & 07777) : default_mode());
    fp = fdopen(fd, mode);
    if (!fp) {
      close(fd);
      remove(tmp);
      set_slot(tmp, nullptr);
      myfree(tmp);
      error("cant open %s", target);
    }
    remember(fp, tmp, target);
  }
  if (fname)
    *fname = target;
  else
    myfree(target);
  return fp;
}

void close_output(FILE *fp) {
  pending_output out;
  forget(fp, &out);
  if (!out.fp) {
    // Not an atomic output (standard output, say): only the checks.
    if (fp == stdout) {
      fflush_stdout_checked();
      return;
    }
    fclose_checked(fp, "output");
    return;
  }
  int bad = fflush(fp) != 0 || ferror(fp);
  if (out.tmp && !bad && sync_outputs && fsync(fileno(fp)) != 0) bad = 1;
  if (fclose(fp) != 0) bad = 1;
  // The temporary is the file to replace with temp_suffix added.
  std::string real;
  if (out.tmp) real.assign(out.tmp, strlen(out.tmp) - strlen(temp_suffix));
  if (out.tmp && !bad && rename(out.tmp, real.c_str()) != 0) bad = 1;
  if (bad && out.tmp) remove(out.tmp);
  if (out.tmp) set_slot(out.tmp, nullptr);
  if (bad) {
    // The names are released before the fatal error, which does not return.
    char *target = mstrcat(out.target, "");
    free(out.tmp);
    free(out.target);
    error("cant write %s", target);
  }
  if (out.tmp && sync_outputs) sync_folder(real);
  free(out.tmp);
  free(out.target);
}

void set_output_sync(bool sync) { sync_outputs = sync; }

void start_writeback(FILE *fp) {
  if (!sync_outputs) return;
  bool atomic = false;
  {
    std::lock_guard<std::mutex> guard(pending_lock);
    for (const pending_output &out : pending())
      if (out.fp == fp) atomic = out.tmp != nullptr;
  }
  if (!atomic) return;
  if (fflush(fp) != 0 || ferror(fp)) write_failed(fp);
#if defined(__linux__)
  (void)sync_file_range(fileno(fp), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void write_failed(FILE *fp) {
  if (fp == stdout) error("cant write to stdout");
  std::string target = "output";
  {
    std::lock_guard<std::mutex> guard(pending_lock);
    for (const pending_output &out : pending())
      if (out.fp == fp) target = out.target;
  }
  error("cant write %s", target.c_str());
}

FILE *open_announced(const char *name, const char *ext, const char *mode) {
  if (!name) {
    progress("\n# writing to stdout\n");
    return stdout;
  }
  char *fname = nullptr;
  FILE *fp = open_output(name, ext, mode, &fname);
  progress("\n# writing %s", fname);
  myfree(fname);
  return fp;
}

void discard_outputs() {
  std::lock_guard<std::mutex> guard(pending_lock);
  for (pending_output &out : pending()) {
    fclose(out.fp);
    if (out.tmp) remove(out.tmp);
    if (out.tmp) set_slot(out.tmp, nullptr);
    free(out.tmp);
    free(out.target);
  }
  pending().clear();
}

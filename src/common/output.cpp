// Output files written atomically: the data goes to a temporary file beside
// the target, which takes the target's place only once it is complete,
// flushed and synced. A run that fails or is killed therefore leaves either
// no file or the previous one under the final name, never a partial file;
// a failure the program sees also removes the temporary file.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "misc.h"

namespace {

struct pending_output {
  FILE *fp;
  char *tmp;     // temporary name beside the target
  char *target;  // final name
};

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

}  // namespace

FILE *open_output(const char *name, const char *ext, const char *mode,
                  char **fname) {
  char *target = chkaxt(name) ? mstrcat(name, "") : mstrcat(name, ext);
  char *tmp = mstrcat(target, ".tmpXXXXXX");
  int fd = mkstemp(tmp);
  if (fd < 0) {
    myfree(tmp);
    error("cant open %s", target);
  }
  // A file that is replaced keeps its permissions; a new one gets what
  // fopen would have given it.
  struct stat st;
  mode_t perm = stat(target, &st) == 0 ? (st.st_mode & 07777) : default_mode();
  fchmod(fd, perm);
  FILE *fp = fdopen(fd, mode);
  if (!fp) {
    close(fd);
    remove(tmp);
    myfree(tmp);
    error("cant open %s", target);
  }
  {
    std::lock_guard<std::mutex> guard(pending_lock);
    pending().push_back({fp, (char *)keep_scratch(tmp),
                         (char *)keep_scratch(target)});
  }
  if (fname) *fname = mstrcat(target, "");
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
  int bad = fflush(fp) != 0 || ferror(fp) || fsync(fileno(fp)) != 0;
  if (fclose(fp) != 0) bad = 1;
  if (!bad && rename(out.tmp, out.target) != 0) bad = 1;
  if (bad) {
    remove(out.tmp);
    // The names are released before the fatal error, which does not return.
    char *target = mstrcat(out.target, "");
    free(out.tmp);
    free(out.target);
    error("cant write %s", target);
  }
  free(out.tmp);
  free(out.target);
}

void discard_outputs() {
  std::lock_guard<std::mutex> guard(pending_lock);
  for (pending_output &out : pending()) {
    fclose(out.fp);
    remove(out.tmp);
    free(out.tmp);
    free(out.target);
  }
  pending().clear();
}

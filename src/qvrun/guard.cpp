// What keeps one run whole: a lock on OUTDIR held for the whole run (and by
// every step it starts, which inherit it), the temporaries that killed runs
// left there removed under that lock, and the signals that end a run from
// outside passed on to the running step, so that qvrun ends only after the
// step has ended and cleaned up.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frontend.h"
#include "misc.h"
#include "qvrun.h"

namespace {

const int forwarded[] = {SIGINT, SIGTERM, SIGHUP};

// The steps running now (pids; 0 for a free place) and the signal that
// came, if any. Written by the main thread with the signals held, read by
// the handler.
const int max_children = 16;
volatile pid_t children[max_children];
volatile sig_atomic_t caught = 0;
// Set once this run holds the lock on OUTDIR: only then are temporaries
// there this run's to remove.
bool locked = false;
// The second name of a file about to be replaced (name_twice), and the
// last one handed to a thread for removal: both this run's own, not a
// killed run's, when the run ends early.
std::string second, dropped;

void on_signal(int sig) {
  caught = sig;
  bool any = false;
  for (int i = 0; i < max_children; i++) {
    pid_t pid = children[i];
    if (pid > 0) {
      kill(pid, sig);
      any = true;
    }
  }
  if (any) return;  // ended once the steps have ended: end_if_signalled
  remove_temporaries_now();
  signal(sig, SIG_DFL);
  raise(sig);
}

// A temporary of the atomic writer: a name of one of the run's files with
// ".tmp" and six letters or digits added.
bool is_leftover(const std::string &name) {
  static const char *const exts[] = {".tpl", ".mt", ".vt", ".rmt", ".pv", ".ci",
                                     ".cnt", ".ass", ".rep", ".pa", ".log", ".txt",
                                     ".tsv", ".tre", ".svg", ".html"};
  size_t n = name.size();
  if (n < 11 || name.compare(n - 10, 4, ".tmp") != 0) return false;
  for (size_t i = n - 6; i < n; i++)
    if (!isalnum((unsigned char)name[i])) return false;
  std::string base = name.substr(0, n - 10);
  for (const char *e : exts) {
    size_t m = strlen(e);
    if (base.size() > m && base.compare(base.size() - m, m, e) == 0) return true;
  }
  return false;
}

// Waits for every step still running.
void wait_for_children() {
  for (int i = 0; i < max_children; i++) {
    pid_t pid = children[i];
    if (pid <= 0) continue;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    children[i] = 0;
  }
}

}  // namespace

void guard_signals() {
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = on_signal;
  sigemptyset(&act.sa_mask);
  for (int sig : forwarded) sigaddset(&act.sa_mask, sig);
  for (int sig : forwarded) {
    struct sigaction old;
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &act, nullptr);
  }
}

void hold_forwarded(bool hold) {
  static sigset_t old;
  if (hold) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : forwarded) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old);
  } else {
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
}

void unblock_in_child() {
  sigset_t set;
  sigemptyset(&set);
  sigprocmask(SIG_SETMASK, &set, nullptr);
}

void child_started(pid_t pid) {
  for (int i = 0; i < max_children; i++)
    if (children[i] == 0) {
      children[i] = pid;
      return;
    }
  error("too many steps at once");
}

void child_ended(pid_t pid) {
  for (int i = 0; i < max_children; i++)
    if (children[i] == pid) children[i] = 0;
}

void end_if_signalled() {
  int sig = caught;
  if (!sig) return;
  // Every step still running has been passed the signal: wait for them.
  wait_for_children();
  discard_outputs();
  remove_leftovers();
  fflush(stdout);
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

void lock_outdir() {
  int fd = open(outdir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) error("cant open the directory %s", outdir.c_str());
  // Kept open to the end, and inherited by every step, so that the lock
  // lasts as long as anything of the run still writes.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      error("another qvrun is writing in %s: wait for it to end, or choose "
            "another directory",
            outdir.c_str());
    // Without the lock no temporary there is known to be this run's.
    warning("cant lock %s (%s): a second qvrun into it would not be stopped",
            outdir.c_str(), strerror(errno));
    return;
  }
  locked = true;
  remove_leftovers();
}

void remove_leftovers() {
  if (!locked) return;
  DIR *d = opendir(outdir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (is_leftover(e->d_name)) names.push_back(e->d_name);
  closedir(d);
  for (const std::string &n : names) {
    std::string path = outdir + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(path.c_str()) == 0 &&
        path != second && path != dropped)
      progress("\n# removed %s, left by a run that was killed", path.c_str());
  }
}

void name_twice(const std::string &path) {
  second.clear();
  struct stat st;
  if (!locked || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
    return;
  static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned long long r = (unsigned long long)getpid() * 0x9E3779B97F4A7C15ULL ^
                         (unsigned long long)time(nullptr);
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string name = path + ".tmp";
    for (int i = 0; i < 6; i++) {
      r = r * 6364136223846793005ULL + 1442695040888963407ULL;
      name += alnum[(r >> 33) % 62];
    }
    if (link(path.c_str(), name.c_str()) == 0) {
      second = name;
      return;
    }
    if (errno != EEXIST) return;
  }
}

void drop_second_name() {
  if (second.empty()) return;
  dropped = second;
  std::string name = second;
  second.clear();
  // On a thread of its own, which takes none of the run's signals.
  std::thread([name] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    unlink(name.c_str());
  }).detach();
}

void stop_steps() {
  hold_forwarded(true);
  for (int i = 0; i < max_children; i++)
    if (children[i] > 0) kill(children[i], SIGTERM);
  wait_for_children();
  hold_forwarded(false);
  remove_leftovers();
}

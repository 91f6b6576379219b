// The steps of the road: the suite's programs, found beside qvrun or on
// PATH, each started with fork and execv from an argument vector and never
// through a shell, so that a file name cannot change what a command does.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frontend.h"
#include "misc.h"
#include "qvrun.h"

static int is_program(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

std::string find_program(const char *name) {
  char self[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len > 0) {
    std::string dir(self, (size_t)len);
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos) {
      std::string path = dir.substr(0, slash + 1) + name;
      if (is_program(path)) return path;
    }
  }
  const char *env = getenv("PATH");
  std::string list = env ? env : "";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string path = dir + "/" + name;
    if (is_program(path)) return path;
    start = end + 1;
  }
  error("cant find the program %s beside qvrun or on PATH", name);
}

// A name passed to a program as an argument: one that begins with "-" would
// read as an option, so it is given as "./-name".
std::string as_arg(const std::string &name) {
  return name[0] == '-' ? "./" + name : name;
}

std::string in_outdir(const char *name) { return outdir + "/" + name; }

// The lines of a text file without their line ends (a carriage return
// before a line feed included); false when the file cannot be read.
bool read_lines(const char *name, std::vector<std::string> *lines) {
  FILE *fp = fopen(name, "r");
  if (!fp) return false;
  std::string line;
  int c;
  while ((c = getc(fp)) != EOF || !line.empty()) {
    if (c != '\n' && c != EOF) {
      line += (char)c;
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(line);
    line.clear();
    if (c == EOF) break;
  }
  bool ok = !ferror(fp);
  fclose(fp);
  return ok;
}

bool starts_with(const std::string &s, const char *prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// The last "#! Terminated:" line of a step's output.
static std::string terminated_line(const char *log) {
  std::vector<std::string> lines;
  read_lines(log, &lines);
  std::string found;
  for (const std::string &l : lines)
    if (starts_with(l, "#! Terminated:")) found = l;
  return found;
}

// The argument vector of a step, printed as the command it stands for.
static std::vector<std::string> step_args(const char *program,
                                          const std::vector<std::string> &args,
                                          const char *input, const char *output) {
  // A quiet run is quiet in every step.
  std::vector<std::string> all;
  if (quietmode) all.push_back("-q");
  all.insert(all.end(), args.begin(), args.end());
  progress("\n# %s", program);
  for (const std::string &a : all) progress(" %s", a.c_str());
  if (input) progress(" < %s", input);
  if (output) progress(" > %s", output);
  fflush_stdout_checked();
  return all;
}

void prefer_huge_pages(bool on) {
  // Names the GNU C library's own tunable; another C library ignores it.
  // A value the user set is kept either way.
  static bool ours = false;
  if (on && !getenv("GLIBC_TUNABLES")) {
    setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1);
    ours = true;
  } else if (!on && ours) {
    unsetenv("GLIBC_TUNABLES");
    ours = false;
  }
}

// Starts program with standard input from in and standard output into out;
// the step is entered among the running ones before any signal can come.
static pid_t start_child(const char *program, const std::vector<std::string> &all,
                         int in, int out) {
  std::string path = find_program(program);
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(program));
  for (const std::string &a : all) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  hold_forwarded(true);
  pid_t pid = fork();
  if (pid == 0) {
    unblock_in_child();
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  if (pid > 0) child_started(pid);
  hold_forwarded(false);
  if (pid < 0) error("cant start %s", program);
  return pid;
}

// Waits for a step; a signal that came meanwhile ends the run once it has
// ended.
static int wait_child(pid_t pid, const char *program) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) error("cant wait for %s", program);
  hold_forwarded(true);
  child_ended(pid);
  hold_forwarded(false);
  end_if_signalled();
  return status;
}

static int open_input(const char *input) {
  int in = open(input ? input : "/dev/null", O_RDONLY);
  if (in < 0) error("cant open %s", input ? input : "/dev/null");
  return in;
}

// A step that failed ends the run, with the reason its output gives.
static void check_status(const char *program, int status, const char *logname) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  std::string why = logname ? terminated_line(logname) : "";
  if (!why.empty()) printf("\n# %s: %s", program, why.c_str());
  const char *where = logname ? logname : "the lines above";
  if (WIFEXITED(status))
    error("%s ended with status %d; its output is in %s", program,
          WEXITSTATUS(status), where);
  error("%s was ended by signal %d; its output is in %s", program,
        WTERMSIG(status), where);
}

static std::vector<std::string> logs;

const std::vector<std::string> &step_logs() { return logs; }

void retire_log(const std::string &log) {
  for (size_t i = 0; i < logs.size(); i++)
    if (logs[i] == log || logs[i] == log + ".log") logs.erase(logs.begin() + (long)i--);
}

step start_step(const char *program, const std::vector<std::string> &args,
                const std::string &log, const char *input) {
  std::vector<std::string> all = step_args(program, args, input, log.c_str());
  step s;
  s.program = program;
  s.lp = open_output(log.c_str(), ".log", "w", &s.logname);
  int in = open_input(input);
  s.pid = start_child(program, all, in, fileno(s.lp));
  close(in);
  return s;
}

step start_capture(const char *program, const std::vector<std::string> &args,
                   const char *shown) {
  std::vector<std::string> all = step_args(program, args, nullptr, shown);
  step s;
  s.program = program;
  // An unnamed file, gone with the run, holds the output until it is read.
  s.capture = tmpfile();
  if (!s.capture) error("cant start %s", program);
  int in = open_input(nullptr);
  s.pid = start_child(program, all, in, fileno(s.capture));
  close(in);
  return s;
}

std::string finish_step(step &s) {
  int status = wait_child(s.pid, s.program.c_str());
  std::string out;
  if (s.lp) {
    close_output(s.lp);
    logs.push_back(s.logname);
  } else {
    rewind(s.capture);
    char buf[1 << 16];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, s.capture)) > 0) out.append(buf, got);
    if (ferror(s.capture)) error("cant read the output of %s", s.program.c_str());
    fclose(s.capture);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      // The output of a step that failed is shown, since no log keeps it.
      size_t t = out.rfind("#! Terminated:");
      if (t != std::string::npos)
        printf("\n# %s: %s", s.program.c_str(), out.substr(t, out.find('\n', t) - t).c_str());
    }
  }
  check_status(s.program.c_str(), status, s.logname);
  myfree(s.logname);
  s.logname = nullptr;
  return out;
}

// Runs one step: the program with the arguments args, standard input from
// the file input (or /dev/null), standard output into the file log. The log
// is written atomically and kept whatever the step's end, so that a step
// that failed can be read; a step that failed ends the run.
void run_step(const char *program, const std::vector<std::string> &args,
              const std::string &log, const char *input) {
  step s = start_step(program, args, log, input);
  finish_step(s);
}

// The word at position *pos of s (after blanks), or "" at the end of s.
std::string next_word(const std::string &s, size_t *pos) {
  size_t i = s.find_first_not_of(" \t\r\n", *pos);
  if (i == std::string::npos) {
    *pos = s.size();
    return "";
  }
  size_t j = s.find_first_of(" \t\r\n", i);
  if (j == std::string::npos) j = s.size();
  *pos = j;
  return s.substr(i, j - i);
}


// The frame around every program's work: click-start detection, the
// parameter dialogue, the version line, option values and the finish.
#include "frontend.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "misc.h"
#include "parallel.h"
#include "version.h"

int _exit_wait_optn = 0;

void putdot() {
  if (quietmode) return;
  if (std::string *out = task_output()) {  // written with the task's other output
    *out += '.';
    return;
  }
  putchar('.');
  fflush(stdout);
}

void byebye() { error("error in command line"); }

int is_click_started(const char *argv0) {
  long len = (long)strlen(argv0);
  for (long p = len - 5; p >= 0; p--) {
    if (argv0[p] == '/' || argv0[p] == '\\') return 0;
    if (strncmp(argv0 + p, "click", 5) == 0 ||
        strncmp(argv0 + p, "CLICK", 5) == 0 ||
        strncmp(argv0 + p, "Click", 5) == 0)
      return 1;
  }
  return 0;
}

namespace {

const int max_entries = 100;     // entry 0 and 99 parameter slots
const size_t max_param_len = 100;

// Discards input up to and including the next line feed (or the end).
void skip_line() {
  int c;
  while ((c = getchar()) != EOF && c != '\n') {
  }
}

// The user quits: the exit wait (which returns at once when standard input
// has ended), then the end with status 0, as for the answer "q".
[[noreturn]] void quit_dialogue() {
  exit_wait();
  exit(0);
}

// One answer: its first character, lower-cased; the rest of the line is
// discarded. At the end of standard input nobody can answer any more, so
// the dialogue quits without running anything.
int read_answer() {
  int c = getchar();
  if (c == EOF) quit_dialogue();
  if (c != '\n') skip_line();
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

bool is_white(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// Prompts for one parameter and stores it in entry *n. Only the first word
// of the typed line counts; "!" means none. A word holding a NUL byte would
// become an empty or cut name, so it is refused and asked for again. The
// end of standard input quits.
void read_param(char **entries, int *n) {
  for (;;) {
    printf("\nEnter single parameter [! for none]: ");
    fflush(stdout);
    int c;
    while ((c = getchar()) != EOF && is_white(c)) {
    }
    if (c == EOF) quit_dialogue();
    std::string word;
    while (c != EOF && !is_white(c)) {
      word.push_back((char)c);
      c = getchar();
    }
    if (c != '\n' && c != EOF) skip_line();
    if (word[0] == '!') return;
    if (word.find('\0') != std::string::npos) {
      printf("\nParameter holds a NUL byte!!!\n");
      continue;
    }
    if (word.size() > max_param_len) {
      printf("\nParameter too long!!!\n");
      return;
    }
    entries[*n] = mstrcat(word.c_str(), "");
    (*n)++;
    return;
  }
}

}  // namespace

char **entered_args = nullptr;

void getintargv(const char *argv0, int *count, char ***args) {
  char **entries = (char **)myalloc(max_entries * sizeof(char *));
  entries[0] = mstrcat(argv0, "");
  int n = 1;
  printf("\nYou seem to have click-started this program,");
  printf("\ndo you want to enter commandline parameters: [y]es, [n]o: ");
  fflush(stdout);
  if (read_answer() == 'y') {
    read_param(entries, &n);
    for (;;) {
      printf("\nExecutable started:  %s", entries[0]);
      printf("\nCurrent commandline: ");
      for (int i = 1; i < n; i++) printf("%s ", entries[i]);
      printf("\nQuit [q]; confirm [y]%s%s%s: ", n <= 98 ? ", extend [e]" : "",
             n > 1 ? ", delete last [l]" : "", n > 1 ? ", delete all [a]" : "");
      fflush(stdout);
      int a = read_answer();
      if (a == 'y') break;
      if (a == 'a') {
        while (n > 1) myfree(entries[--n]);
      } else if (a == 'e') {
        if (n <= 98) read_param(entries, &n);
      } else if (a == 'l') {
        if (n > 1) myfree(entries[--n]);
      } else if (a == 'q') {
        quit_dialogue();
      }
    }
  }
  *count = n;
  *args = entries;
}

void start_program(int *argc, char ***argv) {
  if (!is_click_started((*argv)[0])) return;
  _exit_wait_optn = 1;
  int count;
  char **args;
  getintargv((*argv)[0], &count, &args);
  printf("\n\n");
  if (count > 1) {
    *argc = count;
    *argv = entered_args = args;
  } else {
    for (int i = 0; i < count; i++) myfree(args[i]);
    myfree(args);
  }
}

const char *version_string() { return "quorvex suite " QV_VERSION; }

void print_version(const char *program) {
  progress("# %s (%s)", program, version_string());
}

void exit_wait() {
  if (!_exit_wait_optn) return;
  printf("\npress [return] to finish: ");
  fflush(stdout);
  skip_line();
}

void finish_program() {
  warning_summary();
  progress("\n# exit normally\n");
  // Results written to standard output that did not get out (a full
  // device, say) make the run a failure.
  fflush_stdout_checked();
  exit_wait();
  exit(0);
}

void take_name(const char *arg, const char **input, const char **output) {
  if (!*input)
    *input = arg;
  else if (!*output)
    *output = arg;
  else
    byebye();
}

// Takes the value after an option; byebye when it is missing or does not
// convert.
static const char *option_value(int argc, char **argv, int *i) {
  if (*i + 1 >= argc) byebye();
  return argv[++*i];
}

int arg_int(int argc, char **argv, int *i) {
  // As "%d" converts, but a value outside the int range does not convert.
  const char *s = option_value(argc, argv, i);
  char *end;
  errno = 0;
  long x = strtol(s, &end, 10);
  if (end == s || errno == ERANGE || x < INT_MIN || x > INT_MAX) byebye();
  return (int)x;
}

int common_option(int argc, char **argv, int *i) {
  const char *a = argv[*i];
  if (streq(a, "-q")) {
    quietmode = 1;
    return 1;
  }
  if (streq(a, "-d")) {
    debugmode = arg_int(argc, argv, i);
    return 1;
  }
  return 0;
}

double arg_dbl(int argc, char **argv, int *i) {
  double x;
  if (sscanf(option_value(argc, argv, i), "%lf", &x) != 1) byebye();
  return x;
}

unsigned long arg_ulong(int argc, char **argv, int *i) {
  unsigned long x;
  if (sscanf(option_value(argc, argv, i), "%lu", &x) != 1) byebye();
  return x;
}

void print_usage(FILE *fp, const usage_text &usage) {
  static const usage_option help = {"--help", "", "print this help and exit"};
  size_t width = strlen(help.name);
  for (const usage_option *o = usage.options; o->name; o++) {
    size_t w = strlen(o->name) + (o->value[0] ? 1 + strlen(o->value) : 0);
    if (w > width) width = w;
  }
  fprintf(fp, "Usage: %s\n\n%s\n\nOptions:\n", usage.synopsis, usage.about);
  for (const usage_option *o = usage.options;; o++) {
    const usage_option &opt = o->name ? *o : help;
    std::string left = opt.name;
    if (opt.value[0]) left = left + " " + opt.value;
    fprintf(fp, "  %-*s  %s\n", (int)width, left.c_str(), opt.text);
    if (!o->name) break;
  }
  fprintf(fp, "\nFiles:\n");
  for (const char *line = usage.files; *line;) {
    const char *end = strchr(line, '\n');
    size_t len = end ? (size_t)(end - line) : strlen(line);
    fprintf(fp, "  %.*s\n", (int)len, line);
    line += len + (end ? 1 : 0);
  }
}

void check_help(int argc, char **argv, const usage_text &usage) {
  for (int i = 1; i < argc; i++) {
    if (streq(argv[i], "--help")) {
      print_usage(stdout, usage);
      fflush_stdout_checked();
      exit_wait();
      exit(0);
    }
    if (streq(argv[i], "-q")) quietmode = 1;
    // The value of an option is never taken for "--help" or "-q".
    for (const usage_option *o = usage.options; o->name; o++)
      if (o->value[0] && streq(argv[i], o->name)) {
        i++;
        break;
      }
  }
}

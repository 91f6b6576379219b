// The outer frame of every program's main: click-start detection and the
// dialogue that enters parameters, the version line, the common option
// scheme, the progress tick and the finish.
#ifndef QV_FRONTEND_H
#define QV_FRONTEND_H

#include <cstdio>

// 1 when the program was started by double-click: it then waits for a line
// from the console before it ends.
extern int _exit_wait_optn;

// Progress tick: prints "." and flushes standard output (nothing in a quiet
// run); inside a task of parallel_for it goes with the task's output.
void putdot();

// "error in command line" through error().
[[noreturn]] void byebye();

// 1 when the last path component of the program path holds "click",
// "CLICK" or "Click" at a start position at least five characters before
// the end of the path.
int is_click_started(const char *argv0);

// The dialogue that lets a click-started user type parameters. On return
// *count is the number of entries in use (entry 0 is a copy of argv0) and
// *args the entries; 1 when the user declined or deleted everything. The
// answer "q", or the end of standard input at any prompt, quits instead:
// the exit wait, then exit status 0, without running anything.
void getintargv(const char *argv0, int *count, char ***args);

// The command line entered in the dialogue when it replaced the program's
// (it serves the whole run); null otherwise.
extern char **entered_args;

// Steps 1 and 2 of every main: detect a click start and, when click-started,
// run the dialogue and print "\n\n"; a dialogue that returns parameters
// replaces *argc and *argv.
void start_program(int *argc, char ***argv);

// The suite's version identification string (one for all programs).
const char *version_string();

// Prints the version line "# <program> <version>" without a line end.
void print_version(const char *program);

// "\npress [return] to finish: ", then reads up to a line feed or the end
// of standard input. Does nothing unless _exit_wait_optn is set.
void exit_wait();

// The usual finish: the warning summary of a quiet run, "\n# exit
// normally\n" (not in a quiet run), the exit wait, exit status 0.
[[noreturn]] void finish_program();

// A positional name of a program with an input and an output name: the
// first is stored in *input, the second in *output, a third calls byebye().
void take_name(const char *arg, const char **input, const char **output);

// Value of an option: consumes argv[*i + 1] and converts it with "%d",
// "%lf" or "%lu"; a missing or unconvertible value, or an integer outside
// the int range, calls byebye().
int arg_int(int argc, char **argv, int *i);
double arg_dbl(int argc, char **argv, int *i);
unsigned long arg_ulong(int argc, char **argv, int *i);

// The options the programs share: "-q" (a quiet run) and "-d n" (the debug
// level). Returns 1 when argv[*i] is one of them, with *i past its value.
int common_option(int argc, char **argv, int *i);

// One option of a program's usage: its name, the placeholder of the value
// it takes ("" when it takes none; an optional value is written "[name]")
// and its one-line description.
struct usage_option {
  const char *name;
  const char *value;
  const char *text;
};

// A program's usage: the synopsis (the program name first), what it does,
// its options (the list ends with an entry whose name is null) and the
// files it reads and writes (lines of text, each indented when printed).
struct usage_text {
  const char *synopsis;
  const char *about;
  const usage_option *options;
  const char *files;
};

// Writes the usage: "Usage: " and the synopsis, the description, the
// options one to a line (with "--help" last), then the files.
void print_usage(FILE *fp, const usage_text &usage);

// When an argument is "--help" (and not the value of an option that takes
// one), prints the usage on standard output, performs the exit wait and
// ends with exit status 0. An argument "-q" (again not an option's value)
// makes the run quiet (quietmode). Called right after start_program, so
// that the usage comes before the version line and a quiet run prints none;
// any other command line is left to the program, which accepts "-q".
void check_help(int argc, char **argv, const usage_text &usage);

#endif

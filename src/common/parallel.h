// The threads of the parallel parts of a program: their number (option
// "-T n" or "--threads n") and a loop over numbered tasks that hands the
// tasks out to a small pool of threads. Every task is computed by one
// thread from its own inputs into its own place of the result, so the
// results do not depend on the number of threads; the output a task prints
// (warnings, debug lines) and the fatal error it may meet come out as they
// would from the plain loop.
#ifndef QV_PARALLEL_H
#define QV_PARALLEL_H

#include <functional>
#include <string>
#include <vector>

// The number of CPUs the process may run on (its affinity mask), at least 1.
int affinity_cpus();

// Threads of the parallel parts: n >= 1, or 0 for affinity_cpus().
void set_threads(int n);
// The number in force (affinity_cpus() until set_threads is called).
int thread_count();

// When argv[*i] is "-T" or "--threads": consumes its value, a count from 0
// to 1024 written in at most nine decimal digits, calls set_threads and returns 1; a
// missing or bad value calls byebye(). Returns 0 for any other argument.
int threads_option(int argc, char **argv, int *i);

// Runs body(t, w) for every task t = 0 .. ntasks - 1, w being the number
// of the thread that runs it (0 .. thread_count() - 1, for per-thread
// workspaces; at most one task runs on a thread at a time). Tasks are
// handed out in increasing order. When after is given, after(t) runs on the
// calling thread for every task, in task order, once task t is done.
//
// On one thread the loop is the plain one. On several, what the tasks
// print through warning, mydprintf, progress and putdot is kept per task and
// written in task order (each task's output before its after call), and a fatal
// error in a task stops handing out tasks; once every thread has finished,
// the output of the tasks before the first failing one and that task's
// own output are written and error() ends the program with its message,
// exactly as the plain loop would have. The body must not print to
// standard output directly.
void parallel_for(int ntasks, const std::function<void(int, int)> &body,
                  const std::function<void(int)> &after = nullptr);

// What a task printed, held back: its text and the actions it deferred to
// the calling thread (task_defer).
struct held_output {
  std::string text;
  std::vector<std::function<void()>> deferred;
};

// parallel_for without after, the output of task t going into held[t]
// (held.size() >= ntasks) instead of standard output, on one thread as on
// several; release_output writes it later as the task would have. A fatal
// error in a task writes the output of the tasks before it and its own,
// then ends the program with its message, as parallel_for does.
void parallel_for_held(int ntasks, const std::function<void(int, int)> &body,
                       std::vector<held_output> &held);
void release_output(held_output &h);

// parallel_for over i = 0 .. n - 1 with the items dealt out in stripes:
// the items run at the same time lie about n / thread_count() apart. For
// loops whose items first touch consecutive pieces of new memory, so that
// the threads fault in pages under different page-table locks instead of
// queuing on one. Output and errors are kept in the order of the dealing.
void parallel_for_spread(int n, const std::function<void(int, int)> &body);

// Inside a task run on several threads: the task's output buffer; null
// everywhere else (output then goes straight to standard output).
std::string *task_output();
// Inside a task run on several threads: ends the task with a fatal error
// whose message is msg (used by error()).
[[noreturn]] void task_fail(const std::string &msg);
// Inside a task run on several threads: f runs on the calling thread of the
// loop when the task's output is written, after it (used by warning() to
// count the warnings of a quiet run in the order of the tasks).
void task_defer(std::function<void()> f);

#endif

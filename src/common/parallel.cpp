// A pool of threads for numbered tasks (see parallel.h).
#include "parallel.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "frontend.h"
#include "misc.h"

namespace {

int threads_set = 0;  // 0: not set, the affinity mask decides

// The exception that carries a task's fatal error to the loop.
struct task_failure {
  std::string msg;
};

// What a task leaves for the calling thread: its output and the actions
// deferred to it.
typedef held_output task_result;

thread_local task_result *current_task = nullptr;
thread_local bool in_task = false;

// One loop at a time runs on the pool: the calling thread is thread 0, the
// pool's threads 1 .. n - 1 join it for the loop, and the loop returns only
// once every one of them has finished its part; they then wait, idle, for
// the next loop. They are made once, when a loop first needs them, and keep
// their per-thread working storage from loop to loop; at the end of the
// program they are still waiting and end with the process, their storage
// with them.
struct pool {
  std::mutex mu;
  std::condition_variable wake, done;
  std::vector<std::thread> threads;
  unsigned long round = 0;  // counts the loops, so that a thread joins each once
  int busy = 0;             // pool threads still in the current loop
  int width = 0;            // threads of the current loop

  // The current loop.
  const std::function<void(int, int)> *body = nullptr;
  std::vector<task_result> *outputs = nullptr;
  int ntasks = 0;
  int debug = 0;  // the caller's debugmode
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  int first_failure = INT_MAX;  // the lowest failing task
  std::string failure_msg;
  std::exception_ptr failure_other;  // not an error(): rethrown as it came

  void fail(int t, const std::string *msg, std::exception_ptr other) {
    std::lock_guard<std::mutex> lk(mu);
    if (t < first_failure) {
      first_failure = t;
      failure_msg = msg ? *msg : std::string();
      failure_other = other;
    }
    failed.store(true);
  }

  // Takes tasks until none is left or one has failed: every task below the
  // lowest failing one has then been handed out and is finished.
  void work(int w) {
    in_task = true;
    const int own_debug = debugmode;
    debugmode = debug;
    for (;;) {
      if (failed.load()) break;
      int t = next.fetch_add(1);
      if (t >= ntasks) break;
      current_task = &(*outputs)[t];
      try {
        (*body)(t, w);
      } catch (const task_failure &f) {
        fail(t, &f.msg, nullptr);
      } catch (...) {
        fail(t, nullptr, std::current_exception());
      }
    }
    current_task = nullptr;
    in_task = false;
    debugmode = own_debug;
  }

  void thread_main(int w) {
    unsigned long seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lk(mu);
        wake.wait(lk, [&] { return round != seen && w < width; });
        seen = round;
      }
      work(w);
      {
        std::lock_guard<std::mutex> lk(mu);
        if (--busy == 0) done.notify_one();
      }
    }
  }

  void run(int n, int nthreads, const std::function<void(int, int)> &f,
           std::vector<task_result> &out) {
    if ((int)threads.size() < nthreads - 1) {
      // The pool's threads start with the signals from outside blocked, so
      // that an interrupt or a kill is always taken on the calling thread:
      // that is where a temporary output is made with those signals held,
      // and a handler run on another thread could miss a file made in that
      // moment. Faults and a broken pipe belong to the thread that caused
      // them and stay open.
      sigset_t outside, old;
      sigfillset(&outside);
      for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS, SIGPIPE})
        sigdelset(&outside, sig);
      pthread_sigmask(SIG_BLOCK, &outside, &old);
      while ((int)threads.size() < nthreads - 1) {
        int w = (int)threads.size() + 1;
        threads.emplace_back([this, w] { thread_main(w); });
      }
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    {
      std::lock_guard<std::mutex> lk(mu);
      body = &f;
      outputs = &out;
      ntasks = n;
      debug = debugmode;
      next.store(0);
      failed.store(false);
      first_failure = INT_MAX;
      failure_msg.clear();
      failure_other = nullptr;
      width = nthreads;
      busy = nthreads - 1;
      round++;
    }
    wake.notify_all();
    work(0);
    std::unique_lock<std::mutex> lk(mu);
    done.wait(lk, [&] { return busy == 0; });
    body = nullptr;
    outputs = nullptr;
  }
};

// Never destroyed: its threads outlive every loop (see above).
pool &the_pool() {
  static pool *p = new pool;
  return *p;
}

}  // namespace

int affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? (int)n : 1;
}

void set_threads(int n) { threads_set = n; }

int thread_count() {
#ifdef QV_FUZZ_ARENA
  return 1;  // the arena that tracks allocations serves one thread
#else
  return threads_set > 0 ? threads_set : affinity_cpus();
#endif
}

int threads_option(int argc, char **argv, int *i) {
  const char *a = argv[*i];
  if (!streq(a, "-T") && !streq(a, "--threads")) return 0;
  if (*i + 1 >= argc) byebye();
  const char *v = argv[++*i];
  int n = 0;
  if (!*v || strlen(v) > 9) byebye();
  for (const char *p = v; *p; p++) {
    if (*p < '0' || *p > '9') byebye();
    n = n * 10 + (*p - '0');
  }
  if (n > 1024) byebye();
  set_threads(n);
  return 1;
}

std::string *task_output() { return current_task ? &current_task->text : nullptr; }

void task_defer(std::function<void()> f) {
  if (current_task)
    current_task->deferred.push_back(std::move(f));
  else
    f();
}

void task_fail(const std::string &msg) { throw task_failure{msg}; }

void parallel_for(int ntasks, const std::function<void(int, int)> &body,
                  const std::function<void(int)> &after) {
  if (ntasks <= 0) return;
  int nthreads = thread_count();
  if (nthreads > ntasks) nthreads = ntasks;
  // A loop inside a task, or on one thread: the plain loop.
  if (nthreads <= 1 || in_task) {
    for (int t = 0; t < ntasks; t++) {
      body(t, 0);
      if (after) after(t);
    }
    return;
  }
  std::vector<task_result> out(ntasks);
  pool &p = the_pool();
  p.run(ntasks, nthreads, body, out);
  const int stop = p.first_failure;
  for (int t = 0; t < ntasks && t <= stop; t++) {
    if (!out[t].text.empty()) fputs(out[t].text.c_str(), stdout);
    for (const std::function<void()> &f : out[t].deferred) f();
    if (t == stop) break;
    if (after) after(t);
  }
  if (stop < ntasks) {
    if (p.failure_other) std::rethrow_exception(p.failure_other);
    error("%s", p.failure_msg.c_str());
  }
}

void release_output(held_output &h) {
  // Inside a task, into that task's output in turn.
  if (std::string *out = task_output()) {
    *out += h.text;
    for (std::function<void()> &f : h.deferred) task_defer(std::move(f));
  } else {
    if (!h.text.empty()) fputs(h.text.c_str(), stdout);
    for (const std::function<void()> &f : h.deferred) f();
  }
  h = held_output();
}

void parallel_for_held(int ntasks, const std::function<void(int, int)> &body,
                       std::vector<held_output> &held) {
  if (ntasks <= 0) return;
  int nthreads = thread_count();
  if (nthreads > ntasks) nthreads = ntasks;
  if (nthreads <= 1 || in_task) {
    // The plain loop, each task's output caught as a pool thread's is.
    task_result *outer = current_task;
    const bool was_in = in_task;
    for (int t = 0; t < ntasks; t++) {
      current_task = &held[t];
      in_task = true;
      try {
        body(t, 0);
      } catch (const task_failure &f) {
        current_task = outer;
        in_task = was_in;
        for (int u = 0; u <= t; u++) release_output(held[u]);
        error("%s", f.msg.c_str());
      } catch (...) {
        current_task = outer;
        in_task = was_in;
        throw;
      }
    }
    current_task = outer;
    in_task = was_in;
    return;
  }
  std::vector<task_result> out(ntasks);
  pool &p = the_pool();
  p.run(ntasks, nthreads, body, out);
  const int stop = p.first_failure;
  if (stop < ntasks) {
    for (int t = 0; t <= stop; t++) release_output(out[t]);
    if (p.failure_other) std::rethrow_exception(p.failure_other);
    error("%s", p.failure_msg.c_str());
  }
  for (int t = 0; t < ntasks; t++) held[t] = std::move(out[t]);
}

void parallel_for_spread(int n, const std::function<void(int, int)> &body) {
  const int stripes = thread_count() < n ? thread_count() : n;
  if (stripes <= 1 || n > INT_MAX - stripes) {
    parallel_for(n, body);
    return;
  }
  const int len = (n + stripes - 1) / stripes;
  parallel_for(stripes * len, [&](int task, int w) {
    const int i = task % stripes * len + task / stripes;
    if (i < n) body(i, w);
  });
}

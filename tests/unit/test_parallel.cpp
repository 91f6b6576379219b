// The thread pool: the number of threads, tasks placed by index, output and
// fatal errors in task order, and the plain loop on one thread.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "misc.h"
#include "parallel.h"
#include "testutil.h"

namespace {

// What a loop of n tasks prints when task t prints "[t]" through the
// diagnostics, task fail (if any) ends in error() and after(t) prints ".".
// With rest 1 or 2, every task from fail on fails, and on several threads
// the first failure in time is another task in each: with 1, task fail
// waits until task fail + 1 is about to fail and then fails after it; with
// 2, it waits until task fail + 1 has started and fails while that one
// still runs. (Each wait gives up after a while, as on one thread, where
// task fail + 1 comes only after task fail.)
std::string loop_output(int threads, int n, int fail, int rest = 0) {
  set_threads(threads);
  std::atomic<int> next_started{0}, next_failing{0};
  auto wait_for = [](std::atomic<int> &flag) {
    for (int i = 0; i < 200 && !flag.load(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto body = [&](int t, int) {
    progress("[%d]", t);
    if (t % 3 == 0) warning("task %d", t);
    if (t == 5) mydprintf(0, "{debug}");
    if (rest && fail >= 0 && t == fail) {
      wait_for(rest == 1 ? next_failing : next_started);
      if (rest == 1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else if (rest && fail >= 0 && t == fail + 1) {
      next_started.store(1);
      if (rest == 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      next_failing.store(1);
    }
    if (t == fail || (rest && fail >= 0 && t > fail)) error("task %d failed", t);
  };
  auto after = [](int) { printf("."); };
  std::string out;
  if (fail >= 0) {
    out = fatal_output([&] { parallel_for(n, body, after); });
  } else {
    StdoutCapture cap;
    parallel_for(n, body, after);
    out = cap.str();
  }
  set_threads(0);
  return out;
}

}  // namespace

TEST(Parallel, OutputAndFatalErrorsComeInTaskOrder) {
  // 0: no failure; 17: a failure among the first tasks handed out; 190: a
  // failure late in the loop; with rest, every task from there on fails,
  // so that later tasks fail while the first failing one still runs.
  for (auto [fail, rest] : {std::pair{-1, 0}, {17, 0}, {190, 0}, {17, 1}, {17, 2}}) {
    const std::string plain = loop_output(1, 200, fail, rest);
    if (fail >= 0) {
      EXPECT_NE(plain.find("[" + std::to_string(fail) + "]\n#! Terminated: task " +
                           std::to_string(fail) + " failed.\n"),
                std::string::npos);
      EXPECT_EQ(plain.find("[" + std::to_string(fail + 1) + "]"), std::string::npos);
    }
    for (int threads : {2, 3, 8}) EXPECT_EQ(loop_output(threads, 200, fail, rest), plain)
        << "threads " << threads << " failing task " << fail << (rest ? " and on" : "");
  }
}

// Both loops, the plain one and the one dealt out in stripes.
TEST(Parallel, EveryTaskOnceResultsByIndex) {
  for (bool spread : {false, true}) {
    for (int threads : {1, 2, 3, 8}) {
      set_threads(threads);
      for (int n : {0, 1, 2, 7, 9, 1000}) {
        std::vector<int> hits(n, 0), worker(n, -1);
        auto body = [&](int t, int w) {
          hits[t]++;
          worker[t] = w;
        };
        if (spread)
          parallel_for_spread(n, body);
        else
          parallel_for(n, body);
        for (int t = 0; t < n; t++) {
          EXPECT_EQ(hits[t], 1) << "spread " << spread << " threads " << threads << " n " << n;
          EXPECT_GE(worker[t], 0);
          EXPECT_LT(worker[t], threads);
        }
      }
    }
  }
  set_threads(0);
}

// A kill or an interrupt must be taken on the calling thread, where
// temporaries are made with those signals held: the pool's threads block
// them, and leave faults and a broken pipe to the thread that causes them.
TEST(Parallel, SignalsFromOutsideReachOnlyTheCallingThread) {
  set_threads(4);
  std::vector<int> worker(64, -1), outside(64, 0), faults(64, 0);
  parallel_for(64, [&](int t, int w) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    worker[t] = w;
    outside[t] = sigismember(&now, SIGTERM) + sigismember(&now, SIGINT) +
                 sigismember(&now, SIGHUP);
    faults[t] = sigismember(&now, SIGSEGV) + sigismember(&now, SIGPIPE);
  });
  set_threads(0);
  int on_pool = 0;
  for (int t = 0; t < 64; t++) {
    EXPECT_EQ(outside[t], worker[t] == 0 ? 0 : 3) << "task " << t << " on thread " << worker[t];
    EXPECT_EQ(faults[t], 0) << "task " << t;
    on_pool += worker[t] > 0;
  }
  EXPECT_GT(on_pool, 0);
}

// Items dealt in stripes: on three threads the items handed out together
// are a stripe apart, and what they print comes in that order; on one
// thread the loop is the plain one.
TEST(Parallel, SpreadLoopDealsStripes) {
  for (int threads : {1, 3}) {
    set_threads(threads);
    StdoutCapture cap;
    parallel_for_spread(7, [](int i, int) { progress("[%d]", i); });
    EXPECT_EQ(cap.str(), threads == 1 ? "[0][1][2][3][4][5][6]" : "[0][3][6][1][4][2][5]");
  }
  set_threads(0);
}

// A loop inside a task runs as the plain loop on that task's thread.
TEST(Parallel, NestedLoopRunsInline) {
  set_threads(4);
  std::vector<int> sum(16, 0);
  parallel_for(16, [&](int t, int) {
    parallel_for(10, [&](int u, int w) {
      EXPECT_EQ(w, 0);
      sum[t] += u;
    });
  });
  for (int t = 0; t < 16; t++) EXPECT_EQ(sum[t], 45);
  set_threads(0);
}

// A task that throws something other than a fatal error passes it on to the
// caller once the loop is over, and the pool serves the next loop.
TEST(Parallel, OtherExceptionsReachTheCaller) {
  set_threads(4);
  std::atomic<int> ran{0};
  EXPECT_THROW(parallel_for(100, [&](int t, int) {
                 ran++;
                 if (t == 3) throw std::runtime_error("boom");
               }),
               std::runtime_error);
  EXPECT_GE(ran.load(), 4);
  int n = 0;
  parallel_for(50, [&](int, int) {}, [&](int) { n++; });
  EXPECT_EQ(n, 50);
  set_threads(0);
}

TEST(Parallel, ThreadOption) {
  struct row {
    std::vector<const char *> args;
    int threads;  // -1: error in command line
  };
  const row rows[] = {
      {{"-T", "3"}, 3},        {{"--threads", "12"}, 12}, {{"-T", "0"}, 0},
      {{"-T", "1024"}, 1024},  {{"-T", "1025"}, -1},      {{"-T", "-2"}, -1},
      {{"-T", "2x"}, -1},      {{"-T", ""}, -1},          {{"-T"}, -1},
      {{"-T", "0004"}, 4},     {{"-T", "0000000001"}, -1},
  };
  for (const row &r : rows) {
    std::vector<char *> argv{(char *)"prog"};
    for (const char *a : r.args) argv.push_back((char *)a);
    int i = 1;
    if (r.threads < 0) {
      EXPECT_FATAL(threads_option((int)argv.size(), argv.data(), &i),
                   "error in command line");
      continue;
    }
    ASSERT_EQ(threads_option((int)argv.size(), argv.data(), &i), 1);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(thread_count(), r.threads > 0 ? r.threads : affinity_cpus());
  }
  std::vector<char *> other{(char *)"prog", (char *)"-t", (char *)"3"};
  int i = 1;
  EXPECT_EQ(threads_option(3, other.data(), &i), 0);
  EXPECT_EQ(i, 1);
  set_threads(0);
  EXPECT_EQ(thread_count(), affinity_cpus());
  EXPECT_GE(affinity_cpus(), 1);
}

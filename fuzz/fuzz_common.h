// Shared frame of the fuzz targets: a fatal error unwinds back to the
// target instead of ending the process, progress and messages go to
// /dev/null, and whatever the unwound code still held is released.
#ifndef QV_FUZZ_COMMON_H
#define QV_FUZZ_COMMON_H

#include <cstdint>
#include <cstdio>

#include "misc.h"

struct fuzz_fatal {};

[[noreturn]] inline void fuzz_throw_fatal() { throw fuzz_fatal(); }

// An input stream over the fuzz input (a temporary file for empty input).
inline FILE *fuzz_stream(const uint8_t *data, size_t size) {
  if (size == 0) return tmpfile();
  return fmemopen(const_cast<uint8_t *>(data), size, "rb");
}

// Points standard input at a stream for as long as it lives, for the
// program readers that read standard input when they are given no name.
struct stdin_from {
  FILE *saved;
  explicit stdin_from(FILE *fp) : saved(stdin) { stdin = fp; }
  ~stdin_from() { stdin = saved; }
  stdin_from(const stdin_from &) = delete;
  stdin_from &operator=(const stdin_from &) = delete;
};

// Runs one input through f(stream), a fatal error counting as a normal end.
template <class F>
void fuzz_run(const uint8_t *data, size_t size, F f) {
  static bool ready = [] {
    set_fatal_handler(fuzz_throw_fatal);
    if (!freopen("/dev/null", "w", stdout)) return false;
    return true;
  }();
  (void)ready;
  FILE *fp = fuzz_stream(data, size);
  if (!fp) return;
  try {
    f(fp);
  } catch (const fuzz_fatal &) {
  }
  fclose(fp);
  release_tracked_allocations();
}

#endif

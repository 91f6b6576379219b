// Helpers shared by the unit tests: capturing standard output and turning a
// fatal error into an exception that a test can check.
#ifndef QV_TESTUTIL_H
#define QV_TESTUTIL_H

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

// Thrown by the fatal handler the tests install instead of exiting.
struct fatal_exit : std::runtime_error {
  fatal_exit() : std::runtime_error("fatal error") {}
};

// Installs the throwing fatal handler for the whole test program.
void install_throwing_fatal_handler();

// Everything written to standard output while an instance lives.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string str();  // ends the capture and returns what was written
 private:
  bool active_;
  std::string text_;
};

// Runs f, which may end in error(); returns what it printed on stdout and
// sets *thrown to whether it did. The program ends at a fatal error; here
// the handler throws instead, so what f had allocated is lost on the way
// out: the leak check ignores the allocations made during f.
template <class F>
std::string output_of(F f, bool *thrown) {
  install_throwing_fatal_handler();
  StdoutCapture cap;
  *thrown = false;
#ifdef __SANITIZE_ADDRESS__
  __lsan_disable();
#endif
  try {
    f();
  } catch (const fatal_exit &) {
    *thrown = true;
  }
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  return cap.str();
}

// Runs f, which must end in error(); returns what it printed on stdout.
template <class F>
std::string fatal_output(F f) {
  bool thrown;
  std::string out = output_of(f, &thrown);
  if (!thrown) ADD_FAILURE() << "expected a fatal error, got output: " << out;
  return out;
}

// Runs f, which may end in error(): what it printed then, else an empty
// string.
template <class F>
std::string fatal_output_if_any(F f) {
  bool thrown;
  std::string out = output_of(f, &thrown);
  return thrown ? out : std::string();
}

// The bits of the values of an m x n matrix, row by row (null: none).
std::vector<uint64_t> mat_bits(double *const *a, int m, int n);

// Checks that f ends in error() with exactly this message.
#define EXPECT_FATAL(stmt, msg)                                          \
  EXPECT_EQ(fatal_output([&] { stmt; }),                                 \
            std::string("\n#! Terminated: ") + (msg) + ".\n")

// Writes text to a temporary file and opens it for reading (binary-safe);
// the file is removed when the stream is closed by the caller or at exit.
FILE *text_stream(const std::string &text);

// Reads a whole file into a string.
std::string slurp(const std::string &path);

// A fresh temporary directory for a test's output files.
std::string temp_dir();

#endif

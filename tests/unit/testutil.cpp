/*
 * Backs the unit tests: fatal errors become C++ exceptions, stdout is captured through GoogleTest,
 * and files and matrices become values that tests can compare.
 */
#include "testutil.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "misc.h"

static void throw_fatal() { throw fatal_exit(); }

void install_throwing_fatal_handler() { set_fatal_handler(throw_fatal); }

StdoutCapture::StdoutCapture() : active_(true) {
  // Text still buffered from earlier would otherwise land in the capture.
  fflush(stdout);
  testing::internal::CaptureStdout();
}

StdoutCapture::~StdoutCapture() {
  // GoogleTest allows one stdout capture at a time, so an unread one must end here.
  if (active_) str();
}

std::string StdoutCapture::str() {
  if (active_) {
    fflush(stdout);
    text_ = testing::internal::GetCapturedStdout();
    active_ = false;
  }
  return text_;
}

FILE *text_stream(const std::string &text) {
  FILE *fp = tmpfile();
  if (!fp) return nullptr;
  fwrite(text.data(), 1, text.size(), fp);
  // C requires repositioning between writing and reading the same stream.
  rewind(fp);
  return fp;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string temp_dir() {
  // A writable array, since mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/qvtest-XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? std::string(d) : std::string("/tmp");
}

std::vector<uint64_t> mat_bits(double *const *a, int m, int n) {
  std::vector<uint64_t> bits;
  if (a)
    for (int i = 0; i < m; i++)
      for (int j = 0; j < n; j++) {
        uint64_t b;
        // Comparing bits tells 0.0 from -0.0 and lets identical NaNs match.
        memcpy(&b, &a[i][j], 8);
        bits.push_back(b);
      }
  return bits;
}

// Inputs that once crashed, hung or flooded memory in a reader, kept in
// tests/data/fuzz, each replayed through the reader that failed on it.
#include <cstdio>
#include <string>

#include "misc.h"
#include "testutil.h"

namespace {

FILE *open_fuzz_input(const char *name) {
  std::string path = std::string(QV_TEST_DATA) + "/fuzz/" + name;
  FILE *fp = fopen(path.c_str(), "rb");
  if (!fp) ADD_FAILURE() << "missing " << path;
  return fp;
}

}  // namespace

// A row-wise matrix whose size line asks for millions of rows in a file
// that holds a few: the rows and the row pointers grow as the values
// arrive, so the reader stops at the first missing row instead of first
// making every row (which took seconds and gigabytes). The claims cases of
// the programs check the memory such files take.
TEST(FuzzRegressions, RowCountOfAShortFileEndsInTheReadError) {
  FILE *fp = open_fuzz_input("blmat_rows.bin");  // 33554948 x 1, 8 rows
  ASSERT_TRUE(fp);
  int m = 0, n = 0;
  EXPECT_FATAL(fread_blmat(fp, &m, &n), "cant read bmat");
  fclose(fp);

  fp = open_fuzz_input("lmat_rows.txt");  // 9232392 x 3, one value
  ASSERT_TRUE(fp);
  m = n = 0;
  EXPECT_FATAL(fread_lmat(fp, &m, &n), "cant read double");
  fclose(fp);
}

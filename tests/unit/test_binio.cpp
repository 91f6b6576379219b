// Binary elements: exact bytes, round trips, empty elements and failures.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "misc.h"
#include "parallel.h"
#include "testutil.h"

using bytes = std::vector<unsigned char>;

// Everything written to a temporary stream by f.
template <class F>
static bytes written(F f) {
  FILE *fp = tmpfile();
  f(fp);
  // C requires a flush or a reposition between writing and reading on the same stream; the rewind
  // below also returns to the first byte.
  fflush(fp);
  bytes b;
  rewind(fp);
  // An int rather than a char, so that the byte 0xff, common in negative numbers, is not taken for
  // EOF.
  int c;
  while ((c = fgetc(fp)) != EOF) b.push_back((unsigned char)c);
  fclose(fp);
  return b;
}

static FILE *stream_of(const bytes &b) {
  // Built from a range instead of a C string, since nearly every element contains zero bytes that
  // would end one.
  return text_stream(std::string(b.begin(), b.end()));
}

// Joins the parts in order. A braced list such as {3, 0, 0, 0} becomes a part of its own, so
// expected data can be spelled as counts followed by named values.
static bytes cat(std::initializer_list<bytes> parts) {
  bytes r;
  for (const bytes &p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Doubles as eight bytes, lowest first: 1.0 is 0x3ff0000000000000, so its only nonzero bytes come
// last.
static const bytes one = {0, 0, 0, 0, 0, 0, 0xf0, 0x3f};          // 1.0
static const bytes minus_2_5 = {0, 0, 0, 0, 0, 0, 0x04, 0xc0};    // -2.5
static const bytes tenth = {0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xb9, 0x3f};  // 0.1

// Compares with literal bytes because a round trip alone would miss a change of width or byte
// order made in both writer and reader.
TEST(BinaryFormat, ElementBytes) {
  EXPECT_EQ(written([](FILE *f) { fwrite_bi(f, 3); }), bytes({3, 0, 0, 0}));
  EXPECT_EQ(written([](FILE *f) { fwrite_bi(f, -2); }), bytes({0xfe, 0xff, 0xff, 0xff}));
  // Four different bytes, so any swap of positions shows.
  EXPECT_EQ(written([](FILE *f) { fwrite_bi(f, 0x12345678); }), bytes({0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(written([](FILE *f) { fwrite_bi(f, INT32_MIN); }), bytes({0, 0, 0, 0x80}));
  EXPECT_EQ(written([](FILE *f) { fwrite_bd(f, 0.1); }), tenth);

  const double v[] = {1.0, -2.5, 0.1};
  bytes vec = written([&](FILE *f) { fwrite_bvec(f, v, 3); });
  // A count of 4 bytes and three values of 8: 4 + 24 = 28.
  EXPECT_EQ(vec.size(), 28u);
  EXPECT_EQ(vec, cat({{3, 0, 0, 0}, one, minus_2_5, tenth}));

  // 65536 is 0x00010000, so its single set bit lands in the third byte; -1 gives four bytes of
  // 0xff.
  const int iv[] = {1, -1, 65536};
  EXPECT_EQ(written([&](FILE *f) { fwrite_bivec(f, iv, 3); }),
            bytes({3, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 1, 0}));

  double **a = new_mat(1, 2);
  a[0][0] = -2.5;
  a[0][1] = 1.0;
  // Two counts precede the values, rows first and then columns; unequal sizes 1 and 2 make an
  // exchange of them visible.
  EXPECT_EQ(written([&](FILE *f) { fwrite_bmat(f, a, 1, 2); }),
            cat({{1, 0, 0, 0, 2, 0, 0, 0}, minus_2_5, one}));
  free_mat(a);

  // Reading decodes the same bytes.
  FILE *fp = stream_of(cat({{0xfe, 0xff, 0xff, 0xff}, {0, 0, 0, 0x80}, tenth}));
  EXPECT_EQ(fread_bi(fp), -2);
  EXPECT_EQ(fread_bi(fp), INT32_MIN);
  EXPECT_EQ(fread_bd(fp), 0.1);
  fclose(fp);
}

// Every bit pattern survives, including signed zeros, infinities, NaN
// payloads and subnormals; the matrix is larger than one transfer buffer.
// Shapes of more values, more rows and longer rows than one step of the
// readers' storage growth.
TEST(BinaryFormat, MatrixRoundTripsBothLayouts) {
  const struct {
    int m, n;
  } shapes[] = {{3, 5000}, {20000, 2}, {1, 70000}};
  for (auto sh : shapes) {
    const int m = sh.m, n = sh.n;
    SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n));
    double **a = new_lmat(m, n);
    const double specials[] = {-0.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::denorm_min(), 1e308};
    // The special values go to the start of row 0. With only two columns, just -0.0 and +infinity
    // fit; the wider shapes take all five.
    for (int i = 0; i < m; i++)
      for (int j = 0; j < n; j++)
        a[i][j] = i == 0 && j < 5 ? specials[j] : (i + 1) * 1e-3 * j - 7.0 / (j + i + 1);
    // Copied as bits into the last cell, so that the NaN keeps exactly this payload. The last cell
    // never collides with the special values in these shapes.
    uint64_t nan_bits = 0x7ff8000000abcdefull;
    memcpy(&a[m - 1][n - 1], &nan_bits, 8);

    bytes b = written([&](FILE *f) { fwrite_bmat(f, a, m, n); });
    ASSERT_EQ(b.size(), 8u + 8u * m * n);

    for (int layout = 0; layout < 3; layout++) {
      FILE *fp = stream_of(b);
      int rm = 0, rn = n;  // any rows, exactly n columns
      // The third reader is given a 1 x 1 matrix that is too small for every shape, so it has to
      // grow it. The matrix passed in belongs to the call from then on: only the returned pointer
      // is freed below.
      double **r = layout == 0   ? fread_bmat(fp, &rm, &rn)
                   : layout == 1 ? fread_blmat(fp, &rm, &rn)
                                 : freread_bmat(fp, &rm, &rn, new_mat(1, 1));
      ASSERT_EQ(rm, m);
      ASSERT_EQ(rn, n);
      for (int i = 0; i < m; i++) {
        // Compared as memory because == would fail on the NaN and would accept 0.0 for -0.0.
        ASSERT_EQ(memcmp(r[i], a[i], n * sizeof(double)), 0) << "layout " << layout << " row " << i;
        if (layout != 1) {
          // Layouts 0 and 2 promise one block, with row i starting i * n doubles after row 0. The
          // row-wise layout 1 makes no such promise and is freed by free_lmat with its row count.
          ASSERT_EQ(r[i], r[0] + (size_t)i * n) << "layout " << layout;
        }
      }
      EXPECT_EQ(fgetc(fp), EOF);
      if (layout == 1)
        free_lmat(r, rm);
      else
        free_mat(r);
      fclose(fp);
    }
    // A contiguous matrix writes the same bytes as a row-wise one.
    double **c = new_mat(m, n);
    for (int i = 0; i < m; i++) memcpy(c[i], a[i], n * sizeof(double));
    EXPECT_EQ(written([&](FILE *f) { fwrite_bmat(f, c, m, n); }), b);
    free_mat(c);
    free_lmat(a, m);
  }
}

// A matrix in a regular file is read straight from the file, its rows
// shared out among the threads; from a pipe it is read through the stream.
// Either way the values and the place after the matrix are the same.
TEST(BinaryFormat, MatricesReadAlikeFromFilesAndPipesOnAnyThreads) {
  const int m = 70, n = 1000;  // more than one task of rows
  double **a = new_mat(m, n);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < n; j++) a[i][j] = (i + 1) * 0.37 - j / 7.0;
  const std::string path = temp_dir() + "/mats.bin";
  FILE *out = fopen(path.c_str(), "wb");
  fwrite_bmat(out, a, m, n);
  // The second matrix is the top left 3 x 5 corner of the same array, reached through the row
  // pointers.
  fwrite_bmat(out, a, 3, 5);
  // A marker after the matrices: reading 42 back proves that the readers left the stream exactly
  // behind the last value, even if they did not read through it.
  fwrite_bi(out, 42);
  fclose(out);
  for (int threads : {1, 3}) {
    set_threads(threads);
    for (int piped = 0; piped < 2; piped++) {
      SCOPED_TRACE("threads " + std::to_string(threads) + (piped ? ", pipe" : ", file"));
      // cat turns the same file into a stream that cannot be positioned, which forces the other
      // way of reading.
      FILE *fp = piped ? popen(("cat " + path).c_str(), "r") : fopen(path.c_str(), "rb");
      ASSERT_NE(fp, nullptr);
      int rm = 0, rn = 0;
      double **r = fread_blmat(fp, &rm, &rn);
      ASSERT_EQ(rm, m);
      ASSERT_EQ(rn, n);
      for (int i = 0; i < m; i++) EXPECT_EQ(memcmp(r[i], a[i], n * sizeof(double)), 0) << i;
      free_lmat(r, rm);
      // The sizes are demands on entry and results on return. Left at 70 and 1000 they would make
      // the 3 x 5 matrix a fatal size mismatch; 0 demands nothing.
      rm = rn = 0;
      r = fread_bmat(fp, &rm, &rn);
      ASSERT_EQ(rm, 3);
      ASSERT_EQ(rn, 5);
      for (int i = 0; i < 3; i++) EXPECT_EQ(memcmp(r[i], a[i], 5 * sizeof(double)), 0) << i;
      free_mat(r);
      EXPECT_EQ(fread_bi(fp), 42);
      EXPECT_EQ(fgetc(fp), EOF);
      if (piped)
        pclose(fp);
      else
        fclose(fp);
    }
  }
  // The thread count is a process-wide setting, so it is put back for the tests that follow.
  set_threads(1);
  free_mat(a);
}

// Several matrices read at once hold what one call each would read, and
// leave the stream after the last; when they cannot be read at once nothing
// is read, and the stream still stands at the first.
TEST(BinaryFormat, MatricesReadAtOnceOrNotAtAll) {
  // Each matrix is the left part of the same array, which is why the array is as wide as the
  // widest, 1200.
  const int m = 40, cols[] = {700, 3, 1200};
  double **a = new_mat(m, 1200);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < 1200; j++) a[i][j] = (i + 1) * 0.37 - j / 7.0;
  const std::string path = temp_dir() + "/scales.bin";
  // Writes a leading 7, three matrices and a closing 42. The counts are written by hand so that
  // they can lie: bad_rows alters the second matrix's row count and bad_cols the third's column
  // count, while the values stay as they are. A positive cut shortens the file to that many bytes.
  auto write = [&](int bad_rows, int bad_cols, long cut) {
    FILE *out = fopen(path.c_str(), "wb");
    fwrite_bi(out, 7);
    for (int s = 0; s < 3; s++) {
      fwrite_bi(out, s == 1 ? m + bad_rows : m);
      fwrite_bi(out, s == 2 ? cols[s] + bad_cols : cols[s]);
      fwrite_bmatrows(out, a, m, cols[s]);
    }
    fwrite_bi(out, 42);
    fclose(out);
    if (cut > 0) {
      EXPECT_EQ(truncate(path.c_str(), cut), 0);
    }
  };
  // The leading int, three pairs of counts, the values and the closing int: 4 + 24 + 320 * 1903 +
  // 4 = 608992 bytes.
  const long whole = 4 + 3 * 8 + 8L * m * (700 + 3 + 1200) + 4;
  for (int threads : {1, 3}) {
    set_threads(threads);
    SCOPED_TRACE("threads " + std::to_string(threads));
    write(0, 0, 0);
    FILE *fp = fopen(path.c_str(), "rb");
    ASSERT_EQ(fread_bi(fp), 7);
    double **mats[3];
    // A result of 1 means that all three matrices were read; each then belongs to the caller and
    // is freed on its own.
    ASSERT_EQ(fread_blmats_direct(fp, 3, m, cols, mats), 1);
    for (int s = 0; s < 3; s++)
      for (int i = 0; i < m; i++)
        EXPECT_EQ(memcmp(mats[s][i], a[i], cols[s] * sizeof(double)), 0) << s << " " << i;
    EXPECT_EQ(fread_bi(fp), 42);
    EXPECT_EQ(fgetc(fp), EOF);
    fclose(fp);
    for (double **x : mats) free_lmat(x, m);

    // Each case spoils one thing, either in the file or in the arguments rows and zero_cols.
    // Cutting at whole - 5 removes the closing int and one byte of the last value. The other cut,
    // at 224016 bytes, falls between the row and column counts of the second matrix.
    struct refusal {
      const char *what;
      int bad_rows, bad_cols;
      long cut;
      int rows, zero_cols;
    } refusals[] = {
        {"rows of a later matrix", 1, 0, 0, m, 0},
        {"columns of the last matrix", 0, -1, 0, m, 0},
        {"a file one byte short", 0, 0, whole - 5, m, 0},
        {"a file ending in a count", 0, 0, 4 + 8 + 8L * m * 700 + 4, m, 0},
        {"no rows demanded", 0, 0, 0, 0, 0},
        {"a matrix of no columns", 0, 0, 0, m, 1},
    };
    for (const refusal &r : refusals) {
      SCOPED_TRACE(r.what);
      write(r.bad_rows, r.bad_cols, r.cut);
      fp = fopen(path.c_str(), "rb");
      ASSERT_EQ(fread_bi(fp), 7);
      const int zc[] = {700, 0, 1200};
      // Null beforehand and null afterwards: a refusal must hand out no matrix, so there is
      // nothing to free.
      double **none[3] = {nullptr, nullptr, nullptr};
      EXPECT_EQ(fread_blmats_direct(fp, 3, r.rows, r.zero_cols ? zc : cols, none), 0);
      for (double **x : none) {
        EXPECT_EQ(x, nullptr);
      }
      EXPECT_EQ(fread_bi(fp), m);  // the first matrix's count comes next
      fclose(fp);
    }
  }
  // A pipe is read one matrix after another.
  write(0, 0, 0);
  // The file is intact here, so the refusal comes from the pipe alone, and the stream must still
  // stand at the first count.
  FILE *fp = popen(("cat " + path).c_str(), "r");
  ASSERT_EQ(fread_bi(fp), 7);
  double **none[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(fread_blmats_direct(fp, 3, m, cols, none), 0);
  EXPECT_EQ(fread_bi(fp), m);
  pclose(fp);
  set_threads(1);
  free_mat(a);
}

TEST(BinaryFormat, SmallMatrixIs56Bytes) {
  double **a = new_mat(2, 3);
  // Runs past the end of row 0 into row 1, which works because new_mat lays its rows in one block;
  // k = 4 is row 1, column 1, value 1.25.
  for (int k = 0; k < 6; k++) a[0][k] = k - 2.75;
  bytes b = written([&](FILE *f) { fwrite_bmat(f, a, 2, 3); });
  EXPECT_EQ(b.size(), 56u);
  FILE *fp = stream_of(b);
  // Sizes that agree with the stored counts, so the demand is met.
  int m = 2, n = 3;
  double **r = fread_blmat(fp, &m, &n);
  for (int k = 0; k < 6; k++) EXPECT_EQ(r[k / 3][k % 3], k - 2.75);
  free_lmat(r, 2);
  fclose(fp);
  free_mat(a);
}

TEST(BinaryFormat, EmptyElements) {
  // A vector of count 0: an empty vector, size 0, and the allocator's warning.
  FILE *fp = stream_of({0, 0, 0, 0, 0, 0, 0, 0});
  // Neither -1 here nor 0 for mi below acts as a demand; both must be overwritten with the stored
  // count 0.
  int m = -1;
  StdoutCapture cap;
  double *v = fread_bvec(fp, &m);
  int mi = 0;
  int *iv = fread_bivec(fp, &mi);
  std::string out = cap.str();
  EXPECT_EQ(out, "\n#! Warning: zero size in malloc. \n#! Warning: zero size in malloc. ");
  EXPECT_EQ(m, 0);
  EXPECT_EQ(mi, 0);
  myfree(v);
  myfree(iv);
  fclose(fp);

  // A matrix of 5 rows and no columns: null, both sizes stored, and the
  // next element follows directly.
  bytes b = written([](FILE *f) {
    // A null matrix is accepted when there are no columns, as no row is ever looked at. The row
    // count 5 is still written.
    fwrite_bmat(f, nullptr, 5, 0);
    fwrite_bi(f, 42);
  });
  EXPECT_EQ(b, bytes({5, 0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0}));
  for (int layout = 0; layout < 3; layout++) {
    fp = stream_of(b);
    int rm = 0, rn = 0;
    double **r = layout == 0   ? fread_bmat(fp, &rm, &rn)
                 : layout == 1 ? fread_blmat(fp, &rm, &rn)
                               : freread_bmat(fp, &rm, &rn, nullptr);
    // A null result with rm at 5 is no failure, so callers must not index rows by the row count
    // alone.
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(rm, 5);
    EXPECT_EQ(rn, 0);
    EXPECT_EQ(fread_bi(fp), 42);
    fclose(fp);
  }
}

TEST(BinaryFormat, ReadFailures) {
  // Lets a fatal error return control to the test instead of ending the process, so one test can
  // run through many failures and close each stream.
  install_throwing_fatal_handler();
  const bytes mat23 = cat({{2, 0, 0, 0, 3, 0, 0, 0}, one, one, one, one, one, one});
  const bytes vec12 = cat({{12, 0, 0, 0}, one, one, one, one, one, one, one, one, one, one, one, one});
  const bytes neg = {0xff, 0xff, 0xff, 0xff};
  // A demanded size of 0 leaves that size free; other demands must match exactly, so the stored 3
  // columns fail against both 2 and 4. The short vector loses one byte of its twelfth value.
  struct Case {
    const char *what;
    bytes in;
    int kind;  // 0 int, 1 double, 2 bvec, 3 bivec, 4 bmat, 5 blmat, 6 freread_bmat
    int m, n;  // demanded sizes
    const char *msg;
  } cases[] = {
      {"no int", {1, 2, 3}, 0, 0, 0, "cant read binary int"},
      {"short double", {1, 2, 3, 4, 5, 6, 7}, 1, 0, 0, "cant read binary double"},
      {"no count", {}, 2, 0, 0, "cant read binary int"},
      {"short vector", bytes(vec12.begin(), vec12.end() - 1), 2, 0, 0, "cant read bvec"},
      {"vector size", vec12, 2, 10, 0, "size mismatch in bvec"},
      {"short ivec", {2, 0, 0, 0, 1, 0, 0, 0, 1}, 3, 0, 0, "cant read bivec"},
      {"ivec size", {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, 3, 3, 0, "size mismatch in bivec"},
      {"negative vector", neg, 2, 0, 0, "cant allocate memory size=-1"},
      {"negative ivec", neg, 3, 0, 0, "cant allocate memory size=-1"},
      {"no columns", {2, 0, 0, 0}, 4, 0, 0, "cant read binary int"},
      {"rows", mat23, 4, 3, 0, "size of rows mismatch in bmat"},
      {"columns", mat23, 5, 2, 2, "size of columns mismatch in bmat"},
      {"fewer columns than demanded", mat23, 4, 2, 4, "size of columns mismatch in bmat"},
      {"fewer columns, reused matrix", mat23, 6, 0, 4, "size of columns mismatch in bmat"},
      {"negative rows", cat({neg, {0, 0, 0, 0}}), 4, 0, 0, "cant allocate memory size=-1"},
      {"both negative", cat({neg, neg}), 5, 0, 0, "cant allocate memory size=-1"},
  };
  for (const Case &c : cases) {
    FILE *fp = stream_of(c.in);
    int m = c.m, n = c.n;
    std::string out = fatal_output([&] {
      switch (c.kind) {
        case 0: fread_bi(fp); break;
        case 1: fread_bd(fp); break;
        case 2: fread_bvec(fp, &m); break;
        case 3: fread_bivec(fp, &m); break;
        case 4: fread_bmat(fp, &m, &n); break;
        case 5: fread_blmat(fp, &m, &n); break;
        default: freread_bmat(fp, &m, &n, nullptr); break;
      }
    });
    // The whole output is compared, so an additional warning before the fatal message would fail
    // as well.
    EXPECT_EQ(out, std::string("\n#! Terminated: ") + c.msg + ".\n") << c.what;
    fclose(fp);
  }
  // Truncated inside the values, anywhere: every reader stops.
  for (size_t cut = 8; cut < mat23.size(); cut += 7)
    for (int kind = 4; kind <= 6; kind++) {
      // Cuts run 8, 15, 22 up to 50 of 56 bytes. At 8 both counts are complete and no value
      // follows; a shorter cut would fail on a count, with another message. The later cuts all
      // fall inside a value.
      FILE *fp = stream_of(bytes(mat23.begin(), mat23.begin() + cut));
      int m = 0, n = 0;
      EXPECT_FATAL(kind == 4   ? (void)fread_bmat(fp, &m, &n)
                   : kind == 5 ? (void)fread_blmat(fp, &m, &n)
                               : (void)freread_bmat(fp, &m, &n, nullptr),
                   "cant read bmat")
          << "cut " << cut << " kind " << kind;
      fclose(fp);
    }
}

// An unbuffered stream that accepts only cap bytes.
static FILE *capped(size_t cap, std::vector<char> &store) {
  // The stream writes straight into store, which the caller must therefore keep until after
  // fclose.
  store.assign(cap + 1, 0);
  FILE *fp = fmemopen(store.data(), cap, "w");
  // Without buffering the shortage appears in the write call under test; with it, a small element
  // could seem written and fail only at fclose.
  setvbuf(fp, nullptr, _IONBF, 0);
  return fp;
}

TEST(BinaryFormat, WriteFailures) {
  const double v[] = {1, 2, 3};
  const int iv[] = {1, 2, 3};
  double **a = new_lmat(2, 3);
  // Every write that fails on the way is fatal, named after the stream
  // (a stream that is no output of open_output is "output").
  struct Case {
    // Capacities are sums of what still fits: 4 + 11 holds the count, two ints and three bytes of
    // the third; 8 + 24 + 16 holds both counts, the first row and two values of the second.
    // Capacity 6 ends inside the column count.
    size_t cap;
    int kind;  // 0 int, 1 double, 2 bvec, 3 bivec, 4 bmat
  } cases[] = {
      {2, 0},      {7, 1}, {2, 2},           {4 + 16, 2},
      {4 + 11, 3}, {6, 4}, {8 + 24 + 16, 4}, {8 + 8, 4},
  };
  const char *msg = "cant write output";
  for (const Case &c : cases) {
    std::vector<char> store;
    FILE *fp = capped(c.cap, store);
    switch (c.kind) {
      case 0: EXPECT_FATAL(fwrite_bi(fp, 1), msg); break;
      case 1: EXPECT_FATAL(fwrite_bd(fp, 1.0), msg); break;
      case 2: EXPECT_FATAL(fwrite_bvec(fp, v, 3), msg); break;
      case 3: EXPECT_FATAL(fwrite_bivec(fp, iv, 3), msg); break;
      default: EXPECT_FATAL(fwrite_bmat(fp, a, 2, 3), msg); break;
    }
    fclose(fp);
  }
  free_lmat(a, 2);
}

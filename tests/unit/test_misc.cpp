// Common runtime: diagnostics, memory, matrices, file names, the text
// format, sorting and the front end.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend.h"
#include "misc.h"
#include "parallel.h"
#include "testutil.h"

namespace {

// The argument is a plain function pointer, so a lambda passed here must capture nothing. The text
// is taken from cap before it goes out of scope.
std::string captured(void (*f)()) {
  StdoutCapture cap;
  f();
  return cap.str();
}

// ---------------------------------------------------------------------------
// Diagnostics

TEST(Diagnostics, ErrorAndWarningLayouts) {
  // error() is handed a format and its arguments, so the expected message already holds the file
  // name in place of %s.
  EXPECT_FATAL(error("cant open %s", "x.mt"), "cant open x.mt");
  EXPECT_EQ(captured([] { warning("small variance %d", 3); }),
            "\n#! Warning: small variance 3. ");
}

// A quiet run prints no progress and one summary line per kind of warning,
// with the count and the first three instances; the summary is printed once.
TEST(Diagnostics, QuietRunSummarisesWarnings) {
  // quietmode is global. It goes back to 0 before the comparison, because the second half of this
  // test and the tests after it expect loud output.
  quietmode = 1;
  StdoutCapture cap;
  progress("\n# reading %s", "x");
  putdot();
  // Warnings are grouped by their format, not by their finished text: j runs from 2 to 5, which
  // makes four different messages but one summary line. It names [2,1], [3,1] and [4,1], leaves
  // out [5,1], and drops the numbers after the colon.
  for (int j = 2; j <= 5; j++) warning("small variance [%d,%d]: %g<%g*%g", j, 1, 0.5, 1.0, 100.0);
  // A kind seen once is worded "1 time, at" instead of "first", and the instance is the formatted
  // part that begins at pfit.
  warning("theory does not fit well: pfit[%d]=%.4f", 22, 0.0031);
  warning("M should be at least two");
  warning("M should be at least two");
  // This format begins with a conversion, so there is no fixed text in front to serve as a label,
  // and the summary shows the whole formatted message.
  warning("%d of %d trees differ", 1, 2);
  warning_summary();
  // The first call has used up the collected warnings, so this one must add nothing, not even the
  // line feed that ends a summary.
  warning_summary();
  quietmode = 0;
  EXPECT_EQ(cap.str(),
            "\n#! Warning: small variance: 4 times, first [2,1] [3,1] [4,1]. "
            "\n#! Warning: theory does not fit well: 1 time, at pfit[22]=0.0031. "
            "\n#! Warning: M should be at least two: 2 times. "
            "\n#! Warning: 1 of 2 trees differ: 1 time. \n");
  // Without -q everything prints as it comes and the summary is empty.
  StdoutCapture loud;
  progress("\n# reading %s", "x");
  warning("small variance [%d,%d]: %g<%g*%g", 2, 1, 0.5, 1.0, 100.0);
  warning_summary();
  EXPECT_EQ(loud.str(), "\n# reading x\n#! Warning: small variance [2,1]: 0.5<1*100. ");
}

// A message given level 2 prints once debugmode is 2 or more. The mode is global and is put back
// to 0 after the loop.
TEST(Diagnostics, DebugLevels) {
  struct {
    int mode;
    bool prints;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
  for (auto c : cases) {
    debugmode = c.mode;
    StdoutCapture cap;
    mydprintf(2, "\n# level %d", 2);
    EXPECT_EQ(cap.str(), c.prints ? "\n# level 2" : "") << "debugmode " << c.mode;
  }
  debugmode = 0;
}

// ---------------------------------------------------------------------------
// Memory and matrices

TEST(Memory, ZeroSizeWarnsAndStillAllocates) {
  // Declared outside the block so that the pointer outlives the capture, which covers just the
  // allocation and its warning.
  void *p = nullptr;
  {
    StdoutCapture cap;
    p = myalloc(0);
    EXPECT_EQ(cap.str(), "\n#! Warning: zero size in malloc. ");
  }
  EXPECT_NE(p, nullptr);
  myfree(p);
}

TEST(Memory, AllocationIsZeroFilled) {
  unsigned char *p = (unsigned char *)myalloc(1000);
  // ASSERT ends the test at the first byte that is not zero, instead of reporting up to 1000 of
  // them.
  for (int i = 0; i < 1000; i++) ASSERT_EQ(p[i], 0);
  myfree(p);
}

// The sizes go through mulsize, which must not pass a wrapped product on. For -1 x 1 doubles plain
// arithmetic would give -8, but the message shows -1, the largest size_t printed as a signed
// number, which no allocator can grant.
TEST(Memory, ImpossibleSizesFailThroughTheAllocator) {
  // A negative count and a product that overflows an int are refused
  // before anything is written.
  EXPECT_FATAL(myalloc(mulsize(-1, 1, sizeof(double))),
               "cant allocate memory size=-1");
  // 100000 x 100000 values overflow an int and exceed any machine here.
  std::string out = fatal_output([] { new_mat(100000, 100000); });
  // rfind with position 0 can match at the start only, so this is a prefix test; the size printed
  // after the prefix is left open.
  EXPECT_EQ(out.rfind("\n#! Terminated: cant allocate memory size=", 0), 0u) << out;
  // The text holds three of the ten billion values it claims. The contiguous reader must fail on
  // the claim itself, in the allocator, and not with "cant read double" at the fourth value.
  out = fatal_output([] {
    FILE *fp = text_stream("100000 100000 1 2 3");
    int m = 0, n = 0;
    fread_mat(fp, &m, &n);
  });
  EXPECT_EQ(out.rfind("\n#! Terminated: cant allocate memory size=", 0), 0u) << out;
  // 65536 x 65536 is 2^32, which would wrap to 0 in 32-bit arithmetic. The result must be the full
  // 2^35 bytes, so the factors have to be widened before they are multiplied.
  EXPECT_EQ(mulsize(65536, 65536, 8), (size_t)65536 * 65536 * 8);
  EXPECT_FATAL(myrealloc(nullptr, (size_t)-1), "cant reallocate memory size=-1");
}

// A matrix without rows or without columns is a null pointer, and the free functions accept it, so
// callers need no test of their own. free_lmat and free_rowblock must not walk the rows they are
// told of when the pointer is null.
TEST(Matrices, EmptyMatricesAreNull) {
  EXPECT_EQ(new_mat(0, 5), nullptr);
  EXPECT_EQ(new_lmat(3, 0), nullptr);
  free_mat(nullptr);
  free_lmat(nullptr, 3);
  EXPECT_EQ(new_rowblock(0, 5), nullptr);
  EXPECT_EQ(new_rowblock(4, 0), nullptr);
  free_rowblock(nullptr, 4, 0);
}

// A row block's rows lie n values apart in one block, every value of the
// last row can be written, and a claim no machine could hold is refused.
TEST(Matrices, RowBlocksAreRowsOfOneBlock) {
  // The widths run from a single column to 70001, where the block holds 37 x 70001 = 2590037
  // values, about 20 MB, so both small and large blocks are covered.
  for (int n : {1, 3, 70001}) {
    const int m = 37;
    double **r = new_rowblock(m, n);
    for (int i = 0; i < m; i++) {
      // The offset is computed in size_t, as the product of a row number and a width need not fit
      // an int for larger shapes.
      EXPECT_EQ(r[i], r[0] + (size_t)i * n) << n << " " << i;
      r[i][0] = i;
      // With n = 1 this is the element just written, so -i replaces i; that is why the check below
      // looks at the last column only.
      r[i][n - 1] = -i;
    }
    // Read back in a loop of its own, after every row has been written: rows that overlapped would
    // have overwritten each other's values by now.
    for (int i = 0; i < m; i++) EXPECT_EQ(r[i][n - 1], -i) << n << " " << i;
    // The block is released with the same m and n it was made with.
    free_rowblock(r, m, n);
  }
  std::string out = fatal_output([] { new_rowblock(100000, 100000); });
  EXPECT_EQ(out.rfind("\n#! Terminated: cant allocate memory size=", 0), 0u) << out;
}

TEST(Matrices, ContiguousLayoutAndRenewKeepsRows) {
  double **a = new_mat(2, 3);
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) a[i][j] = 10 * i + j;
  // Row 1 starts right after the three values of row 0, so the whole matrix can be handled as one
  // array beginning at a[0].
  EXPECT_EQ(a[1], a[0] + 3);
  // The result replaces a, since growing may move the block; the old pointer must not be used
  // afterwards. The row pointers have to suit the new place, which the offset of row 3 checks,
  // while a[1][2] must still be 10 * 1 + 2 = 12.
  a = renew_mat(a, 4, 3);
  EXPECT_EQ(a[3], a[0] + 9);
  EXPECT_EQ(a[1][2], 12);
  EXPECT_EQ(a[0][1], 1);
  free_mat(a);
  // The other matrix type is freed with its row count, unlike free_mat, so the caller has to keep
  // m.
  double **b = new_lmat(3, 2);
  b[2][1] = 7;
  EXPECT_EQ(b[2][1], 7);
  free_lmat(b, 3);
}

TEST(Memory, GrownBlocksDoubleUpToTheClaimedTotal) {
  struct {
    // Needs and capacities count elements, not bytes: the first step of 64 KiB is 8192 doubles. A
    // need of 50000 doubles that to 16384, 32768 and 65536. With a total of 20000, a need of 9000
    // gives 16384, and the next doubling to 32768 is cut to 20000. A total of 100 cuts even the
    // first step.
    size_t total, need_first, cap_first, need_next, cap_next;
  } cases[] = {
      {100, 1, 100, 100, 100},              // a small claim: one step
      {1000000, 1, 8192, 8193, 16384},      // 64 KiB first, then doubled
      {1000000, 8192, 8192, 50000, 65536},  // doubled as often as needed
      {20000, 9000, 16384, 16385, 20000},   // never beyond the total
  };
  for (auto c : cases) {
    // A null block with capacity 0 is the starting state; grow_block then updates cap itself, and
    // both calls must be given the same variable.
    size_t cap = 0;
    double *p = (double *)grow_block(nullptr, &cap, c.need_first, c.total, sizeof(double));
    EXPECT_EQ(cap, c.cap_first) << c.total;
    // Writes the last element that was asked for. It has to survive the second call, which may
    // move the block.
    p[c.need_first - 1] = 5;
    p = (double *)grow_block(p, &cap, c.need_next, c.total, sizeof(double));
    EXPECT_EQ(cap, c.cap_next) << c.total;
    EXPECT_EQ(p[c.need_first - 1], 5);  // the values so far are kept
    myfree(p);
  }
  // The wrapper takes the claimed total once, and room(k) returns storage for at least k elements.
  // release() hands the block to the caller, who frees it with myfree.
  growblock<int> g(3);
  EXPECT_EQ(g.room(0), nullptr);  // nothing is allocated before an element
  g.room(3)[2] = 7;
  int *v = g.release();
  EXPECT_EQ(v[2], 7);
  myfree(v);
}

// ---------------------------------------------------------------------------
// File names

TEST(FileNames, ExtensionRule) {
  // What follows the last dot counts as an extension if the dot lies in the last path component
  // and the rest suits: "data." has an empty one, while "run.my_ext" has none because of the
  // underscore. A dot that begins the name, as in ".profile", or follows another dot, as in
  // "a..b", starts no extension. rmvaxt must cut at exactly the dot that chkaxt accepts.
  struct {
    const char *name;
    int has;
    const char *base;
  } cases[] = {
      {"data.mt", 1, "data"},         {"data", 0, "data"},
      {"data.", 1, "data"},           {"x.tar.gz", 1, "x.tar"},
      {"run.my_ext", 0, "run.my_ext"}, {".profile", 0, ".profile"},
      {"dir/.hidden", 0, "dir/.hidden"}, {"a..b", 0, "a..b"},
      {"dir.old/file", 0, "dir.old/file"}, {"dir/", 0, "dir/"},
      {"", 0, ""},                    {"dir/x.y", 1, "dir/x"},
  };
  for (auto c : cases) {
    EXPECT_EQ(chkaxt(c.name), c.has) << c.name;
    // The base name is a new allocation even when nothing is cut off, so it is freed in every
    // case.
    char *b = rmvaxt(c.name);
    EXPECT_STREQ(b, c.base) << c.name;
    myfree(b);
  }
  EXPECT_EQ(chkext("data.mt", ".mt"), 1);
  // The name is shorter than the extension, so a comparison of the tails has to check the lengths
  // first.
  EXPECT_EQ(chkext("mt", ".mt"), 0);
}

TEST(FileNames, OpenCompletesTheNameOnlyWithoutExtension) {
  std::string dir = temp_dir();
  // The same rule decides whether ext is added: "run.my_ext" has no extension and becomes
  // "run.my_ext.mt", but the bare dot of "data." is enough to leave that name alone.
  struct {
    std::string name, ext, expect;
  } cases[] = {
      {dir + "/sample", ".vt", dir + "/sample.vt"},
      {dir + "/sample.txt", ".vt", dir + "/sample.txt"},
      {dir + "/run.my_ext", ".mt", dir + "/run.my_ext.mt"},
      {dir + "/data.", ".mt", dir + "/data."},
  };
  for (auto &c : cases) {
    char *fname = nullptr;
    // The last argument receives the completed name as an allocation the caller frees; a null
    // pointer there, as in the failing call below, means the name is not wanted.
    FILE *fp = openfp(c.name.c_str(), c.ext.c_str(), "w", &fname);
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    EXPECT_EQ(std::string(fname), c.expect);
    EXPECT_EQ(slurp(c.expect), "");
    myfree(fname);
  }
  std::string missing = dir + "/missing";
  // The message must give the completed name, which is the one that was tried, and not the name as
  // it was passed in.
  EXPECT_FATAL(openfp(missing.c_str(), ".mt", "r", nullptr),
               "cant open " + missing + ".mt");
}

// Names in dir other than the ones given: what an output left behind.
static std::vector<std::string> leftovers(const std::string &dir,
                                          std::vector<std::string> known) {
  std::vector<std::string> extra;
  DIR *d = opendir(dir.c_str());
  // If the directory cannot be opened, the condition is null at once and the result is empty, the
  // same as for a directory with nothing extra in it.
  while (struct dirent *e = d ? readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // Names come in the order readdir gives them, which is unspecified; a comparison with more
    // than one expected name would have to sort first.
    if (std::find(known.begin(), known.end(), n) == known.end()) extra.push_back(n);
  }
  if (d) closedir(d);
  return extra;
}

TEST(AtomicOutput, TargetAppearsOnlyWhenComplete) {
  std::string dir = temp_dir();
  std::string target = dir + "/res.pv";
  {
    FILE *fp = fopen(target.c_str(), "w");
    fputs("old\n", fp);
    fclose(fp);
    // 0640 differs from the 0644 a new file gets under the common umask, so a mode that was not
    // carried over from the old file shows up below.
    chmod(target.c_str(), 0640);
  }
  char *fname = nullptr;
  // The name handed back is the final target, not that of the temporary which takes the writes
  // until the close.
  FILE *fp = open_output((dir + "/res").c_str(), ".pv", "w", &fname);
  EXPECT_EQ(std::string(fname), target);
  fputs("new\n", fp);
  // Without the flush "new" could still sit in the stream's buffer, and the old content of the
  // target would prove nothing.
  fflush(fp);
  // Until the close the old file stands untouched.
  EXPECT_EQ(slurp(target), "old\n");
  close_output(fp);
  EXPECT_EQ(slurp(target), "new\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode and keeps the permission bits with setuid,
  // setgid and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // a replaced file keeps its mode
  EXPECT_EQ(leftovers(dir, {"res.pv"}), std::vector<std::string>{});
  myfree(fname);
}

TEST(AtomicOutput, FatalErrorLeavesNoTemporaryAndTheOldFile) {
  std::string dir = temp_dir();
  std::string target = dir + "/in.mt";
  {
    FILE *fp = fopen(target.c_str(), "w");
    fputs("kept\n", fp);
    fclose(fp);
  }
  FILE *fp = open_output(target.c_str(), ".mt", "w", nullptr);
  fputs("half", fp);
  // error() is not told about the stream, so the runtime itself has to know which outputs are
  // still open and remove their temporaries on the way out. The test does not close fp.
  EXPECT_EQ(fatal_output([] { error("cant read double"); }),
            "\n#! Terminated: cant read double.\n");
  EXPECT_EQ(slurp(target), "kept\n");
  EXPECT_EQ(leftovers(dir, {"in.mt"}), std::vector<std::string>{});
}

TEST(AtomicOutput, FailedWriteIsFatalAndLeavesNothing) {
  // A stream whose writes fail: its close must refuse to rename, and the
  // flush of the writeback hint on the way must be as fatal.
  for (bool hint : {false, true}) {
    // A new directory for each round, so that a file left by one way of failing cannot be taken
    // for the other's.
    std::string dir = temp_dir();
    FILE *fp = open_output((dir + "/out").c_str(), ".ass", "w", nullptr);
    fputs("x", fp);
    // The descriptor is still good here, so this call must succeed; it also writes out the "x".
    // The "more" that follows is then waiting in the buffer, which gives the next flush something
    // to fail on.
    start_writeback(fp);
    // A descriptor open for reading only, put under the stream, makes the
    // next flush fail (and keeps its number from other use).
    fputs("more", fp);
    const int ro = open("/dev/null", O_RDONLY);
    ASSERT_GE(ro, 0);
    // dup2 closes the temporary's descriptor and puts the read-only one under the same number, so
    // the stream goes on unaware and its next write is refused by the system.
    ASSERT_EQ(dup2(ro, fileno(fp)), fileno(fp));
    close(ro);
    if (hint)
      EXPECT_FATAL(start_writeback(fp), "cant write " + dir + "/out.ass");
    else
      EXPECT_FATAL(close_output(fp), "cant write " + dir + "/out.ass");
    EXPECT_EQ(leftovers(dir, {}), std::vector<std::string>{});
  }
}

TEST(AtomicOutput, LinksStayAndDevicesAreWrittenDirectly) {
  std::string dir = temp_dir();
  {
    FILE *fp = fopen((dir + "/real.mt").c_str(), "w");
    fputs("old\n", fp);
    fclose(fp);
  }
  // The link text is relative and resolves against the directory of the link, so it leads to
  // dir/real.mt.
  ASSERT_EQ(symlink("real.mt", (dir + "/link.mt").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir + "/null.mt").c_str()), 0);
  // The name is completed to link.mt, which is the link. Renaming a temporary onto that path would
  // replace the link by a plain file, so the output has to find the file behind it first.
  FILE *fp = open_output((dir + "/link").c_str(), ".mt", "w", nullptr);
  fputs("new\n", fp);
  close_output(fp);
  struct stat st;
  // lstat looks at the link itself; stat would follow it and report a regular file whether or not
  // the link had survived.
  ASSERT_EQ(lstat((dir + "/link.mt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(dir + "/real.mt"), "new\n");
  // A device takes the writes itself: no temporary beside it, none in /dev.
  fp = open_output((dir + "/null").c_str(), ".mt", "w", nullptr);
  fputs("gone\n", fp);
  // Checked before the close, because a temporary would be gone after it. The three names are
  // those the test made itself.
  EXPECT_EQ(leftovers(dir, {"real.mt", "link.mt", "null.mt"}), std::vector<std::string>{});
  // A temporary made beside the resolved target would lie in /dev, under a name beginning with
  // null.tmp.
  for (const std::string &n : leftovers("/dev", {})) EXPECT_NE(n.rfind("null.tmp", 0), 0u) << n;
  close_output(fp);
  ASSERT_EQ(lstat((dir + "/null.mt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(AtomicOutput, FailedWriteNamesItsTarget) {
  std::string dir = temp_dir();
  FILE *fp = open_output((dir + "/out").c_str(), ".rep", "wb", nullptr);
  // Only the stream is passed, so the name in the message comes from what open_output recorded for
  // it. stdout has no such record and gets its own wording below.
  EXPECT_FATAL(write_failed(fp), "cant write " + dir + "/out.rep");
  EXPECT_EQ(leftovers(dir, {}), std::vector<std::string>{});
  EXPECT_FATAL(write_failed(stdout), "cant write to stdout");
}

// ---------------------------------------------------------------------------
// Text format: readers

TEST(TextRead, CommentsAnywhereATokenMayStart) {
  FILE *fp = text_stream("#!VEC:\n3\n1.5 2.5\n# a comment line\n3.5");
  // A size of 0 on entry accepts any length and receives the one found. The "#!VEC:" line is an
  // ordinary comment to the reader, so the first token is the count 3.
  int m = 0;
  double *v = fread_vec(fp, &m);
  ASSERT_EQ(m, 3);
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[1], 2.5);
  EXPECT_EQ(v[2], 3.5);
  myfree(v);
  fclose(fp);

  // The '#' ends the number without a blank between them, and the last comment ends with the file
  // instead of a line feed; neither may cost a value or hang the reader.
  fp = text_stream("12#note\n7 # trailing comment without line feed");
  EXPECT_EQ(fread_i(fp), 12);
  EXPECT_EQ(fread_i(fp), 7);
  fskipjunk(fp);
  EXPECT_EQ(getc(fp), EOF);
  fclose(fp);
}

TEST(TextRead, WordsAndTheirLimit) {
  // A '#' opens a comment only where a token may start; inside a word it is a character like the
  // others.
  FILE *fp = text_stream("  abc#def\tlast");
  char *a = fread_s(fp), *b = fread_s(fp);
  EXPECT_STREQ(a, "abc#def");
  EXPECT_STREQ(b, "last");
  myfree(a);
  myfree(b);
  fclose(fp);

  // 511 characters and the closing NUL make 512 bytes. This is the longest word accepted, and one
  // more character is fatal, as the next case shows.
  std::string w511(511, 'w');
  fp = text_stream(w511 + "\n");
  char *w = fread_s(fp);
  EXPECT_EQ(std::string(w), w511);
  myfree(w);
  fclose(fp);
  EXPECT_FATAL(
      {
        FILE *f = text_stream(std::string(512, 'w'));
        fread_s(f);
      },
      "too long word");
  // A vector of words cut short ends with an error, not with empty words.
  EXPECT_FATAL(
      {
        FILE *f = text_stream("3 a b # c");
        int m = 0;
        fread_svec(f, &m);
      },
      "cant read word");
}

TEST(TextRead, PaupDashIsMinusOne) {
  // The dash alone is read as the value -1 and nothing after it is consumed, so the next read
  // finds 12.5. A negative number therefore cannot be read through this function; without a dash
  // it reads a plain value, here 3.
  FILE *fp = text_stream(" -12.5 3");
  EXPECT_EQ(fread_d_paup2(fp), -1.0);
  EXPECT_EQ(fread_d(fp), 12.5);
  EXPECT_EQ(fread_d_paup2(fp), 3.0);
  fclose(fp);
}

// fread_d converts what fscanf's "%lf" converts, to the same bits, and
// leaves the stream where it leaves it; what it cannot convert is fatal.
TEST(TextRead, DoublesAreThoseOfScanf) {
  std::vector<std::string> texts = {
      "0", "-0", "+0.0", "1", "-1.5", "5.", ".5", "-.25e1", "0.1", "1e22", "1e23",
      "123456789e-22", "9007199254740992", "9007199254740993", "1234567890123456789012",
      "0.30000000000000004", "4.9406564584124654e-324", "2.2250738585072014e-308",
      "1e400", "-1e-400", "1.7976931348623157e308", "00012.50", "0x1p3", "-0X.8P-2",
      "0x10", "inf", "-Infinity", "nan", "-nan", "1.5abc", "1-5", "12#c", "3e+2 4",
      "7E-1\n", "-14.000000000 ", "6.02214076e23", "1.2.3", "1e5e5",
      "123456.789012345", "-999999999999999.9", "1e", "1e+", "1ex", "-2E-", "0x1p", "0x1p+",
      "0x1.8", "0x.8", "08", "0e5", "0.e1", "-0x.p1", "0x.", "0x.g", "0x1p3x",
  };
  // Random decimals of every length the fast and the general way meet at.
  unsigned long long r = 88172645463325252ULL;
  // A xorshift generator: the comma expression applies three steps and returns the last. The start
  // value must not be 0, which would stay 0, and being fixed it gives the same texts on each run.
  auto next = [&r]() { return r ^= r << 13, r ^= r >> 7, r ^= r << 17; };
  for (int k = 0; k < 20000; k++) {
    std::string t = next() % 2 ? "-" : "";
    // Up to 11 digits before the point and 13 after it make up to 24, well past the 15 to 17 a
    // double can hold, so exact conversions and ones that need careful rounding both occur.
    int before = (int)(next() % 12), after = (int)(next() % 14);
    for (int d = 0; d < before; d++) t += (char)('0' + next() % 10);
    if (after) t += '.';
    for (int d = 0; d < after; d++) t += (char)('0' + next() % 10);
    // With no digits on either side there would be no number to read, so a 7 is put in; an
    // exponent may still follow.
    if (before + after == 0) t += '7';
    if (next() % 3 == 0) t += "e" + std::to_string((int)(next() % 61) - 30);
    texts.push_back(t);
  }
  for (const std::string &t : texts) {
    FILE *want = text_stream(t);
    double x = 0;
    ASSERT_EQ(fscanf(want, "%lf", &x), 1) << t;
    // What remains in the stream counts as much as the value: after "1.5abc" both readers must
    // leave "abc" for the next token.
    std::string want_rest;
    for (int ch; (ch = fgetc(want)) != EOF;) want_rest += (char)ch;
    fclose(want);
    FILE *fp = text_stream(t);
    double y = fread_d(fp);
    std::string rest;
    for (int ch; (ch = fgetc(fp)) != EOF;) rest += (char)ch;
    fclose(fp);
    // The bits are compared because == would call 0.0 and -0.0 equal and a NaN unequal to itself.
    uint64_t bx, by;
    memcpy(&bx, &x, 8);
    memcpy(&by, &y, 8);
    EXPECT_EQ(by, bx) << t;
    EXPECT_EQ(rest, want_rest) << t;
  }
  for (const char *t : {"", "-", "+", ".", "-.", "e5", ".e5", "-x", "abc", "0x", "-0x", "+0xg", "0Xp1", "-i", "+nax"}) {
    FILE *want = text_stream(t);
    double x = 0;
    // Not 1 instead of 0, since fscanf returns EOF when the text ends before a conversion, as it
    // does for "".
    EXPECT_NE(fscanf(want, "%lf", &x), 1) << t;
    fclose(want);
    FILE *fp = text_stream(t);
    EXPECT_FATAL(fread_d(fp), "cant read double");
    fclose(fp);
  }
}

namespace {

// What a matrix reader makes of a text: the bits of the values and the rest
// of the stream after them, or the message of its fatal error.
struct matrix_outcome {
  // The zero sizes tell the readers to accept any shape. Values are kept as bits, so two outcomes
  // with the same NaN compare equal.
  int m = 0, n = 0;
  std::vector<uint64_t> bits;
  std::string rest, fatal;
  bool operator==(const matrix_outcome &o) const {
    return m == o.m && n == o.n && bits == o.bits && rest == o.rest && fatal == o.fatal;
  }
};

matrix_outcome read_matrix_text(const std::string &text, bool whole) {
  matrix_outcome r;
  FILE *fp = text_stream(text);
  r.fatal = fatal_output_if_any([&] {
    double **a = whole ? fread_mat_whole(fp, &r.m, &r.n) : fread_mat(fp, &r.m, &r.n);
    r.bits = mat_bits(a, r.m, r.n);
    free_mat(a);
    for (int ch; (ch = fgetc(fp)) != EOF;) r.rest += (char)ch;
  });
  fclose(fp);
  return r;
}

}  // namespace

// A matrix that fills the rest of its file is read in parts of lines on
// the threads: the values, where the stream is left and the errors are the
// stream reader's, for odd tokens, comments, text after the matrix, too few
// values, and parts that begin and end anywhere in a large text.
TEST(TextRead, WholeMatricesAreThoseOfTheStreamReader) {
  std::vector<std::string> texts;
  // Each token stands second in a 2 x 2 matrix, so a token that splits shifts the rest: "1.5-3"
  // reads as 1.5 and -3, the matrix becomes 1.5 1.5 -3 2.5, and the -4 is left in the stream. The
  // tails add a further value, a comment or a word after the matrix.
  for (const char *t : {"0", "-0", "5.", ".5", "-.25e1", "1e400", "00012.50", "12#c\n",
                        "1.5-3", "1.2.3", "1e", "1e+ 4", "3e+2", "0x1p3", "inf", "-nan", "1.5abc",
                        "e5", "-", "7E-1\r\n", "123456789012345678901234567890"})
    for (const char *tail : {"", " 9", "\n# note\n8 9", " junk"})
      texts.push_back(std::string("2 2\n1.5 ") + t + " 2.5\n-4 " + tail);
  texts.push_back("# head\n2 3 1 2 3 # c\n4 5 6 7 8");  // values after the matrix
  texts.push_back("2 3\n1 2 3 4 5");                    // one value short
  // With no rows, or a negative number of them, no value belongs to the matrix, and both readers
  // must agree on what is left unread.
  texts.push_back("0 3\n1 2 3");
  texts.push_back("-2 3\n1 2 3");
  // Large texts in many parts: lines of several values with comments, and
  // one with a token the stream reader alone reads far into it.
  unsigned long long r = 88172645463325252ULL;
  auto next = [&r]() { return r ^= r << 13, r ^= r >> 7, r ^= r << 17; };
  for (int variant = 0; variant < 3; variant++) {
    // The large text claims 300 x 400 = 120000 values, enough to be divided into many parts.
    std::string big = "300 400\n";
    for (int i = 0; i < 300 * 400; i++) {
      big += std::to_string((long long)(next() % 2000000) - 1000000);
      big += next() % 5 ? "." + std::to_string(next() % 100000) : "e-3";
      // About one value in nine ends its line, so lines vary in length and do not match the rows.
      // The digits inside the comments must not be counted as values.
      big += next() % 9 == 0 ? "\n" : next() % 50 == 0 ? " # c 1 2\n" : " ";
      // The extra token is a value of its own, so each value after it moves up one place and the
      // last generated one falls behind the matrix. Here it stands past the middle; in the next
      // variant it comes just before the end.
      if (variant == 1 && i == 70000) big += "0x1p2 ";
      if (variant == 2 && i == 119990) big += "nan ";
    }
    texts.push_back(big + "\n1 2 3");
  }
  // Another thread count divides the text at other places, while the expected outcome does not
  // change.
  for (int threads : {1, 3, 8}) {
    set_threads(threads);
    for (const std::string &t : texts) {
      matrix_outcome want = read_matrix_text(t, false), got = read_matrix_text(t, true);
      // EXPECT_TRUE with a hand-made message, since the large texts run to over a megabyte and
      // only their first characters are of use in a report.
      EXPECT_TRUE(got == want) << "threads " << threads << ", text " << t.substr(0, 60)
                               << ": " << got.fatal << " / " << want.fatal << ", rest '"
                               << got.rest.substr(0, 20) << "' / '" << want.rest.substr(0, 20)
                               << "'";
    }
  }
  // The thread count outlives the loop and would otherwise stay at 8 for the tests that follow.
  set_threads(0);
}

TEST(TextRead, SizesAndFailures) {
  struct {
    const char *text;
    const char *message;
    int which;  // 0 vec, 1 ivec, 2 svec, 3 mat, 4 lmat
    // The sizes the caller brings along: a positive one is a demand, and 0 accepts what the file
    // says. Each matrix mismatch has the other size right, so the message shows which of the two
    // was checked.
    int m, n;
  } cases[] = {
      {"3 1 2 3", "size mismatch in vec", 0, 4, 0},
      {"3 1 2 3", "size mismatch in ivec", 1, 2, 0},
      {"3 a b c", "size mismatch in svec", 2, 5, 0},
      {"2 3 1 2 3 4 5 6", "size of rows mismatch in mat", 3, 3, 3},
      {"2 3 1 2 3 4 5 6", "size of columns mismatch in mat", 4, 2, 2},
      {"3 1 2", "cant read double", 0, 0, 0},
      {"3 1 x 3", "cant read int", 1, 0, 0},
      {"", "cant read int", 0, 0, 0},
      {"2 2 1 2 3", "cant read double", 3, 0, 0},
      {"abc", "cant read int", 3, 0, 0},
  };
  for (auto &c : cases) {
    // fatal_output gives the full text with prefix and closing period, and m and n are fresh
    // copies because the readers may change them.
    std::string out = fatal_output([&] {
      FILE *fp = text_stream(c.text);
      int m = c.m, n = c.n;
      switch (c.which) {
        case 0: fread_vec(fp, &m); break;
        case 1: fread_ivec(fp, &m); break;
        case 2: fread_svec(fp, &m); break;
        case 3: fread_mat(fp, &m, &n); break;
        default: fread_lmat(fp, &m, &n); break;
      }
    });
    EXPECT_EQ(out, std::string("\n#! Terminated: ") + c.message + ".\n") << c.text;
  }
}

// The "%d" conversion (an optional sign, then every digit), except that a
// value beyond the int range does not convert rather than wrap.
TEST(TextRead, IntegersOutsideTheIntRangeDoNotConvert) {
  // A number out of range is still consumed to its last digit, so "-2147483649 7" leaves " 7"; a
  // sign without digits is consumed too, and "-x" leaves "x". Taken modulo 2^32, 4294967297 and
  // 4294967298 would come out as 1 and 2, which look like reasonable counts and would go
  // unnoticed.
  struct {
    const char *text;
    int converts, value;
    const char *after;
  } cases[] = {
      {" # note\n 2147483647 x", 1, 2147483647, " x"},
      {"-2147483648\n", 1, -2147483647 - 1, "\n"},
      {"+12abc", 1, 12, "abc"},
      {"-0", 1, 0, ""},
      {"2147483648", 0, 0, ""},
      {"-2147483649 7", 0, 0, " 7"},
      {"4294967298", 0, 0, ""},
      {"4294967297", 0, 0, ""},
      {"99999999999999999999999 7", 0, 0, " 7"},
      {"-x", 0, 0, "x"},
      {"x", 0, 0, "x"},
      {"", 0, 0, ""},
  };
  for (auto c : cases) {
    FILE *fp = text_stream(c.text);
    int x = 0;
    // The result is 1 or 0, and 0 for an empty text as well, where fscanf would return EOF. After
    // a 0 the value of x is not looked at.
    EXPECT_EQ(fscan_i(fp, &x), c.converts) << c.text;
    if (c.converts) {
      EXPECT_EQ(x, c.value) << c.text;
    }
    std::string rest;
    for (int ch; (ch = fgetc(fp)) != EOF;) rest += (char)ch;
    EXPECT_EQ(rest, c.after) << c.text;
    fclose(fp);
  }
  // A count of 4294967298 is no count of 2.
  FILE *fp = text_stream("4294967298 3\n1 2 3\n4 5 6\n");
  int m = 0, n = 0;
  EXPECT_FATAL(fread_mat(fp, &m, &n), "cant read int");
  fclose(fp);
}

// Vectors and matrices of more items, rows and values than one step of the
// readers' storage growth, and the contiguous layout of fread_mat.
TEST(TextRead, LargerThanOneGrowthStep) {
  const struct {
    // The shapes put the size in the rows, in the columns and in neither alone: 3 x 5000 is 15000
    // values, more than the 8192 doubles of a first 64 KiB step, though one row is less, so growth
    // may fall in the middle of a row.
    int m, n;
  } shapes[] = {{20000, 1}, {1, 20000}, {3, 5000}};
  for (auto sh : shapes) {
    std::string text = std::to_string(sh.m) + " " + std::to_string(sh.n) + "\n";
    // Each value is its own position in the text, so element i, j must be i * n + j, and a value
    // lost or repeated at a growth step shows at once.
    for (int k = 0; k < sh.m * sh.n; k++) text += std::to_string(k) + " ";
    for (int layout = 0; layout < 2; layout++) {
      FILE *fp = text_stream(text);
      int m = 0, n = 0;
      double **a = layout == 0 ? fread_mat(fp, &m, &n) : fread_lmat(fp, &m, &n);
      ASSERT_EQ(m, sh.m);
      ASSERT_EQ(n, sh.n);
      for (int i = 0; i < m; i++) {
        if (layout == 0) {
          // Only fread_mat promises this spacing, and it must still hold after the block has grown
          // and perhaps moved.
          ASSERT_EQ(a[i], a[0] + (size_t)i * n);
        }
        for (int j = 0; j < n; j++) ASSERT_EQ(a[i][j], i * n + j);
      }
      layout == 0 ? free_mat(a) : free_lmat(a, m);
      fclose(fp);
    }
  }
  std::string text = "20000";
  for (int k = 0; k < 20000; k++) text += " w" + std::to_string(k);
  FILE *fp = text_stream(text);
  int m = 0;
  char **v = fread_svec(fp, &m);
  ASSERT_EQ(m, 20000);
  EXPECT_STREQ(v[0], "w0");
  EXPECT_STREQ(v[19999], "w19999");
  free_svec(v, m);
  fclose(fp);
}

TEST(TextRead, EmptyVectors) {
  FILE *fp = text_stream("0 0 -2");
  // A negative size is no demand, so -7 does not clash with the 0 in the file; it is overwritten
  // by the count read.
  int m = -7;
  EXPECT_EQ(fread_vec(fp, &m), nullptr);
  EXPECT_EQ(m, 0);
  m = -1;
  EXPECT_EQ(fread_svec(fp, &m), nullptr);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(fread_ivec(fp, &m), nullptr);
  // The negative count is stored as it was read, not raised to 0, so a caller has to test for m <=
  // 0 or for the null result.
  EXPECT_EQ(m, -2);
  fclose(fp);
}

TEST(TextRead, MatrixWithNoColumnsKeepsCallerSizes) {
  FILE *fp = text_stream("4 0\n0 3");
  // Sizes no reader would produce, so any store would show. Unlike the vector readers, these
  // return null without writing m and n, which means the caller cannot learn the shape from them.
  int r = -5, c = -6;
  EXPECT_EQ(fread_mat(fp, &r, &c), nullptr);
  EXPECT_EQ(r, -5);
  EXPECT_EQ(c, -6);
  EXPECT_EQ(fread_lmat(fp, &r, &c), nullptr);
  EXPECT_EQ(r, -5);
  fclose(fp);
}

// ---------------------------------------------------------------------------
// Text format: writers

template <class F>
std::string written(F f) {
  FILE *fp = tmpfile();
  f(fp);
  long len = ftell(fp);
  rewind(fp);
  std::string s(len, '\0');
  size_t got = fread(&s[0], 1, len, fp);
  s.resize(got);
  fclose(fp);
  return s;
}

TEST(TextWrite, VectorLayout) {
  // Values are right-aligned in 14 columns with a blank after each, five to a line. The seven
  // values fill one line and start a second; an empty vector, below, still gets its line end.
  EXPECT_EQ(written([](FILE *fp) {
              double v[7] = {1, 2, 3, 4, 5, 6.5, -7.25};
              fwrite_vec(fp, v, 7);
            }),
            "#!VEC:\n7\n"
            "             1              2              3              4              5 \n"
            "           6.5          -7.25 \n");
  EXPECT_EQ(written([](FILE *fp) { fwrite_vec(fp, nullptr, 0); }), "#!VEC:\n0\n\n");
  // Integers use the same header and trailing blank but 10 columns.
  EXPECT_EQ(written([](FILE *fp) {
              int v[2] = {3, -10};
              fwrite_ivec(fp, v, 2);
            }),
            "#!VEC:\n2\n         3        -10 \n");
  EXPECT_EQ(written([](FILE *fp) { fwrite_i(fp, -3); }), "-3\n");
  EXPECT_EQ(written([](FILE *fp) { fwrite_d(fp, 0.125); }), "0.125\n");
}

TEST(TextWrite, MatrixLayoutReadsBack) {
  std::string text = written([](FILE *fp) {
    double **a = new_mat(2, 3);
    double v[6] = {-12.5, -3.25, -7, -0.5, -1.75, -9};
    // One copy fills both rows, which works only because new_mat lays them out without a gap; a
    // matrix from new_lmat may not be filled like this.
    memcpy(a[0], v, sizeof v);
    fwrite_mat(fp, a, 2, 3);
    free_mat(a);
  });
  EXPECT_EQ(text,
            "#!MAT:\n2 3\n"
            "\n# row: 0\n         -12.5          -3.25             -7 \n"
            "\n# row: 1\n          -0.5          -1.75             -9 \n");
  FILE *fp = text_stream(text);
  // Two rows are demanded and any number of columns is accepted. The "# row:" lines need no
  // special care, as the reader skips them as comments.
  int m = 2, n = 0;
  double **b = fread_lmat(fp, &m, &n);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(b[1][1], -1.75);
  free_lmat(b, m);
  fclose(fp);
  EXPECT_EQ(written([](FILE *fp) { fwrite_mat(fp, nullptr, 5, 0); }),
            "#!MAT:\n5 0\n");
}

// The matrix writer formats its values in pieces on the threads: the bytes
// are those of printing every value with the suite's format, row by row and
// five to a line, for values of every kind (roundings at the ninth digit,
// the shortest and the longest, subnormals, infinities, NaNs of either
// sign), rows longer than a piece, and any number of threads.
TEST(TextWrite, MatrixTextIsThatOfPrintf) {
  std::vector<double> special = {0.0, -0.0, 1, -1, 0.5, 1e-5, 1e-4, 123456789, 1234567890,
                                 9.9999999949999999, 9.999999995, 0.1, 1.0 / 3, 2.0 / 3,
                                 1e21, 1e22, 1e-300, 4.9e-324, 2.2250738585072014e-308,
                                 1.7976931348623157e308, -12.5, 123456.789, HUGE_VAL,
                                 -HUGE_VAL, std::nan(""), -std::nan("")};
  unsigned long long r = 88172645463325252ULL;
  auto next = [&r]() { return r ^= r << 13, r ^= r >> 7, r ^= r << 17; };
  // Rows split into pieces, rows of exactly one piece, and short rows
  // grouped into several pieces over several rounds of pieces.
  for (auto shape : {std::pair<int, int>{3, 26}, {2, 20007}, {41, 7}, {3, 8190}, {5000, 7}}) {
    const int m = shape.first, n = shape.second;
    double **a = new_mat(m, n);
    for (int i = 0; i < m; i++)
      for (int j = 0; j < n; j++) {
        uint64_t bits = next();
        double x;
        memcpy(&x, &bits, 8);
        a[i][j] = (i * n + j) % 3 == 0 ? special[(size_t)(i * n + j) % special.size()]
                  : (i * n + j) % 3 == 1 ? x
                                         : -std::exp((double)(bits % 4000) / 1000.0) * 0.999;
      }
    std::string want = "#!MAT:\n" + std::to_string(m) + " " + std::to_string(n) + "\n";
    char buf[64];
    for (int i = 0; i < m; i++) {
      want += "\n# row: " + std::to_string(i) + "\n";
      for (int j = 0; j < n; j++) {
        if (j > 0 && j % 5 == 0) want += "\n";
        snprintf(buf, sizeof buf, "%14.9g ", a[i][j]);
        want += buf;
      }
      want += "\n";
    }
    for (int threads : {1, 3, 16}) {
      set_threads(threads);
      EXPECT_EQ(written([&](FILE *fp) { fwrite_mat(fp, a, m, n); }), want)
          << m << " x " << n << ", threads " << threads;
    }
    set_threads(0);
    free_mat(a);
  }
}

// ---------------------------------------------------------------------------
// Sorting

TEST(Sorting, OrderOfEqualKeys) {
  // order[p] is the old index of the value now at p. Equal keys need not keep their input order:
  // {2, 2, 1, 1, 3} gives 2, 3, 1, 0, 4, with the two 2s exchanged. The exact permutation is
  // pinned, so a stable or different sort would fail here.
  struct {
    std::vector<double> keys;
    std::vector<int> order;
  } cases[] = {
      {{3, 1, 2}, {1, 2, 0}},
      {{2, 1, 2, 1}, {1, 3, 0, 2}},
      {{2, 2, 1, 1, 3}, {2, 3, 1, 0, 4}},
      {{0.5, 0.25, 0.5, 0.75}, {1, 0, 2, 3}},
      {{4, 3, 2, 1}, {3, 2, 1, 0}},
      {{1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}},
      {{7, 7, 7, 7}, {0, 1, 2, 3}},
      {{5}, {0}},
  };
  for (auto &c : cases) {
    std::vector<double> x = c.keys;
    std::vector<int> order(x.size(), -1);
    sort(x.data(), order.data(), (int)x.size());
    EXPECT_EQ(order, c.order);
    for (size_t p = 0; p < x.size(); p++) EXPECT_EQ(x[p], c.keys[order[p]]);
    for (size_t p = 1; p < x.size(); p++) EXPECT_LE(x[p - 1], x[p]);

    // The integer and pointer variants apply the same permutation.
    std::vector<int> ix, iorder(x.size());
    // Times 4, the keys 0.25, 0.5 and 0.75 become 1, 2 and 3; truncating them directly would make
    // them all 0 and change the order.
    for (double k : c.keys) ix.push_back((int)(k * 4));
    isort(ix.data(), iorder.data(), (int)ix.size());
    EXPECT_EQ(iorder, c.order);
    std::vector<double> keys = c.keys;
    std::vector<void *> px;
    // These point into keys, which must not be resized while px is in use.
    for (double &k : keys) px.push_back(&k);
    std::vector<int> porder(x.size());
    mypsort(px.data(), porder.data(), (int)px.size(),
            [](const void *a, const void *b) {
              double da = *(const double *)a, db = *(const double *)b;
              return da < db ? -1 : da > db ? 1 : 0;
            });
    EXPECT_EQ(porder, c.order);
  }
  sort(nullptr, nullptr, 0);
}

TEST(Sorting, LargeArraysSortCompletely) {
  std::vector<double> x(5000);
  // 613 is prime and does not divide 7919, so the values run through all of 0 to 612 in a
  // scattered order, each eight or nine times over 5000 elements.
  for (size_t i = 0; i < x.size(); i++) x[i] = (double)((i * 7919) % 613);
  std::vector<int> order(x.size());
  sort(x.data(), order.data(), (int)x.size());
  for (size_t p = 1; p < x.size(); p++) ASSERT_LE(x[p - 1], x[p]);
  // Counts how often each index occurs. Exactly once each means order is a true permutation, which
  // the sorted values alone would not show.
  std::vector<int> seen(x.size(), 0);
  for (int o : order) seen[o]++;
  for (int s : seen) ASSERT_EQ(s, 1);
}

TEST(Sorting, PermuteAndVectorHelpers) {
  int px[3] = {2, 0, 1}, iv[3] = {10, 20, 30};
  // Element k takes the old value at px[k], so {2, 0, 1} turns 10, 20, 30 into 30, 10, 20; the
  // inverse reading would give 20, 30, 10. px must come back unchanged, since callers may apply it
  // again.
  perm_ivec(px, iv, 3);
  EXPECT_EQ(std::vector<int>(iv, iv + 3), (std::vector<int>{30, 10, 20}));
  EXPECT_EQ(std::vector<int>(px, px + 3), (std::vector<int>{2, 0, 1}));

  double a[3] = {4, 1, 1};
  // Ties go to the lowest index, here and in argmax_vec.
  EXPECT_EQ(argmin_vec(a, 3), 1);
  double b[2] = {5, 5};
  EXPECT_EQ(argmax_vec(b, 2), 0);
  double c[4] = {1, 2, 2, 3};
  // The result tells of equal values: 1 for the row with a pair of 2s, 0 for the row without. The
  // vector is sorted in place either way.
  EXPECT_EQ(sort_vec(c, 4), 1);
  double d[2] = {2, 1};
  EXPECT_EQ(sort_vec(d, 2), 0);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(fsquare(-3), 9);
}

// sort_values must give the bits of sort() without an order array: on short
// rows and long ones, rows drawn from a few values (many repeats), from all
// bit patterns (both signs, subnormals, infinities), sorted or reversed
// already; and on rows holding -0.0 next to +0.0, or a NaN, where the order
// of equal or unordered values is sort()'s own.
TEST(Sorting, SortValuesGivesTheBitsOfSort) {
  uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift drops the lowest bit, the weakest of such a generator, and leaves 63 bits, so the
    // top bit of the result is 0.
    return state >> 1;
  };
  auto from_bits = [](uint64_t b) {
    double x;
    memcpy(&x, &b, sizeof x);
    return x;
  };
  // The 12 here must match the modulus used to pick from the pool. It holds +0.0 but no -0.0, so
  // mixed zeros come in only through the special step.
  const double pool[] = {0.0, 1.0, -1.0, 0.5, 2.5, -3.75, 1e300, -1e-300, 5e-324, INFINITY,
                         -INFINITY, 7.0};
  const int sizes[] = {0, 1, 2, 3, 17, 255, 256, 257, 1000, 10000};
  for (int n : sizes)
    for (int kind = 0; kind < 4; kind++)
      for (int special = 0; special < 3; special++) {
        std::vector<double> row(n);
        for (int i = 0; i < n; i++) {
          if (kind == 0) {
            row[i] = pool[next() % 12];
          } else {
            double x;
            // A single draw has no top bit and would give positive values only; the second draw,
            // shifted up by one, supplies the sign. NaNs are drawn again because std::sort, used
            // for kinds 2 and 3, needs values that can be ordered.
            do x = from_bits(next() ^ (next() << 1));
            while (std::isnan(x));
            row[i] = x;
          }
        }
        if (kind == 2) std::sort(row.begin(), row.end());
        // Sorting through reverse iterators leaves the row in descending order.
        if (kind == 3) std::sort(row.rbegin(), row.rend());
        // Placed after the presorting, so that std::sort does not meet a NaN. A row of 1000 gets 1
        // + 1000 / 50 = 21 pairs of writes; n > 0 keeps the modulus from being zero.
        if (special > 0 && n > 0)
          for (int t = 0; t < 1 + n / 50; t++) {
            row[next() % n] = special == 1 ? -0.0 : NAN;
            row[next() % n] = 0.0;
          }
        std::vector<double> want = row, got = row;
        sort(want.data(), nullptr, n);
        sort_values(got.data(), n);
        // memcmp tells -0.0 from +0.0 and finds equal NaNs equal. The empty row is settled first,
        // as its data pointers may be null.
        EXPECT_TRUE(n == 0 || memcmp(want.data(), got.data(), n * sizeof(double)) == 0)
            << "n=" << n << " kind=" << kind << " special=" << special;
      }
}

// ---------------------------------------------------------------------------
// Front end

TEST(FrontEnd, ClickStartDetection) {
  // Three spellings count, "click", "Click" and "CLICK", but not a mixed one such as "cLick". A
  // slash does not rule a match out: "click/abc" counts, while the longer "click/abcdefg" does
  // not.
  struct {
    const char *path;
    int click;
  } cases[] = {
      {"quorvex-click", 1}, {"CLICKquorvex", 1}, {"quorvex-Clicker", 1},
      {"quorvex-cLick", 0}, {"click/abc", 1},    {"click/abcdefg", 0},
      {"/usr/bin/quorvex", 0}, {"dir\\Click.exe", 1}, {"clic", 0},
  };
  for (auto c : cases) EXPECT_EQ(is_click_started(c.path), c.click) << c.path;
}

// Runs the dialogue on the given console input; returns the entries and
// what was printed.
struct Dialogue {
  std::vector<std::string> entries;
  std::string out;
};

Dialogue run_dialogue(const std::string &input) {
  std::string dir = temp_dir();
  std::string path = dir + "/console";
  FILE *f = fopen(path.c_str(), "wb");
  // Written by length, so NUL bytes in the input reach the file.
  fwrite(input.data(), 1, input.size(), f);
  fclose(f);
  // stdin stays on this file after the call; each dialogue opens its own, so none reads what
  // another left over.
  EXPECT_NE(freopen(path.c_str(), "r", stdin), nullptr);
  Dialogue d;
  StdoutCapture cap;
  int count = 0;
  char **args = nullptr;
  getintargv("prog-click", &count, &args);
  d.out = cap.str();
  for (int i = 0; i < count; i++) {
    d.entries.push_back(args[i]);
    // The entries and the array are separate allocations, and both belong to the caller once
    // getintargv returns.
    myfree(args[i]);
  }
  myfree(args);
  return d;
}

TEST(FrontEnd, DialogueAnswers) {
  using V = std::vector<std::string>;
  using namespace std::string_literals;
  // The first answer opens the dialogue, and each parameter is followed by a menu. Only the first
  // word of a line counts, so "2 3" adds 2, and blank lines are asked again. With one entry, the
  // second "l" finds nothing to delete and is ignored, as are unknown answers such as "z".
  struct {
    // Inputs with a NUL byte carry the s suffix, which keeps the literal's full length; made from
    // a plain char pointer, the string would end at the first NUL.
    std::string input;
    V entries;
  } cases[] = {
      {"n\n", {"prog-click"}},
      {"no\n", {"prog-click"}},
      {"\n", {"prog-click"}},
      {"y\n!\ny\n", {"prog-click"}},
      {"y\n-b\ne\n2 3\ny\n", {"prog-click", "-b", "2"}},
      {"Y\n\n\n  -s   extra words\ny\n", {"prog-click", "-s"}},
      {"y\nx.mt\nl\nl\ny\n", {"prog-click"}},
      {"y\nx.mt\ne\ny.mt\na\ny\n", {"prog-click"}},
      {"y\nx.mt\nz\n\ny\n", {"prog-click", "x.mt"}},
      // A word holding a NUL byte is refused and asked for again.
      {"y\n\0\0\nx.mt\ny\n"s, {"prog-click", "x.mt"}},
      {"y\nx.mt\ne\na\0b\n!\ny\n"s, {"prog-click", "x.mt"}},
  };
  for (auto &c : cases) EXPECT_EQ(run_dialogue(c.input).entries, c.entries) << c.input;
}

// The end of standard input at any prompt quits with status 0, whatever was
// entered before: nothing unconfirmed is ever run.
TEST(FrontEnd, EndOfInputQuits) {
  using namespace std::string_literals;
  const std::string inputs[] = {"", "y\n", "y\nx.mt\n", "y\nx.mt\ne\n", "y\nx.mt\nz\n",
                                "y\n\0\n"s};
  // EXPECT_EXIT runs the dialogue in a child process, so the exit it checks for does not end the
  // test program.
  for (const std::string &in : inputs)
    EXPECT_EXIT(run_dialogue(in), ::testing::ExitedWithCode(0), "") << in;
}

TEST(FrontEnd, DialogueTexts) {
  // 101 characters are too many. The word is dropped and the menu comes up with no parameters, so
  // it offers no deletion; a refused NUL word is instead asked for again. Both delete choices
  // appear once "abc" is in the list.
  Dialogue d = run_dialogue("y\n" + std::string(101, 'p') + "\ne\nabc\ny\n");
  EXPECT_EQ(d.entries, (std::vector<std::string>{"prog-click", "abc"}));
  EXPECT_EQ(d.out,
            "\nYou seem to have click-started this program,"
            "\ndo you want to enter commandline parameters: [y]es, [n]o: "
            "\nEnter single parameter [! for none]: "
            "\nParameter too long!!!\n"
            "\nExecutable started:  prog-click"
            "\nCurrent commandline: "
            "\nQuit [q]; confirm [y], extend [e]: "
            "\nEnter single parameter [! for none]: "
            "\nExecutable started:  prog-click"
            "\nCurrent commandline: abc "
            "\nQuit [q]; confirm [y], extend [e], delete last [l], delete all [a]: ");
}

TEST(FrontEnd, NinetyEightParametersCloseTheMenu) {
  std::string input = "y\np1\n";
  // p1 answers the first prompt and needs no "e"; the 97 others each extend the list. With the
  // program name in front that makes 99 entries, and the last has index 98.
  for (int i = 2; i <= 98; i++) input += "e\np" + std::to_string(i) + "\n";
  input += "e\ny\n";  // e is no longer offered and is ignored
  Dialogue d = run_dialogue(input);
  ASSERT_EQ(d.entries.size(), 99u);
  EXPECT_EQ(d.entries[98], "p98");
  // Only the last menu matters, the one shown with the list full; the earlier ones still offer the
  // extension.
  size_t last_menu = d.out.rfind("\nQuit [q]");
  EXPECT_EQ(d.out.substr(last_menu),
            "\nQuit [q]; confirm [y], delete last [l], delete all [a]: ");
}

TEST(FrontEnd, OptionValues) {
  const char *argv_c[] = {"prog", "-b", "12", "-f", "1.5e2", "-s", "42", "-x", "abc", "-y"};
  char **argv = const_cast<char **>(argv_c);
  // i is the index of the option itself. The helper reads the word after it and moves i onto that
  // word, so a loop over the arguments goes on behind the value.
  int argc = 10, i = 1;
  EXPECT_EQ(arg_int(argc, argv, &i), 12);
  EXPECT_EQ(i, 2);
  i = 3;
  EXPECT_EQ(arg_dbl(argc, argv, &i), 150.0);
  i = 5;
  EXPECT_EQ(arg_ulong(argc, argv, &i), 42ul);
  // "abc" follows the option but is no number. The last case has no word at all after "-y", index
  // 9 of 10, and must fail the same way without reading past the end of argv.
  i = 7;
  EXPECT_FATAL(arg_int(argc, argv, &i), "error in command line");
  i = 9;
  EXPECT_FATAL(arg_dbl(argc, argv, &i), "error in command line");
}

}  // namespace

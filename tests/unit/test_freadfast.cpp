// The site files read at once: for texts of every format, well formed or
// damaged in small ways, the matrix, the sizes, where reading stops and the
// fatal message are those of the reader that takes the text character by
// character, for parts of any size and any number of threads; and the
// inputs the programs meet (a regular file, a pipe) go that way.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "freadmat.h"
#include "misc.h"
#include "parallel.h"
#include "testutil.h"

namespace {

// What a reader made of a text: the bits of the values, the sizes, the bytes
// it took, or the message of its fatal error.
struct outcome {
  int m = 0, n = 0;
  bool null = true;
  std::vector<uint64_t> bits;
  size_t used = 0;
  std::string fatal;
  bool operator==(const outcome &o) const {
    return m == o.m && n == o.n && null == o.null && bits == o.bits && used == o.used &&
           fatal == o.fatal;
  }
};

template <class F>
outcome run(int m0, int n0, F read) {
  outcome r;
  r.m = m0;
  r.n = n0;
  r.fatal = fatal_output_if_any([&] {
    double **a = read(&r.m, &r.n, &r.used);
    r.null = a == nullptr;
    r.bits = mat_bits(a, r.m, r.n);
    free_mat(a);
  });
  if (!r.fatal.empty()) r.used = 0;
  return r;
}

// The reference: the stream over the text in memory, which is neither a
// regular file nor a pipe, is read character by character.
outcome by_stream(const std::string &t, int mode, int m0, int n0) {
  FILE *fp = fmemopen(const_cast<char *>(t.data()), t.size(), "r");
  if (t.empty()) fp = tmpfile();
  outcome r = run(m0, n0, [&](int *mp, int *np, size_t *used) {
    double **a = fread_mat_mode(fp, mode, mp, np);
    *used = (size_t)ftello(fp);
    return a;
  });
  fclose(fp);
  return r;
}

outcome at_once(const std::string &t, int mode, int m0, int n0, size_t part) {
  return run(m0, n0, [&](int *mp, int *np, size_t *used) {
    return fread_mat_text(t.data(), t.size(), mode, mp, np, used, part);
  });
}

std::string show(const std::string &t) {
  std::string s;
  for (char c : t.substr(0, 300)) s += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : c == '\t' ? std::string("\\t") : std::string(1, c);
  return s;
}

// A small generator of texts (xorshift, so that every run sees the same).
struct gen {
  uint64_t s;
  explicit gen(uint64_t seed) : s(seed) {}
  uint64_t next() { return s ^= s << 13, s ^= s >> 7, s ^= s << 17; }
  int below(int k) { return (int)(next() % (uint64_t)k); }
  bool one_in(int k) { return below(k) == 0; }
  template <class T>
  const T &pick(const std::vector<T> &v) { return v[(size_t)below((int)v.size())]; }

  // A value as the programs print it, now and then one that is not plain.
  std::string value(bool positive = false) {
    static const std::vector<std::string> odd = {
        "1e400", "nan", "inf", "-inf", "0x1p3", "abc", "1.5abc", "-", "+2.5", ".5", "5.",
        "1e",    "1e+", "0",   "-0",   "12345678901234567890.5", "2.5e-310", "#c", "1.5-2"};
    if (one_in(40)) return pick(odd);
    double x = (double)(next() % 100000) / (double)(1 + next() % 1000);
    char b[40];
    const char *f = one_in(3) ? "%.8f" : one_in(2) ? "%g" : "%.6g";
    snprintf(b, sizeof b, f, positive ? x : -x);
    return b;
  }
  std::string blank() { return one_in(4) ? "\t" : one_in(3) ? "  " : " "; }
  std::string eol() { return one_in(30) ? "\r\n" : one_in(60) ? " # note\n" : "\n"; }
  std::string junk_line() { return one_in(2) ? "\n" : "# a comment 1 2\n"; }

  // Small damage: a character put in, taken out or changed.
  std::string damage(std::string t) {
    static const std::string put = " \t\n\r#-+01.eSx";
    int edits = one_in(2) ? 0 : 1 + below(3);
    for (int k = 0; k < edits && !t.empty(); k++) {
      size_t at = next() % t.size();
      char c = put[(size_t)below((int)put.size())];
      switch (below(3)) {
        case 0: t.insert(at, 1, c); break;
        case 1: t.erase(at, 1); break;
        default: t[at] = c;
      }
    }
    return t;
  }
};

std::string molphy(gen &g, int m, int n) {
  std::string t = std::to_string(m) + " " + std::to_string(n) + (g.one_in(2) ? " sites\n" : "\n");
  for (int k = 0; k < m * n; k++) {
    if (g.one_in(30)) t += g.junk_line();
    t += g.value() + (k % 7 == 6 ? g.eol() : g.blank());
  }
  return t;
}

std::string puzzle(gen &g, int m, int n) {
  std::string t = std::to_string(m) + " " + std::to_string(n) + "\n";
  for (int i = 0; i < m; i++) {
    if (g.one_in(10)) t += g.junk_line();
    t += (g.one_in(5) ? " " : "") + std::string(g.one_in(8) ? std::to_string(i + 1) : g.one_in(8) ? "t#" : "tree") + std::to_string(i) + "   ";
    for (int j = 0; j < n; j++) t += g.value() + (j + 1 < n ? g.blank() : "");
    t += g.eol();
  }
  return t;
}

std::string paml(gen &g, int m, int p) {
  std::vector<int> w(p);
  int n = 0;
  for (int &x : w) n += (x = g.one_in(6) ? 0 : 1 + g.below(3));
  std::string t = "  " + std::to_string(m) + "   " + std::to_string(n + (g.one_in(20) ? 1 : 0)) + "   " + std::to_string(p) + "\n\n";
  for (int i = 1; i <= m; i++) {
    t += "\n " + std::to_string(i) + (g.one_in(10) ? " # tree\n" : "\n") + (g.one_in(2) ? "\n" : "");
    for (int j = 1; j <= p; j++)
      t += "   " + std::to_string(j) + "   " + std::to_string(w[(size_t)j - 1]) + "  " + g.value() + "   0.0123  ACGT" + g.eol();
  }
  return t;
}

std::string paup1(gen &g, int m, int n) {
  std::string t = g.one_in(3) ? "Short\n" : "Likelihood scores of trees\n";
  for (int i = 0; i < m; i++) {
    t += "Tree " + std::to_string(i + 1) + "   -ln L = 12.5\n";
    if (g.one_in(8)) t += g.junk_line();
    t += g.one_in(2) ? "Single-site likelihoods\n" : "  Single-site\n";
    for (int j = 1; j <= n; j++) t += "   " + std::to_string(j) + g.blank() + g.value() + g.eol();
  }
  return t;
}

std::string paup2(gen &g, int m, int n) {
  std::string t = g.one_in(2) ? "Tree\t-lnL\tSite\t-lnL\n" : "Tree\tLength\tCh\n";
  for (int i = 0; i < m; i++) {
    t += std::to_string(i + 1) + "\t" + g.value(true) + "\n";
    if (g.one_in(10)) t += "# note\n";
    for (int j = 1; j <= n; j++)
      t += "\t" + std::to_string(j) + "\t" + (g.one_in(15) ? std::string("-") : g.value(true)) + g.eol();
    if (g.one_in(6)) t += "\n";
  }
  return t;
}

std::string phyml(gen &g, int m, int n) {
  std::string t;
  for (int i = 0; i < m; i++) {
    t += "Note : P(D|M) is the probability of site D\n(i.e., it is not scaled).\n\n";
    t += g.one_in(2) ? "Site   P(D|M)\n" : "Site        P(D|M)         Scaler Pattern\n";
    for (int j = 1; j <= n; j++) {
      if (g.one_in(25)) t += g.junk_line();
      t += std::to_string(j) + "           " + g.value(true) + "    0      " + std::to_string(j) + g.eol();
    }
    if (g.one_in(2)) t += "\n";
  }
  return t;
}

struct site_format {
  int mode;
  std::string (*make)(gen &, int, int);
};
const site_format formats[] = {{seqmode_molphy, molphy}, {seqmode_puzzle, puzzle}, {seqmode_paml, paml},
                          {seqmode_paup, paup1},    {seqmode_paup, paup2},    {seqmode_phyml, phyml}};

}  // namespace

// Small texts, many of them damaged, in parts of a few bytes to one part:
// whatever the reader at once takes itself must be what the stream reader
// gives, and what it leaves gets the stream reader's message.
TEST(FreadFast, EveryTextAsTheStreamReaderReadsIt) {
  gen g(88172645463325252ULL);
  int taken = 0, failed = 0;
  for (int threads : {1, 4}) {
    set_threads(threads);
    for (const site_format &f : formats)
      for (int k = 0; k < 600; k++) {
        std::string t = g.damage(f.make(g, 1 + g.below(4), 1 + g.below(6)));
        int m0 = g.one_in(6) ? 1 + g.below(3) : 0, n0 = g.one_in(6) ? 1 + g.below(5) : 0;
        outcome want = by_stream(t, f.mode, m0, n0);
        (want.fatal.empty() ? taken : failed)++;
        for (size_t part : {(size_t)0, (size_t)1, (size_t)9, (size_t)60}) {
          outcome got = at_once(t, f.mode, m0, n0, part);
          ASSERT_TRUE(got == want) << "mode " << f.mode << " part " << part << " sizes " << m0
                                   << " " << n0 << ": " << got.fatal << " / " << want.fatal
                                   << " m " << got.m << "/" << want.m << " n " << got.n << "/"
                                   << want.n << " used " << got.used << "/" << want.used
                                   << "\n" << show(t);
        }
      }
  }
  set_threads(0);
  // Both kinds came up often enough for the comparison to mean something.
  EXPECT_GT(taken, 1000);
  EXPECT_GT(failed, 1000);
}

// Large texts of every format, well formed and with one flaw far in, on
// all threads with the parts of the programs.
TEST(FreadFast, LargeTextsInThePartsOfThePrograms) {
  gen g(1234567);
  for (const site_format &f : formats)
    for (int variant = 0; variant < 3; variant++) {
      std::string t = f.make(g, 40, 2000);
      if (variant == 1) t.insert(t.size() * 2 / 3, "x");
      if (variant == 2) t.insert(t.size() / 2, "\r");
      outcome want = by_stream(t, f.mode, 0, 0);
      outcome got = at_once(t, f.mode, 0, 0, 0);
      EXPECT_TRUE(got == want) << "mode " << f.mode << " variant " << variant << ": " << got.fatal
                               << " / " << want.fatal;
    }
}

// What the programs give the readers: a regular file and a pipe are read at
// once, the file left where the stream reader leaves it; at debug level 2
// the stream reader writes its traces.
TEST(FreadFast, FilesAndPipes) {
  const std::string t = "2 3 tail of the line\n-1 -2 -3\n-4 -5 -6\nafter the matrix";
  FILE *fp = text_stream(t);
  int m = 0, n = 0;
  double **a = fread_mat_lls(fp, &m, &n);
  ASSERT_TRUE(a);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(a[1][2], -6);
  char rest[64] = {0};
  EXPECT_EQ(std::string(fgets(rest, sizeof rest, fp)), "\n");
  free_mat(a);
  fclose(fp);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string p = "Site P(D|M)\n1 0.5\n2 0.25\n";
  ASSERT_EQ(write(fds[1], p.data(), p.size()), (ssize_t)p.size());
  close(fds[1]);
  fp = fdopen(fds[0], "r");
  m = n = 0;
  a = fread_mat_phyml(fp, &m, &n);
  ASSERT_TRUE(a);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(a[0][1], std::log(0.25));
  EXPECT_EQ(fgetc(fp), EOF);
  free_mat(a);
  fclose(fp);
}

// MT19937 stream, seeding and samplers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "misc.h"
#include "rand.h"
#include "testutil.h"

// Published first outputs of the reference generator after seeding with 5489.
static const unsigned long first_5489[] = {3499211612ul, 581869302ul, 3890346734ul,
                                           3586334585ul, 545404204ul};

// The next len outputs of a copy, as 32-bit words.
static std::vector<uint32_t> genrand_of(mtstate g, int len) {
  mtstate keep;
  mt_get(&keep);
  mt_set(&g);
  std::vector<uint32_t> out(len);
  for (int i = 0; i < len; i++) out[i] = (uint32_t)genrand_int32();
  mt_set(&keep);
  return out;
}

TEST(Mt19937, SeedsLikeTheReference) {
  init_genrand(5489);
  for (unsigned long want : first_5489) EXPECT_EQ(genrand_int32(), want);

  // The standard library's mt19937 is the same recurrence and seeding; a
  // long run crosses several refills of the state.
  for (unsigned long seed : {5489ul, 1ul, 4294967295ul, 19650218ul}) {
    init_genrand(seed);
    std::mt19937 ref((uint32_t)seed);
    for (int i = 0; i < 3000; i++) ASSERT_EQ(genrand_int32(), ref()) << "seed " << seed << " i " << i;
  }

  // The 10000th output for the default seed.
  init_genrand(5489);
  unsigned long y = 0;
  for (int i = 0; i < 10000; i++) y = genrand_int32();
  EXPECT_EQ(y, 4123659995ul);
}

TEST(Mt19937, UnseededGeneratorUsesDefaultSeed) {
  // A fresh process, so that no earlier test has seeded the generator.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ok = true;
        for (unsigned long want : first_5489) ok = ok && genrand_int32() == want;
        exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A copy of the stream, walked past some draws or drawn from, gives what the
// stream itself gives, across refills of the state and from an unseeded
// start, and the stream set to the copy continues from there.
TEST(Mt19937, CopiesWalkAndDrawLikeTheStream) {
  for (long long skip : {0LL, 1LL, 226LL, 227LL, 623LL, 624LL, 625LL, 1248LL, 99999LL}) {
    for (bool seeded : {true, false}) {
      mtstate g;  // unseeded: seeded with 5489 on the first draw
      if (seeded) {
        init_genrand(4357);
        mt_get(&g);
      }
      std::mt19937 ref(seeded ? 4357u : 5489u);
      ref.discard((unsigned long long)skip);
      mt_skip(&g, skip);
      std::vector<double> a(1500);
      mt_real2_list(&g, a.data(), 700);
      mt_real2_list(&g, a.data() + 700, 800);
      for (size_t t = 0; t < a.size(); t++)
        ASSERT_EQ(a[t], ref() * (1.0 / 4294967296.0)) << "skip " << skip << " t " << t;
      mt_set(&g);
      for (int t = 0; t < 700; t++) ASSERT_EQ(genrand_int32(), ref()) << "after mt_set, t " << t;
    }
  }
}

// A jump by the generator's polynomial lands where walking lands: for
// jumps of one draw to millions, from copies at the start of a block of
// state words, within one, at its last word or not yet refilled, and from
// an unseeded start; a prepared jump serves many copies. The first words
// after the jump show a wrong word at once, and later refills a wrong
// state.
TEST(Mt19937, JumpsLandWhereWalksLand) {
  const long long lens[] = {1, 2, 396, 397, 623, 624, 625, 1247, 1248, 1249, 99999,
                            (1LL << 21) - 1, 1LL << 21, (1LL << 21) + 623, 12345678};
  const int offsets[] = {-1, 0, 1, 227, 623, 624};  // -1: unseeded
  for (long long len : lens) {
    mtjump j;
    mt_jump_prepare(&j, len, false);
    ASSERT_FALSE(j.poly.empty());
    for (int off : offsets) {
      mtstate start;
      if (off >= 0) {
        init_genrand(19937);
        mt_get(&start);
        mt_skip(&start, off);
      }
      mtstate walked = start, jumped = start;
      mt_skip(&walked, len);
      mt_jump(&jumped, j);
      std::vector<double> a(2000), b(2000);
      mt_real2_list(&walked, a.data(), 2000);
      mt_real2_list(&jumped, b.data(), 2000);
      ASSERT_EQ(a, b) << "len " << len << " from " << off;
    }
  }
}

// Long jumps: the walk over a hundred million draws, a jump and the plain
// mt_skip agree, and jumps compose (two jumps land where their sum does),
// also far beyond what could be walked; a prepared short jump walks.
TEST(Mt19937, LongJumpsAndTheirSums) {
  init_genrand(5489);
  mtstate start;
  mt_get(&start);
  const long long far = 100000000;
  mtstate walked = start, skipped = start, jumped = start;
  for (int i = 0; i < 100; i++) mt_skip(&walked, far / 100);  // each short: walked
  mt_skip(&skipped, far);
  mtjump j;
  mt_jump_prepare(&j, far);
  mt_jump(&jumped, j);
  EXPECT_EQ(genrand_of(walked, 700), genrand_of(skipped, 700));
  EXPECT_EQ(genrand_of(walked, 700), genrand_of(jumped, 700));

  const long long a = 40000000007LL, b = 60000000011LL;
  mtstate twice = start, once = start;
  mt_skip(&twice, a);
  mt_skip(&twice, b);
  mt_skip(&once, a + b);
  EXPECT_EQ(genrand_of(twice, 700), genrand_of(once, 700));

  mtjump shortj;
  mt_jump_prepare(&shortj, 1000);
  EXPECT_TRUE(shortj.poly.empty());
  mtstate s1 = start, s2 = start;
  mt_jump(&s1, shortj);
  mt_skip(&s2, 1000);
  EXPECT_EQ(genrand_of(s1, 10), genrand_of(s2, 10));
}

TEST(Mt19937, ArraySeedingLikeTheReference) {
  const unsigned long key[] = {0x123, 0x234, 0x345, 0x456};
  init_by_array(key, 4);
  const unsigned long want[] = {1067595299ul, 955945823ul, 477289528ul, 4107218783ul,
                                4228976476ul};
  for (unsigned long w : want) EXPECT_EQ(genrand_int32(), w);
}

TEST(Mt19937, RealsAreScaledOutputs) {
  init_genrand(77);
  std::mt19937 ref(77);
  for (int i = 0; i < 2000; i++) {
    double u = genrand_real2();
    ASSERT_EQ(u, (double)ref() / 4294967296.0);
    ASSERT_LT(u, 1.0);
    ASSERT_GE(u, 0.0);
  }
  init_genrand(77);
  ref.seed(77);
  EXPECT_EQ(genrand_int31(), (long)(ref() >> 1));
  EXPECT_EQ(genrand_real1(), (double)ref() * (1.0 / 4294967295.0));
  EXPECT_EQ(genrand_real3(), ((double)ref() + 0.5) * (1.0 / 4294967296.0));
  uint32_t a = ref() >> 5, b = ref() >> 6;
  EXPECT_EQ(genrand_res53(), (a * 67108864.0 + b) * (1.0 / 9007199254740992.0));
}

// The bulk uniforms must be the same stream as one call per value, however
// they are interleaved with single draws and whatever the lengths.
TEST(Mt19937, UniformListsContinueTheStream) {
  init_genrand(2024);
  std::mt19937 ref(2024);
  std::vector<double> a(3000, -1.0);
  const int lens[] = {1, 622, 0, 1, 624, 1500, 3, 2999};
  for (int len : lens) {
    std::fill(a.begin(), a.end(), -1.0);
    mrandlist(a.data(), len);
    for (int t = 0; t < len; t++)
      ASSERT_EQ(a[t], (double)ref() / 4294967296.0) << "len " << len << " t " << t;
    ASSERT_EQ(a[len], -1.0);  // nothing written past the end
    ASSERT_EQ(genrand_int32(), ref());
  }
}

TEST(Smrand, SeedOrClock) {
  smrand(1);
  unsigned long a = genrand_int32();
  smrand(1);
  EXPECT_EQ(genrand_int32(), a);
  init_genrand(1);
  EXPECT_EQ(genrand_int32(), a);

  // Seed 0 takes the calendar second; retry if the second turned over.
  for (int tries = 0; tries < 3; tries++) {
    long before = get_date();
    smrand(0);
    unsigned long y = genrand_int32();
    if (get_date() != before) continue;
    init_genrand((uint32_t)before);
    EXPECT_EQ(y, genrand_int32());
    break;
  }
}

// The seed smrand returns repeats the stream it started, the clock's too.
TEST(Smrand, ReturnsTheSeedItUsed) {
  EXPECT_EQ(smrand(17), 17ul);
  unsigned long used = smrand(0);
  EXPECT_NE(used, 0ul);
  unsigned long a = genrand_int32(), b = genrand_int32();
  smrand(used);
  EXPECT_EQ(genrand_int32(), a);
  EXPECT_EQ(genrand_int32(), b);
}

TEST(Smrand, ClockSeedLineOnlyForSeedZero) {
  testing::internal::CaptureStdout();
  print_clock_seed(5, 5);
  print_clock_seed(0, 1798158205);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n# seed from the clock: 1798158205");
}

// Replays the reference stream to find how many uniforms a sampler took
// and the last pair, so that the value can be checked against it.
struct Replay {
  std::vector<double> u;
  Replay(unsigned long seed, int taken) {
    std::mt19937 ref((uint32_t)seed);
    for (int i = 0; i < taken; i++) u.push_back((double)ref() / 4294967296.0);
  }
};

static int uniforms_taken(unsigned long seed) {
  // The caller has just drawn from the stream seeded with seed; the next
  // three outputs locate the position in the reference stream.
  unsigned long p[3] = {genrand_int32(), genrand_int32(), genrand_int32()};
  std::mt19937 ref((uint32_t)seed);
  std::vector<unsigned long> v;
  for (int k = 0; k < 100000; k++) v.push_back(ref());
  for (int k = 0; k + 2 < (int)v.size(); k++)
    if (v[k] == p[0] && v[k + 1] == p[1] && v[k + 2] == p[2]) return k;
  return -1;
}

TEST(Samplers, NormalTakesPairsUFirst) {
  const double a2 = 1.7155277699214135;
  for (unsigned long seed : {1ul, 2ul, 3ul, 4ul, 5ul, 6ul, 7ul, 8ul}) {
    init_genrand(seed);
    double x = rnorm();
    int k = uniforms_taken(seed);
    ASSERT_GT(k, 0);
    EXPECT_EQ(k % 2, 0);
    Replay r(seed, k);
    EXPECT_EQ(x, (r.u[k - 1] - 0.5) * a2 / r.u[k - 2]) << "seed " << seed;
  }
}

TEST(Samplers, GammaTakesPairs) {
  for (double a : {1.5, 4.0}) {
    for (unsigned long seed : {11ul, 12ul, 13ul, 14ul}) {
      init_genrand(seed);
      double x = rgammaXG(a);
      int k = uniforms_taken(seed);
      ASSERT_GT(k, 0);
      EXPECT_EQ(k % 2, 0);
      Replay r(seed, k);
      double u2 = r.u[k - 1];
      double v = (1.0 / sqrt(2.0 * a - 1.0)) * log(u2 / (1.0 - u2));
      EXPECT_EQ(x, a * exp(v)) << "a " << a << " seed " << seed;
    }
  }
}

TEST(Samplers, ChiSquareByDegrees) {
  // Below 2 degrees: the square of a normal deviate, whatever df is.
  init_genrand(9);
  double z = rnorm();
  for (double df : {0.5, 1.0, 1.99}) {
    init_genrand(9);
    EXPECT_EQ(rchisq(df), z * z);
  }
  // From 2 on: twice a gamma deviate of shape df/2.
  for (double df : {2.0, 3.0, 7.5}) {
    init_genrand(10);
    double g = rgammaXG(df / 2.0);
    init_genrand(10);
    EXPECT_EQ(rchisq(df), 2.0 * g);
  }
}

// Moments over many draws; the tolerances are several standard errors.
TEST(Samplers, Moments) {
  init_genrand(12345);
  const int n = 200000;
  double s = 0, ss = 0;
  int inside = 0;
  for (int i = 0; i < n; i++) {
    double x = rnorm();
    s += x;
    ss += x * x;
    inside += fabs(x) < 1.0;
  }
  EXPECT_NEAR(s / n, 0.0, 0.01);
  EXPECT_NEAR(ss / n, 1.0, 0.015);
  EXPECT_NEAR((double)inside / n, 0.682689, 0.005);

  // Alternating shapes: the constants cached for one shape must not leak
  // into the other.
  double g2 = 0, g2s = 0, g5 = 0;
  for (int i = 0; i < n; i++) {
    double x = rgammaXG(2.0);
    g2 += x;
    g2s += x * x;
    g5 += rgammaXG(5.0);
  }
  EXPECT_NEAR(g2 / n, 2.0, 0.02);
  EXPECT_NEAR(g2s / n - (g2 / n) * (g2 / n), 2.0, 0.06);
  EXPECT_NEAR(g5 / n, 5.0, 0.03);

  double c = 0;
  for (int i = 0; i < n; i++) c += rchisq(6.0);
  EXPECT_NEAR(c / n, 6.0, 0.05);
}

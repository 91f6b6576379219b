// Random numbers: the MT19937 Mersenne Twister (one process-wide stream)
// and the samplers built on it. Every draw advances the same stream, so the
// order of calls fixes a program's output for a given seed.
#ifndef QV_RAND_H
#define QV_RAND_H

#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// MT19937 (mt19937.cpp), identical to the published reference generator.

// Seeds the state from one 32-bit value.
void init_genrand(unsigned long s);
// Seeds the state from an array of 32-bit values.
void init_by_array(const unsigned long key[], unsigned long length);
// Next tempered output, a 32-bit value. An unseeded generator behaves as
// if seeded with init_genrand(5489).
unsigned long genrand_int32();
long genrand_int31();          // [0, 2^31 - 1]
double genrand_real1();        // [0, 1]
double genrand_real2();        // [0, 1): genrand_int32() / 2^32
double genrand_real3();        // (0, 1)
double genrand_res53();        // [0, 1) with 53-bit resolution

// a[i] = genrand_real2() for i = 0..len-1, in order, taken straight from
// the state words (same stream, without a call per value).
void genrand_real2_list(double a[], int len);

// A copy of the generator: parts of the one stream can be drawn from copies
// on other threads, each copy set to where its part begins, while the
// stream itself is not touched; the stream then continues from where the
// last part ended (mt_set).
struct mtstate {
  uint32_t w[624];  // the state words
  int pos = 624;    // next word to temper; 624: the state is regenerated first
  int seeded = 0;   // 0: seeded with init_genrand(5489) on the first draw
};
// The stream as it stands, and the stream set to a copy.
void mt_get(mtstate *g);
void mt_set(const mtstate *g);
// genrand_real2_list drawn from the copy g.
void mt_real2_list(mtstate *g, double a[], int len);
// Advances the copy g past len draws, as drawing them would: a short way
// by regenerating its words without tempering them, a long way by jumping
// (see mt_jump).
void mt_skip(mtstate *g, long long len);

// A jump ahead by len draws, made once for many copies: mt_jump(g, j) does
// what mt_skip(g, j.len) does, in a time that does not grow with len (about
// a tenth of a millisecond) once mt_jump_prepare has made the polynomial of
// the jump (about half a millisecond); a short jump is walked, unless
// walk_short is false (the tests compare the two ways).
struct mtjump {
  long long len = 0;
  std::vector<uint64_t> poly;  // x^(len - 1) modulo the generator's polynomial; empty: walked
};
void mt_jump_prepare(mtjump *j, long long len, bool walk_short = true);
void mt_jump(mtstate *g, const mtjump &j);

// ---------------------------------------------------------------------------
// Seeding and samplers (rand.cpp)

// Seeds with init_genrand(seed); seed 0 takes the calendar time in seconds.
// Returns the seed the generator got, so that a run seeded from the clock
// can say how to repeat it.
unsigned long smrand(unsigned long seed);
// The line that follows a program's "seed:0" line when the clock gave the
// seed: "\n# seed from the clock: <used>" (nothing when seed is not 0).
void print_clock_seed(unsigned long seed, unsigned long used);
// Fills a[0..len-1] with uniforms in [0, 1), in stream order.
void mrandlist(double a[], int len);
// Standard normal deviate (ratio of uniforms with quadratic squeezes).
double rnorm();
// Gamma deviate of shape a > 1 and scale 1.
double rgammaXG(double a);
// Chi-square deviate with df degrees of freedom.
double rchisq(double df);

#endif

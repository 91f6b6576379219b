// MT19937, the Mersenne Twister of period 2^19937 - 1, with 32-bit
// seeding (init_genrand), array seeding (init_by_array) and the state
// regenerated all 624 words at once. Outputs are identical to those of the
// published reference generator for every seed.
#include <cstdint>

#include "misc.h"
#include "rand.h"

static const int N = 624;
static const int M = 397;
static const uint32_t matrix_a = 0x9908b0dfu;  // twist matrix
static const uint32_t upper_mask = 0x80000000u;
static const uint32_t lower_mask = 0x7fffffffu;

// The process-wide stream.
static mtstate gen;

static inline uint32_t mixbits(uint32_t u, uint32_t v) {
  return (u & upper_mask) | (v & lower_mask);
}

static inline uint32_t twist(uint32_t u, uint32_t v) {
  return (mixbits(u, v) >> 1) ^ ((v & 1u) ? matrix_a : 0u);
}

static inline uint32_t temper(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}

static void seed_state(mtstate &g, unsigned long s) {
  uint32_t *state = g.w;
  state[0] = (uint32_t)s;
  for (int j = 1; j < N; j++)
    state[j] = 1812433253u * (state[j - 1] ^ (state[j - 1] >> 30)) + (uint32_t)j;
  g.pos = N;
  g.seeded = 1;
}

void init_genrand(unsigned long s) { seed_state(gen, s); }

void init_by_array(const unsigned long key[], unsigned long length) {
  init_genrand(19650218ul);
  uint32_t *state = gen.w;
  int i = 1;
  unsigned long j = 0;
  for (unsigned long k = (unsigned long)N > length ? N : length; k; k--) {
    state[i] = (state[i] ^ ((state[i - 1] ^ (state[i - 1] >> 30)) * 1664525u)) +
               (uint32_t)key[j] + (uint32_t)j;
    i++;
    j++;
    if (i >= N) {
      state[0] = state[N - 1];
      i = 1;
    }
    if (j >= length) j = 0;
  }
  for (int k = N - 1; k; k--) {
    state[i] = (state[i] ^ ((state[i - 1] ^ (state[i - 1] >> 30)) * 1566083941u)) -
               (uint32_t)i;
    i++;
    if (i >= N) {
      state[0] = state[N - 1];
      i = 1;
    }
  }
  state[0] = 0x80000000u;  // a non-zero initial state is assured
  gen.pos = N;
  gen.seeded = 1;
}

// The words of a state regenerated, the first N - M from words further on,
// the rest from words already regenerated N - M places back: neither loop
// reads a word its own later steps write, so both run in vectors.
static inline __attribute__((always_inline)) void regenerate_words(uint32_t *w) {
  int i = 0;
  for (; i < N - M; i++) {
    const uint32_t y = (w[i] & upper_mask) | (w[i + 1] & lower_mask);
    w[i] = w[i + M] ^ (y >> 1) ^ (-(w[i + 1] & 1u) & matrix_a);
  }
  for (; i < N - 1; i++) {
    const uint32_t y = (w[i] & upper_mask) | (w[i + 1] & lower_mask);
    w[i] = w[i + M - N] ^ (y >> 1) ^ (-(w[i + 1] & 1u) & matrix_a);
  }
  w[N - 1] = w[M - 1] ^ twist(w[N - 1], w[0]);
}

// a[t] = the tempered words[t] / 2^32.
static inline __attribute__((always_inline)) void tempered_uniforms(const uint32_t *words,
                                                                    double *a, int len) {
  for (int t = 0; t < len; t++) {
    // The unsigned word as a double, by a signed conversion that
    // vectorises; both steps are exact.
    int32_t s = (int32_t)(temper(words[t]) ^ 0x80000000u);
    a[t] = ((double)s + 2147483648.0) * (1.0 / 4294967296.0);
  }
}

// Both compiled for the widest vectors the processor has, chosen once (the
// same words in every width).
typedef void (*regenerate_fn)(uint32_t *);
typedef void (*uniforms_fn)(const uint32_t *, double *, int);
static void regenerate_plain(uint32_t *w) { regenerate_words(w); }
static void uniforms_plain(const uint32_t *words, double *a, int len) {
  tempered_uniforms(words, a, len);
}
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx512f"))) static void regenerate_512(uint32_t *w) {
  regenerate_words(w);
}
__attribute__((target("avx2"))) static void regenerate_256(uint32_t *w) { regenerate_words(w); }
__attribute__((target("avx512f"))) static void uniforms_512(const uint32_t *words, double *a,
                                                            int len) {
  tempered_uniforms(words, a, len);
}
__attribute__((target("avx2"))) static void uniforms_256(const uint32_t *words, double *a,
                                                         int len) {
  tempered_uniforms(words, a, len);
}
#endif

static void regenerate(uint32_t *w) {
  static const regenerate_fn f = [] {
#if defined(__x86_64__) || defined(__i386__)
    const int width = widest_vector_doubles();
    if (width == 8) return (regenerate_fn)regenerate_512;
    if (width == 4) return (regenerate_fn)regenerate_256;
#endif
    return (regenerate_fn)regenerate_plain;
  }();
  f(w);
}

static void uniforms_of(const uint32_t *words, double *a, int len) {
  static const uniforms_fn f = [] {
#if defined(__x86_64__) || defined(__i386__)
    const int width = widest_vector_doubles();
    if (width == 8) return (uniforms_fn)uniforms_512;
    if (width == 4) return (uniforms_fn)uniforms_256;
#endif
    return (uniforms_fn)uniforms_plain;
  }();
  f(words, a, len);
}

// Regenerates all N words; an unseeded generator takes the default seed.
static void next_state(mtstate &g) {
  if (!g.seeded) seed_state(g, 5489ul);
  g.pos = 0;
  regenerate(g.w);
}

unsigned long genrand_int32() {
  if (gen.pos >= N) next_state(gen);
  return temper(gen.w[gen.pos++]);
}

long genrand_int31() { return (long)(genrand_int32() >> 1); }

double genrand_real1() {
  return (double)genrand_int32() * (1.0 / 4294967295.0);
}

double genrand_real2() {
  return (double)genrand_int32() * (1.0 / 4294967296.0);
}

double genrand_real3() {
  return ((double)genrand_int32() + 0.5) * (1.0 / 4294967296.0);
}

double genrand_res53() {
  unsigned long a = genrand_int32() >> 5, b = genrand_int32() >> 6;
  return ((double)a * 67108864.0 + (double)b) * (1.0 / 9007199254740992.0);
}

void mt_real2_list(mtstate *g, double a[], int len) {
  while (len > 0) {
    if (g->pos >= N) next_state(*g);
    int take = N - g->pos < len ? N - g->pos : len;
    uniforms_of(g->w + g->pos, a, take);
    g->pos += take;
    a += take;
    len -= take;
  }
}

void genrand_real2_list(double a[], int len) { mt_real2_list(&gen, a, len); }

void mt_skip(mtstate *g, long long len) {
  while (len > 0) {
    if (g->pos >= N) next_state(*g);
    int take = N - g->pos < len ? N - g->pos : (int)len;
    g->pos += take;
    len -= take;
  }
}

void mt_get(mtstate *g) { *g = gen; }

void mt_set(const mtstate *g) { gen = *g; }

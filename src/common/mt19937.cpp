// MT19937, the Mersenne Twister of period 2^19937 - 1, with 32-bit
// seeding (init_genrand), array seeding (init_by_array) and the state
// regenerated all 624 words at once. Outputs are identical to those of the
// published reference generator for every seed.
#include <cstdint>
#include <vector>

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

// Advances g past len draws by regenerating its words.
static void walk(mtstate *g, long long len) {
  while (len > 0) {
    if (g->pos >= N) next_state(*g);
    int take = N - g->pos < len ? N - g->pos : (int)len;
    g->pos += take;
    len -= take;
  }
}

// ---------------------------------------------------------------------------
// Jumping ahead
//
// Word k + N of the stream is made from words k, k + 1 and k + M, linearly
// over GF(2), and of word k only its top bit counts: one step is a fixed
// linear map T of the 19937 bits that the later words depend on (the top
// bit of the oldest of N consecutive words, all bits of the others). Its
// characteristic polynomial phi has degree 19937 and the 135 terms below;
// the Berlekamp-Massey algorithm finds it from any 2 * 19937 output bits.
// As phi(T) = 0, T^J = p(T) for p = x^J mod phi, so the words J steps on
// are the sum, over the terms x^i of p, of the words i steps on: p is
// evaluated at T on the current words by Horner's rule, jump_bits
// coefficients at a time from a table of the sums of the first jump_bits
// steps (the sliding window of Haramoto, Matsumoto, Nishimura, Panneton and
// L'Ecuyer, "Efficient jump ahead for F2-linear random number generators",
// 2008). A jump costs the same whatever J is, about what walking a million
// draws costs; making p costs a few times more and is done once for many
// jumps of one length.

// A prepared jump shorter than jump_min draws is walked, as mt_skip walks
// one shorter than skip_jump_min: either walk costs about what the jump
// does (with the polynomial made for it, in mt_skip's case).
static const long long jump_min = 1LL << 21;
static const long long skip_jump_min = 1LL << 23;

static const int phi_degree = 19937;
static const int phi_terms[] = {  // exponents, highest first
    19937, 19314, 19087, 18860, 18691, 18633, 18406, 18237, 18179, 18068, 17952, 17841, 17783,
    17725, 17498, 17445, 17329, 17271, 17160, 17044, 16933, 16875, 16822, 16817, 16595, 16590,
    16537, 16421, 16368, 16363, 16252, 16141, 16136, 16025, 15967, 15909, 15682, 15629, 15576,
    15513, 15455, 15349, 15344, 15228, 15117, 15059, 15006, 15001, 14953, 14779, 14774, 14721,
    14605, 14552, 14547, 14436, 14325, 14320, 14209, 14151, 14093, 13866, 13813, 13760, 13697,
    13639, 13533, 13528, 13412, 13301, 13243, 13190, 13185, 13137, 12963, 12958, 12905, 12789,
    12736, 12731, 12673, 12620, 12509, 12504, 12393, 12335, 12277, 11997, 11944, 11881, 11838,
    11717, 11712, 11611, 11485, 11384, 11374, 11321, 11215, 11157, 11147, 11089, 10920, 10761,
    10693, 10128, 9969, 9901, 9505, 8206, 7979, 7752, 7583, 7525, 7477, 7129, 6569, 6337, 5661,
    4753, 4362, 4135, 3908, 3681, 3454, 3227, 3000, 2773, 2493, 1870, 1643, 1585, 1416, 1189, 0};
static const int phi_nterms = (int)(sizeof phi_terms / sizeof phi_terms[0]);

// A polynomial of degree below phi_degree takes poly_words 64-bit words
// (bit i of the whole the coefficient of x^i); a product of two, twice as
// many, and one more so that 64 bits may be read from any position in it.
static const int poly_words = (phi_degree + 63) / 64;
static const int prod_words = 2 * poly_words + 1;

static inline uint64_t get_bits64(const uint64_t *p, int bit) {
  const int w = bit >> 6, s = bit & 63;
  return s ? (p[w] >> s) | (p[w + 1] << (64 - s)) : p[w];
}

static inline void xor_bits64(uint64_t *p, int bit, uint64_t c) {
  const int w = bit >> 6, s = bit & 63;
  p[w] ^= c << s;
  if (s) p[w + 1] ^= c >> (64 - s);
}

// r (prod_words words) reduced modulo phi, from degree top down: each 64
// coefficients from x^(phi_degree + 64 k) on are replaced by their
// multiples of the lower terms of phi, which all lie more than 64 below
// the leading one.
static void reduce_phi(uint64_t *r, int top) {
  for (int k = (top - phi_degree) / 64; k >= 0; k--) {
    const int d = phi_degree + 64 * k;
    const uint64_t c = get_bits64(r, d);
    if (c == 0) continue;
    xor_bits64(r, d, c);
    for (int t = 1; t < phi_nterms; t++) xor_bits64(r, 64 * k + phi_terms[t], c);
  }
}

// The 32 bits of v spread to the even bits of a word: the square of a
// polynomial over GF(2) has the coefficients of the polynomial at twice
// their powers.
static inline uint64_t spread_bits(uint32_t v) {
  uint64_t x = v;
  x = (x | (x << 16)) & 0x0000ffff0000ffffull;
  x = (x | (x << 8)) & 0x00ff00ff00ff00ffull;
  x = (x | (x << 4)) & 0x0f0f0f0f0f0f0f0full;
  x = (x | (x << 2)) & 0x3333333333333333ull;
  x = (x | (x << 1)) & 0x5555555555555555ull;
  return x;
}

// x^e mod phi into p (poly_words words), by squaring and multiplying by x
// from the highest bit of e down.
static void power_of_x(long long e, uint64_t *p) {
  std::vector<uint64_t> r(prod_words, 0);
  r[0] = 1;
  int top = 62;
  while (top > 0 && !((e >> top) & 1)) top--;
  for (int b = top; b >= 0; b--) {
    for (int w = poly_words - 1; w >= 0; w--) {
      const uint64_t v = r[w];
      r[2 * w + 1] = spread_bits((uint32_t)(v >> 32));
      r[2 * w] = spread_bits((uint32_t)v);
    }
    reduce_phi(r.data(), 2 * phi_degree - 2);
    if ((e >> b) & 1) {
      for (int w = poly_words; w > 0; w--) r[w] = (r[w] << 1) | (r[w - 1] >> 63);
      r[0] <<= 1;
      reduce_phi(r.data(), phi_degree);
    }
  }
  for (int w = 0; w < poly_words; w++) p[w] = r[w];
}

void mt_jump_prepare(mtjump *j, long long len, bool walk_short) {
  j->len = len;
  j->poly.clear();
  if (len <= 0 || (walk_short && len < jump_min)) return;
  j->poly.assign(poly_words + 1, 0);  // one word more for get_bits64
  power_of_x(len - 1, j->poly.data());
}

static const int jump_bits = 7;  // coefficients of p taken at a time

// The next word after words k, k + 1, ..., k + M, ... of the stream.
static inline uint32_t next_word(const uint32_t *k) { return k[M] ^ twist(k[0], k[1]); }

// The N words len - 1 steps on from the N + jump_bits - 1 words v (p the
// polynomial of the jump), and one step more, into w.
static inline __attribute__((always_inline)) void jump_words(const uint32_t *v,
                                                             const uint64_t *p, uint32_t *w) {
  // table[d]: the sum of the words i steps on over the bits i of d.
  std::vector<uint32_t> table((size_t)N << jump_bits);
  for (int d = 1; d < (1 << jump_bits); d++) {
    const int low = d & -d;
    const uint32_t *a = &table[(size_t)(d ^ low) * N];
    const uint32_t *b = v + __builtin_ctz((unsigned)d);
    uint32_t *t = &table[(size_t)d * N];
    for (int i = 0; i < N; i++) t[i] = a[i] ^ b[i];
  }
  // The sum runs in acc, N words from st on, stepped jump_bits words at a
  // time and moved back to the front when it reaches the end.
  const int cap = 8 * N;
  std::vector<uint32_t> accbuf(cap, 0);
  uint32_t *acc = accbuf.data();
  int st = 0;
  const int ndigits = (phi_degree + jump_bits - 1) / jump_bits;
  const uint32_t mask = (1u << jump_bits) - 1;
  for (int k = ndigits - 1; k >= 0; k--) {
    if (k < ndigits - 1) {
      if (st + N + jump_bits > cap) {
        for (int i = 0; i < N; i++) acc[i] = acc[st + i];
        st = 0;
      }
      for (int i = 0; i < jump_bits; i++) acc[st + N + i] = next_word(&acc[st + i]);
      st += jump_bits;
    }
    const uint32_t d = (uint32_t)get_bits64(p, jump_bits * k) & mask;
    if (d == 0) continue;
    const uint32_t *t = &table[(size_t)d * N];
    uint32_t *a = acc + st;
    for (int i = 0; i < N; i++) a[i] ^= t[i];
  }
  // acc holds the words len - 1 draws on (of the first only its top bit
  // is right); one step more gives the N words from the next draw on.
  for (int i = 0; i < N - 1; i++) w[i] = acc[st + 1 + i];
  w[N - 1] = next_word(&acc[st]);
}

// Compiled for wider vectors when the processor has them (the same words).
typedef void (*jump_fn)(const uint32_t *, const uint64_t *, uint32_t *);
static void jump_plain(const uint32_t *v, const uint64_t *p, uint32_t *w) { jump_words(v, p, w); }
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) static void jump_256(const uint32_t *v, const uint64_t *p,
                                                     uint32_t *w) {
  jump_words(v, p, w);
}
#endif

void mt_jump(mtstate *g, const mtjump &j) {
  if (j.poly.empty()) {
    walk(g, j.len);
    return;
  }
  static const jump_fn f = [] {
#if defined(__x86_64__) || defined(__i386__)
    if (widest_vector_doubles() >= 4) return (jump_fn)jump_256;
#endif
    return (jump_fn)jump_plain;
  }();
  if (!g->seeded) seed_state(*g, 5489ul);
  // The words from the next one to draw on, N of them and jump_bits - 1
  // more: N consecutive words at each of the first jump_bits steps.
  const int ext = g->pos + jump_bits - 1;
  std::vector<uint32_t> seq(N + ext);
  for (int i = 0; i < N; i++) seq[i] = g->w[i];
  for (int k = 0; k < ext; k++) seq[N + k] = next_word(&seq[k]);
  f(seq.data() + g->pos, j.poly.data(), g->w);
  g->pos = 0;
}

void mt_skip(mtstate *g, long long len) {
  if (len < skip_jump_min) {
    walk(g, len);
    return;
  }
  mtjump j;
  mt_jump_prepare(&j, len);
  mt_jump(g, j);
}

void mt_get(mtstate *g) { *g = gen; }

void mt_set(const mtstate *g) { gen = *g; }

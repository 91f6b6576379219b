// Newick trees, leaf labels, splits and integer-vector set operations.
//
// The label list and the global split list are linked lists numbered by
// position, as their users expect. Beside each list the module keeps a hash
// index (keyed by the list's header node) so that looking a label or a
// split up does not walk the list; the index only ever records the first
// node of equal content, so the numbers it gives are exactly those of a walk
// from the header. The index notices nodes appended behind its back and a
// list that was emptied or rebuilt under the same header.
#include "tree.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "misc.h"

extern const int maxtreedepth = 10000;

namespace {

bool is_word_char(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// ---------------------------------------------------------------------------
// Label index

struct WordIndex {
  const Wnode *first = nullptr;  // list->next when the index was last synced
  Wnode *tail = nullptr;         // last node seen
  std::vector<Wnode *> nodes;    // nodes[i] holds leaf number i + 1
  std::unordered_map<std::string, int> ids;
};

std::unordered_map<const Wnode *, WordIndex> word_indexes;

void word_index_add(WordIndex &ix, Wnode *w) {
  ix.nodes.push_back(w);
  ix.ids.emplace(w->label ? w->label : "", (int)ix.nodes.size());
  ix.tail = w;
}

WordIndex &word_index(Wnode *list) {
  WordIndex &ix = word_indexes[list];
  if (ix.first != list->next) {
    ix = WordIndex();
    ix.first = list->next;
    for (Wnode *w = list->next; w; w = w->next) word_index_add(ix, w);
  } else if (ix.tail) {
    for (Wnode *w = ix.tail->next; w; w = w->next) word_index_add(ix, w);
  }
  return ix;
}

// ---------------------------------------------------------------------------
// Split index

// Splits are looked up by their leaves and multiplicities.
struct SplitHash {
  size_t operator()(const Snode *k) const {
    uint64_t h = 1469598103934665603ull ^ (uint64_t)(uint32_t)k->len ^
                 ((uint64_t)(uint32_t)k->off << 32);
    const int nw = split_words(k->len) - k->off;
    for (int i = 0; i < nw; i++) {
      h ^= k->bits[i];
      h *= 1099511628211ull;
    }
    if (k->mult)
      for (int i = 0; i < k->len; i++) {
        h ^= k->mult[i];
        h *= 1099511628211ull;
      }
    return (size_t)h;
  }
};

struct SplitEq {
  bool operator()(const Snode *a, const Snode *b) const {
    if (a->len != b->len || a->off != b->off || !a->mult != !b->mult) return false;
    if (a->len <= 0) return true;
    if (memcmp(a->bits, b->bits, (size_t)(split_words(a->len) - a->off) * sizeof *a->bits) != 0)
      return false;
    return !a->mult || memcmp(a->mult, b->mult, (size_t)a->len) == 0;
  }
};

struct SplitIndex {
  const Snode *first = nullptr;
  Snode *tail = nullptr;
  std::vector<Snode *> nodes;  // nodes[i] holds split number i
  std::unordered_map<const Snode *, int, SplitHash, SplitEq> ids;
};

std::unordered_map<const Snode *, SplitIndex> split_indexes;

void split_index_add(SplitIndex &ix, Snode *s) {
  ix.ids.emplace(s, (int)ix.nodes.size());
  ix.nodes.push_back(s);
  ix.tail = s;
}

SplitIndex &split_index(Snode *list) {
  SplitIndex &ix = split_indexes[list];
  if (ix.first != list->next) {
    ix = SplitIndex();
    ix.first = list->next;
    for (Snode *s = list->next; s; s = s->next) split_index_add(ix, s);
  } else if (ix.tail) {
    for (Snode *s = ix.tail->next; s; s = s->next) split_index_add(ix, s);
  }
  return ix;
}

}  // namespace

namespace {

// A split of len leaves whose words from off on are to be filled in; no
// word is kept when off is past the last (still a one-word block, so that no
// empty allocation is requested).
Snode *alloc_split(int len, int off) {
  Snode *s = (Snode *)myalloc(sizeof(Snode));
  int nw = split_words(len) - off;
  s->bits = (unsigned long long *)myalloc(mulsize(nw > 0 ? nw : 1, 1, sizeof *s->bits));
  s->mult = nullptr;
  s->len = len;
  s->off = off;
  return s;
}

// Drops the leading words that hold no leaf.
void trim_split(Snode *s) {
  const int nw = split_words(s->len);
  int skip = 0;
  while (s->off + skip < nw && s->bits[skip] == 0) skip++;
  if (skip == 0) return;
  if (nw - s->off - skip > 0)
    memmove(s->bits, s->bits + skip, (size_t)(nw - s->off - skip) * sizeof *s->bits);
  s->off += skip;
}

}  // namespace

Snode *new_split(int len) { return alloc_split(len, split_words(len)); }

void split_set(Snode *s, int k, int v) {
  if (k <= 0 || k >= s->len) return;
  if (v > 1 && !s->mult) {
    s->mult = (unsigned char *)myalloc((size_t)s->len);
    for (int i = 1; i < s->len; i++) s->mult[i] = (unsigned char)split_count(s, i);
  }
  // Every word kept again, the one of leaf k changed, then trimmed.
  const int nw = split_words(s->len);
  std::vector<unsigned long long> all(nw);
  for (int w = 0; w < nw; w++) all[w] = split_word(s, w);
  unsigned long long bit = 1ull << (k & 63);
  if (v)
    all[k >> 6] |= bit;
  else
    all[k >> 6] &= ~bit;
  myfree(s->bits);
  s->bits = (unsigned long long *)myalloc(mulsize(nw, 1, sizeof *s->bits));
  memcpy(s->bits, all.data(), (size_t)nw * sizeof *s->bits);
  s->off = 0;
  trim_split(s);
  if (!s->mult) return;
  s->mult[k] = (unsigned char)v;
  for (int i = 1; i < s->len; i++)
    if (s->mult[i] > 1) return;
  myfree(s->mult);  // no leaf is repeated any more
  s->mult = nullptr;
}

namespace {

void free_split(Snode *s) {
  myfree(s->bits);
  myfree(s->mult);
  myfree(s);
}

// ---------------------------------------------------------------------------
// Trees

// One tree being read: where from, into which label list, and how.
struct reader {
  FILE *fp;
  Wnode *list;
  tree_reading *how;
};

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A character of an unquoted label of the full syntax.
bool is_label_char(int c) {
  return c != EOF && c > ' ' && c != 127 && !strchr("()[]':;,#", c);
}

// The rest of a bracket comment whose "[" was read; brackets inside nest.
void skip_comment(FILE *fp) {
  int depth = 1, c;
  while ((c = getc(fp)) != EOF)
    if (c == '[')
      depth++;
    else if (c == ']' && --depth == 0)
      return;
  error("comment not closed by \"]\"");
}

// Blanks, "#" lines and bracket comments of the full syntax; the result has
// bit 0 set when a bracket comment was skipped, bit 1 for a "#" line.
__attribute__((noinline)) int skip_newick_junk(FILE *fp) {
  int skipped = 0, c;
  while ((c = getc(fp)) != EOF) {
    if (c == '[') {
      skip_comment(fp);
      skipped |= 1;
    } else if (c == '#') {
      skipped |= 2;
      while ((c = getc(fp)) != EOF && c != '\n') {
      }
      if (c == EOF) break;
    } else if (!is_blank(c)) {
      ungetc(c, fp);
      break;
    }
  }
  return skipped;
}

// The next character of a token; "unexpected EOF" at the end of input.
int next_char(reader *r) {
  if (!r->how->newick) return fskipgetc(r->fp);
  if (skip_newick_junk(r->fp) & 1) r->how->beyond = 1;
  int c = getc(r->fp);
  if (c == EOF) error("unexpected EOF");
  return c;
}

// A label of the full syntax (possibly empty): quoted, with "''" for a
// quote, or a run of label characters. Only labels of letters, digits and
// "_" are also labels of the restricted syntax.
__attribute__((noinline)) char *read_label(reader *r) {
  FILE *fp = r->fp;
  std::string label;
  int c = getc(fp);
  if (c == '\'') {
    r->how->beyond = 1;
    for (;;) {
      c = getc(fp);
      // A quote is closed on its own line, so that one left open does not
      // swallow the trees that follow.
      if (c == EOF || c == '\n' || c == '\r' || c == '\0')
        error("quoted label not closed by \"'\"");
      if (c == '\'' && (c = getc(fp)) != '\'') {
        if (c != EOF) ungetc(c, fp);
        break;
      }
      if (label.size() == 511) error("too long word");
      label.push_back((char)c);
    }
  } else {
    for (; is_label_char(c); c = getc(fp)) {
      if (!is_word_char(c)) r->how->beyond = 1;
      if (label.size() == 511) error("too long word");
      label.push_back((char)c);
    }
    if (c != EOF) ungetc(c, fp);
  }
  return mstrcat(label.c_str(), "");
}

// The label of a leaf, as a leaf number; through the translate table when
// there is one.
__attribute__((noinline)) int read_leaf(reader *r) {
  char *word = r->how->newick ? read_label(r) : fread_word(r->fp);
  const char *name = word;
  if (r->how->translate) {
    auto it = r->how->translate->find(word);
    if (it != r->how->translate->end()) name = it->second.c_str();
  }
  int id = wordtoid(name, r->list);
  myfree(word);
  return id;
}

// The label after the ")" of an inner node, read and dropped.
__attribute__((noinline)) void skip_inner_label(reader *r) {
  if (skip_newick_junk(r->fp) & 1) r->how->beyond = 1;
  int c = getc(r->fp);
  if (c != EOF) ungetc(c, r->fp);
  if (c == '\'' || is_label_char(c)) {
    r->how->beyond = 1;
    myfree(read_label(r));
  }
}

// The number of a branch length kept as written, after its ":".
char *read_length_text(FILE *fp) {
  fskipjunk(fp);
  std::string text;
  int c;
  while ((c = getc(fp)) != EOF && (isdigit(c) || strchr("+-.eE", c)) && text.size() < 64)
    text.push_back((char)c);
  if (c != EOF) ungetc(c, fp);
  char *end = nullptr;
  if (text.empty() || (strtod(text.c_str(), &end), *end != '\0'))
    error("bad branch length \"%s\"", text.c_str());
  return mstrcat(text.c_str(), "");
}

// A branch length, kept as written (null when there is none) or read and
// dropped; kept out of read_subtree so that its frame, repeated once per
// level of nesting, stays small. In the full syntax comments may stand
// before the ":" and after it.
__attribute__((noinline)) char *read_branch(reader *r) {
  FILE *fp = r->fp;
  if (!r->how->newick) {
    if (!r->how->lengths) {
      double bl;
      fread_branch(fp, &bl);
      return nullptr;
    }
    fskipjunk(fp);
  } else if (skip_newick_junk(fp) & 1) {
    r->how->beyond = 1;
  }
  int c = getc(fp);
  if (c != ':') {
    if (c != EOF) ungetc(c, fp);
    return nullptr;
  }
  if (r->how->newick && skip_newick_junk(fp)) r->how->beyond = 1;
  if (r->how->lengths) return read_length_text(fp);
  // Read with the conversion of the restricted syntax; a number that fails
  // leaves its characters to the next token there too.
  double bl;
  int got = fscanf(fp, "%lf", &bl);
  (void)got;
  return nullptr;
}

Tnode *read_subtree(reader *r, int depth) {
  Tnode *node = (Tnode *)myalloc(sizeof(Tnode));
  int c = next_char(r);
  if (c == '(') {
    // Every level of parentheses is one level of recursion here and in the
    // passes that walk the tree later, so the nesting is bounded.
    if (depth >= maxtreedepth)
      error("tree nested deeper than %d levels", maxtreedepth);
    do {
      node->child = (Tnode **)myrealloc(
          node->child, mulsize(node->nchild + 1LL, 1, sizeof(Tnode *)));
      Tnode *ch = read_subtree(r, depth + 1);
      ch->parent = node;
      node->child[node->nchild++] = ch;
      c = next_char(r);
    } while (c == ',');
    if (c != ')') error(" ')' expected");
    if (r->how->newick) skip_inner_label(r);
  } else {
    ungetc(c, r->fp);
    node->id = read_leaf(r);
  }
  node->length = read_branch(r);
  return node;
}

// The split of node t from the first splits of its n children: the union
// of their leaves and t's own, and the sums of the multiplicities when a
// leaf is found more than once.
Snode *node_split(const Tnode *t, Snode *const *firsts, int n) {
  if (t->id < 0) error("negative leaf number %d", t->id);
  int len = t->id + 1;
  int off = t->id > 0 ? t->id >> 6 : INT_MAX;  // the first word that holds a leaf
  for (int i = 0; i < n; i++) {
    if (firsts[i]->len > len) len = firsts[i]->len;
    if (firsts[i]->off < split_words(firsts[i]->len) && firsts[i]->off < off)
      off = firsts[i]->off;
  }
  if (off > split_words(len)) off = split_words(len);
  Snode *s = alloc_split(len, off);
  unsigned long long *b = s->bits - off;  // word w at b[w]
  if (t->id > 0) b[t->id >> 6] |= 1ull << (t->id & 63);
  bool repeated = false;
  for (int i = 0; i < n; i++) {
    const Snode *f = firsts[i];
    const int nw = split_words(f->len);
    unsigned long long overlap = 0;
    for (int w = f->off; w < nw; w++) {
      const unsigned long long fw = f->bits[w - f->off];
      overlap |= b[w] & fw;
      b[w] |= fw;
    }
    if (overlap || f->mult) repeated = true;
  }
  if (repeated) {
    s->mult = (unsigned char *)myalloc((size_t)len);
    if (t->id > 0) s->mult[t->id] = 1;
    for (int i = 0; i < n; i++) {
      const Snode *f = firsts[i];
      for (int k = 1; k < f->len; k++) {
        int v = s->mult[k] + split_count(f, k);
        // A byte holds a leaf's multiplicity; beyond 255 it would wrap and
        // the split would silently become another one.
        if (v > 255) error("leaf %d occurs more than 255 times in a tree", k);
        s->mult[k] = (unsigned char)v;
      }
    }
  }
  return s;
}

// Sorted copy of a vector, for membership tests by bisection.
std::vector<int> sorted_copy(const ivec *v) {
  std::vector<int> s(v->ve, v->ve + v->len);
  std::sort(s.begin(), s.end());
  return s;
}

bool contains(const std::vector<int> &sorted, int x) {
  return std::binary_search(sorted.begin(), sorted.end(), x);
}

ivec *ivec_of(const int *a, int n) {
  ivec *iv = new_ivec(n);
  if (n > 0) memcpy(iv->ve, a, (size_t)n * sizeof(int));
  return iv;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tokens

int fskipgetc(FILE *fp) {
  fskipjunk(fp);
  int c = getc(fp);
  if (c == EOF) error("unexpected EOF");
  return c;
}

char *fread_word(FILE *fp) {
  static char buf[512];
  fskipjunk(fp);
  int n = 0, c;
  while ((c = getc(fp)) != EOF && is_word_char(c)) {
    if (n == (int)sizeof(buf) - 1) error("too long word");
    buf[n++] = (char)c;
  }
  if (c != EOF) ungetc(c, fp);
  buf[n] = '\0';
  return mstrcat(buf, "");
}

int fread_branch(FILE *fp, double *bl) {
  fskipjunk(fp);
  int c = getc(fp);
  if (c == ':') return fscanf(fp, "%lf", bl);
  if (c != EOF) ungetc(c, fp);
  return 0;
}

// ---------------------------------------------------------------------------
// Labels

int wordtoid(const char *word, Wnode *list) {
  WordIndex &ix = word_index(list);
  auto it = ix.ids.find(word);
  if (it != ix.ids.end()) return it->second;
  Wnode *w = (Wnode *)myalloc(sizeof(Wnode));
  w->label = mstrcat(word, "");
  if (ix.tail)
    ix.tail->next = w;
  else
    ix.first = list->next = w;
  word_index_add(ix, w);
  return (int)ix.nodes.size();
}

char *idtoword(int id, Wnode *list) {
  WordIndex &ix = word_index(list);
  if (id < 1) id = 1;
  if (id > (int)ix.nodes.size()) return nullptr;
  return ix.nodes[id - 1]->label;
}

void free_wlist(Wnode *list) {
  Wnode *w = list->next;
  while (w) {
    Wnode *next = w->next;
    myfree(w->label);
    myfree(w);
    w = next;
  }
  list->next = nullptr;
  word_indexes.erase(list);
}

// ---------------------------------------------------------------------------
// Trees

Tnode *fread_tree(FILE *fp, Wnode *list) {
  tree_reading how;
  reader r{fp, list, &how};
  return read_subtree(&r, 0);
}

Tnode *fread_rtree_as(FILE *fp, Wnode *list, tree_reading *how) {
  reader r{fp, list, how};
  Tnode *tree = read_subtree(&r, 0);
  int c = next_char(&r);
  if (c != ';') {
    // A label or support value after the closing parenthesis of the root
    // is refused as it is after any inner node (the full syntax has read
    // it as the root's label).
    if (!how->newick && tree->nchild > 0 && (is_word_char(c) || c == '.'))
      error(" ')' expected");
    error("\";\" is expected");
  }
  while ((c = getc(fp)) != EOF && c != '\n') {
  }
  return tree;
}

namespace {

// A leaf label as Newick text: as it is when it is a label of the
// restricted syntax, else in quotes with every quote doubled.
void put_label(FILE *fp, const char *label) {
  const char *p = label;
  while (*p && is_word_char((unsigned char)*p)) p++;
  if (!*p) {
    fputs(label, fp);
    return;
  }
  fputc('\'', fp);
  for (p = label; *p; p++) {
    if (*p == '\'') fputc('\'', fp);
    fputc(*p, fp);
  }
  fputc('\'', fp);
}

void write_labelled(FILE *fp, Tnode *t, Wnode *list,
                    const std::vector<std::string> &labels, size_t *pos) {
  size_t me = (*pos)++;
  if (t->nchild > 0) {
    fputc('(', fp);
    for (int i = 0; i < t->nchild; i++) {
      if (i > 0) fputc(',', fp);
      write_labelled(fp, t->child[i], list, labels, pos);
    }
    fputc(')', fp);
    if (me < labels.size()) fputs(labels[me].c_str(), fp);
  } else {
    const char *label = idtoword(t->id, list);
    if (!label) error("non-id at leaves");
    put_label(fp, label);
  }
  if (t->length) fprintf(fp, ":%s", t->length);
}

}  // namespace

Tnode *fread_rtree(FILE *fp, Wnode *list) {
  tree_reading how;
  return fread_rtree_as(fp, list, &how);
}

Tnode *fread_rtree_lengths(FILE *fp, Wnode *list) {
  tree_reading how;
  how.lengths = 1;
  return fread_rtree_as(fp, list, &how);
}

void fwrite_labelled_rtree(FILE *fp, Tnode *tree, Wnode *list,
                           const std::vector<std::string> &labels) {
  size_t pos = 0;
  write_labelled(fp, tree, list, labels, &pos);
  fputc(';', fp);
}

int fwrite_tree(FILE *fp, Tnode *tree, Wnode *list) {
  if (tree->nchild > 0) {
    fputc('(', fp);
    for (int i = 0; i < tree->nchild; i++) {
      if (i > 0) fputc(',', fp);
      fwrite_tree(fp, tree->child[i], list);
    }
    fputc(')', fp);
  } else if (list) {
    const char *label = idtoword(tree->id, list);
    if (!label) error("non-id at leaves");
    put_label(fp, label);
  } else {
    fprintf(fp, "%d", tree->id);
  }
  return 0;
}

int fwrite_rtree(FILE *fp, Tnode *tree, Wnode *list) {
  fwrite_tree(fp, tree, list);
  fputc(';', fp);
  return 0;
}

void free_tree(Tnode *tree) {
  if (!tree) return;
  for (int i = 0; i < tree->nchild; i++) free_tree(tree->child[i]);
  myfree(tree->child);
  myfree(tree->length);
  myfree(tree);
}

// ---------------------------------------------------------------------------
// Splits

// A node's split needs its children's, so the tree is walked in post-order
// with a stack of its own (no recursion); each finished subtree's chain
// (its split, then its children's chains) is linked behind its elder
// siblings' chains.
Snode *treetosplits(Tnode *tree) {
  struct Frame {
    Tnode *t;
    int next;            // next child to visit
    Snode *chain, *last; // the children's chains linked so far
  };
  std::vector<Frame> stack{{tree, 0, nullptr, nullptr}};
  std::vector<Snode *> firsts;  // first split of every finished open child
  for (;;) {
    Frame &f = stack.back();
    if (f.next < f.t->nchild) {
      Tnode *c = f.t->child[f.next++];
      stack.push_back({c, 0, nullptr, nullptr});
      continue;
    }
    int n = f.t->nchild;
    Snode *s = node_split(f.t, firsts.data() + firsts.size() - n, n);
    firsts.resize(firsts.size() - n);
    s->next = f.chain;
    Snode *last = f.last ? f.last : s;
    stack.pop_back();
    if (stack.empty()) return s;
    Frame &p = stack.back();
    if (p.last)
      p.last->next = s;
    else
      p.chain = s;
    p.last = last;
    firsts.push_back(s);
  }
}

namespace {

// The number of split in the list; a new split is appended, itself when
// adopt is set (the caller gives it up), else a copy.
int split_number(Snode *split, Snode *list, bool adopt) {
  SplitIndex &ix = split_index(list);
  auto it = ix.ids.find(split);
  if (it != ix.ids.end()) {
    if (adopt) free_split(split);
    return it->second;
  }
  Snode *s = split;
  if (adopt) {
    s->next = nullptr;
  } else {
    s = alloc_split(split->len, split->off);
    if (split_words(split->len) > split->off)
      memcpy(s->bits, split->bits,
             (size_t)(split_words(split->len) - split->off) * sizeof *s->bits);
    if (split->mult) {
      s->mult = (unsigned char *)myalloc((size_t)split->len);
      memcpy(s->mult, split->mult, (size_t)split->len);
    }
  }
  if (ix.tail)
    ix.tail->next = s;
  else
    ix.first = list->next = s;
  split_index_add(ix, s);
  return (int)ix.nodes.size() - 1;
}

}  // namespace

int splittoid(Snode *split, Snode *list) { return split_number(split, list, false); }

ivec *splitstoids(Snode *splits, Snode *list) {
  int n = 0;
  for (Snode *s = splits; s; s = s->next) n++;
  ivec *iv = new_ivec(n);
  int i = 0;
  for (Snode *s = splits; s;) {
    Snode *next = s->next;
    iv->ve[i++] = split_number(s, list, true);
    s = next;
  }
  return iv;
}

ivec *unrootsplits(Snode *list) {
  SplitIndex &ix = split_index(list);
  int n = (int)ix.nodes.size();
  if (n == 0) error("empty list");
  const Snode *ref = ix.nodes[0];
  ivec *rev = new_ivec(n);
  const int rw = split_words(ref->len);
  std::vector<unsigned long long> cbits((size_t)(rw > 0 ? rw : 1));
  std::vector<unsigned char> cmult((size_t)(ref->len > 0 ? ref->len : 1));
  Snode comp{};
  comp.bits = cbits.data();
  for (int j = 0; j < n; j++) {
    const Snode *s = ix.nodes[j];
    rev->ve[j] = j;
    // Complement against the reference, over the reference's leaves; a
    // negative or oversized multiplicity matches no stored split.
    int len = 0;
    bool storable = true, repeated = false;
    if (!ref->mult && !s->mult) {
      for (int w = 0; w < rw; w++) {
        // Leaves numbered beyond the reference's length lie outside the
        // universe of complements and are dropped, as in the byte form.
        const int nbits = ref->len - w * 64;
        const unsigned long long keep = nbits >= 64 ? ~0ull : (1ull << nbits) - 1;
        const unsigned long long rb = split_word(ref, w), sb = split_word(s, w) & keep;
        if (sb & ~rb) storable = false;
        cbits[w] = rb & ~sb;
        if (cbits[w]) len = w * 64 + 64 - __builtin_clzll(cbits[w]);
      }
    } else {
      for (int w = 0; w < rw; w++) cbits[w] = 0;
      for (int k = 0; k < ref->len; k++) {
        int v = split_count(ref, k) - split_count(s, k);
        if (v < 0 || v > 255) storable = false;
        cmult[k] = (unsigned char)v;
        if (v > 1) repeated = true;
        if (v != 0) {
          cbits[k >> 6] |= 1ull << (k & 63);
          len = k + 1;
        }
      }
    }
    if (!storable) continue;
    comp.len = len;
    comp.off = 0;
    while (comp.off < split_words(len) && cbits[comp.off] == 0) comp.off++;
    comp.bits = cbits.data() + comp.off;
    comp.mult = repeated ? cmult.data() : nullptr;
    auto it = ix.ids.find(&comp);
    if (it != ix.ids.end() && it->second < j) rev->ve[j] = it->second;
  }
  return rev;
}

void free_splits(Snode *splits) {
  while (splits) {
    Snode *next = splits->next;
    free_split(splits);
    splits = next;
  }
}

void free_slist(Snode *list) {
  free_splits(list->next);
  list->next = nullptr;
  split_indexes.erase(list);
}

// ---------------------------------------------------------------------------
// Integer vectors

ivec *new_ivec(int len) {
  ivec *iv = (ivec *)myalloc(sizeof(ivec));
  iv->len = len > 0 ? len : 0;
  iv->ve = len > 0 ? (int *)myalloc(mulsize(len, 1, sizeof(int))) : nullptr;
  return iv;
}

void free_ivec(ivec *iv) {
  if (!iv) return;
  myfree(iv->ve);
  myfree(iv);
}

ivec *isec_ivec(ivec **vecs, int m) {
  if (m < 1) return new_ivec(0);
  std::vector<int> keep(vecs[0]->ve, vecs[0]->ve + vecs[0]->len);
  for (int v = 1; v < m && !keep.empty(); v++) {
    std::vector<int> in = sorted_copy(vecs[v]);
    keep.erase(std::remove_if(keep.begin(), keep.end(),
                              [&](int x) { return !contains(in, x); }),
               keep.end());
  }
  ivec tmp{keep.data(), (int)keep.size()};
  ivec *one = &tmp;
  return unin_ivec(&one, 1);
}

ivec *subt_ivec(ivec *x, ivec *y) {
  std::vector<int> out = sorted_copy(y);
  std::vector<int> keep;
  keep.reserve((size_t)x->len);
  for (int i = 0; i < x->len; i++)
    if (!contains(out, x->ve[i])) keep.push_back(x->ve[i]);
  return ivec_of(keep.data(), (int)keep.size());
}

ivec *unin_ivec(ivec **vecs, int m) {
  std::vector<int> all;
  for (int v = 0; v < m; v++)
    all.insert(all.end(), vecs[v]->ve, vecs[v]->ve + vecs[v]->len);
  int n = (int)all.size();
  if (n > 1) isort(all.data(), nullptr, n);
  int k = 0;
  for (int i = 0; i < n; i++)
    if (k == 0 || all[k - 1] != all[i]) all[k++] = all[i];
  return ivec_of(all.data(), k);
}

int bsearch_ivec(ivec *iv, int t) {
  if (iv->len < 1 || t < iv->ve[0]) return 0;
  if (t >= iv->ve[iv->len - 1]) return iv->len;
  int low = 0, high = iv->len - 1;
  while (high - low > 1) {
    int mid = low + (high - low) / 2;
    if (iv->ve[mid] <= t)
      low = mid;
    else
      high = mid;
  }
  return high;
}

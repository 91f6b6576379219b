// Rooted trees in a restricted Newick syntax, their leaf labels and splits,
// a global numbering of distinct splits, the pairing of each split with its
// complement (for comparing trees as unrooted), and the small set operations
// on counted integer vectors that the tree-edge association builder needs.
//
// Syntax read by fread_rtree:
//   tree    = subtree ";" (the rest of that line is skipped)
//   subtree = "(" subtree { "," subtree } ")" [ ":" length ]
//           | label [ ":" length ]
// Labels are runs of letters, digits and "_" (possibly empty); lengths are
// read and dropped; "#" starts a comment wherever a token may start.
//
// The full Newick syntax (fread_rtree_as with tree_reading::newick), for
// tree files as programs write them, adds to this:
//   - bracket comments "[...]" wherever a token may stand, also inside a
//     tree, after a label and after a length ("[&R]", "[ lh=-1 ]",
//     ":0.1[&rate=1]"); brackets inside a comment nest, so "[a [b] c]" is
//     one comment; a comment left open is "comment not closed by "]"";
//   - quoted labels: 'Homo sapiens', with '' for a quote; a quote left open
//     at the end of its line is "quoted label not closed by "'"";
//   - unquoted labels of any characters but blanks and ( ) [ ] ' : ; , #
//     (so "Tax1.2" or "sp-1"); "_" stays "_";
//   - a label after the ")" of an inner node or of the root (a support
//     value or a name, quoted or not), read and dropped.
// Everything the restricted syntax reads is read the same way, with the
// same leaf numbers, and what stays malformed is refused with the same
// messages.
#ifndef QV_TREE_H
#define QV_TREE_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// One node of a rooted tree; the tree is owned by its root.
typedef struct tnode {
  struct tnode *parent;  // null at the root
  struct tnode **child;  // nchild entries, grown by one per child read
  int nchild;            // 0 for a leaf
  int id;                // leaf number (from 1) at a leaf, 0 at inner nodes
  char *length;          // the branch length as written, kept only by
                         // fread_rtree_lengths; null when none
} Tnode;

// The list of leaf labels: a header node without label, then the labels in
// order of first appearance; a label's leaf number is its 1-based position.
typedef struct wnode {
  struct wnode *next;
  char *label;  // owned copy
} Wnode;

// One split: the leaves k < len that lie below the node, one bit each (bit
// k % 64 of word k / 64; bit 0 is never set), len being one more than the
// largest leaf number in the split. Only the words from the first one that
// holds a leaf on are kept: bits[w - off] is word w for off <= w <
// split_words(len), off being the first word not 0 (split_words(len) when
// there is none). The leaves below a node of a tree are numbered closely
// together when their labels first appear in that tree, so a split then
// takes the words of its own leaves only. When a leaf lies below the node
// more than once (a label repeated in a tree), mult holds the number of
// times of every leaf (len bytes); otherwise mult is null. A global list has
// a header node; a stored split's number is its 0-based position behind
// the header.
typedef struct snode {
  struct snode *next;
  unsigned long long *bits;
  unsigned char *mult;
  int len;
  int off;
} Snode;

// Words of bits of a split of len leaves.
inline int split_words(int len) { return len > 0 ? (len + 63) / 64 : 0; }
// Word w of the leaves of a split (0 outside the words kept).
inline unsigned long long split_word(const Snode *s, int w) {
  return w >= s->off && w < split_words(s->len) ? s->bits[w - s->off] : 0;
}
// The number of times leaf k lies below the node (0 when k >= len).
inline int split_count(const Snode *s, int k) {
  if (k < 0 || k >= s->len) return 0;
  if (s->mult) return s->mult[k];
  return (int)((split_word(s, k >> 6) >> (k & 63)) & 1);
}
// A new split of len leaves, none below the node.
Snode *new_split(int len);
// Sets the number of times leaf k (0 < k < len) lies below the node to v
// (0 .. 255).
void split_set(Snode *s, int k, int v);

// A counted integer vector; ve is null when len is 0.
typedef struct {
  int *ve;
  int len;
} ivec;

// Deepest nesting of parentheses fread_tree accepts. Every recursive pass
// over a tree (reading, writing, splitting) stays far inside the default
// stack at this depth, also in instrumented builds; deeper input is refused
// with "tree nested deeper than 10000 levels".
extern const int maxtreedepth;

// Next character after fskipjunk; "unexpected EOF" at the end of input.
int fskipgetc(FILE *fp);
// The longest run of letters, digits and "_" (new string, may be empty);
// the character ending it is pushed back. "too long word" at 512 characters.
char *fread_word(FILE *fp);
// ":" followed by a number: reads it into *bl and returns the conversion's
// result; otherwise pushes the character back and returns 0.
int fread_branch(FILE *fp, double *bl);

// Leaf number of word in list (appending a copy when new).
int wordtoid(const char *word, Wnode *list);
// Label of leaf number id, null when the list is shorter; id <= 0 gives
// the first label.
char *idtoword(int id, Wnode *list);
// Frees the labels of a list (not its header) and forgets its index.
void free_wlist(Wnode *list);

// One subtree / one whole tree terminated by ";".
Tnode *fread_tree(FILE *fp, Wnode *list);
Tnode *fread_rtree(FILE *fp, Wnode *list);
// The same tree, also keeping the text of every branch length in
// Tnode::length: a run of digits, signs, "." and exponent letters that must
// read whole as a number ("bad branch length" otherwise).
Tnode *fread_rtree_lengths(FILE *fp, Wnode *list);

// How fread_rtree_as reads one whole tree.
struct tree_reading {
  int newick = 0;   // the full Newick syntax (above); else the restricted one
  int lengths = 0;  // keep the branch lengths, as fread_rtree_lengths does
  // Leaf label to the name it stands for (a NEXUS translate table); a label
  // without an entry stays as it is. Null: none.
  const std::map<std::string, std::string> *translate = nullptr;
  // Set (never cleared) when the tree used a construct of the full syntax
  // that the restricted syntax refuses or reads otherwise.
  int beyond = 0;
};
Tnode *fread_rtree_as(FILE *fp, Wnode *list, tree_reading *how);

// Writes the subtree without blanks or lengths (leaf numbers when list is
// null); fwrite_rtree adds ";" and no line end. Both return 0. A label of
// other characters than letters, digits and "_" is written in quotes (a
// quote in it doubled), so that the full syntax reads it back.
int fwrite_tree(FILE *fp, Tnode *tree, Wnode *list);
int fwrite_rtree(FILE *fp, Tnode *tree, Wnode *list);
void free_tree(Tnode *tree);
// Writes the whole tree with labels, ";" and no line end: every node's
// length (":" and its text) when it has one, and after the ")" of inner
// node i in pre-order (the root is 0) the text labels[i], which may be
// empty; labels has one entry per node, leaves included (theirs unused).
// Leaf labels are quoted as by fwrite_tree.
void fwrite_labelled_rtree(FILE *fp, Tnode *tree, Wnode *list,
                           const std::vector<std::string> &labels);

// Splits of every node (leaves included) in pre-order, root first.
Snode *treetosplits(Tnode *tree);
// Number of split in the global list, appending a copy when new.
int splittoid(Snode *split, Snode *list);
// Numbers of a tree's splits, in list order; frees the splits.
ivec *splitstoids(Snode *splits, Snode *list);
// For each stored split, the number of the first stored split equal to its
// complement against the first stored split, or its own number.
ivec *unrootsplits(Snode *list);
// Frees a chain of splits (as returned by treetosplits).
void free_splits(Snode *splits);
// Frees the stored splits of a global list (not its header) and forgets
// its index.
void free_slist(Snode *list);

// Vector operations.
ivec *new_ivec(int len);  // zero-filled
void free_ivec(ivec *iv);
ivec *isec_ivec(ivec **vecs, int m);  // sorted, no repeats; m >= 1
ivec *subt_ivec(ivec *x, ivec *y);    // x without the elements of y
ivec *unin_ivec(ivec **vecs, int m);  // sorted, no repeats
int bsearch_ivec(ivec *iv, int t);    // number of elements <= t

#endif

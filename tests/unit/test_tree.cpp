// Tree module: reading and writing the tree syntax, the shared label list,
// splits and their global numbering, unrooting, and the vector operations.
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "misc.h"
#include "nexus.h"
#include "testutil.h"
#include "tree.h"

namespace {

// A label list and a split list that are released (with their indexes)
// however the test ends.
struct Lists {
  Wnode words{};
  Snode splits{};
  ~Lists() {
    free_wlist(&words);
    free_slist(&splits);
  }
};

struct FileCloser {
  void operator()(FILE *fp) const { fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

std::vector<Tnode *> read_trees(const std::string &text, Wnode *list, int n) {
  File fp(text_stream(text));
  std::vector<Tnode *> trees;
  for (int i = 0; i < n; i++) trees.push_back(fread_rtree(fp.get(), list));
  return trees;
}

Tnode *read_tree(const std::string &text, Wnode *list) {
  return read_trees(text, list, 1)[0];
}

// What was written to a stream, from its start.
std::string contents(FILE *fp) {
  rewind(fp);
  std::string s;
  int c;
  while ((c = getc(fp)) != EOF) s.push_back((char)c);
  return s;
}

std::string written(Tnode *tree, Wnode *list) {
  File fp(tmpfile());
  fwrite_rtree(fp.get(), tree, list);
  return contents(fp.get());
}

std::string labels(Wnode *list) {
  std::string s;
  for (Wnode *w = list->next; w; w = w->next) s += std::string(w->label) + "|";
  return s;
}

// A split as the labels it holds, a multiplicity above 1 as "*n".
std::string split_text(const Snode *s, Wnode *list) {
  std::string out;
  for (int k = 1; k < s->len; k++) {
    int v = split_count(s, k);
    if (v == 0) continue;
    out += idtoword(k, list);
    if (v > 1) out += "*" + std::to_string(v);
  }
  return out;
}

std::vector<int> values(const ivec *iv) {
  return std::vector<int>(iv->ve, iv->ve + iv->len);
}

ivec *make_ivec(const std::vector<int> &v) {
  ivec *iv = new_ivec((int)v.size());
  for (size_t i = 0; i < v.size(); i++) iv->ve[i] = v[i];
  return iv;
}

std::string nested(int depth) {
  return std::string(depth, '(') + "a" + std::string(depth, ')') + ";";
}

// One whole tree read as how says.
Tnode *read_as(const std::string &text, Wnode *list, tree_reading *how) {
  File fp(text_stream(text));
  return fread_rtree_as(fp.get(), list, how);
}

Tnode *read_newick(const std::string &text, Wnode *list, int *beyond = nullptr) {
  tree_reading how;
  how.newick = 1;
  Tnode *t = read_as(text, list, &how);
  if (beyond) *beyond = how.beyond;
  return t;
}

struct Accepted {
  const char *text, *written, *labels;
};

// Trees of the restricted syntax, as written back and with their labels.
const Accepted restricted_forms[] = {
    {"(a,(b,c));", "(a,(b,c));", "a|b|c|"},
    {"(a:0.1,b:2e-3):0.5;", "(a,b);", "a|b|"},
    {"(a:-1.5E-3,b: 7,c:+.5);", "(a,b,c);", "a|b|c|"},
    {"(a,\n# a comment line\n  b);", "(a,b);", "a|b|"},
    {"(a,b)# comment after the parenthesis\n;", "(a,b);", "a|b|"},
    {"  ( a , ( b ,c ) ) ;", "(a,(b,c));", "a|b|c|"},
    {"(,a);", "(,a);", "|a|"},
    {"((a));", "((a));", "a|"},
    {"(A_1,b2,3);", "(A_1,b2,3);", "A_1|b2|3|"},
    {"a;", "a;", "a|"},
    {"(a,b);  text after the tree", "(a,b);", "a|b|"},
    // A number that fails after ":" is left for the next token.
    {"(a:,b);", "(a,b);", "a|b|"},
};

}  // namespace

TEST(TreeRead, AcceptedForms) {
  for (const Accepted &c : restricted_forms) {
    Lists l;
    Tnode *t = read_tree(c.text, &l.words);
    EXPECT_EQ(written(t, &l.words), c.written) << c.text;
    EXPECT_EQ(labels(&l.words), c.labels) << c.text;
    free_tree(t);
  }
}

TEST(TreeRead, RestOfLineSkippedAndLastTreeWithoutNewline) {
  Lists l;
  std::vector<Tnode *> t = read_trees("(a,b); (c,d);\n(e,f);", &l.words, 2);
  EXPECT_EQ(written(t[0], &l.words), "(a,b);");
  EXPECT_EQ(written(t[1], &l.words), "(e,f);");
  EXPECT_EQ(labels(&l.words), "a|b|e|f|");
  for (Tnode *tree : t) free_tree(tree);
  EXPECT_FATAL(read_trees("(a,b);\n", &l.words, 2), "unexpected EOF");
}

// Each malformed text with the message of the restricted syntax and that
// of the full syntax (null where the full syntax reads it).
TEST(TreeRead, Errors) {
  struct Case {
    std::string text;
    const char *message, *newick;
  } cases[] = {
      {"(a,b)90;", " ')' expected", nullptr},
      {"(a,b)0.95:0.1;", " ')' expected", nullptr},
      {"((a,b)90,c);", " ')' expected", nullptr},
      {"(a,b.c);", " ')' expected", nullptr},
      {"('a',b);", " ')' expected", nullptr},
      {"[lh=-1](a,b);", "\";\" is expected", nullptr},
      {"(a:x,b);", " ')' expected", " ')' expected"},
      {"(a b);", " ')' expected", " ')' expected"},
      {"(a,b)x y;", " ')' expected", "\";\" is expected"},
      {"(a,b", "unexpected EOF", "unexpected EOF"},
      {"(a,b)", "unexpected EOF", "unexpected EOF"},
      {"(a,b)[&R]", "\";\" is expected", "unexpected EOF"},
      {"", "unexpected EOF", "unexpected EOF"},
      {"# only a comment", "unexpected EOF", "unexpected EOF"},
      {"(a,b)(c,d);", "\";\" is expected", "\";\" is expected"},
      {"a b;", "\";\" is expected", "\";\" is expected"},
      {"'a'b;", "\";\" is expected", "\";\" is expected"},
      {"(" + std::string(512, 'x') + ",b);", "too long word", "too long word"},
      {"('" + std::string(512, 'x') + "',b);", " ')' expected", "too long word"},
      {nested(maxtreedepth + 1), "tree nested deeper than 10000 levels",
       "tree nested deeper than 10000 levels"},
      // What only the full syntax has, left open: a comment runs to the end
      // of the input, a quote ends at the end of its line.
      {"(a,[b);", " ')' expected", "comment not closed by \"]\""},
      {"(a,b)[x [y] ;", "\";\" is expected", "comment not closed by \"]\""},
      {"(a:1[&x=1,b);\n(c,d);", " ')' expected", "comment not closed by \"]\""},
      {"('a,b);\n(c,d);", " ')' expected", "quoted label not closed by \"'\""},
      {"('a''',b);", " ')' expected", nullptr},
      {"('a'''',b);", " ')' expected", "quoted label not closed by \"'\""},
  };
  for (const Case &c : cases) {
    Lists l;
    EXPECT_FATAL(read_tree(c.text, &l.words), c.message) << c.text;
    Lists m;
    if (c.newick)
      EXPECT_FATAL(read_newick(c.text, &m.words), c.newick) << c.text;
    else
      free_tree(read_newick(c.text, &m.words));
  }
  Lists l;
  std::string longest(511, 'x');
  Tnode *t = read_tree("(" + longest + ",b);", &l.words);
  EXPECT_EQ(written(t, &l.words), "(" + longest + ",b);");
  free_tree(t);
}

// The full syntax reads every tree of the restricted syntax as it does,
// with the same labels in the same order, and says it needed nothing more.
TEST(TreeNewick, RestrictedFormsReadTheSame) {
  for (const Accepted &c : restricted_forms) {
    Lists l;
    int beyond = -1;
    Tnode *t = read_newick(c.text, &l.words, &beyond);
    EXPECT_EQ(written(t, &l.words), c.written) << c.text;
    EXPECT_EQ(labels(&l.words), c.labels) << c.text;
    EXPECT_EQ(beyond, 0) << c.text;
    free_tree(t);
  }
}

// Each construct of the full syntax: the tree as written back (labels
// quoted where they need it) and its labels; the written tree reads back
// to itself.
TEST(TreeNewick, Constructs) {
  const Accepted cases[] = {
      // Bracket comments before the tree, inside it, after a label, after a
      // length, after ")" and before ";"; nested; over lines.
      {"[&R] ((a,b),c);", "((a,b),c);", "a|b|c|"},
      {"[ tree 1 lh=-655.348 ](ta:0.1,tb:0.2);", "(ta,tb);", "ta|tb|"},
      {"((a[&x=1]:0.1[&rate=2],b)[c]:0.2,c)[&R];", "((a,b),c);", "a|b|c|"},
      {"[a [nested] comment](a,b);", "(a,b);", "a|b|"},
      {"(a:[before the number]0.5,b);", "(a,b);", "a|b|"},
      {"(a,\n[a comment\nover lines]\nb);", "(a,b);", "a|b|"},
      {"(a[;],b);", "(a,b);", "a|b|"},
      // Quoted labels; a quote as ''; the same label quoted or not is one
      // leaf; an empty quoted label is the empty label.
      {"('Homo sapiens',b);", "('Homo sapiens',b);", "Homo sapiens|b|"},
      {"('it''s',b);", "('it''s',b);", "it's|b|"},
      {"('a',a,'b');", "(a,a,b);", "a|b|"},
      {"('',a);", "(,a);", "|a|"},
      {"('a,(b):c;[d]',e);", "('a,(b):c;[d]',e);", "a,(b):c;[d]|e|"},
      // Unquoted labels of other characters.
      {"(Tax1.2,sp-1,x/y,a|b);", "('Tax1.2','sp-1','x/y','a|b');", "Tax1.2|sp-1|x/y|a|b|"},
      // Support values and names of inner nodes and of the root, dropped.
      {"((a,b)90,c)100;", "((a,b),c);", "a|b|c|"},
      {"((a,b)0.95:0.1,c);", "((a,b),c);", "a|b|c|"},
      {"((a,b)'node one':1,(c,d)[&x]0.5)root:0;", "((a,b),(c,d));", "a|b|c|d|"},
      {"((a,b)90[&support=90]:0.1,c);", "((a,b),c);", "a|b|c|"},
  };
  for (const Accepted &c : cases) {
    Lists l;
    int beyond = 0;
    Tnode *t = read_newick(c.text, &l.words, &beyond);
    std::string w = written(t, &l.words);
    EXPECT_EQ(w, c.written) << c.text;
    EXPECT_EQ(labels(&l.words), c.labels) << c.text;
    EXPECT_EQ(beyond, 1) << c.text;
    free_tree(t);
    Lists back;
    t = read_newick(w, &back.words);
    EXPECT_EQ(written(t, &back.words), w) << c.text;
    EXPECT_EQ(labels(&back.words), c.labels) << c.text;
    free_tree(t);
  }
}

// Lengths are kept as written also in the full syntax, beside comments and
// labels that need quotes.
TEST(TreeNewick, LengthsAndQuotedLabelsWritten) {
  Lists l;
  tree_reading how;
  how.newick = how.lengths = 1;
  Tnode *t = read_as("[&U]('a b'[x]:1.5e-2,(c:2,'d''e':3)90:0.25[y]);", &l.words, &how);
  File out(tmpfile());
  fwrite_labelled_rtree(out.get(), t, &l.words, std::vector<std::string>(6));
  EXPECT_EQ(contents(out.get()), "('a b':1.5e-2,(c:2,'d''e':3):0.25);");
  free_tree(t);
  EXPECT_FATAL(read_as("(a:[c],b);", &l.words, &how), "bad branch length \"\"");
}

// A translate table names the leaves; a label it lacks stays as it is, and
// inner labels are not translated.
TEST(TreeNewick, Translate) {
  std::map<std::string, std::string> table = {{"1", "ta"}, {"2", "Homo sapiens"}, {"9", "x"}};
  Lists l;
  tree_reading how;
  how.newick = 1;
  how.translate = &table;
  Tnode *t = read_as("(1:0.1,(2,3)1:0.2);", &l.words, &how);
  EXPECT_EQ(written(t, &l.words), "(ta,('Homo sapiens',3));");
  EXPECT_EQ(labels(&l.words), "ta|Homo sapiens|3|");
  free_tree(t);
}

// The deepest tree accepted goes through every recursive pass.
TEST(TreeRead, DeepestNestingAccepted) {
  Lists l;
  std::string text = nested(maxtreedepth);
  Tnode *t = read_tree(text, &l.words);
  EXPECT_EQ(written(t, &l.words), text);
  ivec *ids = splitstoids(treetosplits(t), &l.splits);
  EXPECT_EQ(ids->len, maxtreedepth + 1);
  EXPECT_EQ(ids->ve[0], 0);
  EXPECT_EQ(ids->ve[maxtreedepth], 0);  // every node holds just {a}
  free_ivec(ids);
  free_tree(t);
}

TEST(TreeWrite, LeafNumbersAndMissingLabels) {
  Lists l;
  Tnode *t = read_tree("(a,(b,c));", &l.words);
  EXPECT_EQ(written(t, nullptr), "(1,(2,3));");
  Wnode shorter{};
  wordtoid("a", &shorter);
  wordtoid("b", &shorter);
  EXPECT_FATAL(written(t, &shorter), "non-id at leaves");
  free_wlist(&shorter);
  free_tree(t);
}

TEST(Labels, OneListForAllTrees) {
  Lists l;
  std::vector<Tnode *> t = read_trees("(a,(b,c));\n((c,b),a);\n", &l.words, 2);
  EXPECT_EQ(labels(&l.words), "a|b|c|");
  EXPECT_EQ(wordtoid("b", &l.words), 2);
  EXPECT_EQ(wordtoid("d", &l.words), 4);
  EXPECT_STREQ(idtoword(3, &l.words), "c");
  EXPECT_STREQ(idtoword(0, &l.words), "a");
  EXPECT_STREQ(idtoword(-2, &l.words), "a");
  EXPECT_EQ(idtoword(5, &l.words), nullptr);

  // The splits of the later tree get the numbers already given.
  ivec *a = splitstoids(treetosplits(t[0]), &l.splits);
  ivec *b = splitstoids(treetosplits(t[1]), &l.splits);
  EXPECT_EQ(values(a), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(values(b), (std::vector<int>{0, 2, 4, 3, 1}));
  free_ivec(a);
  free_ivec(b);
  for (Tnode *x : t) free_tree(x);
}

TEST(Splits, PreorderWithLengths) {
  Lists l;
  Tnode *t = read_tree("(a,(b,c));", &l.words);
  std::vector<std::string> sets;
  std::vector<int> lens;
  Snode *splits = treetosplits(t);
  for (Snode *s = splits; s; s = s->next) {
    sets.push_back(split_text(s, &l.words));
    lens.push_back(s->len);
  }
  EXPECT_EQ(sets, (std::vector<std::string>{"abc", "a", "bc", "b", "c"}));
  EXPECT_EQ(lens, (std::vector<int>{4, 2, 4, 3, 4}));
  free_splits(splits);
  free_tree(t);
}

// Byte 0 counts inner nodes while the splits are built; it must not make
// the same leaf set under different chains of nodes two splits.
TEST(Splits, ScratchByteDoesNotSeparateEqualSplits) {
  Lists l;
  Tnode *t = read_tree("(((b)),a);", &l.words);
  ivec *ids = splitstoids(treetosplits(t), &l.splits);
  EXPECT_EQ(values(ids), (std::vector<int>{0, 1, 1, 1, 2}));
  free_ivec(ids);
  free_tree(t);
}

TEST(Splits, RepeatedLeaves) {
  Lists l;
  Tnode *t = read_tree("(a,a,b);", &l.words);
  Snode *s = treetosplits(t);
  EXPECT_EQ(split_text(s, &l.words), "a*2b");
  free_splits(s);
  free_tree(t);

  std::string most = "(b";
  for (int i = 0; i < 255; i++) most += ",a";
  t = read_tree(most + ");", &l.words);
  s = treetosplits(t);
  EXPECT_EQ(split_text(s, &l.words), "a*255b");
  free_splits(s);
  free_tree(t);
  // One more would wrap the byte back to 0.
  t = read_tree(most + ",a);", &l.words);
  EXPECT_FATAL(treetosplits(t), "leaf 1 occurs more than 255 times in a tree");
  free_tree(t);
}

TEST(Splits, Unroot) {
  Lists l;
  // Splits 0..6: {a,b,c,d} {a,b} {a} {b} {c,d} {c} {d}.
  Tnode *t = read_tree("((a,b),(c,d));", &l.words);
  free_ivec(splitstoids(treetosplits(t), &l.splits));
  ivec *rev = unrootsplits(&l.splits);
  EXPECT_EQ(values(rev), (std::vector<int>{0, 1, 2, 3, 1, 5, 6}));
  free_ivec(rev);
  free_tree(t);

  // A leaf edge stands for the split of the other leaves.
  Lists m;
  t = read_tree("(a,(b,(c,d)));", &m.words);
  free_ivec(splitstoids(treetosplits(t), &m.splits));
  rev = unrootsplits(&m.splits);
  EXPECT_EQ(values(rev), (std::vector<int>{0, 1, 1, 3, 4, 5, 6}));
  free_ivec(rev);
  free_tree(t);

  Snode empty{};
  EXPECT_FATAL(unrootsplits(&empty), "empty list");
}

// The lookup indexes beside the lists must give the numbers a walk of the
// list gives, also after nodes were appended directly or the list emptied.
TEST(Splits, IndexFollowsTheList) {
  Lists l;
  EXPECT_EQ(wordtoid("a", &l.words), 1);
  Wnode *extra = (Wnode *)myalloc(sizeof(Wnode));
  extra->label = mstrcat("z", "");
  l.words.next->next = extra;
  EXPECT_EQ(wordtoid("z", &l.words), 2);
  EXPECT_STREQ(idtoword(2, &l.words), "z");
  free_wlist(&l.words);
  EXPECT_EQ(wordtoid("z", &l.words), 1);

  Snode *one = new_split(3);
  split_set(one, 1, 1);
  split_set(one, 2, 1);
  EXPECT_EQ(splittoid(one, &l.splits), 0);
  split_set(one, 1, 0);
  EXPECT_EQ(splittoid(one, &l.splits), 1);
  free_slist(&l.splits);
  EXPECT_EQ(splittoid(one, &l.splits), 0);
  free_splits(one);
}

TEST(Ivec, SetOperations) {
  ivec *a = make_ivec({3, 1, 3});
  ivec *b = make_ivec({2});
  ivec *c = make_ivec({5, 1, 5, 2});
  ivec *d = make_ivec({5});
  ivec *e = make_ivec({});
  ivec *ab[] = {a, b};
  ivec *u = unin_ivec(ab, 2);
  EXPECT_EQ(values(u), (std::vector<int>{1, 2, 3}));
  ivec *s = subt_ivec(c, d);
  EXPECT_EQ(values(s), (std::vector<int>{1, 2}));
  ivec *s2 = subt_ivec(d, d);
  EXPECT_EQ(s2->len, 0);
  EXPECT_EQ(s2->ve, nullptr);
  ivec *ee[] = {e, e};
  ivec *u0 = unin_ivec(ee, 2);
  EXPECT_EQ(u0->len, 0);
  ivec *ac[] = {c, a, u};
  ivec *i = isec_ivec(ac, 3);
  EXPECT_EQ(values(i), (std::vector<int>{1}));
  ivec *cc[] = {c};
  ivec *i1 = isec_ivec(cc, 1);
  EXPECT_EQ(values(i1), (std::vector<int>{1, 2, 5}));
  ivec *ce[] = {c, e};
  ivec *i0 = isec_ivec(ce, 2);
  EXPECT_EQ(i0->len, 0);
  for (ivec *x : {a, b, c, d, e, u, s, s2, u0, i, i1, i0}) free_ivec(x);
}

TEST(Ivec, Bsearch) {
  ivec *v = make_ivec({1, 4, 9});
  struct Case {
    int t, count;
  } cases[] = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {8, 2}, {9, 3}, {10, 3}};
  for (const Case &c : cases) EXPECT_EQ(bsearch_ivec(v, c.t), c.count) << c.t;
  free_ivec(v);
  ivec *one = make_ivec({7});
  EXPECT_EQ(bsearch_ivec(one, 6), 0);
  EXPECT_EQ(bsearch_ivec(one, 7), 1);
  free_ivec(one);
}

// Tree files written by real programs: what reads as written, and what the
// restricted syntax refuses until it is removed (the cleaned lists are in
// trees/real and tested end to end).
TEST(RealTrees, AsTheProgramsWroteThem) {
  std::string real = std::string(QV_TEST_DATA) + "/real/";
  std::string trees = std::string(QV_TEST_DATA) + "/trees/real/";
  struct Case {
    std::string path;
    int ntree;
    const char *labels;
    const char *message;  // null: reads
  } cases[] = {
      {real + "iqtree.treefile", 1, "ta|tb|tc|td|te|tg|tf|", nullptr},
      {trees + "paml_mlb_trees.txt", 8, "ta|tb|tc|td|te|tf|tg|", nullptr},
      {real + "phyml_trees.txt", 1, "", " ')' expected"},
      {real + "puzzle.tree", 1, "", "\";\" is expected"},
  };
  for (const Case &c : cases) {
    Lists l;
    std::string text = slurp(c.path);
    ASSERT_FALSE(text.empty()) << c.path;
    if (c.message) {
      EXPECT_FATAL(read_trees(text, &l.words, c.ntree), c.message) << c.path;
      continue;
    }
    std::vector<Tnode *> t = read_trees(text, &l.words, c.ntree);
    EXPECT_EQ(labels(&l.words), c.labels) << c.path;
    for (Tnode *x : t) {
      ivec *ids = splitstoids(treetosplits(x), &l.splits);
      EXPECT_EQ(ids->len, 12) << c.path;  // 7 leaves, 4 inner, the root
      free_ivec(ids);
      free_tree(x);
    }
  }
}

// Lengths kept as written; labels after the ")" of inner nodes by pre-order
// position; the plain reader and writer unchanged.
TEST(TreeLengths, KeptAndWrittenWithLabels) {
  struct Case {
    std::string text, labels_written, plain;
  } cases[] = {
      {"((a:0.1,b:2e-3)x:0.50,c:1E+2);", "((a:0.1,b:2e-3)L1:0.50,c:1E+2);", "((a,b),c);"},
      {"((a,b),(c,d)):7;", "((a,b)L1,(c,d)L4):7;", "((a,b),(c,d));"},
      {"(a : 1 ,\n# comment\n b:-0.5);", "(a:1,b:-0.5);", "(a,b);"},
  };
  for (const Case &c : cases) {
    std::string text = c.text;
    // The support value "x" of the first case is not part of the syntax.
    size_t x = text.find(")x");
    if (x != std::string::npos) text.erase(x + 1, 1);
    Lists l;
    File fp(text_stream(text));
    Tnode *t = fread_rtree_lengths(fp.get(), &l.words);
    std::vector<std::string> labels(7);
    for (size_t i = 1; i < labels.size(); i++) labels[i] = "L" + std::to_string(i);
    File out(tmpfile());
    fwrite_labelled_rtree(out.get(), t, &l.words, labels);
    rewind(out.get());
    std::string s;
    int ch;
    while ((ch = getc(out.get())) != EOF) s.push_back((char)ch);
    EXPECT_EQ(s, c.labels_written) << c.text;
    EXPECT_EQ(written(t, &l.words), c.plain);
    Lists l2;
    Tnode *plain = read_tree(text, &l2.words);
    EXPECT_EQ(written(plain, &l2.words), c.plain);
    free_tree(plain);
    free_tree(t);
  }
  const char *bad[] = {"(a:,b);", "(a:x,b);", "(a:1.2.3,b);", "(a:+-,b);"};
  for (const char *b : bad) {
    Lists l;
    File fp(text_stream(b));
    std::string msg = fatal_output([&] { fread_rtree_lengths(fp.get(), &l.words); });
    EXPECT_NE(msg.find("#! Terminated: bad branch length"), std::string::npos) << b;
  }
}

namespace {

// The trees of a file: n trees of Newick text, or every tree of a NEXUS
// file, read with the full syntax into the given lists.
std::vector<Tnode *> read_file_trees(const std::string &path, int n, bool nexus, Wnode *list) {
  File fp(fopen(path.c_str(), "r"));
  std::vector<Tnode *> trees;
  if (!fp) return trees;
  if (nexus) {
    nexus_file nx;
    fread_nexus(fp.get(), &nx);
    for (size_t i = 0; i < nx.trees.size(); i++) {
      tree_reading how;
      trees.push_back(read_nexus_tree(nx, i, list, &how));
    }
    return trees;
  }
  for (int i = 0; i < n; i++) {
    tree_reading how;
    how.newick = 1;
    trees.push_back(fread_rtree_as(fp.get(), list, &how));
  }
  return trees;
}

}  // namespace

// The full syntax reads the programs' tree files as they wrote them, and
// tree by tree they hold the unrooted edges of the trees evaluated (or, for
// MrBayes, of the same trees in plain Newick with names).
TEST(RealTrees, FullSyntaxGivesTheEdgesOfThePlainTrees) {
  std::string real = std::string(QV_TEST_DATA) + "/real/";
  struct Case {
    const char *file;
    bool nexus;
    const char *plain;
    int ntree;
  } cases[] = {
      {"puzzle.tree", false, "trees.tpl", 8},
      {"phyml_trees.txt", false, "trees.tpl", 8},
      {"iqtree.trees", false, "trees.tpl", 8},
      {"mrbayes.t", true, "mrbayes_trees.tre", 21},
  };
  for (const Case &c : cases) {
    Lists l;
    std::vector<Tnode *> plain = read_file_trees(real + c.plain, c.ntree, false, &l.words);
    std::vector<Tnode *> theirs = read_file_trees(real + c.file, c.ntree, c.nexus, &l.words);
    ASSERT_EQ((int)plain.size(), c.ntree) << c.plain;
    ASSERT_EQ((int)theirs.size(), c.ntree) << c.file;
    EXPECT_EQ(labels(&l.words).size(), 21u) << c.file;  // 7 leaves, no other
    std::vector<ivec *> ids;
    for (Tnode *t : plain) ids.push_back(splitstoids(treetosplits(t), &l.splits));
    for (Tnode *t : theirs) ids.push_back(splitstoids(treetosplits(t), &l.splits));
    ivec *rev = unrootsplits(&l.splits);
    auto edges = [&](const ivec *iv) {
      std::vector<int> e;
      for (int k = 0; k < iv->len; k++) e.push_back(rev->ve[iv->ve[k]]);
      std::sort(e.begin(), e.end());
      e.erase(std::unique(e.begin(), e.end()), e.end());
      return e;
    };
    for (int t = 0; t < c.ntree; t++)
      EXPECT_EQ(edges(ids[(size_t)t]), edges(ids[(size_t)(c.ntree + t)])) << c.file << " tree " << t + 1;
    free_ivec(rev);
    for (ivec *iv : ids) free_ivec(iv);
    for (Tnode *t : plain) free_tree(t);
    for (Tnode *t : theirs) free_tree(t);
  }
}

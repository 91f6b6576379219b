// NEXUS tree files: blocks, the translate table, tree statements, and the
// refusals of malformed files.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "misc.h"
#include "nexus.h"
#include "testutil.h"
#include "tree.h"

namespace {

// Closes the stream on each way out of a scope, including an early return. unique_ptr calls the
// deleter only for a non-null pointer, so fclose is not given null here.
struct FileCloser {
  void operator()(FILE *fp) const { fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The braces zero the head node, so the destructor has a defined list to free even when the file
// gave no trees.
struct Words {
  Wnode list{};
  ~Words() { free_wlist(&list); }
};

// The result outlives the stream, which is closed on return: the trees are later parsed from the
// text kept in nx, not from the file.
nexus_file read_nexus(const std::string &text) {
  File fp(text_stream(text));
  nexus_file nx;
  fread_nexus(fp.get(), &nx);
  return nx;
}

// Every tree of the file as written back, one per line, leaves named.
std::string trees_of(const std::string &text) {
  nexus_file nx = read_nexus(text);
  // One list serves all trees of the file: read_nexus_tree and fwrite_rtree must get the same one,
  // since the names of the leaves are looked up in it. It is declared outside the loop so that it
  // outlives each tree.
  Words w;
  std::string out;
  for (size_t i = 0; i < nx.trees.size(); i++) {
    tree_reading how;
    Tnode *t = read_nexus_tree(nx, i, &w.list, &how);
    // fwrite_rtree writes only to a stream, so a temporary file catches its output; it is deleted
    // when File closes it.
    File fp(tmpfile());
    fwrite_rtree(fp.get(), t, &w.list);
    // C requires repositioning between writing and reading the same stream, and the reading must
    // start at the first byte.
    rewind(fp.get());
    // An int, not a char, so that EOF stays distinct from every byte value.
    int c;
    while ((c = getc(fp.get())) != EOF) out.push_back((char)c);
    // fwrite_rtree ends a tree with ";" and no newline; the expected strings rely on this one.
    out += "\n";
    free_tree(t);
  }
  return out;
}

}  // namespace

// The form MrBayes writes: comments before the block, a translate table
// over lines, trees with "[&U]" and lengths.
TEST(Nexus, MrBayesTreeFile) {
  std::string text =
      "#NEXUS\n[ID: 123]\n[Param: tree]\nbegin trees;\n   translate\n"
      "       1 ta,\n       2 tb,\n       3 tc;\n"
      "   tree gen.0 = [&U] ((2:1.0e-02,3:2.0e-02):1.0e-02,1:3.0e-02);\n"
      "   tree gen.100 = [&U] ((1:1.0e-02,3:2.0e-02):1.0e-02,2:3.0e-02);\n"
      "end;\n";
  nexus_file nx = read_nexus(text);
  // ASSERT rather than EXPECT, because the lines below index both elements.
  ASSERT_EQ(nx.trees.size(), 2u);
  EXPECT_EQ(nx.trees[0].name, "gen.0");
  EXPECT_EQ(nx.trees[1].name, "gen.100");
  EXPECT_EQ(nx.trees[0].line, 9);
  EXPECT_EQ(nx.trees[1].line, 10);
  // The text is kept verbatim from just after "=" through ";", with the blank, the comment and the
  // numeric labels. Translation happens only in read_nexus_tree.
  EXPECT_EQ(nx.trees[0].newick, " [&U] ((2:1.0e-02,3:2.0e-02):1.0e-02,1:3.0e-02);");
  // Labels 2, 3 and 1 become tb, tc and ta, and the branch lengths are not written back.
  EXPECT_EQ(trees_of(text), "((tb,tc),ta);\n((ta,tc),tb);\n");
}

// The other forms that must read: each text and its trees as written back.
TEST(Nexus, Forms) {
  struct Case {
    const char *what, *text, *trees;
  } cases[] = {
      {"keywords in any case, no translate table", "#nexus\nBEGIN TREES;\nTREE one = (a,(b,c));\nEnd;",
       "(a,(b,c));\n"},
      {"PAUP: a default tree \"*\", utree, quoted names in the table",
       "#NEXUS\nbegin trees;\ntranslate 1 'Homo sapiens', 2 'it''s', 3 c;\n"
       "tree * PAUP_1 = [&U] (1,(2,3));\nutree PAUP_2 = [&U] (2,(1,3));\nend;\n",
       "('Homo sapiens',('it''s',c));\n('it''s',('Homo sapiens',c));\n"},
      {"BEAST: a taxa block skipped, comments between name and \"=\", annotations",
       "#NEXUS\nbegin taxa;\n dimensions ntax=3;\n taxlabels a b c;\nend;\n"
       "begin trees;\n translate 1 a, 2 b, 3 c;\n"
       "tree STATE_0 [&lnP=-12.5,posterior=-12.5] = [&R] ((1[&rate=1.0]:0.5,2[&rate=0.9]:0.5)"
       "[&rate=1.1]:0.2,3[&rate=1.0]:0.7);\nend;\n",
       "((a,b),c);\n"},
      {"a tree over several lines, two statements on one line, end followed by the file's end",
       "#NEXUS\nbegin trees;\ntree t1 = ((a,b),\n  (c,d));  tree t2 = ((a,c),(b,d));\nend",
       "((a,b),(c,d));\n((a,c),(b,d));\n"},
      {"other blocks and commands skipped, \";\" in comments and quotes, endblock",
       "#NEXUS\n[a; comment]\nbegin data;\n dimensions ntax=2 nchar=4;\n matrix\n x ACGT\n y ACGA\n;\n"
       "end;\nbegin mrbayes; set autoclose=yes; mcmc ngen=10; end;\n"
       "begin trees;\n title 'the; trees';\n link taxa = x;\n tree t = ('a;b',[;]c);\nendblock;\n",
       "('a;b',c);\n"},
      {"two trees blocks, each with its own table",
       "#NEXUS\nbegin trees; translate 1 a, 2 b; tree t = (1,2); end;\n"
       "begin trees; translate 1 b, 2 a; tree u = (1,2); end;\n",
       "(a,b);\n(b,a);\n"},
      {"a label missing from the table stays as it is",
       "#NEXUS\nbegin trees; translate 1 a; tree t = (1,(2,x)); end;\n", "(a,(2,x));\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(trees_of(c.text), c.trees) << c.what;
}

TEST(Nexus, Errors) {
  struct Case {
    const char *text, *message;
  } cases[] = {
      {"(a,b);\n", "not a NEXUS file: it does not begin with #NEXUS"},
      {"", "not a NEXUS file: it does not begin with #NEXUS"},
      {"[c] #NEXUS\n", "not a NEXUS file: it does not begin with #NEXUS"},
      {"#NEXUS\n", "bad NEXUS file: no trees block"},
      {"#NEXUS\nbegin taxa; dimensions ntax=2; end;\n", "bad NEXUS file: no trees block"},
      {"#NEXUS\ntree t = (a,b);\n", "bad NEXUS file: a command outside a block on line 2"},
      {"#NEXUS\nbegin trees\ntree t = (a,b);\nend;\n",
       "bad NEXUS file: no \";\" after the name of the block on line 2"},
      {"#NEXUS\nbegin;\n", "bad NEXUS file: a block without a name on line 2"},
      {"#NEXUS\n\nbegin trees;\ntree t = (a,b);\n",
       "bad NEXUS file: block trees of line 3 not closed by \"end;\""},
      {"#NEXUS\nbegin trees;\ntree t = (a,b);\nend x;\n", "bad NEXUS file: no \";\" after \"end\" on line 4"},
      {"#NEXUS\nbegin trees;\ntranslate 1 a, 2;\nend;\n",
       "bad NEXUS file: a translate command not of label-name pairs on line 3"},
      {"#NEXUS\nbegin trees;\ntranslate 1 a 2 b;\nend;\n",
       "bad NEXUS file: a translate command not of label-name pairs on line 3"},
      {"#NEXUS\nbegin trees;\ntranslate 1 a,\n 1 b;\nend;\n",
       "bad NEXUS file: translate gives the label 1 twice on line 4"},
      {"#NEXUS\nbegin trees;\ntree = (a,b);\nend;\n",
       "bad NEXUS file: a tree statement without a name on line 3"},
      {"#NEXUS\nbegin trees;\ntree t (a,b);\nend;\n",
       "bad NEXUS file: a tree statement without \"=\" after its name on line 3"},
      {"#NEXUS\nbegin trees;\ntree t = (a,b)\nend\n",
       "bad NEXUS file: tree t of line 3 not ended by \";\""},
      {"#NEXUS\nbegin trees;\ntree t = [&U (a,b);\nend;\n", "comment not closed by \"]\""},
      {"#NEXUS\n[open\nbegin trees;\n", "comment not closed by \"]\""},
      {"#NEXUS\nbegin trees;\ntranslate 1 'a b, 2 c;\nend;\n", "quoted label not closed by \"'\""},
  };
  // read_nexus alone must fail here, before any tree is parsed.
  for (const Case &c : cases) EXPECT_FATAL(read_nexus(c.text), c.message) << c.text;
  // A tree's own syntax is that of the full Newick reader.
  EXPECT_FATAL(trees_of("#NEXUS\nbegin trees;\ntree t = (a,(b,c);\nend;\n"), " ')' expected");
  // The tree is complete after "(a,b)", so the next "(" stands where only ";" may follow. As
  // above, trees_of is needed because the fault lies in the Newick text, not in the block around
  // it.
  EXPECT_FATAL(trees_of("#NEXUS\nbegin trees;\ntree t = (a,b)(c);\nend;\n"), "\";\" is expected");
}

// The whole word must match, in any case: a trailing ";" is enough to refuse it, so a prefix
// comparison would not do.
TEST(Nexus, FirstWord) {
  EXPECT_TRUE(is_nexus_word("#NEXUS"));
  EXPECT_TRUE(is_nexus_word("#Nexus"));
  EXPECT_FALSE(is_nexus_word("#NEXUS;"));
  EXPECT_FALSE(is_nexus_word("NEXUS"));
}

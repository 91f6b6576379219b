// The page of a run (report.html): escaping of text, arguments and links,
// the reading of the tab-separated tables, the figures made fit to share a
// page, and a page written from a small OUTDIR whose table and tree hold
// names with <, &, " and '.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>


#include "qvrun.h"
#include "testutil.h"

namespace {

void write(const std::string &path, const std::string &text) {
  FILE *fp = fopen(path.c_str(), "wb");
  ASSERT_NE(fp, nullptr) << path;
  fputs(text.c_str(), fp);
  fclose(fp);
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

}  // namespace

TEST(Page, EscapesTextArgumentsAndLinks) {
  struct Case {
    std::string in, html, shell, url;
  };
  const std::vector<Case> cases = {
      {"Tax1", "Tax1", "Tax1", "Tax1"},
      {"a<b&c>\"d'e", "a&lt;b&amp;c&gt;&quot;d&#39;e", "'a<b&c>\"d'\\''e'",
       "a%3Cb%26c%3E%22d%27e"},
      {"&amp;", "&amp;amp;", "'&amp;'", "%26amp%3B"},
      {"out dir/trees.tsv", "out dir/trees.tsv", "'out dir/trees.tsv'", "out%20dir/trees.tsv"},
      // A name with a colon must not read as a scheme; "#" and "?" must not
      // end the path.
      {"c:x#1?.svg", "c:x#1?.svg", "'c:x#1?.svg'", "c%3Ax%231%3F.svg"},
      {"$(touch x);`y`", "$(touch x);`y`", "'$(touch x);`y`'", "%24%28touch%20x%29%3B%60y%60"},
      {"", "", "''", ""},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'", "%C3%A9t%C3%A9"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(html_escape(c.in), c.html) << c.in;
    EXPECT_EQ(shell_word(c.in), c.shell) << c.in;
    EXPECT_EQ(url_path(c.in, true), c.url) << c.in;
  }
  EXPECT_EQ(url_path("a/b", false), "a%2Fb");
  for (const char *plain : {"-s", "--alpha", "0.05", "../data/iq105.sitelh", "x=1,y@z%"})
    EXPECT_EQ(shell_word(plain), plain);
}

TEST(Page, FiguresLoseTheirDeclarationAndShareNoId) {
  struct Case {
    const char *what;
    std::string svg, want;
  };
  const std::vector<Case> cases = {
      {"declaration and document type",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE svg>\n<svg><rect/></svg>\n",
       "<svg><rect/></svg>\n"},
      {"ids and their references",
       "<svg><defs><clipPath id=\"c\"><rect/></clipPath><marker id='m'/></defs>"
       "<g clip-path=\"url(#c)\"><use href=\"#m\"/><use xlink:href='#m'/></g></svg>",
       "<svg><defs><clipPath id=\"p-c\"><rect/></clipPath><marker id='p-m'/></defs>"
       "<g clip-path=\"url(#p-c)\"><use href=\"#p-m\"/><use xlink:href='#p-m'/></g></svg>"},
      {"references to other names stay, so do look-alikes",
       "<svg><g id=\"a\" grid=\"b\"/><use href=\"#z\"/><text>id=&quot;a&quot; url(#a)</text></svg>",
       "<svg><g id=\"p-a\" grid=\"b\"/><use href=\"#z\"/><text>id=&quot;a&quot; url(#p-a)</text></svg>"},
      {"no ids: as it is", "<svg width=\"5\"><text>tree 1</text></svg>",
       "<svg width=\"5\"><text>tree 1</text></svg>"},
  };
  for (const Case &c : cases) EXPECT_EQ(inline_svg(c.svg, "p-"), c.want) << c.what;
}

// A small OUTDIR as the road leaves it, with a tree whose leaves are named
// with the characters that HTML gives a meaning.
TEST(Page, WritesEveryRowAndEscapesEveryName) {
  std::string dir = temp_dir();
  outdir = dir;
  alpha = 0.05;
  nscales = 10;
  char arg0[] = "qvrun", arg1[] = "-s", arg2[] = "3", arg3[] = "sites <1>.txt";
  char *argv[] = {arg0, arg1, arg2, arg3, nullptr};
  keep_command_line(4, argv);
  opt_seed = "3";
  const std::string leaf = "<b>&\"c'";
  write(dir + "/trees.pv", "1\n");
  write(dir + "/trees.tsv",
        "file\trank\titem\tobs\tau\tnewick\tcopy_of\n"
        "d/trees.pv\t1\t1\t2.5\t0.01\t\"(a,(<b>&\"\"c',d));\"\t\n"
        "d/trees.pv\t2\t2\t-2.5\t0.9\t(a,(d,e));\t\n"
        "d/trees.pv\t3\t3\tInf\t0\t(a,e);\t\n");
  write(dir + "/edges.tsv", "file\trank\titem\tobs\tau\tclade\n"
                            "d/edges.pv\t1\t1\t-1\t0.97\t\"{<b>&\"\"c',d}\"\n");
  write(dir + "/best_tree.svg",
        "<?xml version=\"1.0\"?>\n<svg id=\"t\"><text>&lt;b&gt;&amp;&quot;c'</text></svg>\n");
  write(dir + "/odd & <name>.log", "x\n");
  std::string summary = "\n\n# best tree: 2 (a,(d,e));\n# tree 3 holds " + leaf + "\n";
  testing::internal::CaptureStdout();
  write_page(summary);
  testing::internal::GetCapturedStdout();
  std::string page = slurp(dir + "/report.html");

  // The names never stand raw; their escaped forms do, in the table, the
  // summary and the command line.
  EXPECT_EQ(page.find(leaf), std::string::npos);
  EXPECT_EQ(page.find("<1>"), std::string::npos);
  const std::string escaped = "&lt;b&gt;&amp;&quot;c&#39;";
  EXPECT_NE(page.find("<td class=\"t\">(a,(" + escaped + ",d));</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"t\">{" + escaped + ",d}</td>"), std::string::npos);
  EXPECT_NE(page.find("tree 3 holds " + escaped + "</pre>"), std::string::npos);
  EXPECT_NE(page.find("<code>qvrun -s 3 &#39;sites &lt;1&gt;.txt&#39;</code>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"sub\">seed 3 &middot;"), std::string::npos);
  // Every row, the best first, Inf after the finite values; shaded by au.
  EXPECT_EQ(count(page, "<tr class=\"keep best\"><td>2</td><td>2</td><td class=\"t\"></td><td>-2.5</td>"), 1u);
  size_t best = page.find(">-2.5<"), mid = page.find(">2.5<"), inf = page.find(">Inf<");
  EXPECT_TRUE(best < mid && mid < inf) << best << " " << mid << " " << inf;
  EXPECT_EQ(count(page, "<tr class=\"keep\">"), 1u);  // the edge
  // The figure inline, its id its own; the files linked, the page not.
  EXPECT_EQ(page.find("<?xml"), std::string::npos);
  EXPECT_NE(page.find("<svg id=\"fig-best-tree-t\">"), std::string::npos);
  EXPECT_NE(page.find("<a href=\"odd%20%26%20%3Cname%3E.log\">odd &amp; &lt;name&gt;.log</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<a href=\"trees.tsv\">"), std::string::npos);
  EXPECT_EQ(page.find("href=\"report.html\""), std::string::npos);
  // The figures the directory lacks are said to be missing.
  EXPECT_EQ(count(page, "Not written by this run."), 4u);
}

// Files of an earlier run in the same OUTDIR are neither shown nor linked.
TEST(Page, ShowsOnlyWhatThisRunWrote) {
  std::string dir = temp_dir();
  outdir = dir;
  write(dir + "/trees_fit.svg", "<svg><text>old fit</text></svg>\n");
  write(dir + "/bounds.txt", "old\n");
  write(dir + "/trees.tsv", "item\tobs\n1\t5\n");
  char arg0[] = "qvrun";
  char *argv[] = {arg0, nullptr};
  keep_command_line(1, argv);
  write(dir + "/trees.pv", "1\n");
  // Replaced as the writer replaces a file: a new one renamed over it.
  write(dir + "/new.tsv", "item\tobs\n1\t0\n");
  ASSERT_EQ(rename((dir + "/new.tsv").c_str(), (dir + "/trees.tsv").c_str()), 0);
  write(dir + "/edges.tsv", "item\tobs\n1\t0\n");
  nscales = 1;
  testing::internal::CaptureStdout();
  write_page("# best tree: 1\n");
  testing::internal::GetCapturedStdout();
  std::string page = slurp(dir + "/report.html");
  EXPECT_EQ(page.find("old fit"), std::string::npos);
  EXPECT_EQ(page.find("bounds.txt"), std::string::npos);
  EXPECT_EQ(count(page, "No fit: the replicates have a single scale."), 2u);
  EXPECT_NE(page.find("<a href=\"trees.tsv\">"), std::string::npos);
  EXPECT_NE(page.find("<td>0</td>"), std::string::npos);
  EXPECT_NE(page.find("No AU test: the replicates have a single scale."), std::string::npos);
}

// NEXUS tree files: the words of the file, its blocks, the translate table
// and the tree statements of its trees blocks. The trees themselves are
// read by the tree module's full Newick syntax.
#include "nexus.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "misc.h"

namespace {

// The file as a stream of characters that counts its lines.
struct lexer {
  FILE *fp;
  int line = 1;
  int get() {
    int c = getc(fp);
    if (c == '\n') line++;
    return c;
  }
  void unget(int c) {
    if (c == EOF) return;
    if (c == '\n') line--;
    ungetc(c, fp);
  }
};

enum token_kind { tk_end, tk_word, tk_quoted, tk_punct };

struct token {
  token_kind kind = tk_end;
  std::string text;
  int line = 0;
};

bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Characters that stand as words of their own.
bool is_punct(int c) { return c != EOF && c != 0 && strchr("(){}/\\,;:=*\"`<>", c); }

// The rest of a comment whose "[" was read, copied to *copy when given.
void skip_comment(lexer &lx, std::string *copy) {
  int depth = 1, c;
  while ((c = lx.get()) != EOF) {
    if (copy) copy->push_back((char)c);
    if (c == '[')
      depth++;
    else if (c == ']' && --depth == 0)
      return;
  }
  error("comment not closed by \"]\"");
}

// The rest of a quoted word whose quote was read, "''" standing for a
// quote; *raw gets the characters as written when given.
std::string read_quoted(lexer &lx, std::string *raw) {
  std::string text;
  for (;;) {
    int c = lx.get();
    if (c == EOF || c == '\n' || c == '\r' || c == '\0')
      error("quoted label not closed by \"'\"");
    if (raw) raw->push_back((char)c);
    if (c == '\'') {
      c = lx.get();
      if (c != '\'') {
        lx.unget(c);
        return text;
      }
      if (raw) raw->push_back((char)c);
    }
    text.push_back((char)c);
  }
}

token next_token(lexer &lx) {
  int c;
  for (;;) {
    c = lx.get();
    if (c == '[')
      skip_comment(lx, nullptr);
    else if (!is_blank(c))
      break;
  }
  token t;
  t.line = lx.line;
  if (c == EOF) return t;
  if (c == '\'') {
    t.kind = tk_quoted;
    t.text = read_quoted(lx, nullptr);
  } else if (is_punct(c)) {
    t.kind = tk_punct;
    t.text.assign(1, (char)c);
  } else {
    t.kind = tk_word;
    for (; c != EOF && !is_blank(c) && !is_punct(c) && c != '[' && c != '\''; c = lx.get())
      t.text.push_back((char)c);
    lx.unget(c);
  }
  return t;
}

bool is_keyword(const token &t, const char *word) {
  return t.kind == tk_word && strcasecmp(t.text.c_str(), word) == 0;
}

bool is_name(const token &t) { return t.kind == tk_word || t.kind == tk_quoted; }

bool is_punct_token(const token &t, char c) {
  return t.kind == tk_punct && t.text[0] == c;
}

[[noreturn]] void bad(const char *what, int line) {
  error("bad NEXUS file: %s on line %d", what, line);
}

// The words of a command up to its ";", dropped.
void skip_command(lexer &lx, const token &first, const std::string &block, int begin) {
  for (token t = first; !is_punct_token(t, ';'); t = next_token(lx))
    if (t.kind == tk_end)
      error("bad NEXUS file: block %s of line %d not closed by \"end;\"",
            block.c_str(), begin);
}

void read_translate(lexer &lx, std::map<std::string, std::string> *table) {
  token t = next_token(lx);
  if (is_punct_token(t, ';')) return;
  for (;;) {
    token label = t, name = next_token(lx);
    if (!is_name(label) || !is_name(name)) bad("a translate command not of label-name pairs", label.line);
    if (!table->emplace(label.text, name.text).second)
      error("bad NEXUS file: translate gives the label %s twice on line %d",
            label.text.c_str(), label.line);
    t = next_token(lx);
    if (is_punct_token(t, ';')) return;
    if (!is_punct_token(t, ',')) bad("a translate command not of label-name pairs", t.line);
    t = next_token(lx);
  }
}

// A tree statement after its keyword: "*", the name, "=" and the tree as
// written up to its ";" (comments and quoted labels kept as they are).
void read_tree_statement(lexer &lx, nexus_file *nx, int line) {
  token t = next_token(lx);
  if (is_punct_token(t, '*')) t = next_token(lx);
  if (!is_name(t)) bad("a tree statement without a name", t.line);
  nexus_tree tree;
  tree.name = t.text;
  tree.line = line;
  tree.block = (int)nx->translate.size() - 1;
  t = next_token(lx);
  if (!is_punct_token(t, '=')) bad("a tree statement without \"=\" after its name", t.line);
  for (;;) {
    int c = lx.get();
    if (c == EOF)
      error("bad NEXUS file: tree %s of line %d not ended by \";\"", tree.name.c_str(), line);
    tree.newick.push_back((char)c);
    if (c == '[')
      skip_comment(lx, &tree.newick);
    else if (c == '\'')
      read_quoted(lx, &tree.newick);
    else if (c == ';')
      break;
  }
  nx->trees.push_back(tree);
}

}  // namespace

int is_nexus_word(const std::string &word) { return strcasecmp(word.c_str(), "#NEXUS") == 0; }

void fread_nexus(FILE *fp, nexus_file *nx) {
  lexer lx{fp};
  // The first word, with nothing but blanks before it.
  int c;
  while ((c = lx.get()) != EOF && is_blank(c)) {
  }
  lx.unget(c);
  token t;
  if (c != '[') t = next_token(lx);
  if (t.kind != tk_word || !is_nexus_word(t.text))
    error("not a NEXUS file: it does not begin with #NEXUS");
  for (;;) {
    t = next_token(lx);
    if (t.kind == tk_end) break;
    if (!is_keyword(t, "begin")) bad("a command outside a block", t.line);
    token name = next_token(lx);
    if (!is_name(name)) bad("a block without a name", name.line);
    if (!is_punct_token(next_token(lx), ';')) bad("no \";\" after the name of the block", name.line);
    bool trees = is_keyword(name, "trees");
    if (trees) nx->translate.emplace_back();
    for (;;) {
      token c = next_token(lx);
      if (is_keyword(c, "end") || is_keyword(c, "endblock")) {
        token semi = next_token(lx);
        if (semi.kind != tk_end && !is_punct_token(semi, ';'))
          bad("no \";\" after \"end\"", c.line);
        break;
      }
      if (trees && is_keyword(c, "translate"))
        read_translate(lx, &nx->translate.back());
      else if (trees && (is_keyword(c, "tree") || is_keyword(c, "utree")))
        read_tree_statement(lx, nx, c.line);
      else
        skip_command(lx, c, name.text, t.line);
    }
  }
  if (nx->translate.empty()) error("bad NEXUS file: no trees block");
}

Tnode *read_nexus_tree(const nexus_file &nx, size_t i, Wnode *list, tree_reading *how) {
  const nexus_tree &t = nx.trees[i];
  std::string text = t.newick;
  struct closer {
    void operator()(FILE *fp) const { fclose(fp); }
  };
  std::unique_ptr<FILE, closer> mf(fmemopen(&text[0], text.size(), "r"));
  if (!mf) error("cant read tree %s", t.name.c_str());
  how->newick = 1;
  how->translate = &nx.translate[(size_t)t.block];
  return fread_rtree_as(mf.get(), list, how);
}

// Tree files in the NEXUS format, as Bayesian and parsimony programs write
// them:
//
//   #NEXUS
//   begin trees;
//     translate 1 ta, 2 tb, 3 'Homo sapiens';
//     tree t1 = [&U] (1,(2,3));
//   end;
//
// The file begins with the word "#NEXUS"; keywords are read in any case;
// comments "[...]" (nested) may stand between any two words. Blocks other
// than "trees" are skipped whole, and so are the commands of a trees block
// other than "translate" and "tree" (or "utree"). A tree statement is the
// keyword, an optional "*", the tree's name, "=" and the tree in the full
// Newick syntax (tree.h) up to its ";"; it may run over several lines. The
// translate command is optional: pairs of a label and a name, separated by
// commas; the labels of the block's trees are read as the names they stand
// for, and a label without a pair stays as it is.
//
// Errors are fatal: "not a NEXUS file: it does not begin with #NEXUS", and
// "bad NEXUS file: " followed by what is wrong and the line where it is.
#ifndef QV_NEXUS_H
#define QV_NEXUS_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tree.h"

// One tree statement of a trees block.
struct nexus_tree {
  std::string name;    // as written, quotes removed
  std::string newick;  // the text after "=", its ";" included
  int line;            // the line of the file on which the statement begins
  int block;           // its trees block: the index of its translate table
};

struct nexus_file {
  std::vector<std::map<std::string, std::string>> translate;  // per block
  std::vector<nexus_tree> trees;
};

// 1 when word is "#NEXUS" in any case.
int is_nexus_word(const std::string &word);

// Reads the trees blocks of a NEXUS file; a file without one is an error.
void fread_nexus(FILE *fp, nexus_file *nx);

// Tree i of the file read with how in the full syntax, its leaf labels
// translated by its block's table (how->newick and how->translate are set
// here; how->lengths is the caller's).
Tnode *read_nexus_tree(const nexus_file &nx, size_t i, Wnode *list,
                       tree_reading *how);

#endif

#!/usr/bin/env python3
"""Writes every unrooted binary tree of the given taxa, one Newick line each,
in the order of stepwise addition (taxon k is inserted on each edge of each
tree of the first k-1 taxa, edges taken in pre-order)."""
import sys


def newick(t):
    return t if isinstance(t, str) else "(" + ",".join(newick(c) for c in t) + ")"


def edges(t, path=()):
    """Paths of all nodes below the root (each names the edge above it)."""
    out = []
    if not isinstance(t, str):
        for i, c in enumerate(t):
            out.append(path + (i,))
            out.extend(edges(c, path + (i,)))
    return out


def insert(t, path, leaf):
    if not path:
        return (t, leaf)
    kids = list(t)
    kids[path[0]] = insert(kids[path[0]], path[1:], leaf)
    return tuple(kids)


def alltrees(taxa):
    trees = [(taxa[0], taxa[1], taxa[2])]
    for leaf in taxa[3:]:
        trees = [insert(t, p, leaf) for t in trees for p in edges(t)]
    return trees


def leafsets(t):
    if isinstance(t, str):
        return [frozenset([t])]
    below = [leafsets(c) for c in t]
    own = frozenset().union(*(b[0] for b in below))
    return [own] + [s for b in below for s in b]


def has_clade(t, clade, taxa):
    rest = frozenset(taxa) - clade
    return any(s == clade or s == rest for s in leafsets(t))


if __name__ == "__main__":
    # alltrees.py TAXON... [--clade TAXON...]: all trees, or those with the clade
    args = sys.argv[1:]
    clade = None
    if "--clade" in args:
        k = args.index("--clade")
        args, clade = args[:k], frozenset(args[k + 1:])
    for t in alltrees(args):
        if clade is None or has_clade(t, clade, args):
            print(newick(t) + ";")

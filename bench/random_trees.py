#!/usr/bin/env python3
"""Writes random unrooted binary trees of n leaves (t1 .. tn), one Newick
line each, one tree for each seed given: two subtrees drawn at random are
joined until three are left, which hang from the root.

usage: random_trees.py n seed [seed ...]
"""
import random
import sys


def tree(n, seed):
    rng = random.Random(seed)
    nodes = ["t%d" % i for i in range(1, n + 1)]
    while len(nodes) > 3:
        picked = []
        for _ in range(2):
            i = rng.randrange(len(nodes))
            picked.append(nodes[i])
            nodes[i] = nodes[-1]
            nodes.pop()
        nodes.append("(%s,%s)" % (picked[0], picked[1]))
    return "(" + ",".join(nodes) + ");"


def main():
    n = int(sys.argv[1])
    for seed in sys.argv[2:]:
        print(tree(n, int(seed)))


if __name__ == "__main__":
    main()

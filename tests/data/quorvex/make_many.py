#!/usr/bin/env python3
"""Makes the fixtures of the quorvex case with more associations than a
block holds: three.mt, the site log-likelihoods of 3 items at 50 sites, and
many.ass, 600 associations of those items (every non-empty set of them,
over and over, in a fixed shuffled order), as qvsplits writes for the many
edges of a few large trees.

Run from this directory: python3 make_many.py
"""
import random


def main():
    rng = random.Random(5)
    with open('three.mt', 'w') as f:
        f.write('3 50\n')
        base = [-1.0 - 3.0 * rng.random() for _ in range(50)]
        for i in range(3):
            f.write(' '.join('%.5f' % (b - 0.4 * i * rng.random()) for b in base) + '\n')
    sets = [[j for j in range(3) if m >> j & 1] for m in range(1, 8)]
    asses = [sets[rng.randrange(7)] for _ in range(600)]
    with open('many.ass', 'w') as f:
        f.write('%d\n' % len(asses))
        for a in asses:
            f.write('%d %s\n' % (len(a), ' '.join(map(str, a))))


if __name__ == '__main__':
    main()

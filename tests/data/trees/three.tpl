# the three-tree example: two trees with edge {c,d}, one with {b,d}
3
(a,b,(c,d));
(a,b,(c,d));
(a,c,(b,d));

# a site of likelihood 0 for item 2
2 5
-1 -2 -3 -4 -5
-1 -inf -3 -4 -5

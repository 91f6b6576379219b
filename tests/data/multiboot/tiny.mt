# the matrix that every tiny.* file holds, in the suite's own format
2 4
-1.5 -2.25 -0.375 -3
-1.25 -2.5 -0.75 -2.625

# the second tree has leaf d, which the first lacks
2
(a,b,c);
(a,b,d);

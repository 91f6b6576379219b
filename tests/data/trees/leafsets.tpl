# the second tree lacks leaf d
2
(a,b,c,d);
(a,b,c);

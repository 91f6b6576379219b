# one unrooted tree written with the root in two places
2
((a,b),(c,d));
(a,(b,(c,d)));

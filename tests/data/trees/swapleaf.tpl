# the second tree lacks leaf d and has leaf e, which the first lacks
3
((a,b),c,(d,f));
((a,b),(c,e),f);
((a,c),b,(d,f));

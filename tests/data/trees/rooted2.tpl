# roots with two children: each root edge counts twice in its tree
3
((a,b),(c,d));
((a,b),(c,d));
((a,c),(b,d));

(((ta,tb),tc),(td,te),(tf,tg));
(((ta,tc),tb),(td,te),(tf,tg));
(((ta,tb),tc),(td,tf),(te,tg));
(((ta,tb),tc),(td,tg),(te,tf));
((ta,tb),(tc,(td,te)),(tf,tg));
((ta,tb),((tc,tf),tg),(td,te));
(((ta,tb),(td,te)),tc,(tf,tg));
(((ta,td),tc),(tb,te),(tf,tg));

// Probability distribution functions: normal, chi-square (central and
// noncentral), F and gamma distributions, the incomplete gamma function and
// the inverse functions by bisection.
//
// Tails: a function whose name begins with p returns the lower tail
// P(X <= x), except pochisq and pof, which return the upper tail; a function
// whose name begins with t returns the upper tail P(X > x).
#ifndef QV_DIST_H
#define QV_DIST_H

// Standard normal density.
double dnorm(double x);
// Standard normal distribution function, through erfcn.
double pnorm(double x);
// Inverse of pnorm by bisection on [-37, 37]; 0 outside (0, 1).
double qnorm(double p);
// Standard normal distribution function by ACM Algorithm 209.
double poz(double z);
// Upper tail of the chi-square distribution with integer df (ACM Algorithm
// 299); 1 for x <= 0 or df < 1.
double pochisq(double x, int df);

// Noncentral chi-square with real df and noncentrality nc, as a Poisson
// mixture of central chi-square tails; the normal approximation takes over
// when exp(-nc/2) underflows.
double pchisqnc(double x, double df, double nc);
double tchisqnc(double x, double df, double nc);
// Normal approximation of the noncentral chi-square tails.
double pchisqnc2(double x, double df, double nc);
double tchisqnc2(double x, double df, double nc);
// Central chi-square with real df: gammp(df/2, x/2) and gammq(df/2, x/2).
double pchisq(double x, double df);
double tchisq(double x, double df);

// ln Gamma(x) for x > 0 (Lanczos approximation).
double gammln(double x);
// Regularised incomplete gamma P(a, x) and Q(a, x) = 1 - P(a, x).
double gammp(double a, double x);
double gammq(double a, double x);
// P(a, x) by its series and Q(a, x) by its continued fraction (modified
// Lentz method); *gln receives ln Gamma(a).
void gser(double *gamser, double a, double x, double *gln);
void gcf(double *gammcf, double a, double x, double *gln);
// Complementary error function and error function via the incomplete gamma.
double erfcn(double x);
double erfn(double x);

// Helpers kept with the module though no program calls them.
double erfcn2(double x);  // erfc by a Chebyshev-type fit
double pnorm2(double x);  // poz, or the Mills-ratio tail beyond |x| = 6
double critz(double p);   // inverse of poz
double critchi(double p, int df);  // inverse of pochisq
double critf(double p, int df1, int df2);  // inverse of pof
double critchisqnc(double p, double df, double nc);  // inverse of tchisqnc
double pof(double F, int df1, int df2);  // upper tail of F(df1, df2)
double pgammadist(double x, double nu);  // gamma(shape nu, scale 1), lower
double tgammadist(double x, double nu);  // its upper tail

#endif

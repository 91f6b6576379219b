// The fits of the AU test, checked against values worked out independently
// (tests/data/aufit/make_cases.py, from the model equations in plain
// Python): WLS, MLE with its WLS fallbacks, kappa, the count-table fit, the
// ball model with its dimension search, the walk toward the threshold and
// the confidence limits.
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "misc.h"
#include "quorvex.h"
#include "testutil.h"

namespace {

// One case of the data file: the function to call, its scalar settings, its named vectors, its
// replicate rows, and the results expected under the keys that run_case fills in.
struct fitcase {
  std::string name, fn;
  std::map<std::string, double> set;
  std::map<std::string, std::vector<double>> vec;
  std::vector<std::vector<double>> rows;
  struct expect {
    std::string key;
    double value, tol;
  };
  std::vector<expect> expects;
  // Returns the default for a setting the case does not mention, so a case lists only what differs
  // from the defaults in run_case.
  double get(const std::string &k, double dflt) const {
    auto it = set.find(k);
    return it == set.end() ? dflt : it->second;
  }
};

// Reads the file line by line, the first word deciding what the rest means. A case is stored only
// when its end line is reached. A file that cannot be opened gives an empty list, which the test
// checks for.
std::vector<fitcase> load_cases() {
  std::ifstream in(std::string(QV_TEST_DATA) + "/aufit/cases.txt");
  std::vector<fitcase> cases;
  std::string line;
  fitcase cur;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (key == "case") {
      // Starting from an empty case keeps settings, vectors and expectations of the previous one
      // from leaking into this one.
      cur = fitcase();
      ls >> cur.name;
    } else if (key == "fn") {
      ls >> cur.fn;
    } else if (key == "set") {
      std::string k;
      double v;
      ls >> k >> v;
      cur.set[k] = v;
    } else if (key == "row") {
      std::vector<double> v;
      double x;
      while (ls >> x) v.push_back(x);
      // Rows may differ in length, as the length of a row later becomes the number of replicates
      // at its scale.
      cur.rows.push_back(v);
    } else if (key == "expect") {
      fitcase::expect e;
      ls >> e.key >> e.value >> e.tol;
      cur.expects.push_back(e);
    } else if (key == "end") {
      cases.push_back(cur);
    } else {
      // A word that is no keyword is the name of a vector and becomes its key: "rr 0.5 1" is
      // stored as vec["rr"] = {0.5, 1}.
      std::vector<double> v;
      double x;
      while (ls >> x) v.push_back(x);
      cur.vec[key] = v;
    }
  }
  return cases;
}

// Settings a case may change, restored after it.
struct saved_settings {
  // The initialisers copy the globals when the object is made and the destructor writes them back,
  // so it has to be declared before the first change.
  double rmin = rrmin, rmax = rrmax, pmin = pfmin, dimarg = chidimarg,
         dimmin = chidimmin;
  int fitmode = sw_fitmode, dmin = dfmin, items = mm, opt = sw_chidimopt,
      gs = sw_chidimgs, debug = debugmode;
  ~saved_settings() {
    rrmin = rmin;
    rrmax = rmax;
    pfmin = pmin;
    chidimarg = dimarg;
    chidimmin = dimmin;
    sw_fitmode = fitmode;
    dfmin = dmin;
    mm = items;
    sw_chidimopt = opt;
    sw_chidimgs = gs;
    debugmode = debug;
  }
};

// Counts the places where the text begins. The search resumes one character further on, so
// overlapping matches would count separately; the messages looked for start with a newline or "#!"
// and do not overlap.
size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos;
       p = text.find(what, p + 1))
    n++;
  return n;
}

// Runs one case; the values it produced, by the keys of the expectations.
std::map<std::string, double> run_case(const fitcase &c) {
  // The globals go back when the function returns, so everything of interest is copied into the
  // result map before that.
  saved_settings keep;
  rrmin = c.get("rmin", 0.0);
  rrmax = c.get("rmax", 100.0);
  pfmin = c.get("pmin", 0.0);
  dfmin = (int)c.get("dmin", 0.0);
  mm = (int)c.get("mm", mm);
  sw_fitmode = (int)c.get("fitmode", 1.0);
  // A nonzero chi_noopt turns off the dimension search and its grid together, as --chi_noopt does
  // on the command line. Otherwise both switches stay as they were on entry.
  if (c.get("chi_noopt", 0.0) != 0.0) sw_chidimopt = sw_chidimgs = 0;
  chidimarg = c.get("chi_dim", 0.0);
  chidimmin = c.get("chi_dimmin", 2.0);
  double kap = c.get("kappa", 1.0);

  std::vector<double> rrv = c.vec.count("rr") ? c.vec.at("rr")
                                              : std::vector<double>();
  std::vector<double> bbv = c.vec.count("bb") ? c.vec.at("bb")
                                              : std::vector<double>();
  std::vector<double> cnt = c.vec.count("cnt") ? c.vec.at("cnt")
                                               : std::vector<double>();
  // The number of scales comes from rr alone, so bb and cnt, or the rows, must supply an entry for
  // each of its scales.
  int n = (int)rrv.size();
  std::map<std::string, double> got;
  // With -1 as the starting value, an output that a function leaves unwritten can be told from a
  // computed probability or error, and a case can expect it.
  double pv = -1, se = -1, pv0 = -1, se0 = -1, rss = -1, df = -1;
  double *beta = nullptr;
  double **vmat = nullptr;
  // Holds its variables by reference and so reads the outputs as they are when it is called, which
  // must be after the fit.
  auto fitvalues = [&](int ret) {
    got["ret"] = ret;
    got["pv"] = pv;
    got["se"] = se;
    got["pv0"] = pv0;
    got["se0"] = se0;
    got["rss"] = rss;
    got["df"] = df;
    // Without coefficients the beta keys are absent rather than zero, and a case that expects them
    // fails on the missing key. The third entry is read for every kind of fit, so beta must have
    // room for it.
    if (beta) {
      got["beta0"] = beta[0];
      got["beta1"] = beta[1];
      got["dim"] = beta[2];
    }
    got["vmat_null"] = vmat == nullptr;
    if (vmat) {
      got["v00"] = vmat[0][0];
      got["v01"] = vmat[0][1];
      got["v11"] = vmat[1][1];
      // The two off-diagonal entries must agree bit for bit, which is why only v01 is offered as a
      // key.
      EXPECT_EQ(vmat[0][1], vmat[1][0]) << c.name;
    }
  };

  if (c.fn == "wls" || c.fn == "mle" || c.fn == "chi" || c.fn == "rcal" ||
      c.fn == "calc") {
    StdoutCapture cap;
    int ret;
    if (c.fn == "wls")
      ret = wlscalcpval(cnt.data(), rrv.data(), bbv.data(), n, &pv, &se, &pv0,
                        &se0, &rss, &df, &beta, &vmat, rrmin, rrmax, kap);
    else if (c.fn == "mle")
      ret = mlecalcpval(cnt.data(), rrv.data(), bbv.data(), n, &pv, &se, &pv0,
                        &se0, &rss, &df, &beta, &vmat, rrmin, rrmax, kap);
    else if (c.fn == "chi")
      ret = chicalcpval(cnt.data(), rrv.data(), bbv.data(), n, &pv, &se, &pv0,
                        &se0, &rss, &df, &beta, &vmat, rrmin, rrmax, kap);
    else if (c.fn == "calc")
      ret = calcpval(cnt.data(), rrv.data(), bbv.data(), n, &pv, &se, &pv0,
                     &se0, &rss, &df, &beta, &vmat, rrmin, rrmax, kap);
    else
      ret = rcalpval(cnt.data(), rrv.data(), bbv.data(), n, &pv, &se, &pv0,
                     &se0, &rss, &df, &beta, &vmat, kap);
    std::string out = cap.str();
    fitvalues(ret);
    // Counts the message of a fallback from MLE to WLS, so a case can tell a true MLE result from
    // a WLS one that came through the same call.
    got["notice"] = count_of(out, "\n# error in mle, use wls instead");
  } else if (c.fn == "mlecoef") {
    // coef carries the start values in and the fitted ones out. Unlike the fits above, which hand
    // back a matrix through a pointer, mlecoef fills one that the caller allocates and frees.
    double coef[2] = {c.get("b0", 0.0), c.get("b1", 0.0)};
    double **v = new_mat(2, 2);
    got["ret"] = mlecoef(cnt.data(), rrv.data(), bbv.data(), n, coef, v, &rss,
                         &df, rrmin, rrmax);
    got["beta0"] = coef[0];
    got["beta1"] = coef[1];
    got["rss"] = rss;
    got["df"] = df;
    got["v00"] = v[0][0];
    got["v01"] = v[0][1];
    got["v11"] = v[1][1];
    free_mat(v);
  } else if (c.fn == "vcal" || c.fn == "invt") {
    // The case is const while the functions take writable rows, so they get a copy. The copy is
    // not resized afterwards, which keeps the pointers collected below valid.
    std::vector<std::vector<double>> rows = c.rows;
    std::vector<double *> rp;
    std::vector<int> bi;
    for (auto &r : rows) {
      rp.push_back(r.data());
      bi.push_back((int)r.size());
    }
    // At this level vcalpval prints the lines that are counted below as its steps. The count
    // relies on them, so a lower level would give 0.
    debugmode = 2;
    StdoutCapture cap;
    if (c.fn == "vcal") {
      double th = -1;
      int ret = vcalpval(rp.data(), rrv.data(), bi.data(), n,
                         c.get("threshold", 0.0), &th, &pv, &se, &pv0, &se0,
                         &rss, &df, &beta, &vmat, kap);
      std::string out = cap.str();
      fitvalues(ret);
      got["th"] = th;
      got["steps"] = count_of(out, "\n## vcalpval:");
    } else {
      double ci = -1, cse = -1, ei = -1;
      int ret = invtpval(rp.data(), rrv.data(), bi.data(), n,
                         c.get("alpha", 0.5), &ci, &cse, &ei, kap);
      std::string out = cap.str();
      // The text has to match the program's message letter for letter, its spelling included, or
      // the count would stay at 0.
      got["warn_degenerate"] =
          count_of(out, "#! Warning: degenerecy in pval df=");
      got["warn_noconv"] =
          count_of(out, "#! Warning: no convergence in ci: ei=");
      got["ret"] = ret;
      got["ci"] = ci;
      got["cse"] = cse;
      got["ei"] = ei;
    }
  } else if (c.fn == "log3") {
    got["value"] = log3(c.get("x", 0.0));
  } else {
    // The failure does not stop the run. The map goes back empty, so the first expectation of the
    // case then ends the test with a missing key.
    ADD_FAILURE() << "unknown function " << c.fn << " in case " << c.name;
  }
  return got;
}

TEST(AuFits, MatchIndependentReference) {
  std::vector<fitcase> cases = load_cases();
  // Without this check a missing or empty data file would let the loop pass with nothing compared.
  ASSERT_GE(cases.size(), 1u) << "no cases read from tests/data/aufit";
  for (const fitcase &c : cases) {
    std::map<std::string, double> got = run_case(c);
    for (const auto &e : c.expects) {
      // A missing key ends the whole test, whereas a wrong value is only recorded and the
      // remaining cases still run.
      ASSERT_TRUE(got.count(e.key)) << c.name << ": no value " << e.key;
      double g = got[e.key];
      // The tolerance is relative, with 1e-14 added so that an expected 0 allows for rounding. For
      // value 0.25 and tol 1e-6 the margin is 2.5e-7 + 1e-14. A tol of 0 asks for exact equality,
      // as for return codes and counts.
      EXPECT_NEAR(g, e.value, e.tol * fabs(e.value) + (e.tol > 0 ? 1e-14 : 0))
          << c.name << ": " << e.key;
    }
  }
}

}  // namespace

// A CHI fit starts afresh: the same counts give the same bits whatever was
// fitted before, from the same starting point and dimension.
TEST(AuFits, ChiFitDoesNotDependOnEarlierFits) {
  saved_settings keep;
  // chiloopmax is not among the saved settings, so it is kept here and put back by hand before the
  // full search.
  const int loopmax = chiloopmax;
  chidimmin = 2.0;
  double rr[] = {0.5, 0.7, 0.9, 1.1, 1.3, 1.5};
  double bb[] = {1000, 1000, 1000, 1000, 1000, 1000};
  double first[] = {120, 210, 290, 350, 400, 440};
  double second[] = {300, 340, 370, 390, 410, 420};
  const double start[3] = {0.5, 0.1, log(5.0)};
  struct fit {
    // Nine doubles and nothing else, so the struct has no padding and memcmp below compares only
    // fitted values.
    double parm[3], lrt, df, v[2][2];
  };
  // Each call begins from a fresh copy of the start values, as chicoef overwrites them. The matrix
  // pointer goes in as null and comes back allocated, to be freed here once its entries are
  // copied.
  auto run = [&](double *cnt) {
    fit f = {{start[0], start[1], start[2]}, 0, 0, {{0, 0}, {0, 0}}};
    double **v = nullptr;
    StdoutCapture quiet;
    EXPECT_EQ(chicoef(cnt, rr, bb, 6, f.parm, &v, &f.lrt, &f.df, 0.0, 100.0), 0);
    for (int i = 0; i < 2; i++)
      for (int j = 0; j < 2; j++) f.v[i][j] = v[i][j];
    free_mat(v);
    return f;
  };
  // Without a Newton step (and with the dimension kept) a fit reports the
  // deviance at its starting point, which the fit before evaluated too.
  chiloopmax = 0;
  sw_chidimopt = sw_chidimgs = 0;
  // Fitting other counts first gives any leftover state a chance to show: a deviance kept from
  // this fit would be reported for the second counts.
  run(first);
  // The third parameter is the log of the dimension less 1, so log(5) stands for dimension 6, up
  // to rounding.
  const double m = exp(start[2]) + 1.0;
  // The third parameter of the fit is turned into the dimension and the second into (6 - 1) * 0.5
  // / 0.1 = 25. The comparison is exact, so regrouping this arithmetic could change the last bit
  // and break it.
  EXPECT_EQ(run(second).lrt, chilrt(second, rr, bb, 6, start[0], ((m - 1.0) * 0.5) / start[1], m));
  // A full search, between fits of other counts.
  chiloopmax = loopmax;
  sw_chidimopt = sw_chidimgs = 1;
  fit alone = run(second);
  run(first);
  fit again = run(second);
  // Bits are compared rather than values within a tolerance, since even a last-digit difference
  // would mean that the fit of the first counts had left something behind.
  EXPECT_EQ(memcmp(&alone, &again, sizeof alone), 0)
      << "sid " << alone.parm[0] << " vs " << again.parm[0] << ", lrt " << alone.lrt << " vs "
      << again.lrt;
}

// The fits' own debug lines appear from their level on and not below it.
TEST(AuFits, DebugLinesAtTheirLevels) {
  saved_settings keep;
  // CHI starts at dimension 4 and finds its best grid point (of 11) inside
  // the grid, so the golden-section steps run.
  mm = 5;
  chidimarg = 0.0;
  chidimmin = 2.0;
  sw_chidimopt = sw_chidimgs = 1;
  double rr[] = {0.5, 0.7, 0.9, 1.1, 1.3, 1.5};
  double bb[] = {10000, 10000, 10000, 10000, 10000, 10000};
  double smooth[] = {519, 617, 768, 803, 889, 898};
  // One scale with 0 < p < 1: WLS fails.
  double single[] = {0, 0, 5000, 10000, 10000, 10000};
  enum fnkind { WLS, MLECOEF_FLAT, CHI };
  struct dcase {
    const char *name;
    fnkind fn;
    int level;
    // Texts that must and must not be in the output at this level. Those with a leading newline
    // also fix the number of hash signs: "\n# " does not match a line that starts with "\n## ".
    std::vector<std::string> shown, hidden;
  };
  // The hidden texts bound the loops as well: the grid runs from 0 to 10 and must not reach 11,
  // and the golden-section steps run from 0 to 9 and must not reach 10.
  const std::vector<dcase> cases = {
      {"wls failure", WLS, 1, {"\n# error in wls"}, {}},
      {"wls failure quiet", WLS, 0, {}, {"\n# error in wls"}},
      // Far from every boundary all probabilities are 0: no curvature.
      {"mle singular", MLECOEF_FLAT, 1, {"\n# singular matrix in mle"},
       {"\n### mlecoef: deg="}},
      {"mle singular quiet", MLECOEF_FLAT, 0, {},
       {"\n# singular matrix in mle"}},
      {"mle start", MLECOEF_FLAT, 3,
       {"\n### mlecoef: deg=0, coef0=(100,0)", "\n### mlecoef: 0 "}, {}},
      {"chi search", CHI, 1,
       {"\n# opt grid=0 loop=", "\n# opt grid=10 loop=", "\n# opt gold=0 loop=",
        "\n# opt gold=9 loop=", "\n# opt im=", "\n# pv="},
       {"\n# opt grid=11 ", "\n# opt gold=10 ", "\n### D: ", "\n#### P: "}},
      {"chi search quiet", CHI, 0, {},
       {"\n# opt grid=", "\n# opt im=", "\n# pv="}},
  };
  for (const dcase &c : cases) {
    debugmode = c.level;
    double pv, se, pv0, se0, rss, df;
    double *beta = nullptr;
    double **vmat = nullptr;
    StdoutCapture cap;
    if (c.fn == WLS) {
      EXPECT_EQ(wlscalcpval(single, rr, bb, 6, &pv, &se, &pv0, &se0, &rss,
                            &df, &beta, &vmat, 0.0, 100.0, 1.0),
                1)
          << c.name;
    } else if (c.fn == MLECOEF_FLAT) {
      // Only the first two scales are passed on, so two coefficients leave 2 - 2 = 0 degrees of
      // freedom, the deg=0 of the start line.
      double coef[2] = {100.0, 0.0};
      double **v = new_mat(2, 2);
      EXPECT_EQ(mlecoef(smooth, rr, bb, 2, coef, v, &rss, &df, 0.0, 100.0), 2)
          << c.name;
      free_mat(v);
    } else {
      // The covariance matrix is optional here: a null pointer in its place must not keep the fit
      // from succeeding.
      EXPECT_EQ(chicalcpval(smooth, rr, bb, 6, &pv, &se, &pv0, &se0, &rss,
                            &df, &beta, nullptr, 0.0, 100.0, 1.0),
                0)
          << c.name;
    }
    std::string out = cap.str();
    // The level goes back before the checks, so each case sets its own and the last one leaves
    // nothing behind.
    debugmode = keep.debug;
    for (const std::string &s : c.shown)
      EXPECT_NE(out.find(s), std::string::npos) << c.name << ": " << s;
    for (const std::string &s : c.hidden)
      EXPECT_EQ(out.find(s), std::string::npos) << c.name << ": " << s;
  }
}

TEST(AuFits, MleStepThatIsNotANumberFailsLikeASingularMatrix) {
  // No supporting replicate anywhere and a start far inside: at the larger
  // scales p is so small that p^2 underflows, the second derivative is
  // 0/0 and the Newton step is no number. The fit ends with 2 before the
  // next iteration would evaluate the normal distribution there, and the
  // start coefficients and the matrix are left as they were.
  saved_settings keep;
  double rr[] = {0.5, 0.8, 1.0, 1.2, 1.5};
  double bb[] = {1000, 1000, 1000, 1000, 1000};
  double cnt[] = {0, 0, 0, 0, 0};
  double coef[2] = {30.0, 0.0};
  double **v = new_mat(2, 2);
  // A marker value: it survives only if the failed fit does not write its matrix, just as the -1
  // below does for rss and df.
  v[0][0] = 7.0;
  double rss = -1, df = -1;
  debugmode = 1;
  StdoutCapture cap;
  EXPECT_EQ(mlecoef(cnt, rr, bb, 5, coef, v, &rss, &df, 0.0, 100.0), 2);
  std::string out = cap.str();
  debugmode = keep.debug;
  // The whole output is compared, so the notice of a singular matrix must not appear as well. The
  // two failures share the return code 2 and differ only in their message.
  EXPECT_EQ(out, "\n# no finite step in mle");
  EXPECT_EQ(coef[0], 30.0);
  EXPECT_EQ(coef[1], 0.0);
  EXPECT_EQ(v[0][0], 7.0);
  EXPECT_EQ(rss, -1.0);
  EXPECT_EQ(df, -1.0);
  free_mat(v);
}

// The command line of quorvex: every option sets its setting, options act in
// command-line order, positional names, and the errors of a bad line.
#include <string>
#include <vector>

#include "misc.h"
#include "quorvex.h"
#include "testutil.h"

namespace {

// Parses "quorvex" followed by args; returns the positional names.
std::vector<std::string> parse(std::vector<std::string> args) {
  // parse_args stores pointers to the option texts in the fname settings, so the strings must
  // outlive this call, hence the static. The next parse overwrites them, and a name setting is
  // good only until then.
  static std::vector<std::string> keep;  // the settings point into these
  keep = args;
  keep.insert(keep.begin(), "quorvex");
  // The pointers are taken after the insert, because inserting at the front moves the strings and
  // would leave earlier pointers stale. The array has no null pointer at its end, so argc is the
  // only bound.
  std::vector<char *> argv;
  for (auto &a : keep) argv.push_back(&a[0]);
  // Both start without a value, so parse_args has to write each of them on every call that
  // returns, with null for a name not given. An empty command line thus yields an empty list.
  char *in, *out;
  parse_args((int)argv.size(), argv.data(), &in, &out);
  std::vector<std::string> names;
  if (in) names.push_back(in);
  if (out) names.push_back(out);
  return names;
}

// Every setting an option can change, saved and put back around a case.
class settings {
 public:
  // The pointer lists below are filled by their member initialisers before this body runs, so the
  // copies are taken in list order and the destructor can match them by index.
  settings() {
    for (int *p : ints_) i_.push_back(*p);
    for (double *p : dbls_) d_.push_back(*p);
    for (char **p : names_) n_.push_back(*p);
  }
  // Names are put back as pointers only and no text is copied or freed, since the strings belong
  // to parse or to whoever set them before.
  ~settings() {
    for (size_t k = 0; k < ints_.size(); k++) *ints_[k] = i_[k];
    for (size_t k = 0; k < dbls_.size(); k++) *dbls_[k] = d_[k];
    for (size_t k = 0; k < names_.size(); k++) *names_[k] = n_[k];
  }

 private:
  // An option that changes a setting missing from these lists would carry its effect into later
  // cases and tests, so a new option needs its variable added here.
  std::vector<int *> ints_ = {
      &sw_inrep,    &sw_incnt,    &sw_outrep,  &sw_outcnt,    &cm,
      &sw_nosort,   &sw_dobp,     &sw_doba,    &sw_domc,      &sw_doau,
      &sw_smoothcnt, &sw_pvaldist, &chinumgrid, &sw_chidimopt, &sw_chidimgs,
      &aictype,     &dfmin,       &sw_fitmode, &sw_fastrep,   &sw_multi,
      &debugmode};
  std::vector<double *> dbls_ = {
      &threshold, &kappa, &chidimarg, &chidimmin, &chieps, &bapcoef, &bapn,
      &cieps, &vceps2, &rrmin, &rrmax, &pfmin, &mleeps, &congbpadd};
  std::vector<char **> names_ = {&fname_ass, &fname_vt, &fname_pdm, &fname_pa};
  std::vector<int> i_;
  std::vector<double> d_;
  std::vector<char *> n_;
};

TEST(Driver, EveryOptionSetsItsSetting) {
  struct intcase {
    std::vector<std::string> args;
    int *var;
    int want;
  } ints[] = {
      {{"-R"}, &sw_inrep, 1},         {{"-C"}, &sw_incnt, 1},
      {{"-r"}, &sw_outrep, 1},        {{"-c"}, &sw_outcnt, 1},
      {{"-d", "3"}, &debugmode, 3},   {{"-t", "7"}, &cm, 7},
      {{"--no_sort"}, &sw_nosort, 1}, {{"--no_bp"}, &sw_dobp, 0},
      {{"--no_pp"}, &sw_doba, 0},     {{"--no_sh"}, &sw_domc, 0},
      {{"--no_au"}, &sw_doau, 0},     {{"--smooth_cnt"}, &sw_smoothcnt, 1},
      {{"--quick_mctest"}, &sw_pvaldist, 0},
      {{"--chi_grid", "4"}, &chinumgrid, 4},
      {{"--aictype", "3"}, &aictype, 3}, {{"--dmin", "2"}, &dfmin, 2},
      {{"--wls"}, &sw_fitmode, 0},    {{"--chi"}, &sw_fitmode, 2},
      {{"-f"}, &sw_fastrep, 1},       {{"-g"}, &sw_multi, 1},
  };
  // A settings object per row undoes that row before the next one starts, so each option is judged
  // alone. The check must stand inside the same scope, before the destructor runs.
  for (auto &c : ints) {
    settings s;
    parse(c.args);
    EXPECT_EQ(*c.var, c.want) << c.args[0];
  }
  struct dblcase {
    const char *opt;
    double *var;
  } dbls[] = {{"--th", &threshold},     {"--kappa", &kappa},
              {"--chi_dim", &chidimarg}, {"--chi_dimmin", &chidimmin},
              {"--chieps", &chieps},     {"--ppcoef", &bapcoef},
              {"--ppn", &bapn},          {"--cieps", &cieps},
              {"--vceps2", &vceps2},     {"--rmin", &rrmin},
              {"--rmax", &rrmax},        {"--pmin", &pfmin},
              {"--mleeps", &mleeps},     {"--congbp", &congbpadd}};
  for (auto &c : dbls) {
    settings s;
    // The value begins with a dash and must still be read as a number, not as an option. Ranges
    // are not checked at this stage: --congbp takes the negative value here, and congcnt refuses
    // it later.
    parse({c.opt, "-2.5e-3"});
    EXPECT_EQ(*c.var, -2.5e-3) << c.opt;
  }
  struct namecase {
    const char *opt;
    char **var;
  } names[] = {{"-a", &fname_ass}, {"-v", &fname_vt}, {"--pdm", &fname_pdm},
               {"-p", &fname_pa}};
  for (auto &c : names) {
    settings s;
    parse({c.opt, "-weird.name"});  // taken whatever it begins with
    ASSERT_NE(*c.var, nullptr);
    EXPECT_STREQ(*c.var, "-weird.name") << c.opt;
  }
}

TEST(Driver, OptionsActInCommandLineOrder) {
  struct {
    std::vector<std::string> args;
    // The fit mode is 0 after --wls, 1 after --mle and 2 after --chi. The chi_ options in the
    // table select mode 2 as well, so whichever comes last decides: --chi_dim 3 --mle ends at 1,
    // while --wls --chi_grid 2 ends at 2.
    int fit, opt, gs;
  } cases[] = {
      {{"--chi_dim", "3"}, 2, 1, 1},
      {{"--chi_dim", "3", "--mle"}, 1, 1, 1},
      {{"--chi_noopt"}, 2, 0, 0},
      {{"--chi_noopt", "--wls"}, 0, 0, 0},
      {{"--chi_nogs"}, 2, 1, 0},
      {{"--chi_nogs", "--chi_opt"}, 2, 1, 1},
      {{"--wls", "--chi_grid", "2"}, 2, 1, 1},
  };
  for (auto &c : cases) {
    settings s;
    parse(c.args);
    EXPECT_EQ(sw_fitmode, c.fit) << c.args[0];
    EXPECT_EQ(sw_chidimopt, c.opt) << c.args[0];
    EXPECT_EQ(sw_chidimgs, c.gs) << c.args[0];
  }
  settings s;
  // A repeated option overwrites its earlier value, and 0 counts as a value like any other: -t 5
  // -t 0 leaves cm at 0.
  parse({"--th", "1", "--th", "2", "-t", "5", "-t", "0"});
  EXPECT_EQ(threshold, 2);
  EXPECT_EQ(cm, 0);
}

TEST(Driver, PositionalNamesAndBadCommandLines) {
  settings s;
  EXPECT_EQ(parse({}), (std::vector<std::string>{}));
  EXPECT_EQ(parse({"--no_au", "in", "-t", "2", "out.x"}),
            (std::vector<std::string>{"in", "out.x"}));
  // In turn: a third name, an unknown option, a lone dash, a missing number, text that is no
  // number (for an integer and for a real), a missing name, and an option misspelt with a dash for
  // the underscore.
  for (std::vector<std::string> bad :
       {std::vector<std::string>{"a", "b", "c"}, {"--bogus"}, {"-"},
        {"-t"}, {"-t", "x"}, {"--th", "abc"}, {"-a"}, {"--no-bp"}}) {
    EXPECT_FATAL(parse(bad), "error in command line");
  }
}

}  // namespace

// SPDX-License-Identifier: MIT
// sorvek-fit: fit stock-recruitment curves (those of the second engine, at
// their optimum, or the exact path's) to the observations in a CSV file,
// print the results as a table, JSON, JSON lines or CSV, and draw them. Exit status 0 on success, 1 for bad data (a group
// that could not be fitted) or a file that cannot be read or written, 2 for
// a bad command line. The command line is read here; the run itself is
// pipeline.cpp's.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "errors.hpp"
#include "pipeline.hpp"
#include "simulate.hpp"
#include "sorvek/optimum.hpp"
#include "text.hpp"

namespace srk::cli {
namespace {

// --exclude 1951,1952: one argument, a comma list of whole years.
std::vector<long> years_of(const std::string& list) {
  std::vector<long> years;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? comma : comma - start);
    std::size_t used = 0;
    long y = 0;
    try {
      y = std::stol(item, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (item.empty() || used != item.size())
      throw usage_error("--exclude " + list + ": '" + item +
                        "' is not a year; give whole years separated by commas, e.g. "
                        "--exclude 1951,1952");
    years.push_back(y);
    if (comma == std::string::npos) return years;
    start = comma + 1;
  }
}

// The engine's curve of that name, if there is one.
bool curve_named(const std::string& name, srk::curve& c) {
  for (srk::curve k : srk::all_curves())
    if (name == srk::describe(k).name) {
      c = k;
      return true;
    }
  return false;
}

// Every name -m takes: the engine's curve names, then the short ones.
std::string curve_words() {
  std::vector<std::string> words;
  for (srk::curve c : srk::all_curves()) words.push_back(srk::describe(c).name);
  return join(words, ", ") + ", bh (beverton_holt), both (beverton_holt,ricker), all";
}

// -m: one argument, a comma list of curves: the engine's names (any case,
// '-' for '_'), bh, both, or all (every curve of the engine); each curve
// once, in the order given.
std::vector<srk::curve> curves_of(const std::string& list) {
  std::vector<srk::curve> curves;
  const auto add = [&](const std::string& name) {
    srk::curve c{};
    if (!curve_named(name, c)) return false;
    if (std::find(curves.begin(), curves.end(), c) == curves.end()) curves.push_back(c);
    return true;
  };
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string item = trim(list.substr(start, comma == std::string::npos ? comma : comma - start));
    std::string word = lower(item);
    std::replace(word.begin(), word.end(), '-', '_');
    bool known = true;
    if (word == "all") {
      for (srk::curve c : srk::all_curves()) add(srk::describe(c).name);
    } else if (word == "both") {
      known = add("beverton_holt") && add("ricker");
    } else {
      known = add(word == "bh" ? "beverton_holt" : word);
    }
    if (!known)
      throw usage_error("--model " + list + ": '" + item + "' is not a curve; give one or more of " +
                        curve_words() + ", separated by commas");
    if (comma == std::string::npos) return curves;
    start = comma + 1;
  }
}

// --ar1's value: none (a flag's "true"), on, both or off, any case.
ar1_errors ar1_of(const std::string& given) {
  const std::string word = lower(given);
  if (word.empty() || word == "off" || word == "false") return ar1_errors::off;
  if (word == "true" || word == "on") return ar1_errors::on;
  if (word == "both") return ar1_errors::both;
  throw usage_error("--ar1=" + given +
                    ": give --ar1 alone (AR(1) errors for every curve) or --ar1=both (each "
                    "curve with independent and with AR(1) errors)");
}

// The most replicates a bootstrap takes per fit: far beyond any use (the
// Monte Carlo error of a 95 % percentile end is already small at 10^4), and
// small enough that a mistyped count does not exhaust the memory.
constexpr long long kMaxReplicates = 10000000;

// The options of the intervals, as given on the command line.
struct interval_options {
  bool intervals = false, level = false, bootstrap = false, resample = false, seed = false,
       bootstrap_out = false, residuals = false;
};

// The intervals' options: of the optimum method only, each in its range,
// those of the bootstrap only with --bootstrap.
void check_intervals(const fit_plan& plan, const interval_options& given, bool plot) {
  if (plan.method == fit_method::exact) {
    const char* optimum_only = given.intervals ? "--intervals"
                               : given.level   ? "--level"
                               : given.bootstrap ? "--bootstrap"
                               : given.resample  ? "--resample"
                               : given.seed      ? "--seed"
                               : given.bootstrap_out ? "--bootstrap-out"
                                                     : nullptr;
    if (optimum_only != nullptr)
      throw usage_error(std::string(optimum_only) +
                        " applies to --method optimum: the exact method reproduces the exact "
                        "path's fit, which has no likelihood to profile or refit");
  }
  if (given.level && !(plan.level > 0.0 && plan.level < 1.0))
    throw usage_error("--level " + short_number(plan.level) +
                      ": the confidence level must lie between 0 and 1, e.g. 0.95");
  if (given.bootstrap && plan.bootstrap == 0)
    throw usage_error("--bootstrap 0: give the number of replicate fits, e.g. --bootstrap 1000");
  if (!given.bootstrap) {
    const char* needs = given.resample ? "--resample"
                        : given.seed   ? "--seed"
                        : given.bootstrap_out ? "--bootstrap-out"
                                              : nullptr;
    if (needs != nullptr)
      throw usage_error(std::string(needs) +
                        " applies to a bootstrap: give the number of replicates with "
                        "--bootstrap N");
  }
  if (plan.resample == srk::resample::cases && plan.ar1 != ar1_errors::off)
    throw usage_error(
        "--resample case with --ar1: rows drawn with replacement lose the year order that "
        "AR(1) errors live in; use --resample residual (the innovations, rebuilt through the "
        "AR(1) recursion) or parametric");
  if (given.residuals && !plot)
    throw usage_error("--residuals adds a panel to the plot: give --plot FILE as well");
}

// Options that only one method, or one error model, or one curve takes.
void check_plan(const fit_plan& plan, bool error_given, bool spr0_given, bool breakpoint_given) {
  if (plan.method == fit_method::exact) {
    const char* optimum_only = plan.ar1 != ar1_errors::off ? "--ar1"
                               : breakpoint_given          ? "--breakpoint"
                               : plan.average              ? "--average"
                                                           : nullptr;
    if (optimum_only != nullptr)
      throw usage_error(std::string(optimum_only) +
                        " applies to --method optimum; the exact method fits the exact "
                        "path's two curves with independent errors, as SORVEK.dll does");
    if (error_given && plan.settings.error != srk::error_model::normal)
      throw usage_error(
          "--error lognormal: the exact method fits least squares (normal error) only; "
          "use --method optimum for lognormal error");
    if (spr0_given || plan.settings.bias_correct)
      throw usage_error(std::string(spr0_given ? "--spr0" : "--bias-correct") +
                        " applies to the reference points of --method optimum, not to the "
                        "exact method's");
    for (srk::curve c : plan.curves) {
      srk::model m{};
      if (!exact_model_of(c, m))
        throw usage_error(std::string("--method exact fits beverton_holt and ricker only, not ") +
                          srk::describe(c).name);
    }
  }
  if (plan.settings.bias_correct && plan.settings.error != srk::error_model::lognormal)
    throw usage_error(
        "--bias-correct: the correction a*exp(sigma^2/2) is for lognormal error only");
  if (spr0_given && !(std::isfinite(plan.settings.spr0) && plan.settings.spr0 > 0.0))
    throw usage_error("--spr0 must be a positive number (unfished spawners per recruit)");
  if (breakpoint_given) {
    const double s_star = plan.settings.breakpoint;
    if (!(std::isfinite(s_star) && s_star > 0.0))
      throw usage_error("--breakpoint " + short_number(s_star) +
                        ": the hockey stick's s_star must be a positive stock, in the units of "
                        "the stock column");
    if (std::find(plan.curves.begin(), plan.curves.end(), srk::curve::hockey_stick) ==
        plan.curves.end())
      throw usage_error(
          "--breakpoint holds the hockey stick's s_star, but no hockey stick is fitted; add "
          "hockey_stick to --model (or use --model all)");
  }
}

}  // namespace
}  // namespace srk::cli

int main(int argc, char** argv) {
  using namespace srk::cli;
  run_options o;
  std::string exclude;
  CLI::App app{
      "Fit stock-recruitment curves (Beverton-Holt R = aS/(1+bS), Ricker R = aS exp(-bS), "
      "...) to the observations in a CSV file, at the optimum of their likelihood (or, with "
      "--method exact, by the exact path a host of SORVEK.dll gets).\n"
      "Exit status: 0 success, 1 a group not fitted or an unreadable/unwritable "
      "file, 2 bad command line.",
      "sorvek-fit"};
  app.add_option("file", o.input, "CSV file with a header line; - or none reads standard input");
  std::string models = "both";
  app.add_option("-m,--model", models,
                 "curves to fit, one comma list: " + curve_words() + " (default both)")
      ->type_name("LIST");
  // Each option's words mapped to values by CLI11: IsMember (which runs
  // first: transforms are applied last-added first) refuses other words,
  // Transformer maps the word.
  const std::map<std::string, fit_method> methods = {{"optimum", fit_method::optimum},
                                                     {"exact", fit_method::exact}};
  app.add_option("--method", o.plan.method,
                 "optimum (default): each curve at the optimum of its likelihood, with "
                 "standard errors, AICc and reference points; exact: the exact path's fit "
                 "(the numbers SORVEK.dll gives), compared with the least-squares optimum")
      ->transform(CLI::Transformer(methods, CLI::ignore_case).description(""))
      ->transform(CLI::IsMember(methods, CLI::ignore_case).description(""))
      ->type_name("optimum|exact");
  const std::map<std::string, srk::error_model> errors = {
      {"lognormal", srk::error_model::lognormal}, {"normal", srk::error_model::normal}};
  CLI::Option* error_option =
      app.add_option("--error", o.plan.settings.error,
                     "lognormal (default): ln R = ln f(S) + e, needs R > 0; normal: "
                     "R = f(S) + e, least squares, accepts R = 0")
          ->transform(CLI::Transformer(errors, CLI::ignore_case).description(""))
          ->transform(CLI::IsMember(errors, CLI::ignore_case).description(""))
          ->type_name("lognormal|normal");
  CLI::Option* spr0_option =
      app.add_option("--spr0", o.plan.settings.spr0,
                     "unfished spawners per recruit: adds steepness h and unfished "
                     "recruitment R0 to the reference points")
          ->type_name("VALUE");
  // --ar1 alone (a flag's "true"): AR(1) errors for every curve;
  // --ar1=both (with '='): each curve fitted with independent and with
  // AR(1) errors, to compare them.
  std::string ar1;
  app.add_flag("--ar1", ar1,
               "AR(1) errors in year order (needs a year column; a gap of k years takes "
               "rho^k), reporting rho; --ar1=both fits each curve with independent and with "
               "AR(1) errors")
      ->type_name("[=both]");
  CLI::Option* breakpoint_option =
      app.add_option("--breakpoint", o.plan.settings.breakpoint,
                     "hold the hockey stick's s_star at this stock rather than estimate it "
                     "(outside the fitted stocks the curve is a flat line or R = a*S)")
          ->type_name("VALUE");
  app.add_flag("--average", o.plan.average,
               "model-averaged reference points, by the Akaike weights of the fits that "
               "define each point");
  app.add_flag("--bias-correct", o.plan.settings.bias_correct,
               "reference points from the mean recruitment, a*exp(sigma^2/2), rather than "
               "the median (lognormal error)");
  // Intervals (optimum method).
  const std::map<std::string, bool> interval_words = {{"profile", true}, {"none", false}};
  CLI::Option* intervals_option =
      app.add_option("--intervals", o.plan.profile,
                     "profile (default): profile-likelihood intervals of every estimated "
                     "parameter and of Smsy, Umsy and Sgen; none: no intervals (faster for "
                     "large batches)")
          ->transform(CLI::Transformer(interval_words, CLI::ignore_case).description(""))
          ->transform(CLI::IsMember(interval_words, CLI::ignore_case).description(""))
          ->type_name("profile|none");
  CLI::Option* level_option =
      app.add_option("--level", o.plan.level,
                     "confidence level of the intervals and of the plot's band (default 0.95)")
          ->type_name("LEVEL");
  // Read signed, so that a negative count is refused rather than wrapped.
  long long bootstrap_count = 0;
  CLI::Option* bootstrap_option =
      app.add_option("--bootstrap", bootstrap_count,
                     "refit N resampled data sets per fit: bootstrap mean, standard error, "
                     "percentile and BCa intervals of the parameters and reference points "
                     "(the table shows BCa)")
          ->type_name("N");
  const std::map<std::string, srk::resample> resamples = {
      {"residual", srk::resample::residual},
      {"parametric", srk::resample::parametric},
      {"case", srk::resample::cases}};
  CLI::Option* resample_option =
      app.add_option("--resample", o.plan.resample,
                     "residual (default): residuals drawn with replacement onto the fitted "
                     "curve (with --ar1 the innovations, through the AR(1) recursion); "
                     "parametric: errors drawn from the fitted sigma (and rho); case: rows drawn "
                     "with replacement")
          ->transform(CLI::Transformer(resamples, CLI::ignore_case).description(""))
          ->transform(CLI::IsMember(resamples, CLI::ignore_case).description(""))
          ->type_name("residual|parametric|case");
  CLI::Option* seed_option =
      app.add_option("--seed", o.plan.seed,
                     "seed of the bootstrap's random streams (default " +
                         std::to_string(srk::default_bootstrap_seed) +
                         "); the same seed gives the same results whatever --jobs is")
          ->type_name("SEED");
  CLI::Option* bootstrap_out_option =
      app.add_option("--bootstrap-out", o.bootstrap_out,
                     "write every replicate's estimates to FILE (CSV)")
          ->type_name("FILE");
  app.add_option("--stock", o.columns.stock,
                 "stock column, by name or 1-based position (default: the one named "
                 "stock, spawners, S, ssb or escapement)");
  app.add_option("--recruits", o.columns.recruits,
                 "recruitment column, by name or position (default: the one named "
                 "recruits, recruitment, R or rec)");
  app.add_option("--year", o.columns.year,
                 "year column, labels the rows (default: year, brood_year)");
  app.add_option("--select", o.columns.select,
                 "column of flags: 1 fits the row, 0 leaves it out");
  app.add_option("--exclude", exclude,
                 "years to leave out (in every group), as one comma list, e.g. "
                 "--exclude 1951,1952");
  app.add_option("--group", o.columns.group,
                 "fit each value of this column separately (a stock, an area)");
  app.add_option("-j,--jobs", o.jobs, "groups fitted at once, and the bootstrap's threads (default: all cores)")
      ->check(CLI::Range(1u, 4096u));
  // As the character's code: CLI11 would read a mapped "9" as the digit.
  int delimiter = 0;
  const std::map<std::string, int> delimiters = {
      {"auto", 0}, {"comma", ','}, {"semicolon", ';'}, {"tab", '\t'}};
  app.add_option("--delimiter", delimiter, "field separator: auto, comma, semicolon or tab")
      ->transform(CLI::Transformer(delimiters, CLI::ignore_case).description(""))
      ->transform(CLI::IsMember(delimiters, CLI::ignore_case).description(""))
      ->type_name("auto|comma|semicolon|tab");
  const std::map<std::string, output_format> formats = {{"table", output_format::table},
                                                         {"json", output_format::json},
                                                         {"jsonl", output_format::jsonl},
                                                         {"csv", output_format::csv}};
  app.add_option("-f,--format", o.format,
                 "output: table, json, jsonl (one JSON object per fit and line) or csv")
      ->transform(CLI::Transformer(formats, CLI::ignore_case).description(""))
      ->transform(CLI::IsMember(formats, CLI::ignore_case).description(""))
      ->type_name("table|json|jsonl|csv");
  app.add_flag("--pretty", o.pretty, "indent the JSON output");
  app.add_option("-o,--output", o.output,
                 "write the results to this file instead of standard output");
  app.add_option("--plot", o.plot,
                 "draw the fits to FILE.svg, .png or .pdf; with --group one file per "
                 "group, named by {group} in FILE or -GROUP added, and an index FILE-index.csv");
  app.add_option("--title", o.title, "plot title");
  app.add_option("--x-label", o.xlabel, "plot x-axis label (default: the stock column)");
  app.add_option("--y-label", o.ylabel, "plot y-axis label (default: the recruitment column)");
  app.add_flag("--log-x", o.log_x, "plot the stock on a logarithmic axis");
  app.add_flag("--log-y", o.log_y, "plot the recruitment on a logarithmic axis");
  CLI::Option* residuals_option =
      app.add_flag("--residuals", o.residuals,
                   "add a panel of residuals against year and against stock to the plot, with "
                   "their lag-1 autocorrelation");
  app.add_flag("--fail-fast", o.fail_fast,
               "stop at the first group that cannot be fitted, replacing no output file");
  app.set_version_flag("--version", std::string("sorvek-fit ") + SORVEK_VERSION);
  const simulate_command simulate(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? kExitOk : kExitUsage;
  }
  try {
    if (simulate.chosen()) return simulate.run();
    if (!exclude.empty()) o.exclude = years_of(exclude);
    o.delimiter = static_cast<char>(delimiter);
    o.plan.curves = curves_of(models);
    o.plan.ar1 = ar1_of(ar1);
    check_plan(o.plan, error_option->count() > 0, spr0_option->count() > 0,
               breakpoint_option->count() > 0);
    if (bootstrap_count < 0 || bootstrap_count > kMaxReplicates)
      throw usage_error("--bootstrap " + std::to_string(bootstrap_count) +
                        ": give a number of replicate fits from 1 to " +
                        std::to_string(kMaxReplicates));
    o.plan.bootstrap = static_cast<std::size_t>(bootstrap_count);
    interval_options given;
    given.intervals = intervals_option->count() > 0;
    given.level = level_option->count() > 0;
    given.bootstrap = bootstrap_option->count() > 0;
    given.resample = resample_option->count() > 0;
    given.seed = seed_option->count() > 0;
    given.bootstrap_out = bootstrap_out_option->count() > 0;
    given.residuals = residuals_option->count() > 0;
    check_intervals(o.plan, given, !o.plot.empty());
    if (o.plan.method == fit_method::exact) o.plan.profile = false;
    o.plan.keep_replicates = o.plan.bootstrap > 0 && (!o.bootstrap_out.empty() || !o.plot.empty());
    if (o.plan.ar1 != ar1_errors::off) o.columns.year_needed_by = "--ar1";
    return run(o);
  } catch (const usage_error& e) {
    std::fprintf(stderr, "sorvek-fit: %s\nRun with --help for more information.\n", e.what());
    return kExitUsage;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sorvek-fit: error: %s\n", e.what());
    return kExitData;
  }
}

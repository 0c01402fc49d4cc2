// SPDX-License-Identifier: MIT
// The R package's bridge to the library's C++ interface: every value that
// crosses between R and the library passes here. The functions are internal
// (their R names start with a dot); the package's R code gives them their
// user-facing form.
//
// Conventions: a fit's settings arrive as a named R list, read in one place
// (read_settings), so a new setting of the engine is one line there and one
// argument in R. A refusal of the input (srk::optimum_error, srk::fit_error)
// comes back as a list with `refused = TRUE` and what was refused, so that
// R can name the row and column in the user's own terms; anything else the
// library throws becomes an R error through Rcpp.
#include <Rcpp.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sorvek/batch.hpp"
#include "sorvek/fit.hpp"
#include "sorvek/optimum.hpp"
#include "sorvek/simulate.hpp"
#include "sorvek/sorvek.h"
#include "sorvek/uncertainty.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- The library's tables ---------------------------------------------------

srk::curve curve_named(const std::string& name) {
  for (srk::curve c : srk::all_curves())
    if (name == srk::to_string(c)) return c;
  Rcpp::stop("unknown curve '" + name + "'");
}

// The error models of the engine, from its own names. The enumeration has no
// list of its own: its values are contiguous from 0, and to_string names the
// ones that exist.
std::vector<srk::error_model> all_error_models() {
  std::vector<srk::error_model> out;
  for (std::int32_t i = 0;; ++i) {
    const auto e = static_cast<srk::error_model>(i);
    if (std::string(srk::to_string(e)) == "unknown") break;
    out.push_back(e);
  }
  return out;
}

srk::error_model error_named(const std::string& name) {
  for (srk::error_model e : all_error_models())
    if (name == srk::to_string(e)) return e;
  Rcpp::stop("unknown error model '" + name + "'");
}

srk::model model_named(const std::string& name) {
  for (srk::model m : {srk::model::beverton_holt, srk::model::ricker})
    if (name == srk::to_string(m)) return m;
  Rcpp::stop("the exact path fits 'beverton_holt' and 'ricker', not '" + name +
             "'");
}

// --- Settings ---------------------------------------------------------------

// The list is made by sr_settings() in R/srfit.R: error, spr0 (NA: none),
// bias_correct, ar1, breakpoint (NA: estimated) and fixed (a named numeric
// vector of held parameters, empty for none).
srk::optimum_settings read_settings(const Rcpp::List& s) {
  srk::optimum_settings out;
  out.error = error_named(Rcpp::as<std::string>(s["error"]));
  out.spr0 = Rcpp::as<double>(s["spr0"]);  // NA_real_ is a NaN: no spr0
  out.bias_correct = Rcpp::as<bool>(s["bias_correct"]);
  out.ar1 = Rcpp::as<bool>(s["ar1"]);
  out.breakpoint = Rcpp::as<double>(s["breakpoint"]);
  const Rcpp::NumericVector fixed = s["fixed"];
  if (fixed.size() > 0) {
    const Rcpp::CharacterVector names = fixed.names();
    for (R_xlen_t j = 0; j < fixed.size(); ++j)
      out.fixed.push_back({Rcpp::as<std::string>(names[j]), fixed[j]});
  }
  return out;
}

// --- Results ----------------------------------------------------------------

// A refusal: what, which column, which row (1-based, NA for none).
Rcpp::List refusal(const std::string& message, const char* kind,
                   const char* field, std::size_t row) {
  const int r = row == srk::optimum_error::no_row ? NA_INTEGER
                                                  : static_cast<int>(row) + 1;
  return Rcpp::List::create(
      Rcpp::Named("refused") = true, Rcpp::Named("message") = message,
      Rcpp::Named("kind") = kind, Rcpp::Named("field") = field,
      Rcpp::Named("row") = r);
}

// A p x p row-major matrix as an R matrix with the parameters' names.
Rcpp::NumericMatrix square(const std::vector<double>& v,
                           const Rcpp::CharacterVector& names) {
  const auto p = static_cast<int>(names.size());
  Rcpp::NumericMatrix m(p, p);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) {
      const auto k = static_cast<std::size_t>(i * p + j);
      m(i, j) = k < v.size() ? v[k] : kNaN;
    }
  Rcpp::rownames(m) = names;
  Rcpp::colnames(m) = names;
  return m;
}

Rcpp::List optimum_list(const srk::optimum_result& f) {
  const std::size_t p = f.parameters.size();
  Rcpp::CharacterVector names(p);
  Rcpp::NumericVector estimate(p), se(p);
  Rcpp::LogicalVector at_bound(p), held(p);
  for (std::size_t j = 0; j < p; ++j) {
    names[j] = f.parameters[j].name;
    estimate[j] = f.parameters[j].estimate;
    se[j] = f.parameters[j].se;
    at_bound[j] = f.parameters[j].at_bound;
    held[j] = f.parameters[j].fixed;
  }
  estimate.attr("names") = names;
  se.attr("names") = names;
  at_bound.attr("names") = names;
  held.attr("names") = names;

  Rcpp::IntegerVector used(f.used.size());
  for (std::size_t i = 0; i < f.used.size(); ++i)
    used[i] = static_cast<int>(f.used[i]) + 1;

  const srk::optimum_refpoints& q = f.refpoints;
  Rcpp::NumericVector points = Rcpp::NumericVector::create(
      Rcpp::Named("smsy") = q.smsy, Rcpp::Named("umsy") = q.umsy,
      Rcpp::Named("smax") = q.smax, Rcpp::Named("rmax") = q.rmax,
      Rcpp::Named("seq") = q.seq, Rcpp::Named("sgen") = q.sgen,
      Rcpp::Named("h") = q.h, Rcpp::Named("r0") = q.r0);

  // Rcpp::List::create takes at most 20 arguments: built by name instead.
  Rcpp::List out;
  out["refused"] = false;
  out["curve"] = srk::to_string(f.curve);
  out["error"] = srk::to_string(f.error);
  out["ar1"] = f.ar1;
  out["status"] = srk::to_string(f.status);
  out["weakly_identified"] = f.weakly_identified;
  out["message"] = f.message;
  out["estimate"] = estimate;
  out["se"] = se;
  out["at_bound"] = at_bound;
  out["fixed"] = held;
  out["covariance"] = square(f.covariance, names);
  out["correlation"] = square(f.correlation, names);
  out["n"] = static_cast<int>(f.n);
  out["k"] = f.k;
  out["rss"] = f.rss;
  out["sigma_ml"] = f.sigma_ml;
  out["sigma"] = f.sigma;
  out["loglik"] = f.loglik;
  out["aic"] = f.aic;
  out["aicc"] = f.aicc;
  out["bic"] = f.bic;
  out["used"] = used;
  out["fitted"] = Rcpp::NumericVector(f.fitted.begin(), f.fitted.end());
  out["residuals"] =
      Rcpp::NumericVector(f.residuals.begin(), f.residuals.end());
  out["innovations"] =
      Rcpp::NumericVector(f.innovations.begin(), f.innovations.end());
  out["resid_lag1"] = f.resid_lag1;
  out["durbin_watson"] = f.durbin_watson;
  out["refpoints"] = points;
  out["spr0"] = q.spr0;
  out["bias_corrected"] = q.bias_corrected;
  out["evaluations"] = f.evaluations;
  return out;
}

Rcpp::List outcome_list(const srk::batch_outcome& o) {
  if (o.fitted) return optimum_list(o.fit);
  return refusal(o.error, srk::to_string(o.error_kind), srk::to_string(o.error_field),
                 o.error_row);
}

// The observations of one fit, as views of R's vectors (which stay alive
// for the call: they are the caller's arguments or elements of its list).
srk::sr_observations observations(const Rcpp::NumericVector& stock,
                                  const Rcpp::NumericVector& recruits,
                                  const Rcpp::IntegerVector& years) {
  srk::sr_observations d;
  d.stock = srk::cspan<double>(stock.begin(), static_cast<std::size_t>(stock.size()));
  d.recruits = srk::cspan<double>(recruits.begin(),
                                  static_cast<std::size_t>(recruits.size()));
  if (years.size() > 0)
    d.years = srk::cspan<std::int32_t>(years.begin(),
                                       static_cast<std::size_t>(years.size()));
  return d;
}

}  // namespace

// The curves of the second engine: one row per curve, in the library's
// order, with its parameters' names joined by commas.
// [[Rcpp::export(.curve_table)]]
Rcpp::DataFrame curve_table() {
  std::vector<std::string> name, label, formula, parameters;
  std::vector<int> n_parameters;
  for (srk::curve c : srk::all_curves()) {
    const srk::curve_info& d = srk::describe(c);
    name.push_back(d.name);
    label.push_back(d.label);
    formula.push_back(d.formula);
    n_parameters.push_back(static_cast<int>(d.n_parameters));
    std::string p;
    for (std::size_t j = 0; j < d.n_parameters; ++j)
      p += (j ? "," : "") + std::string(d.parameter_names[j]);
    parameters.push_back(p);
  }
  return Rcpp::DataFrame::create(
      Rcpp::Named("name") = name, Rcpp::Named("label") = label,
      Rcpp::Named("formula") = formula,
      Rcpp::Named("n_parameters") = n_parameters,
      Rcpp::Named("parameters") = parameters,
      Rcpp::Named("stringsAsFactors") = false);
}

// What the library built into this package can do; the R functions that
// need a capability ask here first.
// [[Rcpp::export(.engine_capabilities)]]
Rcpp::List engine_capabilities() {
  Rcpp::CharacterVector errors;
  for (srk::error_model e : all_error_models()) errors.push_back(srk::to_string(e));
  return Rcpp::List::create(Rcpp::Named("error_models") = errors,
                            Rcpp::Named("ar1") = true,
                            Rcpp::Named("profile") = true,
                            Rcpp::Named("bootstrap") = true);
}

// One fit of the second engine. `years` may be empty.
// [[Rcpp::export(.fit_optimum)]]
Rcpp::List fit_optimum_r(Rcpp::NumericVector stock,
                         Rcpp::NumericVector recruits,
                         Rcpp::IntegerVector years, std::string curve,
                         Rcpp::List settings) {
  const srk::curve c = curve_named(curve);
  const srk::optimum_settings s = read_settings(settings);
  try {
    return optimum_list(
        srk::fit_optimum(c, observations(stock, recruits, years), s));
  } catch (const srk::optimum_error& e) {
    return refusal(e.what(), srk::to_string(e.code()), srk::to_string(e.column()),
                   e.row());
  }
}

// Many fits on the library's threads (srk::fit_batch): `items` is a list of
// lists(stock, recruits, years, curve, settings). Every view and setting is
// read here, on R's thread, before the fits start; the threads touch no R
// object. One outcome per item, in item order.
// [[Rcpp::export(.fit_batch)]]
Rcpp::List fit_batch_r(Rcpp::List items, int threads) {
  const auto n = static_cast<std::size_t>(items.size());
  std::vector<Rcpp::NumericVector> stock(n), recruits(n);
  std::vector<Rcpp::IntegerVector> years(n);
  std::vector<srk::batch_item> work(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Rcpp::List item = items[static_cast<R_xlen_t>(i)];
    stock[i] = item["stock"];
    recruits[i] = item["recruits"];
    years[i] = item["years"];
    work[i].curve = curve_named(Rcpp::as<std::string>(item["curve"]));
    work[i].settings = read_settings(item["settings"]);
    work[i].data = observations(stock[i], recruits[i], years[i]);
  }
  const std::vector<srk::batch_outcome> out =
      srk::fit_batch(work, threads > 0 ? static_cast<unsigned>(threads) : 0u);
  Rcpp::List result(static_cast<R_xlen_t>(n));
  for (std::size_t i = 0; i < n; ++i)
    result[static_cast<R_xlen_t>(i)] = outcome_list(out[i]);
  return result;
}

// A fit's comparison fields, from the list optimum_list made (kept in an
// srfit object): what compare_models reads of a result.
srk::optimum_status status_named(const std::string& name) {
  for (std::int32_t i = 0;; ++i) {
    const auto s = static_cast<srk::optimum_status>(i);
    const std::string known = srk::to_string(s);
    if (known == "unknown") break;
    if (name == known) return s;
  }
  Rcpp::stop("unknown status '" + name + "'");
}

srk::optimum_result comparable(const Rcpp::List& f) {
  srk::optimum_result r{};
  r.curve = curve_named(Rcpp::as<std::string>(f["curve"]));
  r.error = error_named(Rcpp::as<std::string>(f["error"]));
  r.ar1 = Rcpp::as<bool>(f["ar1"]);
  r.status = status_named(Rcpp::as<std::string>(f["status"]));
  r.weakly_identified = Rcpp::as<bool>(f["weakly_identified"]);
  r.k = Rcpp::as<int>(f["k"]);
  r.n = static_cast<std::size_t>(Rcpp::as<int>(f["n"]));
  r.loglik = Rcpp::as<double>(f["loglik"]);
  r.aicc = Rcpp::as<double>(f["aicc"]);
  const Rcpp::IntegerVector used = f["used"];
  for (int u : used) r.used.push_back(static_cast<std::size_t>(u - 1));
  const Rcpp::NumericVector p = f["refpoints"];
  const auto point = [&](const char* name) { return Rcpp::as<double>(p[name]); };
  r.refpoints = {point("smsy"), point("umsy"), point("smax"), point("rmax"),
                 point("seq"),  point("sgen"), point("h"),    point("r0"),
                 kNaN,          false};
  return r;
}

// srk::compare_models over fits of srfit() (their library lists): the rows
// in the comparison's order (best first) with `fit`, the 1-based position
// of each in `fits`, and the model-averaged reference points with the
// weight each row got for each point (points x rows, in the rows' order).
// [[Rcpp::export(.compare_models)]]
Rcpp::List compare_models_r(Rcpp::List fits) {
  std::vector<srk::optimum_result> results;
  for (R_xlen_t i = 0; i < fits.size(); ++i) results.push_back(comparable(fits[i]));
  srk::model_comparison c;
  try {
    c = srk::compare_models(results);
  } catch (const srk::optimum_error& e) {
    Rcpp::stop(e.what());
  }
  const auto n = static_cast<R_xlen_t>(c.rows.size());
  Rcpp::IntegerVector fit(n), k(n);
  Rcpp::CharacterVector curve(n), error(n), status(n);
  Rcpp::LogicalVector ar1(n), weak(n), weighted(n);
  Rcpp::NumericVector loglik(n), aicc(n), delta(n), weight(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const srk::model_rank& r = c.rows[static_cast<std::size_t>(i)];
    fit[i] = static_cast<int>(r.fit) + 1;
    curve[i] = srk::to_string(r.curve);
    error[i] = srk::to_string(r.error);
    ar1[i] = r.ar1;
    k[i] = r.k;
    loglik[i] = r.loglik;
    aicc[i] = r.aicc;
    delta[i] = r.delta_aicc;
    weight[i] = r.weight;
    status[i] = srk::to_string(r.status);
    weak[i] = r.weakly_identified;
    weighted[i] = r.weighted;
  }
  Rcpp::List rows;
  rows["fit"] = fit;
  rows["curve"] = curve;
  rows["error"] = error;
  rows["ar1"] = ar1;
  rows["k"] = k;
  rows["loglik"] = loglik;
  rows["aicc"] = aicc;
  rows["delta_aicc"] = delta;
  rows["akaike_weight"] = weight;
  rows["status"] = status;
  rows["weakly_identified"] = weak;
  rows["weighted"] = weighted;

  const srk::averaged_refpoints& a = c.average;
  const std::pair<const char*, const srk::averaged_point*> points[] = {
      {"smsy", &a.smsy}, {"umsy", &a.umsy}, {"smax", &a.smax}, {"rmax", &a.rmax},
      {"seq", &a.seq},   {"sgen", &a.sgen}, {"h", &a.h},       {"r0", &a.r0}};
  const auto n_points = static_cast<int>(std::size(points));
  Rcpp::NumericVector value(n_points);
  Rcpp::CharacterVector point_names(n_points);
  Rcpp::NumericMatrix weights(n_points, static_cast<int>(n));
  for (int j = 0; j < n_points; ++j) {
    point_names[j] = points[j].first;
    value[j] = points[j].second->value;
    for (R_xlen_t i = 0; i < n; ++i) {
      const auto& w = points[j].second->weights;
      weights(j, static_cast<int>(i)) =
          static_cast<std::size_t>(i) < w.size() ? w[static_cast<std::size_t>(i)] : kNaN;
    }
  }
  value.attr("names") = point_names;
  Rcpp::rownames(weights) = point_names;
  return Rcpp::List::create(Rcpp::Named("rows") = rows,
                            Rcpp::Named("average") = value,
                            Rcpp::Named("weights") = weights);
}

// The fitted curve of the second engine at `stock`, for parameters `params`
// in the order describe(curve) gives.
// [[Rcpp::export(.curve_values)]]
Rcpp::NumericVector curve_values(std::string curve, Rcpp::NumericVector params,
                                 Rcpp::NumericVector stock) {
  srk::optimum_result f{};
  f.curve = curve_named(curve);
  const srk::curve_info& d = srk::describe(f.curve);
  if (static_cast<std::size_t>(params.size()) != d.n_parameters)
    Rcpp::stop("curve '" + curve + "' has " + std::to_string(d.n_parameters) +
               " parameters, not " + std::to_string(params.size()));
  for (std::size_t j = 0; j < d.n_parameters; ++j)
    f.parameters.push_back(srk::parameter_estimate{
        d.parameter_names[j], params[static_cast<R_xlen_t>(j)], kNaN, false});
  Rcpp::NumericVector out(stock.size());
  for (R_xlen_t i = 0; i < stock.size(); ++i)
    out[i] = srk::predict(f, stock[i]);
  return out;
}

// The exact path as a host of the DLL sees it. The host hands its
// observations over in the entry's single-precision block, so the stocks
// and recruitments are narrowed to float first; the fit then runs on those
// values (srk::fit_curve takes them as doubles, which holds them exactly),
// and its seven results are narrowed to float as the entry stores them: to
// the bit the entry's own results (sorvek/fit.hpp). The fitted curve and
// the reference points are computed from the narrowed pair, as the host
// would compute them, at the caller's stocks. The minimiser's bookkeeping
// (why it stopped, evaluations) is reported too: the host does not see it.
// [[Rcpp::export(.fit_exact)]]
Rcpp::List fit_exact_r(Rcpp::NumericVector stock, Rcpp::NumericVector recruits,
                       std::string curve) {
  const srk::model m = model_named(curve);
  const auto n = static_cast<std::size_t>(stock.size());
  if (static_cast<std::size_t>(recruits.size()) != n)
    Rcpp::stop("stock and recruits differ in length");
  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(stock[static_cast<R_xlen_t>(i)]);
    y[i] = static_cast<float>(recruits[static_cast<R_xlen_t>(i)]);
  }
  srk::fit_result f;
  try {
    f = srk::fit_curve(m, x, y);
  } catch (const srk::fit_error& e) {
    const char* kind = e.code() == srk::fit_error::kind::too_few    ? "too_few"
                       : e.code() == srk::fit_error::kind::too_many ? "too_many"
                                                                    : "bad_setting";
    return refusal(e.what(), kind, "none", srk::optimum_error::no_row);
  }
  const auto narrow = [](double v) {
    return static_cast<double>(static_cast<float>(v));
  };
  const double a = narrow(f.afit), b = narrow(f.bfit);
  Rcpp::NumericVector fitted(n), residuals(n);
  double rss = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<R_xlen_t>(i);
    fitted[k] = srk::predict(m, a, b, stock[k]);
    residuals[k] = recruits[k] - fitted[k];
    rss += residuals[k] * residuals[k];
  }
  const srk::refpoints p = srk::reference_points(m, a, b);
  // The least-squares optimum of the same rows (the values the exact path
  // fitted), which says whether the exact fit reached it.
  Rcpp::List optimum;
  try {
    srk::optimum_settings least_squares;
    least_squares.error = srk::error_model::normal;
    optimum = optimum_list(srk::fit_optimum(
        curve_named(srk::to_string(m)), srk::cspan<double>(x.data(), n),
        srk::cspan<double>(y.data(), n), least_squares));
  } catch (const srk::optimum_error& e) {
    optimum = refusal(e.what(), srk::to_string(e.code()), srk::to_string(e.column()), e.row());
  }
  Rcpp::List out;
  out["refused"] = false;
  out["curve"] = srk::to_string(m);
  out["a"] = a;
  out["b"] = b;
  out["a0"] = narrow(f.a0);
  out["b0"] = narrow(f.b0);
  out["rlin"] = narrow(f.rlin);
  out["rcur"] = narrow(f.rcur);
  out["rfit"] = narrow(f.rfit);
  out["fitted"] = fitted;
  out["residuals"] = residuals;
  out["rss"] = rss;
  out["ssq_fit"] = f.ssq_fit;
  out["optimum"] = optimum;
  out["stop"] = srk::to_string(f.stop);
  out["evaluations"] = f.evaluations;
  out["iterations"] = f.iterations;
  out["refpoints"] = Rcpp::NumericVector::create(
      Rcpp::Named("smsy") = p.smsy, Rcpp::Named("umsy") = p.umsy,
      Rcpp::Named("rmax") = p.rmax, Rcpp::Named("s_rmax") = p.s_rmax,
      Rcpp::Named("s_half_rmax") = p.s_half_rmax);
  return out;
}

// The exact path's curve at `stock`, in the library's order of operations.
// [[Rcpp::export(.exact_values)]]
Rcpp::NumericVector exact_values(std::string curve, double a, double b,
                                 Rcpp::NumericVector stock) {
  const srk::model m = model_named(curve);
  Rcpp::NumericVector out(stock.size());
  for (R_xlen_t i = 0; i < stock.size(); ++i)
    out[i] = srk::predict(m, a, b, stock[i]);
  return out;
}

// One call of the exported C entry `sorvek`, compiled into this package, on
// blocks filled as a host fills them: at most 100 observations, stocks and
// recruitments in single precision, selection flags `use`. For the tests,
// which hold the exact path to the entry's results.
// [[Rcpp::export(.entry_call)]]
Rcpp::List entry_call(Rcpp::NumericVector stock, Rcpp::NumericVector recruits,
                      Rcpp::IntegerVector use, int mcode) {
  const R_xlen_t n = stock.size();
  if (recruits.size() != n || use.size() != n)
    Rcpp::stop("stock, recruits and use differ in length");
  std::vector<std::int32_t> iblk(SORVEK_IBLK_SIZE, 0);
  std::vector<float> rblk(SORVEK_RBLK_SIZE, 0.0f);
  iblk[SORVEK_IBLK_NOBS] = static_cast<std::int32_t>(n);
  iblk[SORVEK_IBLK_MCODE] = mcode;
  for (R_xlen_t i = 0; i < n && i < SORVEK_MAX_OBS; ++i) {
    iblk[static_cast<std::size_t>(SORVEK_IBLK_IUSE + i)] = use[i];
    rblk[static_cast<std::size_t>(SORVEK_RBLK_X + i)] = static_cast<float>(stock[i]);
    rblk[static_cast<std::size_t>(SORVEK_RBLK_Y + i)] = static_cast<float>(recruits[i]);
  }
  sorvek(iblk.data(), rblk.data());
  return Rcpp::List::create(
      Rcpp::Named("ierr") = iblk[SORVEK_IBLK_IERR],
      Rcpp::Named("a0") = static_cast<double>(rblk[SORVEK_RBLK_A0]),
      Rcpp::Named("b0") = static_cast<double>(rblk[SORVEK_RBLK_B0]),
      Rcpp::Named("rlin") = static_cast<double>(rblk[SORVEK_RBLK_RLIN]),
      Rcpp::Named("afit") = static_cast<double>(rblk[SORVEK_RBLK_AFIT]),
      Rcpp::Named("bfit") = static_cast<double>(rblk[SORVEK_RBLK_BFIT]),
      Rcpp::Named("rfit") = static_cast<double>(rblk[SORVEK_RBLK_RFIT]),
      Rcpp::Named("rcur") = static_cast<double>(rblk[SORVEK_RBLK_RCUR]));
}

// The simulator (srk::simulate). `seed` arrives as a double holding a whole
// number in [0, 2^53], checked by the caller.
// [[Rcpp::export(.simulate)]]
Rcpp::DataFrame simulate_r(std::string curve, double a, double b, int years,
                           int first_year, double stock_min, double stock_max,
                           double sigma, double rho, double seed) {
  srk::simulation s;
  s.curve = model_named(curve);
  s.a = a;
  s.b = b;
  s.years = years;
  s.first_year = first_year;
  s.stock_min = stock_min;
  s.stock_max = stock_max;
  s.sigma = sigma;
  s.rho = rho;
  s.seed = static_cast<std::uint64_t>(seed);
  std::vector<srk::simulated_year> t;
  try {
    t = srk::simulate(s);
  } catch (const std::invalid_argument& e) {
    Rcpp::stop(e.what());
  }
  const auto n = static_cast<R_xlen_t>(t.size());
  Rcpp::IntegerVector year(n);
  Rcpp::NumericVector stock(n), recruits(n), noise(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const srk::simulated_year& r = t[static_cast<std::size_t>(i)];
    year[i] = r.year;
    stock[i] = r.stock;
    recruits[i] = r.recruits;
    noise[i] = r.noise;
  }
  return Rcpp::DataFrame::create(Rcpp::Named("year") = year,
                                 Rcpp::Named("stock") = stock,
                                 Rcpp::Named("recruits") = recruits,
                                 Rcpp::Named("noise") = noise);
}


// --- Intervals (sorvek/uncertainty.hpp) -------------------------------------

namespace {

// The fit of srfit() again, from its observations and settings, and `use`
// applied to it: the library's fits are deterministic, so this is the
// fit's own result to the bit. (An srfit object keeps its result as an R
// list, which saveRDS and future's workers carry, rather than a pointer
// into C++.) A refusal (srk::optimum_error) comes back as a refusal list.
template <class Use>
Rcpp::List with_fit(const Rcpp::NumericVector& stock, const Rcpp::NumericVector& recruits,
                    const Rcpp::IntegerVector& years, const std::string& curve,
                    const Rcpp::List& settings, Use use) {
  const srk::curve c = curve_named(curve);
  const srk::optimum_settings s = read_settings(settings);
  const srk::sr_observations data = observations(stock, recruits, years);
  try {
    const srk::optimum_result fit = srk::fit_optimum(c, data, s);
    return use(fit, data);
  } catch (const srk::optimum_error& e) {
    return refusal(e.what(), srk::to_string(e.code()), srk::to_string(e.column()), e.row());
  }
}

srk::resample resample_named(const std::string& name) {
  for (srk::resample m :
       {srk::resample::residual, srk::resample::parametric, srk::resample::cases})
    if (name == srk::to_string(m)) return m;
  Rcpp::stop("unknown resampling '" + name + "'");
}

srk::replicate_status replicate_status_named(const std::string& name) {
  for (std::int32_t i = 0; i <= static_cast<std::int32_t>(srk::replicate_status::refused); ++i) {
    const auto s = static_cast<srk::replicate_status>(i);
    if (name == srk::to_string(s)) return s;
  }
  Rcpp::stop("unknown replicate status '" + name + "'");
}

}  // namespace

// Profile-likelihood intervals (srk::profile_intervals) of the quantities
// named (all when `names` is empty), as columns: name, estimate, lower,
// upper (the library's ends: the admissible limit where a side is not
// bounded, NaN where there is no interval), lower_bounded, upper_bounded,
// lower_monotone, upper_monotone, message, fits.
// [[Rcpp::export(.profile_intervals)]]
Rcpp::List profile_intervals_r(Rcpp::NumericVector stock, Rcpp::NumericVector recruits,
                               Rcpp::IntegerVector years, std::string curve,
                               Rcpp::List settings, double level,
                               Rcpp::CharacterVector names) {
  const std::vector<std::string> wanted = Rcpp::as<std::vector<std::string>>(names);
  return with_fit(stock, recruits, years, curve, settings,
                  [&](const srk::optimum_result& fit, const srk::sr_observations& data) {
    const std::vector<srk::profile_interval> v =
        srk::profile_intervals(fit, data, level, wanted);
    const auto n = static_cast<R_xlen_t>(v.size());
    Rcpp::CharacterVector name(n), message(n);
    Rcpp::NumericVector estimate(n), lower(n), upper(n);
    Rcpp::LogicalVector lower_bounded(n), upper_bounded(n), lower_monotone(n),
        upper_monotone(n);
    Rcpp::IntegerVector fits(n);
    for (R_xlen_t i = 0; i < n; ++i) {
      const srk::profile_interval& q = v[static_cast<std::size_t>(i)];
      name[i] = q.name;
      estimate[i] = q.estimate;
      lower[i] = q.interval.lower;
      upper[i] = q.interval.upper;
      lower_bounded[i] = q.interval.lower_bounded;
      upper_bounded[i] = q.interval.upper_bounded;
      lower_monotone[i] = q.lower_monotone;
      upper_monotone[i] = q.upper_monotone;
      message[i] = q.message;
      fits[i] = q.fits;
    }
    Rcpp::List out;
    out["refused"] = false;
    out["name"] = name;
    out["estimate"] = estimate;
    out["lower"] = lower;
    out["upper"] = upper;
    out["lower_bounded"] = lower_bounded;
    out["upper_bounded"] = upper_bounded;
    out["lower_monotone"] = lower_monotone;
    out["upper_monotone"] = upper_monotone;
    out["message"] = message;
    out["fits"] = fits;
    return out;
  });
}

// The bootstrap (srk::bootstrap) with every replicate kept: the summaries
// as columns, the counts, each replicate's status and its values
// (replicates x quantities). `seed` arrives as a double holding a whole
// number in [0, 2^53], checked by the caller; `threads` 0: one per CPU.
// The replicates run on the library's threads, which touch no R object.
// [[Rcpp::export(.bootstrap)]]
Rcpp::List bootstrap_r(Rcpp::NumericVector stock, Rcpp::NumericVector recruits,
                       Rcpp::IntegerVector years, std::string curve, Rcpp::List settings,
                       int replicates, std::string method, double seed, int threads,
                       double level) {
  srk::bootstrap_settings b;
  b.replicates = replicates > 0 ? static_cast<std::size_t>(replicates) : 0u;
  b.method = resample_named(method);
  b.seed = static_cast<std::uint64_t>(seed);
  b.threads = threads > 0 ? static_cast<unsigned>(threads) : 0u;
  b.level = level;
  b.keep_replicates = true;
  return with_fit(stock, recruits, years, curve, settings,
                  [&](const srk::optimum_result& fit, const srk::sr_observations& data) {
    const srk::bootstrap_result r = srk::bootstrap(fit, data, b);
    const auto nq = static_cast<R_xlen_t>(r.quantities.size());
    Rcpp::CharacterVector name(nq);
    Rcpp::NumericVector estimate(nq), mean(nq), se(nq), perc_lower(nq), perc_upper(nq),
        bca_lower(nq), bca_upper(nq), z0(nq), acc(nq);
    Rcpp::IntegerVector used(nq), undefined(nq), jack(nq);
    Rcpp::LogicalVector extreme(nq);
    for (R_xlen_t j = 0; j < nq; ++j) {
      const srk::bootstrap_summary& q = r.quantities[static_cast<std::size_t>(j)];
      name[j] = q.name;
      estimate[j] = q.estimate;
      mean[j] = q.mean;
      se[j] = q.se;
      perc_lower[j] = q.percentile.lower;
      perc_upper[j] = q.percentile.upper;
      bca_lower[j] = q.bca.lower;
      bca_upper[j] = q.bca.upper;
      z0[j] = q.bias_z0;
      acc[j] = q.acceleration;
      used[j] = static_cast<int>(q.used);
      undefined[j] = static_cast<int>(q.undefined);
      jack[j] = static_cast<int>(q.jackknife_undefined);
      extreme[j] = q.extreme;
    }
    Rcpp::List summary;
    summary["quantity"] = name;
    summary["estimate"] = estimate;
    summary["mean"] = mean;
    summary["se"] = se;
    summary["percentile_lower"] = perc_lower;
    summary["percentile_upper"] = perc_upper;
    summary["bca_lower"] = bca_lower;
    summary["bca_upper"] = bca_upper;
    summary["bias_z0"] = z0;
    summary["acceleration"] = acc;
    summary["used"] = used;
    summary["undefined"] = undefined;
    summary["jackknife_undefined"] = jack;
    summary["extreme"] = extreme;

    const auto nr = static_cast<R_xlen_t>(r.replicate_statuses.size());
    Rcpp::CharacterVector status(nr);
    Rcpp::NumericMatrix values(static_cast<int>(nr), static_cast<int>(nq));
    for (R_xlen_t i = 0; i < nr; ++i) {
      status[i] = srk::to_string(r.replicate_statuses[static_cast<std::size_t>(i)]);
      for (R_xlen_t j = 0; j < nq; ++j)
        values(static_cast<int>(i), static_cast<int>(j)) =
            r.replicate_values[static_cast<std::size_t>(i * nq + j)];
    }
    Rcpp::colnames(values) = name;
    const srk::bootstrap_counts& c = r.counts;
    Rcpp::List out;
    out["refused"] = false;
    out["summary"] = summary;
    out["counts"] = Rcpp::IntegerVector::create(
        Rcpp::Named("converged") = static_cast<int>(c.converged),
        Rcpp::Named("at_bound") = static_cast<int>(c.at_bound),
        Rcpp::Named("not_identifiable") = static_cast<int>(c.not_identifiable),
        Rcpp::Named("failed") = static_cast<int>(c.failed),
        Rcpp::Named("refused") = static_cast<int>(c.refused));
    out["status"] = status;
    out["values"] = values;
    out["method"] = srk::to_string(r.method);
    out["message"] = r.message;
    return out;
  });
}

// The confidence band of the fitted curve at `at` (srk::curve_band): the
// delta method, or with `boot` (the statuses and values of srfit's
// bootstrap, as .bootstrap returned them) the bootstrap percentiles.
// [[Rcpp::export(.curve_band)]]
Rcpp::List curve_band_r(Rcpp::NumericVector stock, Rcpp::NumericVector recruits,
                        Rcpp::IntegerVector years, std::string curve, Rcpp::List settings,
                        Rcpp::NumericVector at, double level, Rcpp::Nullable<Rcpp::List> boot) {
  srk::bootstrap_result b{};
  const bool with_boot = boot.isNotNull();
  if (with_boot) {
    const Rcpp::List l(boot.get());
    const Rcpp::CharacterVector status = l["status"];
    const Rcpp::NumericMatrix values = l["values"];
    const Rcpp::CharacterVector names = Rcpp::colnames(values);
    b.curve = curve_named(curve);
    b.replicates = static_cast<std::size_t>(status.size());
    if (values.nrow() != status.size()) Rcpp::stop("bootstrap replicates and statuses differ");
    for (R_xlen_t i = 0; i < status.size(); ++i)
      b.replicate_statuses.push_back(
          replicate_status_named(Rcpp::as<std::string>(status[i])));
    for (R_xlen_t j = 0; j < names.size(); ++j) {
      srk::bootstrap_summary q{};
      q.name = Rcpp::as<std::string>(names[j]);
      b.quantities.push_back(q);
    }
    for (int i = 0; i < values.nrow(); ++i)
      for (int j = 0; j < values.ncol(); ++j) b.replicate_values.push_back(values(i, j));
  }
  return with_fit(stock, recruits, years, curve, settings,
                  [&](const srk::optimum_result& fit, const srk::sr_observations&) {
    const srk::fitted_band band = srk::curve_band(
        fit, srk::cspan<double>(at.begin(), static_cast<std::size_t>(at.size())), level,
        with_boot ? &b : nullptr);
    Rcpp::List out;
    out["refused"] = false;
    out["fitted"] = Rcpp::NumericVector(band.fitted.begin(), band.fitted.end());
    out["lower"] = Rcpp::NumericVector(band.lower.begin(), band.lower.end());
    out["upper"] = Rcpp::NumericVector(band.upper.begin(), band.upper.end());
    out["method"] = band.method;
    return out;
  });
}

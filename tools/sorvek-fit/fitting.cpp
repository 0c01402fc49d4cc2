// SPDX-License-Identifier: MIT
#include "fitting.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "errors.hpp"
#include "minimiser/marqls.hpp"

namespace srk::cli {
namespace {

using srk::optimum_status;

// The shortest text that reads back as `v`: the value of a cell in a
// message.
std::string value_text(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// A relative difference as a percentage: "2.5 %", "13 %", "3.1e-5 %".
std::string percent(double relative) {
  const double p = relative * 100.0;
  char buf[32];
  if (p >= 10.0) std::snprintf(buf, sizeof buf, "%.0f", p);
  else std::snprintf(buf, sizeof buf, "%.2g", p);
  return (p >= 10.0 ? std::string(buf) : short_number(std::strtod(buf, nullptr))) + " %";
}

// Every fitted stock the same: a curve through one stock has one degree of
// freedom, not two, whatever the minimiser ends at.
bool one_stock(const group_data& g, double& stock) {
  bool first = true;
  for (const observation& o : g.obs) {
    if (!o.used) continue;
    if (!first && o.stock != stock) return false;
    stock = o.stock;
    first = false;
  }
  return true;
}

// Why an exact fit has no finite pair.
std::string no_finite_pair(const group_data& g) {
  double largest = 0.0;
  for (const observation& o : g.obs)
    if (o.used) largest = std::max({largest, o.stock, o.recruits});
  if (largest > 1e150)
    return "no finite parameters: values up to " + short_number(largest) +
           " overflow the sums of squares; rescale the data (thousands, millions)";
  return "no finite parameters: the start values or the fit are not finite numbers";
}

std::size_t fitted_rows(const group_data& g) {
  std::size_t n = 0;
  for (const observation& o : g.obs) n += o.used ? 1 : 0;
  return n;
}

// The second engine's refusal of a group's rows, as the tool words it: a
// refused value names its cell and the way out.
std::string refusal(const srk::optimum_error& e, const group_data& g, const fit_context& c,
                    srk::error_model error) {
  using E = srk::optimum_error;
  if (e.code() == E::kind::too_few)
    return c.where + ": " + std::to_string(fitted_rows(g)) +
           " observation(s) selected; a fit needs at least 2";
  if (e.code() == E::kind::bad_value && e.column() == E::field::years && e.row() < g.obs.size()) {
    // AR(1) errors: a year that repeats among the fitted rows.
    const observation& o = g.obs[e.row()];
    std::string other;
    for (const observation& p : g.obs)
      if (&p != &o && p.used && p.has_year && p.year == o.year) {
        other = " repeats that of line " + std::to_string(p.line);
        break;
      }
    return at(c.source, o.year_at.line, o.year_at.column,
              "year '" + o.label + "'" + (other.empty() ? " repeats" : other) +
                  ": AR(1) errors (--ar1) need one fitted row per year; leave the others "
                  "out with --select");
  }
  const bool stock = e.column() == E::field::stock;
  if (e.code() != E::kind::bad_value || e.row() >= g.obs.size() ||
      (!stock && e.column() != E::field::recruits))
    return c.where + ": " + e.what();
  const observation& o = g.obs[e.row()];
  const double v = stock ? o.stock : o.recruits;
  const cell_place place = stock ? o.stock_at : o.recruits_at;
  const std::string cell =
      (stock ? c.stock_column : c.recruits_column) + " '" + value_text(v) + "'";
  const char* leave_out = "leave the row out with --select or --exclude";
  std::string why;
  if (v < 0.0) {
    why = " is negative: a stock or a recruitment cannot be; " + std::string(leave_out);
  } else if (v == 0.0 && error == srk::error_model::lognormal) {
    why = stock ? " is not positive: under lognormal error the curve, which passes through the "
                  "origin, gives no recruits at a stock of 0, so ln R cannot be fitted there; "
                  "use --error normal, which accepts it, or "
                : " is not positive: lognormal error fits ln R, which needs R > 0; use "
                  "--error normal, which accepts R = 0, or ";
    why += leave_out;
  } else {
    why = std::string(": ") + e.what();
  }
  return at(c.source, place.line, place.column, cell + why);
}

using arrays = engine_rows;

// Reference points averaged over no fits: every value NaN, no weights.
srk::averaged_refpoints no_average() {
  const srk::averaged_point none{std::numeric_limits<double>::quiet_NaN(), {}};
  return {none, none, none, none, none, none, none, none};
}

// The fits with an optimum compared by the engine's rule (compare_models):
// each fit's AICc difference, Akaike weight and rank, the order of the
// comparison (the refused fits last), and the averaged reference points
// with their weights indexed as the group's fits.
void compare(group_fits& out) {
  std::vector<model_fit>& fits = out.fits;
  std::vector<const srk::optimum_result*> compared;
  std::vector<std::size_t> index;  // of each compared fit in `fits`
  for (std::size_t i = 0; i < fits.size(); ++i)
    if (fits[i].has_optimum) {
      compared.push_back(&fits[i].optimum);
      index.push_back(i);
    }
  const srk::model_comparison m =
      srk::compare_models(srk::cspan<const srk::optimum_result*>(compared.data(), compared.size()));
  int rank = 0;
  for (const srk::model_rank& row : m.rows) {
    model_fit& f = fits[index[row.fit]];
    f.delta_aicc = row.delta_aicc;
    f.akaike_weight = row.weight;
    f.rank = row.weighted ? ++rank : 0;
    out.ranking.push_back(index[row.fit]);
  }
  for (std::size_t i = 0; i < fits.size(); ++i)
    if (!fits[i].has_optimum) out.ranking.push_back(i);
  out.average = m.average;
  for (srk::averaged_point* p : {&out.average.smsy, &out.average.umsy, &out.average.smax,
                                 &out.average.rmax, &out.average.seq, &out.average.sgen,
                                 &out.average.h, &out.average.r0}) {
    std::vector<double> by_fit(fits.size(), 0.0);
    for (std::size_t k = 0; k < p->weights.size() && k < m.rows.size(); ++k)
      by_fit[index[m.rows[k].fit]] = p->weights[k];
    p->weights = std::move(by_fit);
  }
}

// A hockey stick held at a breakpoint outside the fitted stocks is another
// curve over the data: said in its message.
void note_breakpoint(const group_data& g, double s_star, model_fit& f) {
  double lo = INFINITY, hi = -INFINITY;
  for (const observation& o : g.obs)
    if (o.used) {
      lo = std::min(lo, o.stock);
      hi = std::max(hi, o.stock);
    }
  if (!(s_star < lo || s_star > hi)) return;
  f.breakpoint_outside = true;
  const std::string note =
      s_star < lo ? "s_star = " + short_number(s_star) +
                        " is held below every fitted stock (the smallest is " +
                        short_number(lo) +
                        "): over the data the hockey stick is the flat line R = a*s_star, "
                        "the mean model"
                  : "s_star = " + short_number(s_star) +
                        " is held above every fitted stock (the largest is " +
                        short_number(hi) +
                        "): over the data the hockey stick is the line R = a*S, without "
                        "density dependence";
  f.message = f.message.empty() ? note : f.message + "; " + note;
}

group_fits fit_optimum_curves(const group_data& g, const fit_plan& plan, const fit_context& c) {
  group_fits out;
  const arrays data(g);
  for (srk::curve curve : plan.curves)
    for (bool ar1 : ar1_variants(plan)) {
      model_fit f;
      f.curve = curve;
      f.ar1 = ar1;
      srk::optimum_settings settings = plan.settings;
      settings.ar1 = ar1;
      try {
        f.optimum = srk::fit_optimum(curve, data.observations(), settings);
        f.has_optimum = true;
      } catch (const srk::optimum_error& e) {
        f.status = fit_status::failed;
        f.message = refusal(e, g, c, plan.settings.error);
        out.fits.push_back(std::move(f));
        continue;
      }
      switch (f.optimum.status) {
        case optimum_status::converged: f.status = fit_status::converged; break;
        case optimum_status::at_bound: f.status = fit_status::at_bound; break;
        case optimum_status::not_identifiable: f.status = fit_status::not_identifiable; break;
        case optimum_status::failed: f.status = fit_status::failed; break;
      }
      f.message = f.optimum.message;
      if (f.status == fit_status::failed) f.message = c.where + ": " + fit_label(f) + ": " + f.message;
      const srk::curve_info& info = srk::describe(curve);
      for (std::size_t i = 1; i < info.n_parameters; ++i)
        if (std::strcmp(info.parameter_names[i], "s_star") == 0 &&
            !std::isnan(plan.settings.breakpoint))
          note_breakpoint(g, plan.settings.breakpoint, f);
      if (plan.profile && f.attained()) {
        try {
          f.profile = srk::profile_intervals(f.optimum, data.observations(), plan.level);
        } catch (const srk::optimum_error& e) {
          f.profile_error = e.what();
        }
      }
      out.fits.push_back(std::move(f));
    }
  compare(out);
  return out;
}

// The status of an exact fit, from what the exact path itself shows and
// from the least-squares optimum beside it: converged only at the optimum.
void classify_exact(const group_data& g, model_fit& f) {
  const srk::fit_result& e = f.exact;
  double stock = 0.0;
  if (one_stock(g, stock)) {
    f.status = fit_status::not_identifiable;
    f.message = "every fitted stock is " + short_number(stock) +
                ": one stock cannot tell the curve's two parameters apart";
    return;
  }
  if (!std::isfinite(e.afit) || !std::isfinite(e.bfit)) {
    f.status = fit_status::not_identifiable;
    f.message = no_finite_pair(g);
    return;
  }
  const srk::optimum_result& o = f.optimum;
  const bool located = f.has_optimum && (o.status == optimum_status::converged ||
                                         o.status == optimum_status::at_bound);
  if (f.has_optimum && o.status == optimum_status::not_identifiable) {
    f.status = fit_status::not_identifiable;
  } else if (located && std::fabs(f.excess) <= kAtOptimum) {
    f.status = o.status == optimum_status::at_bound ? fit_status::at_bound : fit_status::converged;
    f.message = f.status == fit_status::at_bound ? o.message : "";
    return;
  } else if (located && f.excess < 0.0) {
    f.status = fit_status::outside_bounds;
  } else {
    switch (e.stop) {
      case srk::fit_stop::negligible_solve:
      case srk::fit_stop::negligible_step: f.status = fit_status::not_at_optimum; break;
      case srk::fit_stop::damping_limit: f.status = fit_status::damping_limit; break;
      case srk::fit_stop::call_limit: f.status = fit_status::call_limit; break;
    }
  }
  f.message = comparison_text(f);
}

std::vector<model_fit> fit_exact_curves(const group_data& g, const fit_plan& plan,
                                        const fit_context& c) {
  std::vector<model_fit> fits;
  const auto all_failed = [&](const std::string& why) {
    fits.clear();
    for (srk::curve curve : plan.curves) {
      model_fit f;
      f.curve = curve;
      f.message = why;
      fits.push_back(std::move(f));
    }
    return fits;
  };
  const arrays data(g);
  srk::optimum_settings least_squares;
  least_squares.error = srk::error_model::normal;
  for (srk::curve curve : plan.curves) {
    model_fit f;
    f.curve = curve;
    srk::model m{};
    if (!exact_model_of(curve, m)) return all_failed(std::string("the exact path has no ") + display_name(curve) + " curve");
    try {
      f.exact = srk::fit_curve(m, data.stock, data.recruits, data.use);
    } catch (const srk::fit_error& e) {
      return all_failed(c.where + ": " + e.what());
    }
    f.has_exact = true;
    f.exact_points = srk::reference_points(m, f.exact.afit, f.exact.bfit);
    try {
      f.optimum = srk::fit_optimum(curve, data.observations(), least_squares);
      f.has_optimum = true;
    } catch (const srk::optimum_error&) {
      // Rows the exact path takes and the engine does not: none, as both
      // need finite values and the tool checks the exact path's (positive)
      // ones; then there is simply nothing to compare with.
    }
    if (f.has_optimum && (f.optimum.status == optimum_status::converged ||
                          f.optimum.status == optimum_status::at_bound)) {
      const double rss = f.optimum.rss, ssq = f.exact.ssq_fit;
      f.excess = rss > 0.0 ? (ssq - rss) / rss : ssq == 0.0 ? 0.0 : INFINITY;
    }
    classify_exact(g, f);
    fits.push_back(std::move(f));
  }
  return fits;
}

}  // namespace

engine_rows::engine_rows(const group_data& g) {
  stock.reserve(g.obs.size());
  recruits.reserve(g.obs.size());
  use.reserve(g.obs.size());
  bool all_years = true;
  for (const observation& o : g.obs) {
    stock.push_back(o.stock);
    recruits.push_back(o.recruits);
    use.push_back(o.used ? 1 : 0);
    if (o.used && !o.has_year) all_years = false;
  }
  if (all_years)
    for (const observation& o : g.obs) years.push_back(o.year);
}

const srk::profile_interval* model_fit::profile_of(const std::string& name) const {
  for (const srk::profile_interval& q : profile)
    if (q.name == name) return &q;
  return nullptr;
}

const srk::bootstrap_summary* model_fit::bootstrap_of(const std::string& name) const {
  if (!bootstrap) return nullptr;
  for (const srk::bootstrap_summary& q : bootstrap->quantities)
    if (q.name == name) return &q;
  return nullptr;
}

std::size_t bootstrap_groups(const std::vector<bootstrap_group>& groups, const fit_plan& plan,
                             unsigned threads,
                             const std::function<void(std::size_t, std::size_t)>& progress) {
  // The rows of every group, kept while the batch runs; one item per fit
  // that attained its optimum.
  std::vector<std::unique_ptr<engine_rows>> rows;
  std::vector<srk::bootstrap_item> items;
  std::vector<model_fit*> fits;
  for (const bootstrap_group& g : groups) {
    rows.push_back(std::make_unique<engine_rows>(*g.data));
    for (model_fit& f : g.fits->fits) {
      if (!f.attained()) {
        f.bootstrap_error = "no bootstrap: the fit is " + std::string(to_string(f.status)) +
                            ", without an optimum to resample from";
        continue;
      }
      items.push_back({&f.optimum, rows.back()->observations(), g.index});
      fits.push_back(&f);
    }
  }
  if (items.empty()) return 0;
  srk::bootstrap_settings settings;
  settings.replicates = plan.bootstrap;
  settings.method = plan.resample;
  settings.seed = plan.seed;
  settings.threads = threads;
  settings.level = plan.level;
  settings.keep_replicates = plan.keep_replicates;
  settings.progress = progress;
  std::vector<srk::bootstrap_outcome> out =
      srk::bootstrap_batch(srk::cspan<srk::bootstrap_item>(items.data(), items.size()), settings);
  std::size_t done = 0;
  for (std::size_t i = 0; i < out.size() && i < fits.size(); ++i) {
    if (out[i].done) {
      fits[i]->bootstrap = std::make_shared<const srk::bootstrap_result>(std::move(out[i].result));
      ++done;
    } else {
      fits[i]->bootstrap_error = "no bootstrap: " + out[i].error;
    }
  }
  return done;
}

std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  std::string s = buf;
  const auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string exp = s.substr(e + 1);
  const bool minus = exp[0] == '-';
  if (exp[0] == '-' || exp[0] == '+') exp.erase(0, 1);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return s.substr(0, e + 1) + (minus ? "-" : "") + exp;
}

const char* to_string(fit_method m) { return m == fit_method::exact ? "exact" : "optimum"; }

const char* to_string(fit_status s) {
  switch (s) {
    case fit_status::converged: return "converged";
    case fit_status::at_bound: return "at_bound";
    case fit_status::not_identifiable: return "not_identifiable";
    case fit_status::not_at_optimum: return "not_at_optimum";
    case fit_status::outside_bounds: return "outside_bounds";
    case fit_status::damping_limit: return "damping_limit";
    case fit_status::call_limit: return "call_limit";
    case fit_status::failed: return "failed";
  }
  return "failed";
}

std::string stop_short(srk::fit_stop s) {
  switch (s) {
    case srk::fit_stop::negligible_solve: return "step < " + short_number(srk::kNegligible);
    case srk::fit_stop::negligible_step: return "tiny accepted step";
    case srk::fit_stop::damping_limit: return "damping > " + short_number(srk::kMaxDamping);
    case srk::fit_stop::call_limit: return std::to_string(srk::kMaxCalls) + " calls";
  }
  return "?";
}

std::string stop_long(srk::fit_stop s) {
  switch (s) {
    case srk::fit_stop::negligible_solve:
      return "every component of the next solved step was below " +
             short_number(srk::kNegligible) +
             " (the minimiser's test of convergence, an absolute one: the fit may still "
             "be away from the optimum)";
    case srk::fit_stop::negligible_step:
      return "a step that lowered the sum of squares changed no parameter by more than " +
             short_number(srk::kNegligible) + " (an absolute test, as above)";
    case srk::fit_stop::damping_limit:
      return "no step lowered the sum of squares before the damping factor passed " +
             short_number(srk::kMaxDamping) + "; the fit may not be at a minimum";
    case srk::fit_stop::call_limit:
      return "the minimiser reached its limit of " + std::to_string(srk::kMaxCalls) +
             " calls; the fit may not have converged";
  }
  return "?";
}

std::string comparison_text(const model_fit& f) {
  if (!f.has_exact) return {};
  std::string how = "stopped (";
  switch (f.exact.stop) {
    case srk::fit_stop::negligible_solve:
    case srk::fit_stop::negligible_step: how += "negligible step)"; break;
    case srk::fit_stop::damping_limit: how += "damping limit)"; break;
    case srk::fit_stop::call_limit: how += "call limit)"; break;
  }
  const srk::optimum_result& o = f.optimum;
  if (!f.has_optimum || o.status == optimum_status::failed)
    return how + "; no least-squares optimum to compare with" +
           (f.has_optimum ? ": " + o.message : std::string());
  if (o.status == optimum_status::not_identifiable)
    return how + "; the least-squares objective has no optimum under the curve's constraints: " +
           o.message;
  std::string optimum = "the least-squares optimum (";
  for (std::size_t i = 0; i < o.parameters.size(); ++i)
    optimum += std::string(i ? ", " : "") + o.parameters[i].name + " = " +
               short_number(o.parameters[i].estimate);
  optimum += ", sum of squares " + short_number(o.rss) + ")";
  if (std::fabs(f.excess) <= kAtOptimum)
    return how + ", at the least-squares optimum (sum of squares within " +
           short_number(kAtOptimum) + " of it)" +
           (o.status == optimum_status::at_bound ? "; " + o.message : std::string());
  if (f.excess > 0.0) return how + ", " + percent(f.excess) + " above " + optimum;
  return how + " outside the curve's constraints, " + percent(-f.excess) + " below " + optimum +
         (o.status == optimum_status::at_bound ? "; " + o.message : std::string());
}

std::vector<bool> ar1_variants(const fit_plan& plan) {
  if (plan.method == fit_method::exact) return {false};
  switch (plan.ar1) {
    case ar1_errors::off: return {false};
    case ar1_errors::on: return {true};
    case ar1_errors::both: return {false, true};
  }
  return {false};
}

group_fits fit_group(const group_data& g, const fit_plan& plan, const fit_context& context) {
  if (!g.error.empty()) {
    group_fits out;
    for (srk::curve curve : plan.curves)
      for (bool ar1 : ar1_variants(plan)) {
        model_fit f;
        f.curve = curve;
        f.ar1 = ar1;
        f.message = g.error;
        out.fits.push_back(std::move(f));
      }
    if (plan.method == fit_method::optimum) compare(out);
    else out.average = no_average();
    return out;
  }
  if (plan.method == fit_method::optimum) return fit_optimum_curves(g, plan, context);
  group_fits out;
  out.fits = fit_exact_curves(g, plan, context);
  out.average = no_average();
  return out;
}

const char* display_name(srk::curve c) { return srk::describe(c).label; }

std::string fit_label(const model_fit& f) {
  return std::string(display_name(f.curve)) + (f.ar1 ? " AR(1)" : "");
}

bool exact_model_of(srk::curve c, srk::model& m) {
  for (srk::model e : {srk::model::beverton_holt, srk::model::ricker})
    if (std::strcmp(srk::to_string(e), srk::describe(c).name) == 0) {
      m = e;
      return true;
    }
  return false;
}

}  // namespace srk::cli

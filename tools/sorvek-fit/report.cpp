// SPDX-License-Identifier: MIT
#include "report.hpp"

#include <csv.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "text.hpp"

namespace srk::cli {
namespace {

using ordered_json = nlohmann::ordered_json;
using srk::optimum_status;

// One value of a fit's field: missing, text, a double, a count or a flag.
struct field_value {
  enum kind_t { none, text, number, count, flag, large } kind = none;
  std::string s;
  double d = 0.0;
  long long n = 0;
  unsigned long long u = 0;  // large: a count of 64 bits (a seed)
  static field_value of(const std::string& v) { return {text, v, 0.0, 0, 0}; }
  static field_value of(double v) { return {number, {}, v, 0, 0}; }
  static field_value of(long long v) { return {count, {}, 0.0, v, 0}; }
  static field_value of_flag(bool v) { return {flag, {}, 0.0, v ? 1 : 0, 0}; }
  static field_value of_large(unsigned long long v) { return {large, {}, 0.0, 0, v}; }
};

struct fit_row {
  bool grouped;  // the run has a group column
  const group_data& g;
  const group_fits& all;  // the group's fits and their comparison
  std::size_t i;          // the fit's index in all.fits
  const model_fit& f;     // all.fits[i]
};

struct fit_field {
  std::string name;
  std::function<field_value(const fit_row&)> get;
};

// ------------------------------------------------------------ parameters

// The parameters of a fit of curve c: the engine's, then "rho" under AR(1)
// errors.
std::vector<std::string> parameters_of(srk::curve c, bool ar1) {
  const srk::curve_info& info = srk::describe(c);
  std::vector<std::string> names(info.parameter_names, info.parameter_names + info.n_parameters);
  if (ar1) names.push_back("rho");
  return names;
}

// The parameters of the curves, each name once, in the order the curves
// and the engine list them ("a", "b", then those of further curves), and
// "rho" last when a fit has AR(1) errors.
std::vector<std::string> parameter_names(const std::vector<srk::curve>& curves, bool ar1) {
  std::vector<std::string> names;
  for (srk::curve c : curves)
    for (const std::string& n : parameters_of(c, false))
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  if (ar1) names.push_back("rho");
  return names;
}

// The pairs of parameters that some fit has together, in the curves'
// order: ("a", "b"), ..., then those with "rho".
std::vector<std::pair<std::string, std::string>> parameter_pairs(
    const std::vector<srk::curve>& curves, bool ar1) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (bool with_rho : {false, true}) {
    if (with_rho && !ar1) break;
    for (srk::curve c : curves) {
      const std::vector<std::string> names = parameters_of(c, with_rho);
      for (std::size_t u = 0; u < names.size(); ++u)
        for (std::size_t v = u + 1; v < names.size(); ++v) {
          if (with_rho && names[v] != "rho") continue;
          std::pair<std::string, std::string> p{names[u], names[v]};
          if (std::find(pairs.begin(), pairs.end(), p) == pairs.end()) pairs.push_back(p);
        }
    }
  }
  return pairs;
}

bool any_ar1(const fit_plan& plan) {
  return plan.method == fit_method::optimum && plan.ar1 != ar1_errors::off;
}

// The parameters a plan holds at given values: the hockey stick's s_star
// under --breakpoint.
bool held_by_plan(const fit_plan& plan, const std::string& name) {
  return name == "s_star" && !std::isnan(plan.settings.breakpoint);
}

// The index of parameter `name` in an optimum fit, or its size.
std::size_t index_of(const srk::optimum_result& o, const std::string& name) {
  std::size_t i = 0;
  while (i < o.parameters.size() && name != o.parameters[i].name) ++i;
  return i;
}

// Element (u, v) of a p x p matrix of the fit, for two named parameters;
// NaN where the curve lacks one.
double pair_value(const srk::optimum_result& o, const std::vector<double>& m,
                  const std::pair<std::string, std::string>& pair) {
  const std::size_t p = o.parameters.size(), u = index_of(o, pair.first),
                    v = index_of(o, pair.second);
  if (u >= p || v >= p || m.size() != p * p) return NAN;
  return m[u * p + v];
}

// ------------------------------------------------------------ fields

field_value group_name(const fit_row& r) {
  return r.grouped ? field_value::of(r.g.name) : field_value{};
}

field_value curve_name(const fit_row& r) {
  return field_value::of(std::string(srk::describe(r.f.curve).name));
}

field_value status_word(const fit_row& r) {
  return field_value::of(std::string(to_string(r.f.status)));
}

field_value message_text(const fit_row& r) {
  return r.f.message.empty() ? field_value{} : field_value::of(r.f.message);
}

// A number of the second engine's fit.
template <class Get>
fit_field optimum_number(std::string name, Get get) {
  return {std::move(name), [get](const fit_row& r) {
            return r.f.has_optimum ? field_value::of(static_cast<double>(get(r.f.optimum)))
                                   : field_value{};
          }};
}

// The reference points of the second engine, with their C++ names, and
// their model averages (srk::averaged_refpoints; none for spr0).
const struct {
  const char* name;
  double srk::optimum_refpoints::*member;
  const char* label;  // in the table
  srk::averaged_point srk::averaged_refpoints::*average;
} kRefpoints[] = {
    {"smsy", &srk::optimum_refpoints::smsy, "Smsy, stock at MSY", &srk::averaged_refpoints::smsy},
    {"umsy", &srk::optimum_refpoints::umsy, "Umsy, harvest rate at MSY",
     &srk::averaged_refpoints::umsy},
    {"smax", &srk::optimum_refpoints::smax, "Smax, stock of largest recruitment",
     &srk::averaged_refpoints::smax},
    {"rmax", &srk::optimum_refpoints::rmax, "Rmax, largest recruitment or asymptote",
     &srk::averaged_refpoints::rmax},
    {"seq", &srk::optimum_refpoints::seq, "Seq, equilibrium stock (R = S)",
     &srk::averaged_refpoints::seq},
    {"sgen", &srk::optimum_refpoints::sgen, "Sgen, recovers to Smsy in a generation",
     &srk::averaged_refpoints::sgen},
    {"h", &srk::optimum_refpoints::h, "h, steepness (given spr0)", &srk::averaged_refpoints::h},
    {"r0", &srk::optimum_refpoints::r0, "R0, unfished recruitment (given spr0)",
     &srk::averaged_refpoints::r0},
    {"spr0", &srk::optimum_refpoints::spr0, nullptr, nullptr},
};

// ------------------------------------------------------------ intervals

// The quantities with a profile interval: the parameters, then the
// reference points that profile_intervals takes.
std::vector<std::string> profile_quantities(const fit_plan& plan) {
  std::vector<std::string> q = parameter_names(plan.curves, any_ar1(plan));
  for (const char* p : {"smsy", "umsy", "sgen"}) q.push_back(p);
  return q;
}

// The quantities a bootstrap summarises: the parameters, then the
// reference points (steepness and R0 only with spr0).
std::vector<std::string> bootstrap_quantities(const fit_plan& plan) {
  std::vector<std::string> q = parameter_names(plan.curves, any_ar1(plan));
  for (const auto& rp : kRefpoints) {
    if (rp.average == nullptr) continue;
    const std::string name = rp.name;
    if ((name == "h" || name == "r0") && std::isnan(plan.settings.spr0)) continue;
    q.push_back(name);
  }
  return q;
}

bool with_intervals(const fit_plan& plan) {
  return plan.method == fit_method::optimum && (plan.profile || plan.bootstrap > 0);
}

// An end of an interval: its value, none where the data do not bound it
// (open) or it is undefined (NaN).
field_value interval_end(double v, bool bounded) {
  return bounded && !std::isnan(v) ? field_value::of(v) : field_value{};
}
// Whether an end is bounded; none where it is undefined.
field_value interval_bounded(double v, bool bounded) {
  return std::isnan(v) ? field_value{} : field_value::of_flag(bounded);
}

// What to know about a fit's intervals, in one text: why there are none,
// an open or undefined end ("b: ..."), how the bootstrap's replicates went.
std::string interval_notes(const model_fit& f) {
  std::vector<std::string> notes;
  if (!f.profile_error.empty()) notes.push_back("profile: " + f.profile_error);
  for (const srk::profile_interval& q : f.profile)
    if (!q.message.empty()) notes.push_back(q.name + ": " + q.message);
  if (!f.bootstrap_error.empty()) notes.push_back(f.bootstrap_error);
  if (f.bootstrap && !f.bootstrap->message.empty())
    notes.push_back("bootstrap: " + f.bootstrap->message);
  return join(notes, "; ");
}

// The intervals' fields (fitting.hpp's fit_plan): the level; per
// quantity Q the profile interval Q_profile_lower and Q_profile_upper, each
// end empty where the data do not bound it (Q_profile_lower_bounded false)
// or it is undefined (both empty); with a bootstrap its settings and
// counts of how the replicates' fits ended, and per quantity
// Q_bootstrap_mean, Q_bootstrap_se, Q_percentile_lower and _upper,
// Q_bca_lower and _upper.
void interval_fields(const fit_plan& plan, std::vector<fit_field>& v) {
  if (!with_intervals(plan)) return;
  const double level = plan.level;
  v.push_back({"interval_level", [level](const fit_row& r) {
                 return r.f.attained() ? field_value::of(level) : field_value{};
               }});
  if (plan.profile)
    for (const std::string& name : profile_quantities(plan)) {
      const auto profile = [name](const fit_row& r) { return r.f.profile_of(name); };
      v.push_back({name + "_profile_lower", [profile](const fit_row& r) {
                     const auto* q = profile(r);
                     return q ? interval_end(q->interval.lower, q->interval.lower_bounded)
                              : field_value{};
                   }});
      v.push_back({name + "_profile_upper", [profile](const fit_row& r) {
                     const auto* q = profile(r);
                     return q ? interval_end(q->interval.upper, q->interval.upper_bounded)
                              : field_value{};
                   }});
      v.push_back({name + "_profile_lower_bounded", [profile](const fit_row& r) {
                     const auto* q = profile(r);
                     return q ? interval_bounded(q->interval.lower, q->interval.lower_bounded)
                              : field_value{};
                   }});
      v.push_back({name + "_profile_upper_bounded", [profile](const fit_row& r) {
                     const auto* q = profile(r);
                     return q ? interval_bounded(q->interval.upper, q->interval.upper_bounded)
                              : field_value{};
                   }});
    }
  if (plan.bootstrap > 0) {
    const auto boot = [](const fit_row& r) { return r.f.bootstrap.get(); };
    v.push_back({"bootstrap_resample", [boot](const fit_row& r) {
                   return boot(r) ? field_value::of(std::string(srk::to_string(boot(r)->method)))
                                  : field_value{};
                 }});
    v.push_back({"bootstrap_seed", [boot](const fit_row& r) {
                   return boot(r) ? field_value::of_large(boot(r)->seed) : field_value{};
                 }});
    v.push_back({"bootstrap_group", [boot](const fit_row& r) {
                   return boot(r) ? field_value::of_large(boot(r)->group) : field_value{};
                 }});
    v.push_back({"bootstrap_replicates", [boot](const fit_row& r) {
                   return boot(r) ? field_value::of(static_cast<long long>(boot(r)->replicates))
                                  : field_value{};
                 }});
    const struct {
      const char* name;
      std::size_t srk::bootstrap_counts::*count;
    } counts[] = {{"bootstrap_converged", &srk::bootstrap_counts::converged},
                  {"bootstrap_at_bound", &srk::bootstrap_counts::at_bound},
                  {"bootstrap_not_identifiable", &srk::bootstrap_counts::not_identifiable},
                  {"bootstrap_failed", &srk::bootstrap_counts::failed},
                  {"bootstrap_refused", &srk::bootstrap_counts::refused}};
    for (const auto& c : counts) {
      const auto count = c.count;
      v.push_back({c.name, [boot, count](const fit_row& r) {
                     return boot(r) ? field_value::of(static_cast<long long>(boot(r)->counts.*count))
                                    : field_value{};
                   }});
    }
    for (const std::string& name : bootstrap_quantities(plan)) {
      const auto summary = [name](const fit_row& r) { return r.f.bootstrap_of(name); };
      const auto number = [summary](auto get) {
        return [summary, get](const fit_row& r) {
          const srk::bootstrap_summary* q = summary(r);
          return q ? field_value::of(static_cast<double>(get(*q))) : field_value{};
        };
      };
      using S = srk::bootstrap_summary;
      v.push_back({name + "_bootstrap_mean", number([](const S& q) { return q.mean; })});
      v.push_back({name + "_bootstrap_se", number([](const S& q) { return q.se; })});
      v.push_back({name + "_percentile_lower", number([](const S& q) { return q.percentile.lower; })});
      v.push_back({name + "_percentile_upper", number([](const S& q) { return q.percentile.upper; })});
      v.push_back({name + "_bca_lower", number([](const S& q) { return q.bca.lower; })});
      v.push_back({name + "_bca_upper", number([](const S& q) { return q.bca.upper; })});
    }
  }
  v.push_back({"interval_message", [](const fit_row& r) {
                 const std::string notes = interval_notes(r.f);
                 return notes.empty() ? field_value{} : field_value::of(notes);
               }});
}

std::vector<fit_field> optimum_fields(const fit_plan& plan) {
  std::vector<fit_field> v;
  const srk::error_model error = plan.settings.error;
  v.push_back({"group", group_name});
  v.push_back({"curve", curve_name});
  v.push_back({"error", [error](const fit_row& r) {
                 return field_value::of(std::string(
                     srk::to_string(r.f.has_optimum ? r.f.optimum.error : error)));
               }});
  v.push_back({"ar1", [](const fit_row& r) { return field_value::of_flag(r.f.ar1); }});
  v.push_back({"n", [](const fit_row& r) {
                 return r.f.has_optimum ? field_value::of(static_cast<long long>(r.f.optimum.n))
                                        : field_value{};
               }});
  v.push_back({"k", [](const fit_row& r) {
                 return r.f.has_optimum ? field_value::of(static_cast<long long>(r.f.optimum.k))
                                        : field_value{};
               }});
  const bool ar1 = any_ar1(plan);
  for (const std::string& name : parameter_names(plan.curves, ar1)) {
    const auto estimate = [name](const fit_row& r) -> const srk::parameter_estimate* {
      if (!r.f.has_optimum) return nullptr;
      const std::size_t i = index_of(r.f.optimum, name);
      return i < r.f.optimum.parameters.size() ? &r.f.optimum.parameters[i] : nullptr;
    };
    v.push_back({name, [estimate](const fit_row& r) {
                   const auto* q = estimate(r);
                   return q ? field_value::of(q->estimate) : field_value{};
                 }});
    v.push_back({name + "_se", [estimate](const fit_row& r) {
                   const auto* q = estimate(r);
                   return q ? field_value::of(q->se) : field_value{};
                 }});
    v.push_back({name + "_at_bound", [estimate](const fit_row& r) {
                   const auto* q = estimate(r);
                   return q ? field_value::of_flag(q->at_bound) : field_value{};
                 }});
    if (held_by_plan(plan, name))
      v.push_back({name + "_fixed", [estimate](const fit_row& r) {
                     const auto* q = estimate(r);
                     return q ? field_value::of_flag(q->fixed) : field_value{};
                   }});
  }
  const auto pairs = parameter_pairs(plan.curves, ar1);
  for (const auto& pair : pairs)
    v.push_back(optimum_number("covariance_" + pair.first + "_" + pair.second,
                               [pair](const srk::optimum_result& o) {
                                 return pair_value(o, o.covariance, pair);
                               }));
  for (const auto& pair : pairs)
    v.push_back(optimum_number("correlation_" + pair.first + "_" + pair.second,
                               [pair](const srk::optimum_result& o) {
                                 return pair_value(o, o.correlation, pair);
                               }));
  v.push_back(optimum_number("rss", [](const srk::optimum_result& o) { return o.rss; }));
  v.push_back(optimum_number("sigma_ml", [](const srk::optimum_result& o) { return o.sigma_ml; }));
  v.push_back(optimum_number("sigma", [](const srk::optimum_result& o) { return o.sigma; }));
  v.push_back(optimum_number("loglik", [](const srk::optimum_result& o) { return o.loglik; }));
  v.push_back(optimum_number("aic", [](const srk::optimum_result& o) { return o.aic; }));
  v.push_back(optimum_number("aicc", [](const srk::optimum_result& o) { return o.aicc; }));
  v.push_back(optimum_number("bic", [](const srk::optimum_result& o) { return o.bic; }));
  v.push_back({"delta_aicc", [](const fit_row& r) {
                 return r.f.has_optimum ? field_value::of(r.f.delta_aicc) : field_value{};
               }});
  v.push_back({"akaike_weight", [](const fit_row& r) {
                 return r.f.has_optimum ? field_value::of(r.f.akaike_weight) : field_value{};
               }});
  v.push_back({"rank", [](const fit_row& r) {
                 return r.f.rank > 0 ? field_value::of(static_cast<long long>(r.f.rank))
                                     : field_value{};
               }});
  v.push_back(
      optimum_number("resid_lag1", [](const srk::optimum_result& o) { return o.resid_lag1; }));
  v.push_back(optimum_number("durbin_watson",
                             [](const srk::optimum_result& o) { return o.durbin_watson; }));
  v.push_back({"evaluations", [](const fit_row& r) {
                 return r.f.has_optimum
                            ? field_value::of(static_cast<long long>(r.f.optimum.evaluations))
                            : field_value{};
               }});
  for (const auto& rp : kRefpoints) {
    const auto member = rp.member;
    v.push_back(optimum_number(rp.name, [member](const srk::optimum_result& o) {
      return o.refpoints.*member;
    }));
  }
  v.push_back({"bias_corrected", [](const fit_row& r) {
                 return r.f.has_optimum ? field_value::of_flag(r.f.optimum.refpoints.bias_corrected)
                                        : field_value{};
               }});
  // --average: each point's model average over the group's fits (the same
  // in each of its rows), and the weight this fit has in it.
  if (plan.average)
    for (const auto& rp : kRefpoints) {
      if (rp.average == nullptr) continue;
      const auto average = rp.average;
      v.push_back({std::string(rp.name) + "_average", [average](const fit_row& r) {
                     return field_value::of((r.all.average.*average).value);
                   }});
      v.push_back({std::string(rp.name) + "_average_weight", [average](const fit_row& r) {
                     const std::vector<double>& w = (r.all.average.*average).weights;
                     return r.i < w.size() ? field_value::of(w[r.i]) : field_value{};
                   }});
    }
  interval_fields(plan, v);
  v.push_back({"status", status_word});
  v.push_back({"weakly_identified", [](const fit_row& r) {
                 return r.f.has_optimum ? field_value::of_flag(r.f.optimum.weakly_identified)
                                        : field_value{};
               }});
  v.push_back({"message", message_text});
  return v;
}

// A number of the exact path's fit.
template <class Get>
fit_field exact_number_field(std::string name, Get get) {
  return {std::move(name), [get](const fit_row& r) {
            return r.f.has_exact ? field_value::of(static_cast<double>(get(r.f))) : field_value{};
          }};
}

template <class Get>
fit_field exact_count_field(std::string name, Get get) {
  return {std::move(name), [get](const fit_row& r) {
            return r.f.has_exact ? field_value::of(static_cast<long long>(get(r.f)))
                                 : field_value{};
          }};
}

// The exact path's fields as they were before the second engine, then the
// least-squares optimum it is compared with, then the status.
std::vector<fit_field> exact_fields(const fit_plan& plan) {
  std::vector<fit_field> v;
  v.push_back({"group", group_name});
  v.push_back({"model", curve_name});
  v.push_back(exact_count_field("fitted", [](const model_fit& f) { return f.exact.npts; }));
  v.push_back(exact_number_field("a0", [](const model_fit& f) { return f.exact.a0; }));
  v.push_back(exact_number_field("b0", [](const model_fit& f) { return f.exact.b0; }));
  v.push_back(exact_number_field("r_linear", [](const model_fit& f) { return f.exact.rlin; }));
  v.push_back(exact_number_field("r_start_curve", [](const model_fit& f) { return f.exact.rcur; }));
  v.push_back(exact_number_field("a", [](const model_fit& f) { return f.exact.afit; }));
  v.push_back(exact_number_field("b", [](const model_fit& f) { return f.exact.bfit; }));
  v.push_back(exact_number_field("r_fit", [](const model_fit& f) { return f.exact.rfit; }));
  v.push_back(exact_number_field("ssq_start", [](const model_fit& f) { return f.exact.ssq_start; }));
  v.push_back(exact_number_field("ssq_fit", [](const model_fit& f) { return f.exact.ssq_fit; }));
  v.push_back(
      exact_count_field("evaluations", [](const model_fit& f) { return f.exact.evaluations; }));
  v.push_back(
      exact_count_field("iterations", [](const model_fit& f) { return f.exact.iterations; }));
  v.push_back({"stop", [](const fit_row& r) {
                 return r.f.has_exact ? field_value::of(std::string(srk::to_string(r.f.exact.stop)))
                                      : field_value{};
               }});
  v.push_back(exact_number_field("rmax", [](const model_fit& f) { return f.exact_points.rmax; }));
  v.push_back(
      exact_number_field("s_rmax", [](const model_fit& f) { return f.exact_points.s_rmax; }));
  v.push_back(exact_number_field("s_half_rmax",
                                 [](const model_fit& f) { return f.exact_points.s_half_rmax; }));
  v.push_back(exact_number_field("smsy", [](const model_fit& f) { return f.exact_points.smsy; }));
  v.push_back(exact_number_field("umsy", [](const model_fit& f) { return f.exact_points.umsy; }));
  // The least-squares optimum (the second engine, normal error).
  const auto compared = [](const fit_row& r) { return r.f.has_exact && r.f.has_optimum; };
  v.push_back({"ssq_optimum", [compared](const fit_row& r) {
                 return compared(r) ? field_value::of(r.f.optimum.rss) : field_value{};
               }});
  v.push_back({"ssq_excess", [compared](const fit_row& r) {
                 return compared(r) ? field_value::of(r.f.excess) : field_value{};
               }});
  v.push_back({"optimum_status", [compared](const fit_row& r) {
                 return compared(r) ? field_value::of(std::string(srk::to_string(r.f.optimum.status)))
                                    : field_value{};
               }});
  for (const std::string& name : parameter_names(plan.curves, false))
    v.push_back({"optimum_" + name, [compared, name](const fit_row& r) {
                   return compared(r) ? field_value::of(r.f.optimum.estimate(name.c_str()))
                                      : field_value{};
                 }});
  v.push_back({"status", status_word});
  v.push_back({"message", message_text});
  return v;
}

std::vector<fit_field> fit_fields(const fit_plan& plan) {
  return plan.method == fit_method::exact ? exact_fields(plan) : optimum_fields(plan);
}

// ------------------------------------------------------------ values

void append_number(std::string& out, double v) {
  if (std::isnan(v)) return;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// NaN as null, an infinity as the text "inf" or "-inf" (JSON has no
// infinities).
ordered_json json_number(double v) {
  if (std::isnan(v)) return nullptr;
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

ordered_json json_of(const field_value& v) {
  switch (v.kind) {
    case field_value::none: return nullptr;
    case field_value::text: return v.s;
    case field_value::number: return json_number(v.d);
    case field_value::count: return v.n;
    case field_value::flag: return v.n != 0;
    case field_value::large: return v.u;
  }
  return nullptr;
}

void append_csv_value(std::string& out, const field_value& v) {
  switch (v.kind) {
    case field_value::none: break;
    case field_value::text: append_csv_field(out, v.s); break;
    case field_value::number: append_number(out, v.d); break;
    case field_value::count: out += std::to_string(v.n); break;
    case field_value::flag: out += v.n ? "true" : "false"; break;
    case field_value::large: out += std::to_string(v.u); break;
  }
}

std::size_t fitted_count(const group_data& g) {
  std::size_t n = 0;
  for (const observation& o : g.obs) n += o.used ? 1 : 0;
  return n;
}

// Every fitted row has a whole-number year: the diagnostics are in year
// order.
bool in_year_order(const group_data& g) {
  for (const observation& o : g.obs)
    if (o.used && !o.has_year) return false;
  return true;
}

// The curve and the residual (on the fit's error scale) at an observation
// that the fit did not take.
void off_fit(const model_fit& mf, const observation& o, double& predicted, double& residual) {
  if (mf.has_exact) {
    predicted = srk::predict(mf.exact.curve, mf.exact.afit, mf.exact.bfit, o.stock);
    residual = o.recruits - predicted;
    return;
  }
  predicted = srk::predict(mf.optimum, o.stock);
  residual = mf.optimum.error == srk::error_model::lognormal
                 ? (o.recruits > 0.0 && predicted > 0.0 ? std::log(o.recruits / predicted) : NAN)
                 : o.recruits - predicted;
}

// Every observation shown, fitted or left out, with the curve there and the
// residual: R - f(S) for the exact path and normal error, ln R - ln f(S)
// for lognormal error.
ordered_json points_of(const group_data& g, const model_fit& mf) {
  ordered_json pts = ordered_json::array();
  if (!mf.has_exact && !mf.has_optimum) return pts;
  const std::vector<std::size_t>& used = mf.has_exact ? mf.exact.used : mf.optimum.used;
  const std::vector<double>& fitted = mf.has_exact ? mf.exact.yhat : mf.optimum.fitted;
  const std::vector<double>& resid = mf.has_exact ? mf.exact.resid : mf.optimum.residuals;
  std::size_t k = 0;  // index in `used` of the next fitted observation
  for (std::size_t i = 0; i < g.obs.size(); ++i) {
    const observation& o = g.obs[i];
    double predicted, residual;
    if (k < used.size() && used[k] == i && k < fitted.size() && k < resid.size()) {
      predicted = fitted[k];
      residual = resid[k];
      ++k;
    } else {
      off_fit(mf, o, predicted, residual);
    }
    pts.push_back({{"label", o.label},
                   {"line", o.line},
                   {"stock", json_number(o.stock)},
                   {"recruits", json_number(o.recruits)},
                   {"left_out", !o.used},
                   {"predicted", json_number(predicted)},
                   {"residual", json_number(residual)}});
  }
  return pts;
}

ordered_json column(const std::string& name) {
  if (name.empty()) return nullptr;
  return name;
}

ordered_json exclude_of(const std::vector<long>& exclude) {
  // Strings, as the labels in left_out are.
  ordered_json a = ordered_json::array();
  for (long y : exclude) a.push_back(std::to_string(y));
  return a;
}

// ---------------------------------------------------------------- table

std::string fmt(double v) {
  if (std::isnan(v)) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

std::string pad_left(const std::string& s, size_t width) {
  // Widths count characters; every text in the table is ASCII.
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string pad_right(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// The heading of a group in the table, and the line for a group that
// could not be fitted at all.
std::string group_heading(const run_header& h, const group_data& g,
                          const std::vector<model_fit>& fits, bool& failed) {
  std::string out = h.source;
  if (!h.group.empty()) out += ", " + h.group + " '" + g.name + "'";
  failed = !fits.empty();
  for (const model_fit& f : fits) failed = failed && f.status == fit_status::failed;
  if (failed) return out + ": not fitted\n  " + fits.front().message + "\n";
  out += ": " + fitted_summary(fitted_count(g), g.left_out) + "\n";
  return out + "stock column '" + h.stock + "', recruitment column '" + h.recruits + "'\n";
}

// Rows of numbers with one column per fit: a label, then the value of each.
class columns_text {
 public:
  columns_text(std::string& out, const std::vector<const model_fit*>& fits, std::size_t label,
               std::size_t width)
      : out_(out), fits_(fits), label_(label), width_(width) {}
  template <class ValueOf>
  void row(const std::string& label, ValueOf value_of, bool failed_dash = true) {
    std::string l = pad_right("  " + label, label_);
    for (const model_fit* f : fits_)
      l += pad_left(failed_dash && !f->has_exact && !f->has_optimum ? std::string("-")
                                                                     : value_of(*f),
                    width_);
    out_ += l + "\n";
  }
  void section(const std::string& title) { out_ += title + "\n"; }
  void heading() {
    std::string line(label_, ' ');
    for (const model_fit* f : fits_) line += pad_left(fit_label(*f), width_);
    out_ += line + "\n";
  }

 private:
  std::string& out_;
  const std::vector<const model_fit*>& fits_;
  std::size_t label_, width_;
};

// The width of a column of curves: room for the widest label.
std::size_t column_width(const std::vector<model_fit>& fits) {
  std::size_t w = 18;
  for (const model_fit& f : fits)
    w = std::max(w, fit_label(f).size() + 3);
  return w;
}

// A table of text cells in aligned columns, each left- or right-aligned,
// two spaces apart, indented by two.
std::string aligned(const std::vector<std::vector<std::string>>& rows,
                    const std::vector<bool>& right) {
  std::vector<std::size_t> width(right.size(), 0);
  for (const auto& row : rows)
    for (std::size_t j = 0; j < row.size() && j < width.size(); ++j)
      width[j] = std::max(width[j], row[j].size());
  std::string out;
  for (const auto& row : rows) {
    std::string line = " ";
    for (std::size_t j = 0; j < row.size() && j < width.size(); ++j)
      line += (j ? "  " : " ") + (right[j] ? pad_left(row[j], width[j]) : pad_right(row[j], width[j]));
    while (line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

// The fits of a group by AICc, best first: those that take an Akaike weight,
// then those that do not (their weight "-").
std::string comparison_text(const group_fits& all) {
  std::vector<std::vector<std::string>> rows = {{"curve", "error", "AR(1)", "k",
                                                 "log-likelihood", "AICc", "delta AICc",
                                                 "Akaike weight", "status"}};
  for (std::size_t i : all.ranking) {
    const model_fit& f = all.fits[i];
    const bool fitted = f.has_optimum;
    rows.push_back({display_name(f.curve),
                    fitted ? srk::to_string(f.optimum.error) : "-",
                    f.ar1 ? "yes" : "no",
                    fitted ? std::to_string(f.optimum.k) : "-",
                    fitted ? fmt(f.optimum.loglik) : "-",
                    fitted ? fmt(f.optimum.aicc) : "-",
                    fitted ? fmt(f.delta_aicc) : "-",
                    std::isnan(f.akaike_weight) ? "-" : fmt(f.akaike_weight),
                    std::string(to_string(f.status)) +
                        (f.weakly_identified() ? " (weakly identified)" : "")});
  }
  return "Comparison by AICc, best first\n" +
         aligned(rows, {false, false, false, true, true, true, true, true, false});
}

// A weight of a model average, short: 0.53, 0.0071, 1; "-" for none.
std::string weight_text(double w) {
  if (!(w > 0.0)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", w);
  return buf;
}

// Each reference point averaged over the fits that take weight and define
// it: the weights it used, a row per fit in the order of the comparison,
// then the averages.
std::string average_text(const group_fits& all, bool spr0) {
  std::vector<decltype(&kRefpoints[0])> points;
  std::vector<std::vector<std::string>> rows(1, {""});
  for (const auto& rp : kRefpoints)
    if (rp.average != nullptr && (spr0 || (rp.member != &srk::optimum_refpoints::h &&
                                           rp.member != &srk::optimum_refpoints::r0))) {
      points.push_back(&rp);
      const std::string label = rp.label;
      rows[0].push_back(label.substr(0, label.find(',')));
    }
  for (std::size_t i : all.ranking) {
    if (all.fits[i].rank == 0) continue;
    std::vector<std::string> row = {fit_label(all.fits[i])};
    for (const auto* rp : points) {
      const std::vector<double>& w = (all.average.*(rp->average)).weights;
      row.push_back(weight_text(i < w.size() ? w[i] : 0.0));
    }
    rows.push_back(std::move(row));
  }
  std::vector<bool> right(rows[0].size(), true);
  right[0] = false;
  std::vector<std::string> values = {"model average"};
  for (const auto* rp : points) values.push_back(fmt((all.average.*(rp->average)).value));
  rows.push_back(std::move(values));
  return "Model-averaged reference points: the Akaike weights of the fits that define each "
         "point, renormalised\n" +
         aligned(rows, right);
}

// Today's exact path, the numbers a host of the DLL gets, and how far each
// fit stopped from the least-squares optimum.
class exact_table_writer : public result_writer {
 public:
  explicit exact_table_writer(run_header h) : h_(std::move(h)) {}
  std::string begin() const override { return {}; }
  std::string between() const override { return "\n"; }

  std::string group(const group_data& g, const group_fits& group) const override {
    const std::vector<model_fit>& fits = group.fits;
    bool failed = false;
    std::string out = group_heading(h_, g, fits, failed);
    if (failed) return out;
    out += "\n";
    std::vector<const model_fit*> all;
    for (const model_fit& f : fits) all.push_back(&f);
    columns_text t(out, all, 38, column_width(fits));
    t.heading();
    t.section("Start values (linearised regression)");
    t.row("a0", [](const model_fit& f) { return fmt(f.exact.a0); });
    t.row("b0", [](const model_fit& f) { return fmt(f.exact.b0); });
    t.row("r, linearised regression", [](const model_fit& f) { return fmt(f.exact.rlin); });
    t.row("r, start curve", [](const model_fit& f) { return fmt(f.exact.rcur); });
    t.section("Least-squares fit");
    t.row("a", [](const model_fit& f) { return fmt(f.exact.afit); });
    t.row("b", [](const model_fit& f) { return fmt(f.exact.bfit); });
    t.row("r, fitted curve", [](const model_fit& f) { return fmt(f.exact.rfit); });
    t.row("sum of squares at start", [](const model_fit& f) { return fmt(f.exact.ssq_start); });
    t.row("sum of squares at fit", [](const model_fit& f) { return fmt(f.exact.ssq_fit); });
    t.row("evaluations", [](const model_fit& f) { return std::to_string(f.exact.evaluations); });
    t.row("ended by", [](const model_fit& f) { return stop_short(f.exact.stop); });
    t.row("status", [](const model_fit& f) { return std::string(to_string(f.status)); });
    t.section("Reference points");
    t.row("Rmax (B-H asymptote, Ricker peak)",
          [](const model_fit& f) { return fmt(f.exact_points.rmax); });
    t.row("stock at Rmax (Ricker)", [](const model_fit& f) { return fmt(f.exact_points.s_rmax); });
    t.row("stock at Rmax/2 (B-H)",
          [](const model_fit& f) { return fmt(f.exact_points.s_half_rmax); });
    t.row("Smsy, stock at MSY", [](const model_fit& f) { return fmt(f.exact_points.smsy); });
    t.row("Umsy, harvest rate at MSY", [](const model_fit& f) { return fmt(f.exact_points.umsy); });
    for (const model_fit& f : fits) {
      const std::string name = display_name(f.curve);
      if (!f.has_exact) {
        out += name + ": " + f.message + "\n";
        continue;
      }
      stops_ |= 1u << static_cast<unsigned>(f.exact.stop);
      const std::string comparison = comparison_text(f);
      if (!f.message.empty() && f.message != comparison) out += name + ": " + f.message + "\n";
      out += name + ": " + comparison + "\n";
    }
    return out;
  }

  std::string end() const override {
    std::string out = "\n";
    for (srk::fit_stop s : {srk::fit_stop::call_limit, srk::fit_stop::damping_limit,
                            srk::fit_stop::negligible_step, srk::fit_stop::negligible_solve})
      if (stops_ & (1u << static_cast<unsigned>(s)))
        out += stop_short(s) + ": " + stop_long(s) + ".\n";
    return out +
           "The least-squares optimum is the second engine's fit of the same sum of squares "
           "under the curve's constraints (a > 0, b >= 0); a fit is at it, and converged, "
           "when its sum of squares is within " +
           short_number(kAtOptimum) +
           " (relative) of the optimum's.\n"
           "n/a: not defined for this curve or pair (needs b > 0; MSY needs "
           "a > 1).\nMSY points take recruits and spawners in the same units.\n";
  }

 private:
  run_header h_;
  mutable std::atomic<unsigned> stops_{0};  // the stop causes seen
};

// Four significant digits: the standard error and interval of a table cell.
std::string short_fmt(double v) {
  if (std::isnan(v)) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// "[2.512, 5.679]", an open side "not bounded".
std::string interval_text(double lower, bool lower_open, double upper, bool upper_open) {
  const auto end = [](double v, bool open) { return open ? std::string("not bounded") : short_fmt(v); };
  return "[" + end(lower, lower_open) + ", " + end(upper, upper_open) + "]";
}

// The table's cell of one quantity of a fit, "value (SE) [lower, upper]":
// with a bootstrap its standard error and BCa interval, otherwise the
// fit's standard error (`se`, NaN for none) and the profile interval. No
// interval for a fit without an attained optimum, nor (`with_interval`
// false) where the interval is not of the value shown.
std::string estimate_cell(const model_fit& f, const std::string& name, double value, double se,
                          bool with_interval) {
  std::string cell = fmt(value);
  if (!f.attained() || !with_interval) return std::isnan(se) ? cell : cell + " (" + short_fmt(se) + ")";
  if (f.bootstrap) {
    const srk::bootstrap_summary* q = f.bootstrap_of(name);
    if (q == nullptr) return cell;
    return cell + " (" + short_fmt(q->se) + ") " + interval_text(q->bca.lower, false, q->bca.upper, false);
  }
  if (!std::isnan(se)) cell += " (" + short_fmt(se) + ")";
  if (const srk::profile_interval* q = f.profile_of(name))
    cell += " " + interval_text(q->interval.lower,
                                !q->interval.lower_bounded && !std::isnan(q->interval.lower),
                                q->interval.upper,
                                !q->interval.upper_bounded && !std::isnan(q->interval.upper));
  return cell;
}

// The second engine's fits side by side, in blocks of a few curves.
class optimum_table_writer : public result_writer {
 public:
  explicit optimum_table_writer(run_header h) : h_(std::move(h)) {}
  std::string begin() const override { return {}; }
  std::string between() const override { return "\n"; }

  std::string group(const group_data& g, const group_fits& all) const override {
    const std::vector<model_fit>& fits = all.fits;
    bool failed = false;
    std::string out = group_heading(h_, g, fits, failed);
    if (failed) return out;
    out += errors_text();
    // Blocks of as many curves as fit in the room, at most four.
    std::size_t width = column_width(fits);
    for (const model_fit& f : fits)
      if (f.has_optimum)
        for (const auto& [name, cell] : estimate_cells(f)) width = std::max(width, cell.size() + 3);
    // Cells with intervals are wide: blocks of up to 140 columns then.
    const std::size_t room = with_intervals(h_.plan) ? 140 : 120;
    const std::size_t per_block = std::clamp<std::size_t>((room - 42) / width, 1, 4);
    for (std::size_t first = 0; first < fits.size(); first += per_block) {
      std::vector<const model_fit*> block;
      for (std::size_t i = first; i < std::min(fits.size(), first + per_block); ++i)
        block.push_back(&fits[i]);
      out += "\n";
      block_text(out, g, block, width);
    }
    if (fits.size() > 1) out += "\n" + comparison_text(all);
    if (h_.plan.average) out += "\n" + average_text(all, !std::isnan(h_.plan.settings.spr0));
    out += "\n";
    std::vector<srk::curve> shown;
    for (const model_fit& f : fits)
      if (std::find(shown.begin(), shown.end(), f.curve) == shown.end()) {
        shown.push_back(f.curve);
        out += std::string(display_name(f.curve)) + ": " + srk::describe(f.curve).formula + "\n";
      }
    for (const model_fit& f : fits)
      if (!f.message.empty()) out += fit_label(f) + ": " + f.message + "\n";
    for (const model_fit& f : fits)
      if (const std::string notes = interval_notes(f); !notes.empty() && f.has_optimum)
        out += fit_label(f) + ", intervals: " + notes + "\n";
    return out;
  }

  std::string end() const override {
    return "\nn/a: not defined for this curve or fit (b = 0; MSY, Seq and Sgen need a > 1; "
           "a fit without an optimum).\n"
           "k counts sigma" + std::string(any_ar1(h_.plan) ? " and rho" : "") +
           "; a held parameter is not counted.\n"
           "Akaike weights over the fits whose optimum was located (converged or at_bound).\n"
           "MSY points, Seq and Sgen take recruits and spawners in the same units.\n";
  }

 private:
  // How the fits' errors are modelled, and what the plan holds.
  std::string errors_text() const {
    const srk::optimum_settings& s = h_.plan.settings;
    std::string out = s.error == srk::error_model::lognormal ? "lognormal error: ln R = ln f(S) + e"
                                                             : "normal error: R = f(S) + e";
    const char* ar1 =
        "AR(1) in year order, e_t = rho*e_(t-1) + eta_t with eta ~ N(0, sigma^2) and rho^k "
        "across a gap of k years";
    switch (h_.plan.ar1) {
      case ar1_errors::off: out += ", e ~ N(0, sigma^2)"; break;
      case ar1_errors::on: out += std::string(", e ") + ar1; break;
      case ar1_errors::both:
        out += std::string(", e ~ N(0, sigma^2) independent, or (AR(1) columns) ") + ar1;
        break;
    }
    out += "; each curve at its optimum\n";
    if (!std::isnan(s.breakpoint))
      out += "hockey stick: s_star held at " + fmt(s.breakpoint) + " (--breakpoint)\n";
    if (s.bias_correct)
      out += "reference points bias-corrected: a*exp(sigma^2/2) (mean, not median, recruitment)\n";
    out += intervals_text();
    return out;
  }

  // What the estimates' cells hold.
  std::string intervals_text() const {
    const fit_plan& p = h_.plan;
    const std::string level = short_number(100.0 * p.level) + "%";
    if (p.bootstrap > 0)
      return "estimates: value (bootstrap standard error) [" + level + " BCa bootstrap interval; " +
             std::to_string(p.bootstrap) + " " + srk::to_string(p.resample) +
             " replicates per fit, seed " + std::to_string(p.seed) +
             "; percentile intervals in the JSON and CSV output]\n";
    if (p.profile)
      return "estimates: value (standard error) [" + level +
             " profile-likelihood interval of the parameters, Smsy, Umsy and Sgen; not bounded: "
             "the data do not bound that side]\n";
    return "estimates: value (standard error)\n";
  }

  void block_text(std::string& out, const group_data& g,
                  const std::vector<const model_fit*>& block, std::size_t width) const {
    columns_text t(out, block, 42, width);
    t.heading();
    std::vector<srk::curve> curves;
    bool ar1 = false;
    for (const model_fit* f : block) {
      curves.push_back(f->curve);
      ar1 = ar1 || f->ar1;
    }
    t.section("Estimates");
    for (const std::string& name : parameter_names(curves, ar1))
      t.row(name, [this, name](const model_fit& f) { return parameter_cell(f, name); });
    for (const auto& pair : parameter_pairs(curves, ar1))
      t.row("correlation of " + pair.first + " and " + pair.second,
            [pair](const model_fit& f) { return fmt(pair_value(f.optimum, f.optimum.correlation, pair)); });
    t.section("Fit");
    t.row("sigma (unbiased)", [](const model_fit& f) { return fmt(f.optimum.sigma); });
    t.row("sigma (maximum likelihood)", [](const model_fit& f) { return fmt(f.optimum.sigma_ml); });
    t.row("log-likelihood", [](const model_fit& f) { return fmt(f.optimum.loglik); });
    t.row("k, parameters with sigma", [](const model_fit& f) { return std::to_string(f.optimum.k); });
    t.row("AICc", [](const model_fit& f) { return fmt(f.optimum.aicc); });
    t.row("delta AICc", [](const model_fit& f) { return fmt(f.delta_aicc); });
    t.row("Akaike weight", [](const model_fit& f) { return fmt(f.akaike_weight); });
    t.row("evaluations", [](const model_fit& f) { return std::to_string(f.optimum.evaluations); });
    t.row("status", [](const model_fit& f) { return std::string(to_string(f.status)); }, false);
    if (h_.plan.bootstrap > 0)
      t.row("bootstrap replicates attained", [](const model_fit& f) {
        if (!f.bootstrap) return std::string("-");
        const srk::bootstrap_counts& c = f.bootstrap->counts;
        return std::to_string(c.converged + c.at_bound) + " of " +
               std::to_string(f.bootstrap->replicates);
      });
    t.row("weakly identified",
          [](const model_fit& f) { return std::string(f.weakly_identified() ? "yes" : "no"); });
    t.section(in_year_order(g) ? "Residuals, in year order" : "Residuals, in row order");
    t.row("lag-1 autocorrelation", [](const model_fit& f) { return fmt(f.optimum.resid_lag1); });
    t.row("Durbin-Watson", [](const model_fit& f) { return fmt(f.optimum.durbin_watson); });
    t.section("Reference points");
    const bool spr0 = !std::isnan(h_.plan.settings.spr0);
    for (const auto& rp : kRefpoints) {
      if (rp.label == nullptr) continue;
      if (!spr0 && (rp.member == &srk::optimum_refpoints::h ||
                    rp.member == &srk::optimum_refpoints::r0))
        continue;
      const std::string name = rp.name;
      t.row(rp.label, [this, name](const model_fit& f) { return refpoint_cell(f, name); });
    }
  }

  // A parameter's cell: value (SE) [interval], and whether it is held or on
  // a bound; empty for a curve without it.
  std::string parameter_cell(const model_fit& f, const std::string& name) const {
    const std::size_t i = index_of(f.optimum, name);
    if (i >= f.optimum.parameters.size()) return {};
    const srk::parameter_estimate& q = f.optimum.parameters[i];
    if (q.fixed) return fmt(q.estimate) + " (held)";
    return estimate_cell(f, name, q.estimate, q.se, true) + (q.at_bound ? " (bound)" : "");
  }

  // A reference point's cell: value [interval], with the bootstrap's
  // standard error when one ran. The intervals are those of the median
  // curve: none beside a bias-corrected point.
  std::string refpoint_cell(const model_fit& f, const std::string& name) const {
    for (const auto& rp : kRefpoints)
      if (name == rp.name)
        return estimate_cell(f, name, f.optimum.refpoints.*rp.member, NAN,
                             !f.optimum.refpoints.bias_corrected);
    return {};
  }

  // Every cell of a fit's estimates and reference points, by name: the
  // widths of the table's columns.
  std::vector<std::pair<std::string, std::string>> estimate_cells(const model_fit& f) const {
    std::vector<std::pair<std::string, std::string>> cells;
    for (const srk::parameter_estimate& p : f.optimum.parameters)
      cells.emplace_back(p.name, parameter_cell(f, p.name));
    for (const auto& rp : kRefpoints)
      if (rp.label != nullptr) cells.emplace_back(rp.name, refpoint_cell(f, rp.name));
    return cells;
  }

  run_header h_;
};

// ---------------------------------------------------------------- JSON

ordered_json run_object(const run_header& h) {
  ordered_json doc;
  doc["source"] = h.source;
  doc["columns"] = {{"stock", column(h.stock)},
                    {"recruits", column(h.recruits)},
                    {"year", column(h.year)},
                    {"select", column(h.select)},
                    {"group", column(h.group)}};
  doc["exclude"] = exclude_of(h.exclude);
  doc["method"] = to_string(h.plan.method);
  ordered_json curves = ordered_json::array();
  for (srk::curve c : h.plan.curves) curves.push_back(srk::describe(c).name);
  doc["curves"] = curves;
  const bool exact = h.plan.method == fit_method::exact;
  // The exact path's objective is least squares, normal error.
  doc["error"] = exact ? "normal" : srk::to_string(h.plan.settings.error);
  doc["spr0"] = json_number(h.plan.settings.spr0);
  doc["bias_correct"] = h.plan.settings.bias_correct;
  if (!exact) {
    const char* ar1[] = {"off", "on", "both"};
    doc["ar1"] = ar1[static_cast<int>(h.plan.ar1)];
    doc["breakpoint"] = json_number(h.plan.settings.breakpoint);
    doc["average"] = h.plan.average;
    doc["intervals"] = h.plan.profile ? "profile" : "none";
    doc["level"] = json_number(h.plan.level);
    if (h.plan.bootstrap > 0)
      doc["bootstrap"] = {{"replicates", h.plan.bootstrap},
                          {"resample", srk::to_string(h.plan.resample)},
                          {"seed", h.plan.seed}};
    else
      doc["bootstrap"] = nullptr;
  }
  return doc;
}

// Every line but the first indented by `indent` spaces.
std::string indented(const std::string& text, std::size_t indent) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

// The comparison of a group's fits (fitting.hpp's group_fits): a row per
// fit, best first, under the names of the fits' fields, with "fit", its
// index in the group's fits; and with --average the averaged reference
// points, each with its weights in the order of the rows.
ordered_json comparison_of(const group_fits& all, bool with_average) {
  ordered_json c;
  c["rows"] = ordered_json::array();
  for (std::size_t i : all.ranking) {
    const model_fit& f = all.fits[i];
    const bool fitted = f.has_optimum;
    c["rows"].push_back({{"fit", i},
                         {"rank", f.rank > 0 ? ordered_json(f.rank) : ordered_json(nullptr)},
                         {"curve", srk::describe(f.curve).name},
                         {"error", fitted ? ordered_json(srk::to_string(f.optimum.error))
                                          : ordered_json(nullptr)},
                         {"ar1", f.ar1},
                         {"k", fitted ? ordered_json(f.optimum.k) : ordered_json(nullptr)},
                         {"loglik", fitted ? json_number(f.optimum.loglik) : nullptr},
                         {"aicc", fitted ? json_number(f.optimum.aicc) : nullptr},
                         {"delta_aicc", json_number(f.delta_aicc)},
                         {"akaike_weight", json_number(f.akaike_weight)},
                         {"status", to_string(f.status)},
                         {"weakly_identified", f.weakly_identified()}});
  }
  if (!with_average) return c;
  ordered_json average;
  for (const auto& rp : kRefpoints) {
    if (rp.average == nullptr) continue;
    const srk::averaged_point& a = all.average.*rp.average;
    ordered_json weights = ordered_json::array();
    for (std::size_t i : all.ranking) weights.push_back(i < a.weights.size() ? a.weights[i] : 0.0);
    average[rp.name] = {{"value", json_number(a.value)}, {"weights", weights}};
  }
  c["average"] = average;
  return c;
}

class json_writer : public result_writer {
 public:
  json_writer(run_header h, bool pretty)
      : h_(std::move(h)), pretty_(pretty), fields_(fit_fields(h_.plan)) {}

  std::string begin() const override {
    // The run's fields, then the groups' array left open.
    std::string head = run_object(h_).dump(pretty_ ? 2 : -1);
    head.pop_back();  // the closing brace
    if (pretty_) return head.substr(0, head.size() - 1) + ",\n  \"groups\": [\n    ";
    return head + ",\"groups\":[";
  }
  std::string between() const override { return pretty_ ? ",\n    " : ","; }
  std::string end() const override { return pretty_ ? "\n  ]\n}\n" : "]}\n"; }

  std::string group(const group_data& g, const group_fits& all) const override {
    ordered_json jg;
    jg["group"] = h_.group.empty() ? ordered_json(nullptr) : ordered_json(g.name);
    jg["fitted"] = fitted_count(g);
    jg["left_out"] = g.left_out;
    jg["fits"] = ordered_json::array();
    for (std::size_t i = 0; i < all.fits.size(); ++i) {
      // The CSV columns but the group, which the group carries, then the
      // points.
      const fit_row r{!h_.group.empty(), g, all, i, all.fits[i]};
      ordered_json jf;
      for (const fit_field& field : fields_)
        if (field.name != "group") jf[field.name] = json_of(field.get(r));
      jf["points"] = points_of(g, all.fits[i]);
      jg["fits"].push_back(std::move(jf));
    }
    if (h_.plan.method == fit_method::optimum) jg["comparison"] = comparison_of(all, h_.plan.average);
    return pretty_ ? indented(jg.dump(2), 4) : jg.dump();
  }

 private:
  run_header h_;
  bool pretty_;
  std::vector<fit_field> fields_;
};

// One compact object per fit and line: the CSV columns, then the points.
class jsonl_writer : public result_writer {
 public:
  explicit jsonl_writer(run_header h) : h_(std::move(h)), fields_(fit_fields(h_.plan)) {}
  std::string begin() const override { return {}; }
  std::string end() const override { return {}; }
  std::string group(const group_data& g, const group_fits& all) const override {
    std::string out;
    for (std::size_t i = 0; i < all.fits.size(); ++i) {
      const fit_row r{!h_.group.empty(), g, all, i, all.fits[i]};
      ordered_json o;
      o["source"] = h_.source;
      for (const fit_field& field : fields_) o[field.name] = json_of(field.get(r));
      o["points"] = points_of(g, all.fits[i]);
      out += o.dump() + "\n";
    }
    return out;
  }

 private:
  run_header h_;
  std::vector<fit_field> fields_;
};

class csv_writer : public result_writer {
 public:
  explicit csv_writer(run_header h) : h_(std::move(h)), fields_(fit_fields(h_.plan)) {}
  std::string begin() const override {
    std::string out;
    for (const fit_field& field : fields_) {
      if (!out.empty()) out += ',';
      out += field.name;
    }
    return out + "\n";
  }
  std::string end() const override { return {}; }
  std::string group(const group_data& g, const group_fits& all) const override {
    std::string out;
    for (std::size_t i = 0; i < all.fits.size(); ++i) {
      const fit_row r{!h_.group.empty(), g, all, i, all.fits[i]};
      bool first = true;
      for (const fit_field& field : fields_) {
        if (!first) out += ',';
        first = false;
        append_csv_value(out, field.get(r));
      }
      out += '\n';
    }
    return out;
  }

 private:
  run_header h_;
  std::vector<fit_field> fields_;
};

}  // namespace

std::vector<std::string> fit_field_names(const fit_plan& plan) {
  std::vector<std::string> names;
  for (const fit_field& f : fit_fields(plan)) names.push_back(f.name);
  return names;
}

std::string exact_number(double v) {
  std::string s;
  append_number(s, v);
  return s;
}

void append_csv_field(std::string& out, const std::string& text) {
  const bool plain =
      text.find_first_of(",\"\r\n") == std::string::npos &&
      (text.empty() || (text.front() != ' ' && text.front() != '\t' &&
                        text.back() != ' ' && text.back() != '\t'));
  if (plain) {
    out += text;
    return;
  }
  const std::size_t need = csv_write(nullptr, 0, text.data(), text.size());
  const std::size_t at = out.size();
  out.resize(at + need);
  csv_write(&out[at], need, text.data(), text.size());
}

std::string bootstrap_replicates_header(const fit_plan& plan) {
  std::string out = "group,curve,error,ar1,replicate,status";
  for (const std::string& q : bootstrap_quantities(plan)) out += "," + q;
  return out + "\n";
}

std::string bootstrap_replicates_text(const group_data& g, const group_fits& all, bool grouped,
                                      const fit_plan& plan) {
  const std::vector<std::string> columns = bootstrap_quantities(plan);
  std::string out;
  for (const model_fit& f : all.fits) {
    if (!f.bootstrap) continue;
    const srk::bootstrap_result& b = *f.bootstrap;
    const std::size_t nq = b.quantities.size();
    // The column of each of the result's quantities.
    std::vector<std::size_t> at(columns.size(), nq);
    for (std::size_t c = 0; c < columns.size(); ++c)
      for (std::size_t k = 0; k < nq; ++k)
        if (b.quantities[k].name == columns[c]) at[c] = k;
    std::string head;
    if (grouped) append_csv_field(head, g.name);
    head += std::string(",") + srk::describe(f.curve).name + "," + srk::to_string(b.error) + "," +
            (f.ar1 ? "true" : "false") + ",";
    for (std::size_t r = 0; r < b.replicate_statuses.size(); ++r) {
      out += head + std::to_string(r) + "," + srk::to_string(b.replicate_statuses[r]);
      for (std::size_t c = 0; c < columns.size(); ++c) {
        out += ',';
        if (at[c] < nq && (r + 1) * nq <= b.replicate_values.size())
          append_number(out, b.replicate_values[r * nq + at[c]]);
      }
      out += '\n';
    }
  }
  return out;
}

std::unique_ptr<result_writer> make_writer(output_format format, const run_header& header,
                                           bool pretty) {
  switch (format) {
    case output_format::table:
      if (header.plan.method == fit_method::exact)
        return std::make_unique<exact_table_writer>(header);
      return std::make_unique<optimum_table_writer>(header);
    case output_format::json: return std::make_unique<json_writer>(header, pretty);
    case output_format::jsonl: return std::make_unique<jsonl_writer>(header);
    case output_format::csv: return std::make_unique<csv_writer>(header);
  }
  return nullptr;
}

}  // namespace srk::cli

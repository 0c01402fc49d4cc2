// SPDX-License-Identifier: MIT
// sorvek._core: the library's C++ interface (sorvek/optimum.hpp, batch.hpp,
// fit.hpp, simulate.hpp, uncertainty.hpp) for the Python package. It converts and nothing
// more: every number is the library's. The Python modules around it check
// the caller's values, name refused cells and build the result objects.
//
// The scalar fields of optimum_result and optimum_refpoints are listed once,
// in result_fields and refpoint_fields: a result's dictionary, the columns
// of a batch and the field names the package exports all come from there, so
// a field added to the C++ result is one line here.
//
// Every call that fits or simulates copies what it needs from the caller's
// arrays first and then releases the GIL, so other Python threads run while
// the library (and, for a batch, its own threads) does the work.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sorvek/batch.hpp"
#include "sorvek/fit.hpp"
#include "sorvek/optimum.hpp"
#include "sorvek/simulate.hpp"
#include "sorvek/uncertainty.hpp"

namespace py = pybind11;

namespace {

using doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
using int32s = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using int64s = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// --- Names ------------------------------------------------------------------

srk::curve curve_named(const std::string& name) {
  for (srk::curve c : srk::all_curves())
    if (name == srk::describe(c).name) return c;
  throw py::value_error("unknown curve '" + name + "'");
}

const srk::error_model kErrorModels[] = {srk::error_model::lognormal,
                                         srk::error_model::normal};

srk::error_model error_named(const std::string& name) {
  for (srk::error_model e : kErrorModels)
    if (name == srk::to_string(e)) return e;
  throw py::value_error("unknown error model '" + name + "'");
}

const srk::model kModels[] = {srk::model::beverton_holt, srk::model::ricker};

srk::model model_named(const std::string& name) {
  for (srk::model m : kModels)
    if (name == srk::to_string(m)) return m;
  throw py::value_error("the exact path has no curve '" + name + "'");
}

// A refusal's column as the package names it: "" for none.
const char* column_name(srk::optimum_error::field f) {
  return f == srk::optimum_error::field::none ? "" : srk::to_string(f);
}

const char* to_string(srk::fit_error::kind k) {
  using kind = srk::fit_error::kind;
  switch (k) {
    case kind::size_mismatch: return "size_mismatch";
    case kind::too_few: return "too_few";
    case kind::too_many: return "too_many";
    case kind::bad_model: return "bad_setting";
  }
  return "bad_setting";
}

// --- The fields of a result, once ----------------------------------------

using result = srk::optimum_result;

template <class Visit>
void result_fields(Visit&& v) {
  v("curve", [](const result& r) { return std::string(srk::to_string(r.curve)); });
  v("error", [](const result& r) { return std::string(srk::to_string(r.error)); });
  v("ar1", [](const result& r) { return r.ar1; });
  v("status", [](const result& r) { return std::string(srk::to_string(r.status)); });
  v("weakly_identified", [](const result& r) { return r.weakly_identified; });
  v("message", [](const result& r) { return r.message; });
  v("n", [](const result& r) { return static_cast<std::int64_t>(r.n); });
  v("k", [](const result& r) { return static_cast<std::int64_t>(r.k); });
  v("rss", [](const result& r) { return r.rss; });
  v("sigma_ml", [](const result& r) { return r.sigma_ml; });
  v("sigma", [](const result& r) { return r.sigma; });
  v("loglik", [](const result& r) { return r.loglik; });
  v("aic", [](const result& r) { return r.aic; });
  v("aicc", [](const result& r) { return r.aicc; });
  v("bic", [](const result& r) { return r.bic; });
  v("resid_lag1", [](const result& r) { return r.resid_lag1; });
  v("durbin_watson", [](const result& r) { return r.durbin_watson; });
  v("evaluations", [](const result& r) { return static_cast<std::int64_t>(r.evaluations); });
}

template <class Visit>
void refpoint_fields(Visit&& v) {
  using points = srk::optimum_refpoints;
  v("smsy", [](const points& p) { return p.smsy; });
  v("umsy", [](const points& p) { return p.umsy; });
  v("smax", [](const points& p) { return p.smax; });
  v("rmax", [](const points& p) { return p.rmax; });
  v("seq", [](const points& p) { return p.seq; });
  v("sgen", [](const points& p) { return p.sgen; });
  v("h", [](const points& p) { return p.h; });
  v("r0", [](const points& p) { return p.r0; });
  v("spr0", [](const points& p) { return p.spr0; });
  v("bias_corrected", [](const points& p) { return p.bias_corrected; });
}

template <class T>
py::array_t<T> array_of(const std::vector<T>& v) {
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

py::array_t<std::int64_t> indices_of(const std::vector<std::size_t>& v) {
  py::array_t<std::int64_t> a(static_cast<py::ssize_t>(v.size()));
  auto* out = a.mutable_data();
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<std::int64_t>(v[i]);
  return a;
}

// p x p from the result's row-major vector.
py::array_t<double> square_of(const std::vector<double>& v, std::size_t p) {
  py::array_t<double> a({static_cast<py::ssize_t>(p), static_cast<py::ssize_t>(p)});
  if (v.size() == p * p)
    std::copy(v.begin(), v.end(), a.mutable_data());
  else
    std::fill(a.mutable_data(), a.mutable_data() + p * p, kNaN);
  return a;
}

// The result in the C++ result's field names: scalars as Python values,
// parameters as dicts, the matrices and per-row vectors as numpy arrays.
py::dict dict_of(const result& r) {
  py::dict d;
  result_fields([&](const char* name, auto get) { d[name] = get(r); });
  py::list parameters;
  for (const srk::parameter_estimate& q : r.parameters) {
    py::dict one;
    one["name"] = q.name;
    one["estimate"] = q.estimate;
    one["se"] = q.se;
    one["at_bound"] = q.at_bound;
    one["fixed"] = q.fixed;
    parameters.append(one);
  }
  d["parameters"] = parameters;
  d["covariance"] = square_of(r.covariance, r.parameters.size());
  d["correlation"] = square_of(r.correlation, r.parameters.size());
  d["used"] = indices_of(r.used);
  d["fitted"] = array_of(r.fitted);
  d["residuals"] = array_of(r.residuals);
  d["innovations"] = array_of(r.innovations);
  py::dict points;
  refpoint_fields([&](const char* name, auto get) { points[name] = get(r.refpoints); });
  d["refpoints"] = points;
  return d;
}

py::list names_of_scalars() {
  py::list names;
  result_fields([&](const char* name, auto) { names.append(name); });
  return names;
}

py::list names_of_fields() {
  py::list names = names_of_scalars();
  for (const char* name : {"parameters", "covariance", "correlation", "used", "fitted",
                           "residuals", "innovations", "refpoints"})
    names.append(name);
  return names;
}

py::list names_of_refpoints() {
  py::list names;
  refpoint_fields([&](const char* name, auto) { names.append(name); });
  return names;
}

// --- Settings and observations -------------------------------------------

// Parameters held at values (optimum_settings::fixed), by name.
using held = std::vector<std::pair<std::string, double>>;

srk::optimum_settings settings_of(const std::string& error, double spr0, bool bias_correct,
                                  bool ar1, double breakpoint, const held& fixed) {
  srk::optimum_settings s;
  s.error = error_named(error);
  s.spr0 = spr0;
  s.bias_correct = bias_correct;
  s.ar1 = ar1;
  s.breakpoint = breakpoint;
  for (const auto& [name, value] : fixed) s.fixed.push_back({name, value});
  return s;
}

// A refusal as the Python package reports it.
py::dict refusal(const std::string& message, const char* kind, const char* column,
                 std::size_t row) {
  py::dict d;
  d["message"] = message;
  d["kind"] = kind;
  d["column"] = column;
  d["row"] = row == srk::optimum_error::no_row ? py::object(py::none())
                                               : py::object(py::int_(row));
  return d;
}

template <class T, class A>
srk::cspan<T> view(const std::optional<A>& a) {
  if (!a) return {};
  return srk::cspan<T>(a->data(), static_cast<std::size_t>(a->size()));
}

template <class T, class A>
srk::cspan<T> view(const A& a) {
  return srk::cspan<T>(a.data(), static_cast<std::size_t>(a.size()));
}

// --- One fit of the second engine ----------------------------------------

// (result, None) or (None, refusal).
py::tuple fit_optimum(const std::string& curve, const doubles& stock, const doubles& recruits,
                      const std::optional<int32s>& use, const std::optional<int32s>& years,
                      const std::string& error, double spr0, bool bias_correct, bool ar1,
                      double breakpoint, const held& fixed) {
  const srk::batch_item item{curve_named(curve),
                             {view<double>(stock), view<double>(recruits),
                              view<std::int32_t>(use), view<std::int32_t>(years)},
                             settings_of(error, spr0, bias_correct, ar1, breakpoint, fixed)};
  std::vector<srk::batch_outcome> out;
  {
    py::gil_scoped_release release;
    out = srk::fit_batch(srk::cspan<srk::batch_item>(&item, 1), 1);
  }
  srk::batch_outcome& o = out.front();
  if (!o.fitted)
    return py::make_tuple(py::none(), refusal(o.error, to_string(o.error_kind),
                                              column_name(o.error_field), o.error_row));
  return py::make_tuple(py::cast(std::move(o.fit)), py::none());
}

// f at each stock and, with `gradient`, its derivatives with respect to the
// parameters (n x p). Every curve is f = a g(S; theta), so df/da = f/a; the
// other derivatives are central differences of the library's curve, with a
// step of cbrt(eps) times the parameter's size (its standard error where it
// is 0), or forward differences from a parameter that lies on a bound.
py::tuple predict_optimum(const result& r, const doubles& stock, bool gradient) {
  const auto n = static_cast<std::size_t>(stock.size());
  const std::size_t p = r.parameters.size();
  const double* s = stock.data();
  py::array_t<double> values(static_cast<py::ssize_t>(n));
  double* f = values.mutable_data();
  for (std::size_t i = 0; i < n; ++i) f[i] = srk::predict(r, s[i]);
  if (!gradient) return py::make_tuple(values, py::none());

  py::array_t<double> grad({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(p)});
  double* g = grad.mutable_data();
  if (p == 0) return py::make_tuple(values, grad);
  const double a = r.parameters[0].estimate;
  for (std::size_t i = 0; i < n; ++i) g[i * p] = f[i] / a;
  result shifted = r;
  for (std::size_t j = 1; j < p; ++j) {
    const srk::parameter_estimate& q = r.parameters[j];
    double size = std::fabs(q.estimate);
    if (!(size > 0.0)) size = std::isfinite(q.se) && q.se > 0.0 ? q.se : 1.0;
    const bool central = !q.at_bound;
    const double h = (central ? std::cbrt(std::numeric_limits<double>::epsilon())
                              : std::sqrt(std::numeric_limits<double>::epsilon())) *
                     size;
    for (std::size_t i = 0; i < n; ++i) {
      shifted.parameters[j].estimate = q.estimate + h;
      const double up = srk::predict(shifted, s[i]);
      shifted.parameters[j].estimate = central ? q.estimate - h : q.estimate;
      const double down = srk::predict(shifted, s[i]);
      g[i * p + j] = (up - down) / (central ? 2.0 * h : h);
    }
    shifted.parameters[j].estimate = q.estimate;
  }
  return py::make_tuple(values, grad);
}

// --- Many fits: fit_batch over groups x curves, as columns ----------------

// One column of a batch from a field's getter: doubles (NaN where nothing
// was fitted), int64 and bool (0 / false there, with the `fitted` mask
// telling them apart), strings as a list (None there).
struct column_builder {
  const std::vector<srk::batch_outcome>& out;

  template <class Get>
  py::object operator()(Get get) const {
    using T = decltype(get(out.front().fit));
    if constexpr (std::is_same_v<T, std::string>) {
      py::list l;
      for (const srk::batch_outcome& o : out)
        l.append(o.fitted ? py::object(py::str(get(o.fit))) : py::object(py::none()));
      return std::move(l);
    } else {
      py::array_t<T> a(static_cast<py::ssize_t>(out.size()));
      T* v = a.mutable_data();
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i].fitted)
          v[i] = get(out[i].fit);
        else if constexpr (std::is_same_v<T, double>)
          v[i] = kNaN;
        else
          v[i] = T{};
      }
      return std::move(a);
    }
  }
};

// Fits every curve of `curves` to every group: group g is rows
// starts[g] .. starts[g+1]-1 of the columns. Items go group by group, the
// curves in the given order within a group. Returns a dict of columns
// (see the Python module _groups.py, which makes the table): `fitted_mask`,
// each scalar field, each refpoint, `parameters` by name and the refusals.
py::dict fit_batch_columns(const doubles& stock, const doubles& recruits,
                           const std::optional<int32s>& use, const std::optional<int32s>& years,
                           const int64s& starts, const std::vector<std::string>& curves,
                           const std::string& error, double spr0, bool bias_correct, bool ar1,
                           unsigned threads) {
  const srk::optimum_settings settings =
      settings_of(error, spr0, bias_correct, ar1, kNaN, held{});
  std::vector<srk::curve> chosen;
  for (const std::string& c : curves) chosen.push_back(curve_named(c));
  const auto n_rows = static_cast<std::size_t>(stock.size());
  if (static_cast<std::size_t>(recruits.size()) != n_rows ||
      (use && static_cast<std::size_t>(use->size()) != n_rows) ||
      (years && static_cast<std::size_t>(years->size()) != n_rows))
    throw py::value_error("the columns differ in length");
  const std::int64_t* st = starts.data();
  const std::size_t n_groups = starts.size() > 0 ? static_cast<std::size_t>(starts.size()) - 1 : 0;
  for (std::size_t g = 0; g < n_groups; ++g)
    if (st[g] < 0 || st[g] > st[g + 1] || static_cast<std::size_t>(st[g + 1]) > n_rows)
      throw py::value_error("group offsets out of order or out of range");

  const auto slice = [](auto span, std::size_t from, std::size_t count) {
    using T = std::remove_const_t<std::remove_pointer_t<decltype(span.data())>>;
    return span.empty() ? srk::cspan<T>() : srk::cspan<T>(span.data() + from, count);
  };
  const auto s_all = view<double>(stock), r_all = view<double>(recruits);
  const auto u_all = view<std::int32_t>(use), y_all = view<std::int32_t>(years);
  std::vector<srk::batch_item> items;
  items.reserve(n_groups * chosen.size());
  for (std::size_t g = 0; g < n_groups; ++g) {
    const auto from = static_cast<std::size_t>(st[g]);
    const auto count = static_cast<std::size_t>(st[g + 1] - st[g]);
    for (srk::curve c : chosen)
      items.push_back({c,
                       {slice(s_all, from, count), slice(r_all, from, count),
                        slice(u_all, from, count), slice(y_all, from, count)},
                       settings});
  }

  std::vector<srk::batch_outcome> out;
  // Per item: the AICc difference and Akaike weight among the fitted
  // curves of its group (compare_models), NaN for a refused item.
  std::vector<double> delta(n_groups * chosen.size(), kNaN), weight(delta.size(), kNaN);
  {
    py::gil_scoped_release release;
    out = srk::fit_batch(items, threads);
    std::vector<const srk::optimum_result*> group;
    std::vector<std::size_t> at;
    for (std::size_t g = 0; g < n_groups; ++g) {
      group.clear();
      at.clear();
      for (std::size_t c = 0; c < chosen.size(); ++c) {
        const std::size_t i = g * chosen.size() + c;
        if (!out[i].fitted) continue;
        group.push_back(&out[i].fit);
        at.push_back(i);
      }
      if (group.empty()) continue;
      const srk::model_comparison cmp =
          srk::compare_models(srk::cspan<const srk::optimum_result*>(group.data(), group.size()));
      for (const srk::model_rank& r : cmp.rows) {
        delta[at[r.fit]] = r.delta_aicc;
        weight[at[r.fit]] = r.weight;
      }
    }
  }

  py::dict columns;
  columns["delta_aicc"] = array_of(delta);
  columns["akaike_weight"] = array_of(weight);
  py::array_t<bool> fitted(static_cast<py::ssize_t>(out.size()));
  for (std::size_t i = 0; i < out.size(); ++i) fitted.mutable_data()[i] = out[i].fitted;
  columns["fitted_mask"] = fitted;
  const column_builder build{out};
  result_fields([&](const char* name, auto get) { columns[name] = build(get); });
  refpoint_fields([&](const char* name, auto get) {
    columns[name] = build([get](const result& r) { return get(r.refpoints); });
  });

  // Parameters by name, over the union of the chosen curves' names:
  // estimate and se (NaN where the curve has no such parameter or nothing was
  // fitted) and at_bound (-1 there, else 0 or 1).
  py::dict parameters;
  std::vector<std::string> names;
  for (srk::curve c : chosen) {
    const srk::curve_info& info = srk::describe(c);
    for (std::size_t j = 0; j < info.n_parameters; ++j)
      if (std::find(names.begin(), names.end(), info.parameter_names[j]) == names.end())
        names.emplace_back(info.parameter_names[j]);
  }
  if (ar1) names.emplace_back("rho");
  for (const std::string& name : names) {
    py::array_t<double> est(static_cast<py::ssize_t>(out.size()));
    py::array_t<double> se(static_cast<py::ssize_t>(out.size()));
    py::array_t<std::int8_t> at_bound(static_cast<py::ssize_t>(out.size()));
    for (std::size_t i = 0; i < out.size(); ++i) {
      est.mutable_data()[i] = kNaN;
      se.mutable_data()[i] = kNaN;
      at_bound.mutable_data()[i] = -1;
      if (!out[i].fitted) continue;
      for (const srk::parameter_estimate& q : out[i].fit.parameters)
        if (name == q.name) {
          est.mutable_data()[i] = q.estimate;
          se.mutable_data()[i] = q.se;
          at_bound.mutable_data()[i] = q.at_bound ? 1 : 0;
        }
    }
    parameters[py::str(name)] = py::make_tuple(est, se, at_bound);
  }
  columns["parameters"] = parameters;

  py::list message, kind, column;
  py::array_t<std::int64_t> row(static_cast<py::ssize_t>(out.size()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const srk::batch_outcome& o = out[i];
    message.append(o.fitted ? py::object(py::none()) : py::object(py::str(o.error)));
    kind.append(o.fitted ? py::object(py::none()) : py::object(py::str(to_string(o.error_kind))));
    column.append(o.fitted ? py::object(py::none())
                           : py::object(py::str(column_name(o.error_field))));
    row.mutable_data()[i] = o.fitted || o.error_row == srk::optimum_error::no_row
                                ? -1
                                : static_cast<std::int64_t>(o.error_row);
  }
  columns["refusal_message"] = message;
  columns["refusal_kind"] = kind;
  columns["refusal_column"] = column;
  columns["refusal_row"] = row;
  return columns;
}

// --- Choosing a model ------------------------------------------------------

// srk::compare_models over fits of the second engine: the rows in the
// comparison's order (best first) as columns, `fit` the position of each
// in `fits`; and the model-averaged reference points, each with the weight
// every row got (in the rows' order).
py::dict compare(const std::vector<const result*>& fits) {
  srk::model_comparison c;
  try {
    c = srk::compare_models(srk::cspan<const result*>(fits.data(), fits.size()));
  } catch (const srk::optimum_error& e) {
    throw py::value_error(e.what());
  }
  const auto n = static_cast<py::ssize_t>(c.rows.size());
  py::array_t<std::int64_t> fit(n), k(n);
  py::array_t<bool> ar1(n), weak(n), weighted(n);
  py::array_t<double> loglik(n), aicc(n), delta(n), weight(n);
  py::list curve, error, status;
  for (py::ssize_t i = 0; i < n; ++i) {
    const srk::model_rank& r = c.rows[static_cast<std::size_t>(i)];
    fit.mutable_data()[i] = static_cast<std::int64_t>(r.fit);
    curve.append(srk::to_string(r.curve));
    error.append(srk::to_string(r.error));
    ar1.mutable_data()[i] = r.ar1;
    k.mutable_data()[i] = r.k;
    loglik.mutable_data()[i] = r.loglik;
    aicc.mutable_data()[i] = r.aicc;
    delta.mutable_data()[i] = r.delta_aicc;
    weight.mutable_data()[i] = r.weight;
    status.append(srk::to_string(r.status));
    weak.mutable_data()[i] = r.weakly_identified;
    weighted.mutable_data()[i] = r.weighted;
  }
  py::dict rows;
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
  py::dict average;
  for (const auto& [name, point] : points)
    average[name] = py::make_tuple(point->value, array_of(point->weights));
  py::dict out;
  out["rows"] = rows;
  out["average"] = average;
  return out;
}

// --- The exact path -------------------------------------------------------

// The exact path as a host of the 32-bit DLL sees it: the observations come
// in as the single-precision values the DLL's real block holds, and the
// seven results the block returns (a0, b0, rlin, afit, bfit, rfit, rcur) go
// out narrowed to float as the block holds them. The rest of fit_result,
// which the block does not carry, is the C++ interface's double.
// (dict, None) or (None, refusal).
py::tuple fit_exact(const std::string& curve, const floats& stock, const floats& recruits,
                    const std::optional<int32s>& use) {
  const srk::model m = model_named(curve);
  std::vector<double> x(stock.data(), stock.data() + stock.size());
  std::vector<double> y(recruits.data(), recruits.data() + recruits.size());
  const srk::cspan<std::int32_t> flags = view<std::int32_t>(use);
  srk::fit_result f;
  try {
    py::gil_scoped_release release;
    f = srk::fit_curve(m, x, y, flags);
  } catch (const srk::fit_error& e) {
    return py::make_tuple(py::none(), refusal(e.what(), to_string(e.code()), "",
                                              srk::optimum_error::no_row));
  }
  const auto block = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  py::dict d;
  d["curve"] = srk::to_string(f.curve);
  d["nobs"] = f.nobs;
  d["npts"] = f.npts;
  d["a0"] = block(f.a0);
  d["b0"] = block(f.b0);
  d["rlin"] = block(f.rlin);
  d["rcur"] = block(f.rcur);
  d["afit"] = block(f.afit);
  d["bfit"] = block(f.bfit);
  d["rfit"] = block(f.rfit);
  d["ssq_start"] = f.ssq_start;
  d["ssq_fit"] = f.ssq_fit;
  d["evaluations"] = f.evaluations;
  d["iterations"] = f.iterations;
  d["damping"] = f.damping;
  d["stop"] = srk::to_string(f.stop);
  d["used"] = indices_of(f.used);
  d["yhat"] = array_of(f.yhat);
  d["resid"] = array_of(f.resid);
  // The reference points of the pair the host reads back.
  const srk::refpoints p = srk::reference_points(m, block(f.afit), block(f.bfit));
  py::dict points;
  points["rmax"] = p.rmax;
  points["s_rmax"] = p.s_rmax;
  points["s_half_rmax"] = p.s_half_rmax;
  points["smsy"] = p.smsy;
  points["umsy"] = p.umsy;
  d["refpoints"] = points;
  return py::make_tuple(d, py::none());
}

py::array_t<double> predict_exact(const std::string& curve, double a, double b,
                                  const doubles& stock) {
  const srk::model m = model_named(curve);
  py::array_t<double> out(stock.size());
  for (py::ssize_t i = 0; i < stock.size(); ++i)
    out.mutable_data()[i] = srk::predict(m, a, b, stock.data()[i]);
  return out;
}

// --- The simulator --------------------------------------------------------

py::dict simulate(const std::string& curve, double a, double b, int years, int first_year,
                  double stock_min, double stock_max, double sigma, double rho,
                  std::uint64_t seed) {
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
  s.seed = seed;
  std::vector<srk::simulated_year> table;
  {
    py::gil_scoped_release release;
    table = srk::simulate(s);  // std::invalid_argument: ValueError
  }
  const auto n = static_cast<py::ssize_t>(table.size());
  py::array_t<std::int64_t> year(n);
  py::array_t<double> stock(n), recruits(n), noise(n);
  for (py::ssize_t i = 0; i < n; ++i) {
    const srk::simulated_year& r = table[static_cast<std::size_t>(i)];
    year.mutable_data()[i] = r.year;
    stock.mutable_data()[i] = r.stock;
    recruits.mutable_data()[i] = r.recruits;
    noise.mutable_data()[i] = r.noise;
  }
  py::dict d;
  d["year"] = year;
  d["stock"] = stock;
  d["recruits"] = recruits;
  d["noise"] = noise;
  return d;
}

// --- Intervals (sorvek/uncertainty.hpp) ----------------------------------

// The observations a fit was made from, as views of the caller's arrays.
srk::sr_observations observations_of(const doubles& stock, const doubles& recruits,
                                     const std::optional<int32s>& use,
                                     const std::optional<int32s>& years) {
  return {view<double>(stock), view<double>(recruits), view<std::int32_t>(use),
          view<std::int32_t>(years)};
}

py::dict refusal_of(const srk::optimum_error& e) {
  return refusal(e.what(), to_string(e.code()), column_name(e.column()), e.row());
}

py::dict interval_dict(const srk::confidence_interval& c) {
  py::dict d;
  d["lower"] = c.lower;
  d["upper"] = c.upper;
  d["lower_bounded"] = c.lower_bounded;
  d["upper_bounded"] = c.upper_bounded;
  d["method"] = c.method;
  d["level"] = c.level;
  return d;
}

// Profile-likelihood intervals of the quantities named (all if none):
// ([dict per quantity], None) or (None, refusal).
py::tuple profile(const result& r, const doubles& stock, const doubles& recruits,
                  const std::optional<int32s>& use, const std::optional<int32s>& years,
                  double level, const std::vector<std::string>& names) {
  const srk::sr_observations data = observations_of(stock, recruits, use, years);
  std::vector<srk::profile_interval> v;
  try {
    py::gil_scoped_release release;
    v = srk::profile_intervals(r, data, level, names);
  } catch (const srk::optimum_error& e) {
    return py::make_tuple(py::none(), refusal_of(e));
  }
  py::list out;
  for (const srk::profile_interval& q : v) {
    py::dict d = interval_dict(q.interval);
    d["name"] = q.name;
    d["estimate"] = q.estimate;
    d["lower_monotone"] = q.lower_monotone;
    d["upper_monotone"] = q.upper_monotone;
    d["message"] = q.message;
    d["fits"] = q.fits;
    out.append(d);
  }
  return py::make_tuple(out, py::none());
}

// The bootstrap with every replicate kept: (BootstrapResult, None) or
// (None, refusal). The GIL is released while the library's threads fit.
py::tuple bootstrap(const result& r, const doubles& stock, const doubles& recruits,
                    const std::optional<int32s>& use, const std::optional<int32s>& years,
                    std::size_t replicates, const std::string& method, std::uint64_t seed,
                    unsigned threads, double level) {
  srk::bootstrap_settings b;
  b.replicates = replicates;
  b.method = srk::resample::residual;
  bool known = false;
  for (srk::resample m :
       {srk::resample::residual, srk::resample::parametric, srk::resample::cases})
    if (method == srk::to_string(m)) {
      b.method = m;
      known = true;
    }
  if (!known) throw py::value_error("unknown resampling '" + method + "'");
  b.seed = seed;
  b.threads = threads;
  b.level = level;
  b.keep_replicates = true;
  const srk::sr_observations data = observations_of(stock, recruits, use, years);
  srk::bootstrap_result out;
  try {
    py::gil_scoped_release release;
    out = srk::bootstrap(r, data, b);
  } catch (const srk::optimum_error& e) {
    return py::make_tuple(py::none(), refusal_of(e));
  }
  return py::make_tuple(py::cast(std::move(out)), py::none());
}

// The result as columns: `summary` (one entry per quantity), `counts`,
// `status` (per replicate) and `values` (replicates x quantities).
py::dict bootstrap_dict(const srk::bootstrap_result& r) {
  const std::size_t nq = r.quantities.size();
  py::list name;
  py::array_t<double> estimate(nq), mean(nq), se(nq), pl(nq), pu(nq), bl(nq), bu(nq), z0(nq),
      acc(nq);
  py::array_t<bool> pl_b(nq), pu_b(nq), bl_b(nq), bu_b(nq), extreme(nq);
  py::array_t<std::int64_t> used(nq), undefined(nq), jack(nq);
  for (std::size_t j = 0; j < nq; ++j) {
    const srk::bootstrap_summary& q = r.quantities[j];
    name.append(q.name);
    estimate.mutable_data()[j] = q.estimate;
    mean.mutable_data()[j] = q.mean;
    se.mutable_data()[j] = q.se;
    pl.mutable_data()[j] = q.percentile.lower;
    pu.mutable_data()[j] = q.percentile.upper;
    bl.mutable_data()[j] = q.bca.lower;
    bu.mutable_data()[j] = q.bca.upper;
    pl_b.mutable_data()[j] = q.percentile.lower_bounded;
    pu_b.mutable_data()[j] = q.percentile.upper_bounded;
    bl_b.mutable_data()[j] = q.bca.lower_bounded;
    bu_b.mutable_data()[j] = q.bca.upper_bounded;
    z0.mutable_data()[j] = q.bias_z0;
    acc.mutable_data()[j] = q.acceleration;
    used.mutable_data()[j] = static_cast<std::int64_t>(q.used);
    undefined.mutable_data()[j] = static_cast<std::int64_t>(q.undefined);
    jack.mutable_data()[j] = static_cast<std::int64_t>(q.jackknife_undefined);
    extreme.mutable_data()[j] = q.extreme;
  }
  py::dict summary;
  summary["quantity"] = name;
  summary["estimate"] = estimate;
  summary["mean"] = mean;
  summary["se"] = se;
  summary["percentile_lower"] = pl;
  summary["percentile_upper"] = pu;
  summary["bca_lower"] = bl;
  summary["bca_upper"] = bu;
  summary["percentile_lower_bounded"] = pl_b;
  summary["percentile_upper_bounded"] = pu_b;
  summary["bca_lower_bounded"] = bl_b;
  summary["bca_upper_bounded"] = bu_b;
  summary["bias_z0"] = z0;
  summary["acceleration"] = acc;
  summary["used"] = used;
  summary["undefined"] = undefined;
  summary["jackknife_undefined"] = jack;
  summary["extreme"] = extreme;
  py::dict counts;
  counts["converged"] = r.counts.converged;
  counts["at_bound"] = r.counts.at_bound;
  counts["not_identifiable"] = r.counts.not_identifiable;
  counts["failed"] = r.counts.failed;
  counts["refused"] = r.counts.refused;
  py::list status;
  for (srk::replicate_status s : r.replicate_statuses) status.append(srk::to_string(s));
  const std::size_t nr = r.replicate_statuses.size();
  py::array_t<double> values({static_cast<py::ssize_t>(nr), static_cast<py::ssize_t>(nq)});
  if (r.replicate_values.size() == nr * nq)
    std::copy(r.replicate_values.begin(), r.replicate_values.end(), values.mutable_data());
  py::dict d;
  d["curve"] = srk::to_string(r.curve);
  d["error"] = srk::to_string(r.error);
  d["ar1"] = r.ar1;
  d["resample"] = srk::to_string(r.method);
  d["seed"] = r.seed;
  d["replicates"] = r.replicates;
  d["level"] = r.level;
  d["counts"] = counts;
  d["summary"] = summary;
  d["status"] = status;
  d["values"] = values;
  d["message"] = r.message;
  return d;
}

// The band of the fitted curve at `stock` (srk::curve_band): the delta
// method, or the percentiles of `boot` (a bootstrap of this fit).
py::dict band(const result& r, const doubles& stock, double level,
              const srk::bootstrap_result* boot) {
  srk::fitted_band b;
  try {
    b = srk::curve_band(r, view<double>(stock), level, boot);
  } catch (const srk::optimum_error& e) {
    throw py::value_error(e.what());
  }
  py::dict d;
  d["fitted"] = array_of(b.fitted);
  d["lower"] = array_of(b.lower);
  d["upper"] = array_of(b.upper);
  d["method"] = b.method;
  d["level"] = b.level;
  return d;
}

// --- Quantiles ------------------------------------------------------------

// The p quantile of Student's t with `df` degrees of freedom (the normal's
// for infinite df), from Boost.Math.
double t_quantile(double p, double df) {
  if (std::isinf(df) && df > 0) return boost::math::quantile(boost::math::normal(), p);
  return boost::math::quantile(boost::math::students_t(df), p);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "sorvek's C++ interface (internal: use the sorvek package's functions)";

  py::class_<result>(m, "OptimumResult",
                     "A fit of the second engine (srk::optimum_result); see sorvek.OptimumFit")
      .def("as_dict", &dict_of, "Every field, by the C++ result's names");

  py::class_<srk::bootstrap_result>(m, "BootstrapResult",
                                    "A bootstrap of a fit (srk::bootstrap_result); see "
                                    "sorvek.Bootstrap")
      .def("as_dict", &bootstrap_dict, "Summaries, counts and replicates as columns");

  m.def("curves", [] {
    py::list out;
    for (srk::curve c : srk::all_curves()) {
      const srk::curve_info& info = srk::describe(c);
      py::list names;
      for (std::size_t j = 0; j < info.n_parameters; ++j) names.append(info.parameter_names[j]);
      out.append(py::make_tuple(info.name, info.label, info.formula, names));
    }
    return out;
  }, "(name, label, formula, parameter names) of every curve of the second engine");
  m.def("error_models", [] {
    py::list out;
    for (srk::error_model e : kErrorModels) out.append(srk::to_string(e));
    return out;
  });
  m.def("exact_curves", [] {
    py::list out;
    for (srk::model c : kModels) out.append(srk::to_string(c));
    return out;
  });
  m.def("result_fields", &names_of_fields, "Every field of optimum_result, in order");
  m.def("scalar_fields", &names_of_scalars, "The fields that are one value");
  m.def("refpoint_fields", &names_of_refpoints);

  m.def("fit_optimum", &fit_optimum, py::arg("curve"), py::arg("stock"), py::arg("recruits"),
        py::arg("use"), py::arg("years"), py::arg("error"), py::arg("spr0"),
        py::arg("bias_correct"), py::arg("ar1"), py::arg("breakpoint"), py::arg("fixed"));
  m.def("predict_optimum", &predict_optimum, py::arg("result"), py::arg("stock"),
        py::arg("gradient"));
  m.def("fit_batch", &fit_batch_columns, py::arg("stock"), py::arg("recruits"), py::arg("use"),
        py::arg("years"), py::arg("starts"), py::arg("curves"), py::arg("error"),
        py::arg("spr0"), py::arg("bias_correct"), py::arg("ar1"), py::arg("threads"));
  m.def("compare", &compare, py::arg("fits"));
  m.def("fit_exact", &fit_exact, py::arg("curve"), py::arg("stock"), py::arg("recruits"),
        py::arg("use"));
  m.def("predict_exact", &predict_exact, py::arg("curve"), py::arg("a"), py::arg("b"),
        py::arg("stock"));
  m.def("simulate", &simulate, py::arg("curve"), py::arg("a"), py::arg("b"), py::arg("years"),
        py::arg("first_year"), py::arg("stock_min"), py::arg("stock_max"), py::arg("sigma"),
        py::arg("rho"), py::arg("seed"));
  m.def("profile", &profile, py::arg("result"), py::arg("stock"), py::arg("recruits"),
        py::arg("use"), py::arg("years"), py::arg("level"), py::arg("names"));
  m.def("bootstrap", &bootstrap, py::arg("result"), py::arg("stock"), py::arg("recruits"),
        py::arg("use"), py::arg("years"), py::arg("replicates"), py::arg("method"),
        py::arg("seed"), py::arg("threads"), py::arg("level"));
  m.def("curve_band", &band, py::arg("result"), py::arg("stock"), py::arg("level"),
        py::arg("boot") = nullptr);
  m.attr("default_bootstrap_seed") = srk::default_bootstrap_seed;
  m.def("t_quantile", &t_quantile, py::arg("p"), py::arg("df"));
  m.attr("max_exact_rows") = srk::kMaxFitObs;
}

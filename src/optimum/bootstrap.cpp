// SPDX-License-Identifier: MIT
// The bootstrap of a second-engine fit: replicate data sets made from the
// fit (residual, parametric or case resampling), each refitted at its
// optimum, on every thread; the jackknife over the fitted rows for the BCa
// intervals' acceleration; and the summaries, percentile and BCa intervals
// and the band of the fitted curve.
//
// Each replicate depends on (seed, group, replicate index) alone: it draws
// from a random stream of its own, its fit starts from nothing, and its
// values are written to its own row. The threads take chunks of replicates
// from a shared counter; a fit allocates nothing once its thread's buffers
// are sized, and refits of the same stocks (residual and parametric
// replicates) take the curve's shape at the search's grid nodes from the
// fits before (search.hpp, shape_cache).
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/math/distributions/normal.hpp>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "optimum/engine.hpp"
#include "optimum/parallel.hpp"
#include "optimum/uncertainty_common.hpp"
#include "sorvek/simulate.hpp"
#include "sorvek/uncertainty.hpp"

namespace srk {
namespace {

using optimum::curve_row;
using optimum::fit_buffers;
using optimum::fit_options;
using error = optimum_error;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// splitmix64's output for the state x (Steele, Lea & Flood 2014).
std::uint64_t splitmix(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A uniform index in [0, n): the 64 random bits modulo n, rejecting the
// 2^64 mod n smallest values so that every index has the same chance.
std::size_t uniform_index(random_stream& r, std::size_t n) {
  const std::uint64_t m = static_cast<std::uint64_t>(n);
  const std::uint64_t reject_below = (0 - m) % m;  // 2^64 mod n
  for (;;) {
    const std::uint64_t x = r.next();
    if (x >= reject_below) return static_cast<std::size_t>(x % m);
  }
}

const reference_point kPoints[] = {reference_point::smsy, reference_point::umsy,
                                   reference_point::smax, reference_point::rmax,
                                   reference_point::seq,  reference_point::sgen,
                                   reference_point::h,    reference_point::r0};
const char* const kPointNames[] = {"smsy", "umsy", "smax", "rmax", "seq", "sgen", "h", "r0"};

// A quantity a replicate reports: a parameter (its index in
// optimum_result::parameters) or a reference point.
struct quantity {
  std::string name;
  bool is_parameter;
  std::size_t parameter;
  reference_point point;
};

double value_in(const optimum_result& r, const quantity& q) {
  if (q.is_parameter)
    return q.parameter < r.parameters.size() ? r.parameters[q.parameter].estimate : kNaN;
  return value_of(r.refpoints, q.point);
}

replicate_status status_of(optimum_status s) {
  switch (s) {
    case optimum_status::converged:
      return replicate_status::converged;
    case optimum_status::at_bound:
      return replicate_status::at_bound;
    case optimum_status::not_identifiable:
      return replicate_status::not_identifiable;
    case optimum_status::failed:
      break;
  }
  return replicate_status::failed;
}

bool attained(replicate_status s) {
  return s == replicate_status::converged || s == replicate_status::at_bound;
}

// Everything the replicates of one fit need, shared read-only by the
// threads.
struct plan {
  const curve_row* row = nullptr;
  optimum_settings settings;
  resample method = resample::residual;
  std::uint64_t seed = 0, group = 0;
  std::size_t n = 0;  // fitted rows, in the order of fit.used
  std::vector<double> stock, recruits, fitted, log_fitted;
  std::vector<std::int32_t> years;  // empty without years
  bool lognormal = true, ar1 = false;
  // The residuals (independent errors) or innovations (AR(1)) to draw
  // from, centred and scaled to the unbiased variance; sigma and rho.
  std::vector<double> pool;
  double sigma = kNaN, rho = 0.0;
  // AR(1): the fitted rows in year order, and per position in that order
  // the factors of the recursion e_t = phi_t e_(t-1) + v_t / s_t.
  std::vector<std::size_t> year_order;
  std::vector<double> ar_s, phi;
  std::vector<quantity> quantities;
  double estimate_of(std::size_t q, const optimum_result& fit) const {
    return value_in(fit, quantities[q]);
  }
};

// The checks shared with the profile: a fit whose optimum is attained and
// the observations it was made from.
plan make_plan(const optimum_result& fit, const sr_observations& data, resample method,
               std::uint64_t seed, std::uint64_t group) {
  optimum::check_fit_and_data(fit, data, "a bootstrap");
  if (method != resample::residual && method != resample::parametric &&
      method != resample::cases)
    throw error(error::kind::bad_setting, error::field::none, error::no_row,
                "unknown resampling method " + std::to_string(static_cast<int>(method)));
  if (method == resample::cases && fit.ar1)
    throw error(error::kind::bad_setting, error::field::none, error::no_row,
                "case resampling draws rows with replacement, which loses the year order "
                "that AR(1) errors live in: use residual or parametric resampling");
  plan p;
  p.row = &optimum::row_of(fit.curve);
  p.settings = settings_of(fit);
  p.method = method;
  p.seed = seed;
  p.group = group;
  p.n = fit.n;
  p.lognormal = fit.error == error_model::lognormal;
  p.ar1 = fit.ar1;
  for (std::size_t k = 0; k < p.n; ++k) {
    const std::size_t i = fit.used[k];
    p.stock.push_back(data.stock[i]);
    p.recruits.push_back(data.recruits[i]);
    p.fitted.push_back(fit.fitted[k]);
    p.log_fitted.push_back(std::log(fit.fitted[k]));
    if (!data.years.empty()) p.years.push_back(data.years[i]);
  }
  p.sigma = fit.sigma;
  if (p.ar1) p.rho = fit.parameters.back().estimate;

  // The pool: residuals or innovations, centred, times sqrt(n / (n - p)).
  const std::vector<double>& source = p.ar1 ? fit.innovations : fit.residuals;
  const double n = static_cast<double>(p.n);
  const double free = static_cast<double>(fit.k - 1);
  const double mean = std::accumulate(source.begin(), source.end(), 0.0) / n;
  const double inflate = n > free ? std::sqrt(n / (n - free)) : kNaN;
  for (double e : source) p.pool.push_back((e - mean) * inflate);

  if (p.ar1) {
    p.year_order.resize(p.n);
    std::iota(p.year_order.begin(), p.year_order.end(), std::size_t{0});
    std::sort(p.year_order.begin(), p.year_order.end(), [&](std::size_t u, std::size_t v) {
      return p.years[u] < p.years[v] || (p.years[u] == p.years[v] && u < v);
    });
    // The recursion's factors for these gaps: ar1_residuals of unit
    // innovations gives them position by position.
    std::vector<std::int32_t> sorted_years(p.n);
    for (std::size_t k = 0; k < p.n; ++k) sorted_years[k] = p.years[p.year_order[k]];
    optimum::ar1_factors(sorted_years, p.rho, p.ar_s, p.phi);
  }

  // The quantities: the estimated parameters, then the reference points
  // the fit defines.
  for (std::size_t u = 0; u < fit.parameters.size(); ++u)
    if (!fit.parameters[u].fixed)
      p.quantities.push_back({fit.parameters[u].name, true, u, reference_point::smsy});
  for (std::size_t k = 0; k < std::size(kPoints); ++k)
    if (std::isfinite(value_of(fit.refpoints, kPoints[k])))
      p.quantities.push_back({kPointNames[k], false, 0, kPoints[k]});
  return p;
}

// One replicate's data set, into the given arrays (each of n values).
void make_replicate(const plan& p, std::uint64_t replicate, std::vector<double>& stock,
                    std::vector<double>& recruits, std::vector<double>& e) {
  random_stream random(bootstrap_stream_seed(p.seed, p.group, replicate));
  const std::size_t n = p.n;
  stock.resize(n);
  recruits.resize(n);
  if (p.method == resample::cases) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t j = uniform_index(random, n);
      stock[k] = p.stock[j];
      recruits[k] = p.recruits[j];
    }
    return;
  }
  const auto draw = [&] {
    return p.method == resample::residual ? p.pool[uniform_index(random, n)]
                                          : p.sigma * random.normal();
  };
  e.resize(n);
  if (p.ar1) {
    // Innovations in year order, rebuilt through the recursion.
    double previous = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
      const double v = draw();
      const double value = v / p.ar_s[t] + (t ? p.phi[t] * previous : 0.0);
      e[p.year_order[t]] = value;
      previous = value;
    }
  } else {
    for (std::size_t k = 0; k < n; ++k) e[k] = draw();
  }
  for (std::size_t k = 0; k < n; ++k) {
    stock[k] = p.stock[k];
    recruits[k] = p.lognormal ? std::exp(p.log_fitted[k] + e[k]) : p.fitted[k] + e[k];
  }
}

// What one thread keeps from task to task.
struct worker_state {
  fit_buffers replicate_buffers;  // shape cache on: the same stocks recur
  fit_buffers jackknife_buffers;  // one row left out each time: no cache
  optimum_result result{};
  std::vector<double> stock, recruits, e;
  std::vector<std::int32_t> years;
  worker_state() { replicate_buffers.w.shapes.enable(true); }
};

// The fit of one data set into s.result; the replicate's status.
replicate_status fit_one(const plan& p, worker_state& s, fit_buffers& b,
                         const sr_observations& d, bool replicate) {
  fit_options options;
  options.lean = true;
  options.negative_recruits = replicate;
  try {
    optimum::fit_row(*p.row, d, p.settings, b, s.result, options);
  } catch (const optimum_error&) {
    return replicate_status::refused;
  }
  return status_of(s.result.status);
}

// One fit's replicates and jackknife, as they are filled in.
struct item_state {
  plan p;
  std::size_t replicates = 0;
  std::vector<replicate_status> statuses;
  std::vector<double> values;     // replicates x quantities
  std::vector<double> jackknife;  // n x quantities
  // The rows above are sized by the first task of the item that runs, so
  // that a batch holds those of the items in progress only.
  std::once_flag sized;
  std::atomic<std::size_t> tasks_left{0};
  bootstrap_result result{};
  bool ready = false;  // refused items are not
  std::string error;
};

void run_replicate(item_state& it, worker_state& s, std::size_t r) {
  const plan& p = it.p;
  const std::size_t nq = p.quantities.size();
  make_replicate(p, r, s.stock, s.recruits, s.e);
  const cspan<std::int32_t> years = p.method == resample::cases ? cspan<std::int32_t>()
                                                                 : cspan<std::int32_t>(p.years);
  const sr_observations d{s.stock, s.recruits, {}, years};
  const replicate_status st = fit_one(p, s, s.replicate_buffers, d, true);
  it.statuses[r] = st;
  double* out = &it.values[r * nq];
  for (std::size_t q = 0; q < nq; ++q)
    out[q] = st == replicate_status::failed || st == replicate_status::refused
                 ? kNaN
                 : value_in(s.result, p.quantities[q]);
}

void run_jackknife(item_state& it, worker_state& s, std::size_t left_out) {
  const plan& p = it.p;
  const std::size_t nq = p.quantities.size();
  s.stock.clear();
  s.recruits.clear();
  s.years.clear();
  for (std::size_t k = 0; k < p.n; ++k) {
    if (k == left_out) continue;
    s.stock.push_back(p.stock[k]);
    s.recruits.push_back(p.recruits[k]);
    if (!p.years.empty()) s.years.push_back(p.years[k]);
  }
  const sr_observations d{s.stock, s.recruits, {}, s.years};
  const replicate_status st = fit_one(p, s, s.jackknife_buffers, d, false);
  double* out = &it.jackknife[left_out * nq];
  for (std::size_t q = 0; q < nq; ++q)
    out[q] = attained(st) ? value_in(s.result, p.quantities[q]) : kNaN;
}

// The summaries of a finished item; the replicates' rows are dropped
// unless they are to be kept.
void summarise(item_state& it, const optimum_result& fit, const bootstrap_settings& set) {
  const plan& p = it.p;
  bootstrap_result& r = it.result;
  r.curve = fit.curve;
  r.error = fit.error;
  r.ar1 = fit.ar1;
  r.method = p.method;
  r.seed = p.seed;
  r.group = p.group;
  r.replicates = it.replicates;
  r.level = set.level;
  for (replicate_status s : it.statuses) {
    switch (s) {
      case replicate_status::converged:
        ++r.counts.converged;
        break;
      case replicate_status::at_bound:
        ++r.counts.at_bound;
        break;
      case replicate_status::not_identifiable:
        ++r.counts.not_identifiable;
        break;
      case replicate_status::failed:
        ++r.counts.failed;
        break;
      case replicate_status::refused:
        ++r.counts.refused;
        break;
    }
  }
  const std::size_t nq = p.quantities.size();
  std::vector<double> values, jack;
  for (std::size_t q = 0; q < nq; ++q) {
    bootstrap_summary s;
    s.name = p.quantities[q].name;
    s.estimate = p.estimate_of(q, fit);
    s.used = s.undefined = s.jackknife_undefined = 0;
    values.clear();
    for (std::size_t k = 0; k < it.replicates; ++k) {
      if (!attained(it.statuses[k])) continue;
      const double v = it.values[k * nq + q];
      if (std::isfinite(v)) {
        values.push_back(v);
      } else {
        ++s.undefined;
      }
    }
    s.used = values.size();
    jack.clear();
    for (std::size_t k = 0; k < p.n; ++k) {
      const double v = it.jackknife[k * nq + q];
      if (!std::isfinite(v)) ++s.jackknife_undefined;
      jack.push_back(v);
    }
    s.mean = s.se = kNaN;
    if (!values.empty()) {
      const double m = std::accumulate(values.begin(), values.end(), 0.0) /
                       static_cast<double>(values.size());
      double ss = 0.0;
      for (double v : values) ss += (v - m) * (v - m);
      s.mean = m;
      if (values.size() > 1) s.se = std::sqrt(ss / static_cast<double>(values.size() - 1));
    }
    const bootstrap_interval_result pc = percentile_interval(values, set.level);
    const bootstrap_interval_result bc = bca_interval(s.estimate, values, jack, set.level);
    s.percentile = pc.interval;
    s.bca = bc.interval;
    s.bias_z0 = bc.z0;
    s.acceleration = bc.acceleration;
    s.extreme = pc.extreme || bc.extreme;
    r.quantities.push_back(std::move(s));
  }
  const std::size_t lost = r.counts.not_identifiable + r.counts.failed + r.counts.refused;
  if (lost > 0)
    r.message = std::to_string(lost) + " of " + std::to_string(it.replicates) +
                " replicate fits did not attain an optimum (" +
                std::to_string(r.counts.not_identifiable) + " not_identifiable, " +
                std::to_string(r.counts.failed) + " failed, " +
                std::to_string(r.counts.refused) +
                " refused) and are left out of the summaries";
  if (set.keep_replicates) {
    r.replicate_statuses = std::move(it.statuses);
    r.replicate_values = std::move(it.values);
  } else {
    std::vector<replicate_status>().swap(it.statuses);
    std::vector<double>().swap(it.values);
  }
  std::vector<double>().swap(it.jackknife);
}

void check_settings(const bootstrap_settings& s) {
  if (s.replicates == 0)
    throw error(error::kind::bad_setting, error::field::none, error::no_row,
                "a bootstrap needs at least 1 replicate");
  if (!(s.level > 0.0 && s.level < 1.0))
    throw error(error::kind::bad_setting, error::field::none, error::no_row,
                "level is " + optimum::number_text(s.level) + ": it must lie in (0, 1)");
}

// A piece of work: `count` replicates from `first` of an item, or its
// jackknife fits from `first`.
struct task {
  std::size_t item;
  bool jackknife;
  std::size_t first, count;
};

std::vector<bootstrap_outcome> run(cspan<bootstrap_item> items, const bootstrap_settings& set,
                                   bool rethrow) {
  check_settings(set);
  const std::size_t count = items.size();
  std::unique_ptr<item_state[]> state(new item_state[count]);
  std::vector<bootstrap_outcome> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    item_state& it = state[i];
    try {
      if (items[i].fit == nullptr)
        throw error(error::kind::bad_setting, error::field::none, error::no_row,
                    "bootstrap item " + std::to_string(i) + " has no fit");
      it.p = make_plan(*items[i].fit, items[i].data, set.method, set.seed, items[i].group);
      it.ready = true;
    } catch (const optimum_error& e) {
      if (rethrow) throw;
      out[i].error = e.what();
    }
  }

  // Tasks item by item, the jackknife first; chunks small enough to keep
  // every thread busy, large enough to keep the counter quiet.
  const unsigned threads = optimum::thread_count(set.threads, set.replicates * count);
  const std::size_t chunk = std::clamp<std::size_t>(
      set.replicates / (4 * static_cast<std::size_t>(threads)), 1, 32);
  std::vector<task> tasks;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    item_state& it = state[i];
    if (!it.ready) continue;
    it.replicates = set.replicates;
    std::size_t mine = 0;
    for (std::size_t first = 0; first < it.p.n; first += chunk, ++mine)
      tasks.push_back({i, true, first, std::min(chunk, it.p.n - first)});
    for (std::size_t first = 0; first < set.replicates; first += chunk, ++mine)
      tasks.push_back({i, false, first, std::min(chunk, set.replicates - first)});
    it.tasks_left = mine;
    total += it.p.n + set.replicates;
  }

  std::vector<worker_state> workers(optimum::thread_count(set.threads, tasks.size()));
  std::atomic<std::size_t> done{0};
  std::mutex progress_lock;
  std::size_t reported = 0;
  optimum::run_tasks(tasks.size(), static_cast<unsigned>(workers.size()),
                     [&](unsigned w, std::size_t k) {
                       const task& t = tasks[k];
                       item_state& it = state[t.item];
                       worker_state& s = workers[w];
                       std::call_once(it.sized, [&] {
                         const std::size_t nq = it.p.quantities.size();
                         it.statuses.assign(set.replicates, replicate_status::failed);
                         it.values.assign(set.replicates * nq, kNaN);
                         it.jackknife.assign(it.p.n * nq, kNaN);
                       });
                       for (std::size_t j = t.first; j < t.first + t.count; ++j) {
                         if (t.jackknife) {
                           run_jackknife(it, s, j);
                         } else {
                           run_replicate(it, s, j);
                         }
                       }
                       if (--it.tasks_left == 0) summarise(it, *items[t.item].fit, set);
                       const std::size_t now = done += t.count;
                       if (set.progress) {
                         std::lock_guard<std::mutex> hold(progress_lock);
                         if (now > reported) {
                           reported = std::max(reported, now);
                           set.progress(reported, total);
                         }
                       }
                     });
  for (std::size_t i = 0; i < count; ++i) {
    if (!state[i].ready) continue;
    out[i].done = true;
    out[i].result = std::move(state[i].result);
  }
  return out;
}

}  // namespace

const char* to_string(resample m) noexcept {
  switch (m) {
    case resample::residual:
      return "residual";
    case resample::parametric:
      return "parametric";
    case resample::cases:
      return "case";
  }
  return "unknown";
}

const char* to_string(replicate_status s) noexcept {
  switch (s) {
    case replicate_status::converged:
      return "converged";
    case replicate_status::at_bound:
      return "at_bound";
    case replicate_status::not_identifiable:
      return "not_identifiable";
    case replicate_status::failed:
      return "failed";
    case replicate_status::refused:
      return "refused";
  }
  return "unknown";
}

std::uint64_t bootstrap_stream_seed(std::uint64_t seed, std::uint64_t group,
                                    std::uint64_t replicate) noexcept {
  return splitmix(splitmix(splitmix(seed) + group) + replicate);
}

bootstrap_result bootstrap(const optimum_result& fit, const sr_observations& data,
                           const bootstrap_settings& settings) {
  const bootstrap_item item{&fit, data, settings.group};
  std::vector<bootstrap_outcome> out = run(cspan<bootstrap_item>(&item, 1), settings, true);
  return std::move(out[0].result);
}

std::vector<bootstrap_outcome> bootstrap_batch(cspan<bootstrap_item> items,
                                               const bootstrap_settings& settings) {
  return run(items, settings, false);
}

replicate_data bootstrap_sample(const optimum_result& fit, const sr_observations& data,
                                resample method, std::uint64_t seed, std::uint64_t group,
                                std::uint64_t replicate) {
  const plan p = make_plan(fit, data, method, seed, group);
  replicate_data d;
  std::vector<double> e;
  make_replicate(p, replicate, d.stock, d.recruits, e);
  if (method != resample::cases) d.years = p.years;
  return d;
}

// --- Intervals from bootstrap values --------------------------------------

namespace {

double normal_quantile(double p) {
  if (!(p > 0.0 && p < 1.0)) return p == 0.0 ? -INFINITY : p == 1.0 ? INFINITY : kNaN;
  return boost::math::quantile(boost::math::normal_distribution<double>(), p);
}

double normal_cdf(double z) {
  if (std::isnan(z)) return kNaN;
  if (std::isinf(z)) return z > 0.0 ? 1.0 : 0.0;
  return boost::math::cdf(boost::math::normal_distribution<double>(), z);
}

// The alpha quantile of the sorted values t as boot's norm.inter takes it
// (Davison & Hinkley 1997, eq. 5.8); `extreme` when an end order statistic
// stands in.
double order_quantile(const std::vector<double>& t, double alpha, bool& extreme) {
  const std::size_t r = t.size();
  const double rk = (static_cast<double>(r) + 1.0) * alpha;
  if (!(rk > 1.0 && rk < static_cast<double>(r))) extreme = true;
  if (!(rk >= 1.0)) return t.front();
  if (!(rk < static_cast<double>(r))) return t.back();
  const double k = std::floor(rk);
  const std::size_t ki = static_cast<std::size_t>(k);
  if (k == rk) return t[ki - 1];
  const double n1 = static_cast<double>(r) + 1.0;
  const double z = normal_quantile(alpha), zk = normal_quantile(k / n1),
               zk1 = normal_quantile((k + 1.0) / n1);
  return t[ki - 1] + (z - zk) / (zk1 - zk) * (t[ki] - t[ki - 1]);
}

std::vector<double> finite_sorted(cspan<double> values) {
  std::vector<double> t;
  t.reserve(values.size());
  for (double v : values)
    if (std::isfinite(v)) t.push_back(v);
  std::sort(t.begin(), t.end());
  return t;
}

bootstrap_interval_result at_levels(const std::vector<double>& t, double lo, double hi,
                                    const char* method, double level) {
  bootstrap_interval_result r;
  r.interval.method = method;
  r.interval.level = level;
  if (t.size() < 2 || !(lo > 0.0 && lo < 1.0) || !(hi > 0.0 && hi < 1.0)) return r;
  r.interval.lower = order_quantile(t, lo, r.extreme);
  r.interval.upper = order_quantile(t, hi, r.extreme);
  r.interval.lower_bounded = r.interval.upper_bounded = true;
  return r;
}

}  // namespace

bootstrap_interval_result percentile_interval(cspan<double> values, double level) {
  const std::vector<double> t = finite_sorted(values);
  return at_levels(t, (1.0 - level) / 2.0, (1.0 + level) / 2.0, "percentile", level);
}

bootstrap_interval_result bca_interval(double estimate, cspan<double> values,
                                       cspan<double> jackknife, double level) {
  const std::vector<double> t = finite_sorted(values);
  bootstrap_interval_result r;
  r.interval.method = "bca";
  r.interval.level = level;
  if (t.size() < 2 || !std::isfinite(estimate) || !(level > 0.0 && level < 1.0)) return r;
  const std::size_t below =
      static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), estimate) - t.begin());
  const double z0 = normal_quantile(static_cast<double>(below) / static_cast<double>(t.size()));
  double acc = kNaN;
  bool jack_ok = !jackknife.empty();
  for (double v : jackknife) jack_ok = jack_ok && std::isfinite(v);
  if (jack_ok) {
    const double mean = std::accumulate(jackknife.begin(), jackknife.end(), 0.0) /
                        static_cast<double>(jackknife.size());
    double s2 = 0.0, s3 = 0.0;
    for (double v : jackknife) {
      const double l = mean - v;
      s2 += l * l;
      s3 += l * l * l;
    }
    acc = s2 > 0.0 ? s3 / (6.0 * std::pow(s2, 1.5)) : 0.0;
  }
  r.z0 = z0;
  r.acceleration = acc;
  if (!std::isfinite(z0) || !std::isfinite(acc)) return r;
  const auto adjusted = [&](double alpha) {
    const double z = z0 + normal_quantile(alpha);
    return normal_cdf(z0 + z / (1.0 - acc * z));
  };
  bootstrap_interval_result q =
      at_levels(t, adjusted((1.0 - level) / 2.0), adjusted((1.0 + level) / 2.0), "bca", level);
  q.z0 = z0;
  q.acceleration = acc;
  return q;
}

// --- The band of the fitted curve ---------------------------------------

fitted_band curve_band(const optimum_result& fit, cspan<double> stocks, double level,
                       const bootstrap_result* boot) {
  if (!(level > 0.0 && level < 1.0))
    throw error(error::kind::bad_setting, error::field::none, error::no_row,
                "level is " + optimum::number_text(level) + ": it must lie in (0, 1)");
  const curve_row& row = optimum::row_of(fit.curve);
  const std::size_t p = row.n_theta + 1;
  fitted_band band;
  band.level = level;
  band.stock.assign(stocks.begin(), stocks.end());
  band.fitted.assign(stocks.size(), kNaN);
  band.lower.assign(stocks.size(), kNaN);
  band.upper.assign(stocks.size(), kNaN);
  const bool ok = fit.status == optimum_status::converged ||
                  fit.status == optimum_status::at_bound;
  for (std::size_t k = 0; k < stocks.size(); ++k)
    band.fitted[k] = ok ? predict(fit, stocks[k]) : kNaN;
  if (!ok) {
    band.method = boot ? "percentile" : "delta";
    return band;
  }
  std::array<double, optimum::kMaxTheta> theta{};
  for (std::size_t j = 0; j < row.n_theta; ++j) theta[j] = fit.parameters[j + 1].estimate;
  const double a = fit.parameters[0].estimate;

  if (boot) {
    band.method = "percentile";
    if (boot->curve != fit.curve || boot->replicate_statuses.size() != boot->replicates)
      throw error(error::kind::bad_setting, error::field::none, error::no_row,
                  "the band of a bootstrap needs the bootstrap of this fit run with "
                  "keep_replicates");
    // Where each parameter of the curve sits among the bootstrap's
    // quantities (a held one keeps the fit's value).
    std::array<std::size_t, optimum::kMaxTheta + 1> column{};
    const std::size_t nq = boot->quantities.size();
    for (std::size_t u = 0; u < p; ++u) {
      column[u] = nq;
      for (std::size_t q = 0; q < nq; ++q)
        if (boot->quantities[q].name == fit.parameters[u].name) column[u] = q;
    }
    std::vector<std::array<double, optimum::kMaxTheta + 1>> params;
    for (std::size_t r = 0; r < boot->replicates; ++r) {
      if (!attained(boot->replicate_statuses[r])) continue;
      std::array<double, optimum::kMaxTheta + 1> v{};
      for (std::size_t u = 0; u < p; ++u)
        v[u] = column[u] < nq ? boot->replicate_values[r * nq + column[u]]
                              : fit.parameters[u].estimate;
      params.push_back(v);
    }
    std::vector<double> f(params.size());
    for (std::size_t k = 0; k < stocks.size(); ++k) {
      const optimum::stock_point x{stocks[k], std::log(stocks[k])};
      for (std::size_t r = 0; r < params.size(); ++r)
        f[r] = params[r][0] * std::exp(row.log_shape(x, params[r].data() + 1));
      const bootstrap_interval_result q = percentile_interval(f, level);
      band.lower[k] = q.interval.lower;
      band.upper[k] = q.interval.upper;
    }
    return band;
  }

  // The delta method on ln f: d ln f / d a = 1/a, d ln f / d theta_j =
  // dh/dtheta_j; held parameters (NaN rows of the covariance) have none.
  band.method = "delta";
  const double z = normal_quantile((1.0 + level) / 2.0);
  std::vector<double> h(1), dh(optimum::kMaxTheta);
  for (std::size_t k = 0; k < stocks.size(); ++k) {
    const optimum::stock_point x{stocks[k], std::log(stocks[k])};
    if (!(stocks[k] > 0.0 || !row.zero_at_origin)) continue;
    row.shape(&x, 1, theta.data(), h.data(), dh.data());
    std::array<double, optimum::kMaxTheta + 1> g{};
    g[0] = 1.0 / a;
    for (std::size_t j = 0; j < row.n_theta; ++j) g[j + 1] = dh[j];
    double var = 0.0;
    for (std::size_t u = 0; u < p; ++u) {
      if (fit.parameters[u].fixed) continue;
      for (std::size_t v = 0; v < p; ++v) {
        if (fit.parameters[v].fixed) continue;
        var += g[u] * fit.covariance[u * fit.parameters.size() + v] * g[v];
      }
    }
    const double log_f = std::log(a) + h[0];
    const double half = z * std::sqrt(var);
    if (!std::isfinite(half)) continue;
    band.lower[k] = std::exp(log_f - half);
    band.upper[k] = std::exp(log_f + half);
  }
  return band;
}

}  // namespace srk

// SPDX-License-Identifier: MIT
// The second engine's search allocates nothing: evaluations of the
// objective, the search over every parameter (one and two of them) and the
// closed-form lognormal fit run without one operator new or delete on
// buffers sized before them. This executable replaces the global operators
// with counting ones.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "optimum/curve_row.hpp"
#include "optimum/linear.hpp"
#include "optimum/search.hpp"
#include "sorvek/optimum.hpp"

namespace {
std::atomic<long> g_news{0};
std::atomic<long> g_deletes{0};

void* counted_new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

void* counted_new_aligned(std::size_t n, std::align_val_t al) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(al);
  void* p = nullptr;
  if (posix_memalign(&p, a < sizeof(void*) ? sizeof(void*) : a,
                     n == 0 ? 1 : n) == 0)
    return p;
  throw std::bad_alloc();
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  g_deletes.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  return operator new(n, t);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_new_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_new_aligned(n, a);
}
void* operator new(std::size_t n, std::align_val_t a,
                   const std::nothrow_t&) noexcept {
  try {
    return counted_new_aligned(n, a);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, std::align_val_t a,
                     const std::nothrow_t& t) noexcept {
  return operator new(n, a, t);
}
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  counted_delete(p);
}
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept {
  counted_delete(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  counted_delete(p);
}
void operator delete(void* p, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  counted_delete(p);
}
void operator delete[](void* p, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  counted_delete(p);
}

namespace {

// Operator new and delete calls made while `f` runs.
template <class F>
long heap_calls_during(F&& f) {
  const long n0 = g_news.load(), d0 = g_deletes.load();
  f();
  return (g_news.load() - n0) + (g_deletes.load() - d0);
}

using srk::optimum::stock_point;

// Stocks 0.05 to 1.95 (the search's own scale) and recruits from a curve
// that bends over, with a wobble, as the search sees them: ln r or r.
struct rows {
  std::vector<stock_point> x;
  std::vector<double> y;
};

rows make_rows(std::size_t n, srk::error_model e) {
  rows d;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = 0.05 + 1.9 * static_cast<double>(i) / static_cast<double>(n - 1);
    const double r = 3.0 * s / (1.0 + 2.0 * s) * (1.0 + 0.3 * std::sin(7.0 * s));
    d.x.push_back({s, std::log(s)});
    d.y.push_back(e == srk::error_model::lognormal ? std::log(r) : r);
  }
  return d;
}

srk::optimum::problem make_problem(const srk::optimum::curve_row& row,
                                   srk::error_model e, const rows& d) {
  srk::optimum::problem p;
  p.row = &row;
  p.error = e;
  p.n = d.x.size();
  p.x = d.x.data();
  p.y = d.y.data();
  p.s_min = d.x.front().s;
  p.s_max = d.x.back().s;
  p.min_gap = d.x[1].s - d.x[0].s;
  return p;
}

// Every curve, both error models, independent and AR(1) errors (with a gap
// of three years after every seventh row).
TEST(OptimumNoAlloc, SearchAndClosedForm) {
  for (srk::curve c : srk::all_curves())
    for (srk::error_model e : {srk::error_model::lognormal, srk::error_model::normal})
      for (bool ar1 : {false, true})
        for (std::size_t n : {4u, 30u, 3000u}) {
          if ((ar1 || c == srk::curve::shepherd) && n > 30) continue;  // time
          SCOPED_TRACE(std::string(srk::to_string(c)) + " " + srk::to_string(e) +
                       (ar1 ? " ar1 " : " ") + std::to_string(n));
          const rows d = make_rows(n, e);
          const auto& row = srk::optimum::row_of(c);
          srk::optimum::problem p = make_problem(row, e, d);
          std::vector<double> gap(n, 1.0);
          for (std::size_t t = 7; t < n; t += 7) gap[t] = 3.0;
          p.ar1 = ar1;
          p.gap = gap.data();
          srk::optimum::workspace w(n);
          srk::optimum::point best;
          EXPECT_EQ(heap_calls_during([&] { best = srk::optimum::search(p, w); }), 0);
          EXPECT_TRUE(std::isfinite(best.value));
          if (!ar1 && (c == srk::curve::hockey_stick ||
                       (row.log_linear && e == srk::error_model::lognormal))) {
            // The search is a closed form, evaluated at its candidates.
            EXPECT_LT(w.evaluations, 10);
          } else if (c != srk::curve::mean) {
            EXPECT_GT(w.evaluations, 10);
          }
        }
}

// A curve with two parameters besides a: the nested search, on the
// workspace's buffers for both levels.
struct two_parameter_shape {
  static constexpr std::size_t n_theta = 2;
  static constexpr bool zero_at_origin = true;
  template <class T>
  static T log_shape(const stock_point& x, const T* theta) {
    return x.log_s - theta[0] * x.s - theta[1] * x.s * x.s;
  }
};

TEST(OptimumNoAlloc, NestedSearch) {
  using srk::optimum::theta_def;
  using srk::optimum::theta_search;
  static const char* const names[] = {"a", "b", "c"};
  const srk::optimum::curve_row row{
      srk::curve::ricker, "quadratic", "quadratic", "R = a*S*exp(-b*S - c*S^2)", 2,
      {theta_def{"b", 0.0, true, -1, theta_search::reciprocal_stock, true, "-"},
       theta_def{"c", 0.0, true, 0, theta_search::positive_exponent, false, "-"}},
      names, 1.0, -1, true, false, false,
      srk::optimum::shape_columns<two_parameter_shape>,
      srk::optimum::log_shape_value<two_parameter_shape>, nullptr};
  const rows d = make_rows(40, srk::error_model::normal);
  const srk::optimum::problem p = make_problem(row, srk::error_model::normal, d);
  srk::optimum::workspace w(40);
  srk::optimum::point best;
  EXPECT_EQ(heap_calls_during([&] { best = srk::optimum::search(p, w); }), 0);
  EXPECT_GT(w.evaluations, 300);
}

// A fitter refitting data sets of the same size (a bootstrap's replicates)
// allocates nothing once its buffers are sized, for fits whose status needs
// no message, or only the hockey stick's note of a breakpoint on a stock
// (written into the message's kept capacity): every curve, independent and
// AR(1) errors.
TEST(OptimumNoAlloc, FitterReusesItsBuffers) {
  std::vector<double> s, r1, r2;
  std::vector<std::int32_t> years;
  for (int i = 0; i < 40; ++i) {
    const double x = 10.0 + 7.0 * i + 3.0 * std::sin(i);
    s.push_back(x);
    r1.push_back(3.0 * x * std::exp(-0.004 * x + 0.3 * std::sin(2.1 * i)));
    r2.push_back(3.0 * x * std::exp(-0.004 * x + 0.3 * std::cos(1.3 * i)));
    years.push_back(1950 + i + (i > 20 ? 2 : 0));
  }
  for (srk::curve c : {srk::curve::beverton_holt, srk::curve::ricker, srk::curve::hockey_stick,
                       srk::curve::mean})
    for (bool ar1 : {false, true}) {
      SCOPED_TRACE(std::string(srk::to_string(c)) + (ar1 ? " ar1" : ""));
      srk::optimum_settings set;
      set.ar1 = ar1;
      srk::optimum_fitter fitter(c, set);
      const srk::sr_observations first{s, r1, {}, years}, second{s, r2, {}, years};
      fitter.fit(first);
      const srk::optimum_status want = fitter.fit(second).status;
      const std::string& note = fitter.fit(second).message;
      ASSERT_TRUE(note.empty() || note.find("a kink of the objective") != std::string::npos)
          << note;
      EXPECT_EQ(heap_calls_during([&] { fitter.fit(first); }), 0);
      EXPECT_EQ(heap_calls_during([&] { fitter.fit(second); }), 0);
      EXPECT_EQ(fitter.fit(second).status, want);
    }
}

}  // namespace

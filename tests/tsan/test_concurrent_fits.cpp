// SPDX-License-Identifier: MIT
// Many fits at once on threads (the exact path and the second engine), each
// compared bit for bit with the same fit run alone beforehand, and the
// bootstrap's batch on 8 threads against the same on one. Built with
// ThreadSanitizer: a shared store, a shared scratch array or any other data
// race in the fitting code stops the run (halt_on_error) with a report; a
// race that went unnoticed by the sanitizer but mixed two fits shows as a
// mismatch.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sorvek/fit.hpp"
#include "sorvek/optimum.hpp"
#include "sorvek/uncertainty.hpp"
#include "support.hpp"

namespace {

struct job {
  std::string name;
  srk::model m;
  std::vector<double> x, y;
  std::vector<int32_t> use;
};

struct outcome {
  srk::fit_result fit;
  srk::refpoints points;
  srk::optimum_result optimum[2];  // the second engine, both error models
};

outcome run(const job& j) {
  outcome o{srk::fit_curve(j.m, j.x, j.y, j.use), {}, {}};
  o.points = srk::reference_points(j.m, o.fit.afit, o.fit.bfit);
  const srk::curve c = j.m == srk::model::ricker ? srk::curve::ricker
                                                 : srk::curve::beverton_holt;
  for (int e = 0; e < 2; ++e) {
    srk::optimum_settings set;
    set.error = e ? srk::error_model::normal : srk::error_model::lognormal;
    o.optimum[e] = srk::fit_optimum(c, {j.x, j.y, j.use}, set);
  }
  return o;
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same(a[i], b[i])) return false;
  return true;
}

bool same(const srk::optimum_result& f, const srk::optimum_result& g) {
  return f.status == g.status && f.evaluations == g.evaluations &&
         same(f.estimate("a"), g.estimate("a")) &&
         same(f.estimate("b"), g.estimate("b")) && same(f.rss, g.rss) &&
         same(f.covariance, g.covariance) && same(f.fitted, g.fitted) &&
         same(f.refpoints.smsy, g.refpoints.smsy) && f.message == g.message;
}

bool same(const outcome& p, const outcome& q) {
  if (!same(p.optimum[0], q.optimum[0]) || !same(p.optimum[1], q.optimum[1]))
    return false;
  const srk::fit_result& f = p.fit;
  const srk::fit_result& g = q.fit;
  return f.curve == g.curve && f.npts == g.npts && same(f.a0, g.a0) &&
         same(f.b0, g.b0) && same(f.rlin, g.rlin) && same(f.rcur, g.rcur) &&
         same(f.afit, g.afit) && same(f.bfit, g.bfit) &&
         same(f.rfit, g.rfit) && same(f.ssq_start, g.ssq_start) &&
         same(f.ssq_fit, g.ssq_fit) && f.evaluations == g.evaluations &&
         f.iterations == g.iterations && same(f.damping, g.damping) &&
         f.stop == g.stop && f.used == g.used && same(f.yhat, g.yhat) &&
         same(f.resid, g.resid) && same(p.points.rmax, q.points.rmax) &&
         same(p.points.smsy, q.points.smsy) &&
         same(p.points.umsy, q.points.umsy);
}

std::vector<job> make_jobs() {
  std::vector<job> jobs;
  for (const srk::data::data_set& d : srk::data::load_all()) {
    std::vector<double> x, y;
    for (const auto& r : d.rows) {
      x.push_back(r.stock);
      y.push_back(r.recruits);
    }
    const std::vector<int32_t> all = d.flags();
    std::vector<int32_t> some = all;
    for (size_t i = 0; i < some.size(); i += 5) some[i] = 0;
    for (srk::model m : {srk::model::beverton_holt, srk::model::ricker}) {
      jobs.push_back({d.name, m, x, y, all});
      jobs.push_back({d.name + " subset", m, x, y, some});
    }
  }
  // Fits of every length, so that threads work on stores of different fill.
  std::mt19937 gen(77u);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int c = 0; c < 120; ++c) {
    const int n = 2 + c % 99;
    job j{"random " + std::to_string(c),
          (c % 2) ? srk::model::ricker : srk::model::beverton_holt,
          std::vector<double>(n), std::vector<double>(n), {}};
    for (int i = 0; i < n; ++i) {
      j.x[i] = 10.0 + 990.0 * unit(gen);
      j.y[i] = 3.0 * j.x[i] * std::exp(-0.002 * j.x[i]) * (0.5 + unit(gen));
    }
    jobs.push_back(std::move(j));
  }
  return jobs;
}

// A batch of bootstraps on 8 threads (replicates of several fits taken by
// every thread, progress reported from them) against the same on one: the
// same bits.
bool bootstraps_agree() {
  std::vector<std::vector<double>> x, y;
  std::vector<srk::optimum_result> fits;
  std::mt19937 gen(5u);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int c = 0; c < 6; ++c) {
    x.emplace_back(25);
    y.emplace_back(25);
    for (int i = 0; i < 25; ++i) {
      x.back()[i] = 10.0 + 990.0 * unit(gen);
      y.back()[i] = 3.0 * x.back()[i] * std::exp(-0.002 * x.back()[i]) * (0.5 + unit(gen));
    }
    fits.push_back(srk::fit_optimum(c % 2 ? srk::curve::ricker : srk::curve::beverton_holt,
                                    x.back(), y.back()));
  }
  std::vector<srk::bootstrap_item> items;
  for (std::size_t k = 0; k < fits.size(); ++k)
    items.push_back({&fits[k], {x[k], y[k]}, k});
  srk::bootstrap_settings b;
  b.replicates = 60;
  b.keep_replicates = true;
  b.threads = 1;
  const std::vector<srk::bootstrap_outcome> one = srk::bootstrap_batch(items, b);
  std::atomic<std::size_t> calls{0};
  b.progress = [&](std::size_t, std::size_t) { ++calls; };
  b.threads = 8;
  const std::vector<srk::bootstrap_outcome> many = srk::bootstrap_batch(items, b);
  bool agree = calls.load() > 0;
  for (std::size_t k = 0; k < items.size(); ++k)
    agree = agree && one[k].done == many[k].done &&
            same(one[k].result.replicate_values, many[k].result.replicate_values);
  std::printf("bootstraps on 8 threads %s those on one\n", agree ? "equal" : "DIFFER FROM");
  return agree;
}

}  // namespace

int main() {
  std::vector<job> jobs;
  try {
    jobs = make_jobs();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::vector<outcome> alone;
  alone.reserve(jobs.size());
  for (const job& j : jobs) alone.push_back(run(j));

  constexpr int kThreads = 8;
  constexpr int kRounds = 3;
  std::atomic<int> ready{0};
  std::atomic<long> mismatches{0}, fits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread walks the jobs from its own offset, so that different
      // fits overlap in time.
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < jobs.size(); ++k) {
          const size_t i = (k + static_cast<size_t>(t) * 17u) % jobs.size();
          if (!same(run(jobs[i]), alone[i])) {
            mismatches.fetch_add(1);
            std::fprintf(stderr, "mismatch: %s %s on thread %d\n",
                         jobs[i].name.c_str(), srk::to_string(jobs[i].m), t);
          }
          fits.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::printf("%ld concurrent fits on %d threads, %ld differ from the same "
              "fit run alone\n",
              fits.load(), kThreads, mismatches.load());
  return mismatches.load() == 0 && bootstraps_agree() ? 0 : 1;
}

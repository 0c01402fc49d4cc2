// SPDX-License-Identifier: MIT
// Speed of the bootstrap (sorvek/uncertainty.hpp), for scripts/bench-bootstrap.sh.
//
//   sorvek_bootstrap_bench one STOCK.csv [ROUNDS]
//     One stock of 30 years (the simulator's Ricker stock, seed 2024:
//     a = 4, b = 0.001, sigma 0.4, stocks uniform on [100, 2000]), written
//     to STOCK.csv (year,stock,recruits) for the R side; Beverton-Holt and
//     Ricker fitted with lognormal error, each bootstrapped with 1000
//     residual replicates on one thread, ROUNDS times (default 5). Prints
//     per curve: "sorvek,CURVE,REPLICATES,SECONDS,US_PER_REPLICATE,NOT_ATTAINED"
//     with the median round (the jackknife's fits included in the time).
//
//   sorvek_bootstrap_bench database [STOCKS] [REPLICATES] [THREADS]
//     STOCKS generated stocks (bench/stocks.hpp, default 250, the table of
//     the batch benchmark), each fitted with the six curves that have a
//     stock effect (Beverton-Holt, Ricker, Shepherd, hockey stick, Cushing,
//     Saila-Lorda), lognormal error, then every fit that attains its optimum
//     bootstrapped with REPLICATES (default 1000) residual replicates in one
//     bootstrap_batch on THREADS threads (default 0: all logical CPUs).
//     Prints the wall and processor time, replicate fits per second, the
//     replicates' statuses per curve, and the load average before and after.
//     Then, on one thread, the time per replicate of each curve on the first
//     10 stocks (200 replicates each).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sorvek/simulate.hpp"
#include "sorvek/uncertainty.hpp"
#include "stocks.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double processor_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::size_t not_attained(const srk::bootstrap_counts& c) {
  return c.not_identifiable + c.failed + c.refused;
}

int one_stock(const char* path, int rounds) {
  srk::simulation sim;  // Ricker a = 4, b = 0.001, stocks on [100, 2000]
  sim.years = 30;
  sim.sigma = 0.4;
  sim.seed = 2024;
  std::vector<double> s, r;
  std::vector<std::int32_t> years;
  std::FILE* out = std::fopen(path, "w");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  std::fprintf(out, "year,stock,recruits\n");
  for (const srk::simulated_year& y : srk::simulate(sim)) {
    s.push_back(y.stock);
    r.push_back(y.recruits);
    years.push_back(y.year);
    std::fprintf(out, "%d,%.17g,%.17g\n", y.year, y.stock, y.recruits);
  }
  std::fclose(out);
  const srk::sr_observations d{s, r, {}, years};
  for (srk::curve c : {srk::curve::beverton_holt, srk::curve::ricker}) {
    const srk::optimum_result f = srk::fit_optimum(c, d);
    srk::bootstrap_settings b;
    b.replicates = 1000;
    b.threads = 1;
    std::vector<double> times;
    srk::bootstrap_result boot;
    for (int k = 0; k < rounds; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      boot = srk::bootstrap(f, d, b);
      times.push_back(seconds_since(t0));
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("sorvek,%s,%zu,%.6f,%.3f,%zu\n", srk::to_string(c), b.replicates, median,
                1e6 * median / static_cast<double>(b.replicates), not_attained(boot.counts));
    for (const srk::bootstrap_summary& q : boot.quantities)
      std::fprintf(stderr, "  %s %s: %.6g, percentile [%.6g, %.6g], BCa [%.6g, %.6g]\n",
                   srk::to_string(c), q.name.c_str(), q.estimate, q.percentile.lower,
                   q.percentile.upper, q.bca.lower, q.bca.upper);
  }
  return 0;
}

struct stock_table {
  std::vector<std::string> id;
  std::vector<std::vector<double>> s, r;
  std::vector<std::vector<std::int32_t>> years;
};

stock_table parse(const std::string& csv) {
  stock_table t;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    char id[32];
    int year = 0;
    double stock = 0.0, recruits = 0.0;
    if (std::sscanf(line.c_str(), "%31[^,],%d,%lf,%lf", id, &year, &stock, &recruits) != 4) continue;
    if (t.id.empty() || t.id.back() != id) {
      t.id.emplace_back(id);
      t.s.emplace_back();
      t.r.emplace_back();
      t.years.emplace_back();
    }
    t.s.back().push_back(stock);
    t.r.back().push_back(recruits);
    t.years.back().push_back(year);
  }
  return t;
}

const srk::curve kCurves[] = {srk::curve::beverton_holt, srk::curve::ricker,
                              srk::curve::shepherd,      srk::curve::hockey_stick,
                              srk::curve::cushing,       srk::curve::saila_lorda};

int database(int stocks, std::size_t replicates, unsigned threads) {
  const stock_table t = parse(srk_bench::generated_stocks_csv(stocks, 1));
  std::vector<srk::optimum_result> fits;
  std::vector<std::size_t> stock_of;
  fits.reserve(t.id.size() * 6);
  std::size_t skipped = 0;
  for (std::size_t k = 0; k < t.id.size(); ++k)
    for (srk::curve c : kCurves) {
      const srk::sr_observations d{t.s[k], t.r[k], {}, t.years[k]};
      srk::optimum_result f = srk::fit_optimum(c, d);
      if (f.status != srk::optimum_status::converged && f.status != srk::optimum_status::at_bound) {
        ++skipped;
        continue;
      }
      fits.push_back(std::move(f));
      stock_of.push_back(k);
    }
  std::vector<srk::bootstrap_item> items;
  for (std::size_t i = 0; i < fits.size(); ++i) {
    const std::size_t k = stock_of[i];
    items.push_back({&fits[i], {t.s[k], t.r[k], {}, t.years[k]}, i});
  }
  srk::bootstrap_settings b;
  b.replicates = replicates;
  b.threads = threads;
  const std::string load_before = load_average();
  const double cpu0 = processor_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<srk::bootstrap_outcome> out = srk::bootstrap_batch(items, b);
  const double wall = seconds_since(t0), cpu = processor_seconds() - cpu0;
  std::size_t jackknife = 0;
  std::map<std::string, srk::bootstrap_counts> per_curve;
  for (std::size_t i = 0; i < out.size(); ++i) {
    jackknife += fits[i].n;
    srk::bootstrap_counts& c = per_curve[srk::to_string(fits[i].curve)];
    const srk::bootstrap_counts& o = out[i].result.counts;
    c.converged += o.converged;
    c.at_bound += o.at_bound;
    c.not_identifiable += o.not_identifiable;
    c.failed += o.failed;
    c.refused += o.refused;
  }
  const double replicate_fits = static_cast<double>(items.size() * replicates);
  std::printf("stocks %zu, fits bootstrapped %zu (%zu not attained, not bootstrapped), "
              "replicates each %zu, threads %u (logical CPUs %u)\n",
              t.id.size(), items.size(), skipped, replicates, threads,
              std::thread::hardware_concurrency());
  std::printf("wall %.2f s, processor %.2f s (%.2f cores), replicate fits %.0f + jackknife "
              "fits %zu, %.0f replicate fits/s\n",
              wall, cpu, cpu / wall, replicate_fits, jackknife, replicate_fits / wall);
  std::printf("load average before %s, after %s\n", load_before.c_str(), load_average().c_str());
  for (const auto& [name, c] : per_curve)
    std::printf("  %s: converged %zu, at_bound %zu, not_identifiable %zu, failed %zu, refused %zu\n",
                name.c_str(), c.converged, c.at_bound, c.not_identifiable, c.failed, c.refused);

  // One thread per curve, the first 10 stocks.
  std::printf("one thread, first 10 stocks, 200 replicates each:\n");
  for (srk::curve c : kCurves) {
    std::vector<srk::bootstrap_item> some;
    for (std::size_t i = 0; i < fits.size(); ++i)
      if (fits[i].curve == c && stock_of[i] < 10) some.push_back(items[i]);
    srk::bootstrap_settings one;
    one.replicates = 200;
    one.threads = 1;
    const auto t1 = std::chrono::steady_clock::now();
    srk::bootstrap_batch(some, one);
    const double w = seconds_since(t1);
    std::printf("  %s: %zu fits, %.1f us per replicate\n", srk::to_string(c), some.size(),
                some.empty() ? 0.0 : 1e6 * w / static_cast<double>(some.size() * 200));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "one" && argc >= 3) return one_stock(argv[2], argc > 3 ? std::atoi(argv[3]) : 5);
  if (mode == "database")
    return database(argc > 2 ? std::atoi(argv[2]) : 250,
                    argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 1000,
                    argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 0u);
  std::fprintf(stderr,
               "usage: sorvek_bootstrap_bench one STOCK.csv [ROUNDS]\n"
               "       sorvek_bootstrap_bench database [STOCKS] [REPLICATES] [THREADS]\n");
  return 2;
}

// Speed of a fit through the exported entry, set beside two baselines on the
// same data:
//
//   fit/<data>/<curve>    one call of sorvek(iblk, rblk): selection, start
//                         values, the Marquardt fit, both correlations.
//   floor/<data>/<curve>  only the work no implementation of this fit can
//                         skip: the curve (srpred) and the residual sum of
//                         squares at the same points, in the same order, as
//                         many times as the fit evaluates the curve.
//   lmdif/<data>/<curve>  MINPACK's lmdif (cminpack) fitting the same curve
//                         from the same start values, with lmdif1's settings.
//
// Counters: evals = curve evaluations per call (the fit driver's ncall + 1,
// lmdif's nfev), ns_per_eval and ns_per_point = time / evals and
// time / (evals * npts), ssq = final residual sum of squares.
//
// After the runs a table with the ratios fit/floor and fit/lmdif is printed;
// with --benchmark_repetitions it is made from the medians.
#include <benchmark/benchmark.h>

#define __cminpack_double__
#include <cminpack.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "datasets.hpp"
#include "entry/entry.hpp"
#include "models/curves.hpp"
#include "sorvek/sorvek.h"
#include "store/srwork.hpp"

namespace {

using srk_bench::dataset;

// One data set with one curve, ready for all three benchmarks.
struct fit_case {
  std::string data;   // row label
  std::string curve;  // "BH" or "Ricker"
  int32_t mcode = 0;
  int32_t iblk[SORVEK_IBLK_SIZE] = {};
  float rblk[SORVEK_RBLK_SIZE] = {};
  int32_t npts = 0;  // observations used
  double xs[srk::kMaxObs] = {};  // as the fit sees them, widened
  double ys[srk::kMaxObs] = {};
  double a0 = 0, b0 = 0;      // start values (bhstart / rkstart)
  double afit = 0, bfit = 0;  // fitted pair
  int32_t evals = 0;          // curve evaluations of one fit: ncall + 1
  double ssq = 0;             // sum of squares at the fitted pair
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "sorvek_bench: %s\n", what.c_str());
  std::exit(1);
}

// Fills the blocks, then fits once on a store of our own to learn the
// evaluation count, and checks that the exported entry gives the same
// results, so the count describes the call being timed.
std::unique_ptr<fit_case> prepare(const dataset& d, int32_t mcode) {
  auto c = std::make_unique<fit_case>();
  c->data = d.name;
  c->curve = mcode == SORVEK_BEVERTON_HOLT ? "BH" : "Ricker";
  c->mcode = mcode;
  const int32_t nobs = static_cast<int32_t>(d.x.size());
  c->iblk[SORVEK_IBLK_NOBS] = nobs;
  c->iblk[SORVEK_IBLK_MCODE] = mcode;
  for (int32_t i = 0; i < nobs; ++i) {
    c->iblk[SORVEK_IBLK_IUSE + i] = d.use[i];
    c->rblk[SORVEK_RBLK_X + i] = d.x[i];
    c->rblk[SORVEK_RBLK_Y + i] = d.y[i];
  }

  auto w = std::make_unique<srk::srwork>();
  c->npts = srk::select_points(*w, nobs, c->iblk + SORVEK_IBLK_IUSE,
                               c->rblk + SORVEK_RBLK_X, c->rblk + SORVEK_RBLK_Y);
  std::memcpy(c->xs, w->xs, sizeof(double) * c->npts);
  std::memcpy(c->ys, w->ys, sizeof(double) * c->npts);
  srk::srfit_report rep;
  const srk::fit_values v = srk::fit_selected(*w, mcode, c->npts, &rep);
  c->a0 = v.a0;
  c->b0 = v.b0;
  c->afit = v.afit;
  c->bfit = v.bfit;
  c->evals = rep.ncall + 1;
  c->ssq = rep.ssq_best;

  sorvek(c->iblk, c->rblk);
  if (c->iblk[SORVEK_IBLK_IERR] != SORVEK_OK ||
      c->rblk[SORVEK_RBLK_AFIT] != static_cast<float>(v.afit) ||
      c->rblk[SORVEK_RBLK_BFIT] != static_cast<float>(v.bfit))
    fail(c->data + "/" + c->curve +
         ": the exported entry and fit_selected disagree");
  return c;
}

// Time per evaluation and per point evaluation, from the evaluation count of
// one iteration: each counter is count * iterations / seconds, inverted.
void set_counters(benchmark::State& st, int32_t evals, int32_t npts,
                  double ssq) {
  using benchmark::Counter;
  const auto per = Counter::kIsIterationInvariantRate | Counter::kInvert;
  st.counters["evals"] = evals;
  st.counters["npts"] = npts;
  st.counters["ns_per_eval"] = Counter(evals * 1e-9, per);
  st.counters["ns_per_point"] = Counter(double(evals) * npts * 1e-9, per);
  st.counters["ssq"] = ssq;
}

void bm_fit(benchmark::State& st, fit_case* c) {
  for (auto _ : st) {
    sorvek(c->iblk, c->rblk);
    benchmark::ClobberMemory();
  }
  set_counters(st, c->evals, c->npts, c->ssq);
}

// The floor: evals times the curve at every point and the sum of squares of
// the residuals, term by term in the fit's order. The pair is hidden from the
// optimiser before each evaluation and the sum consumed after it, so no
// evaluation can be hoisted out of the loop or dropped.
void bm_floor(benchmark::State& st, fit_case* c) {
  double ab[2] = {c->afit, c->bfit};
  double yhat[srk::kMaxObs];
  const int32_t n = c->npts;
  double ssq = 0.0;
  for (auto _ : st) {
    for (int32_t e = 0; e < c->evals; ++e) {
      benchmark::DoNotOptimize(ab);
      benchmark::ClobberMemory();
      srk::srpred(&c->mcode, c->xs, yhat, ab, &n);
      ssq = 0.0;
      for (int32_t k = 0; k < n; ++k) {
        const double r = c->ys[k] - yhat[k];
        ssq += r * r;
      }
      benchmark::DoNotOptimize(ssq);
    }
  }
  set_counters(st, c->evals, n, ssq);
}

// lmdif's residual function: the same curve formula as the library's.
struct lm_data {
  int32_t mcode;
  const double* x;
  const double* y;
};

int lm_residuals(void* p, int m, int, const double* ab, double* fvec, int) {
  const lm_data& d = *static_cast<const lm_data*>(p);
  for (int k = 0; k < m; ++k)
    fvec[k] = d.y[k] - srk::curve_value(d.mcode, ab[0], ab[1], d.x[k]);
  return 0;
}

void bm_lmdif(benchmark::State& st, fit_case* c) {
  constexpr int n = 2;
  const int m = c->npts;
  if (m < n) {
    st.SkipWithError("lmdif needs at least two observations");
    return;
  }
  lm_data d{c->mcode, c->xs, c->ys};
  // lmdif1's settings: tolerance sqrt(machine epsilon) on the relative
  // reduction of the sum and on the relative step, no gradient test,
  // 200 * (n + 1) evaluations at most, automatic scaling, factor 100.
  const double tol = std::sqrt(__cminpack_func__(dpmpar)(1));
  double x[n], fvec[srk::kMaxObs], fjac[srk::kMaxObs * n], diag[n], qtf[n];
  double wa1[n], wa2[n], wa3[n], wa4[srk::kMaxObs];
  int ipvt[n];
  int nfev = 0, info = 0;
  for (auto _ : st) {
    x[0] = c->a0;
    x[1] = c->b0;
    info = __cminpack_func__(lmdif)(lm_residuals, &d, m, n, x, fvec, tol, tol,
                                    0.0, 200 * (n + 1), 0.0, diag, 1, 100.0, 0,
                                    &nfev, fjac, m, ipvt, qtf, wa1, wa2, wa3,
                                    wa4);
    benchmark::DoNotOptimize(x);
  }
  double ssq = 0.0;
  for (int k = 0; k < m; ++k) ssq += fvec[k] * fvec[k];
  set_counters(st, nfev, m, ssq);
  st.counters["info"] = info;
}

// Console output as usual, and at the end one table row per data set and
// curve with the ratios of the three benchmarks measured in this run.
class table_reporter : public benchmark::ConsoleReporter {
 public:
  explicit table_reporter(std::vector<std::pair<std::string, std::string>> rows)
      : ConsoleReporter(OO_Tabular), rows_(std::move(rows)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      const bool median =
          r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (single || median) best_[r.run_name.function_name] = r;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    out << "\n| data | curve | n | fit evals | fit ns/eval | floor ns/eval "
           "| **fit/floor** | fit µs/call | lmdif evals | lmdif µs/call "
           "| **fit/lmdif** | fit SSQ | lmdif SSQ |\n"
           "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
    for (const auto& row : rows_) {
      const std::string key = row.first + "/" + row.second;
      const Run* fit = find("fit/" + key);
      const Run* floor = find("floor/" + key);
      const Run* lm = find("lmdif/" + key);
      if (fit == nullptr) continue;
      const double fit_ns = fit->GetAdjustedRealTime();
      const double evals = fit->counters.at("evals");
      out << "| " << row.first << " | " << row.second << " | "
          << num("%.0f", fit->counters.at("npts")) << " | "
          << num("%.0f", evals) << " | " << num("%.1f", fit_ns / evals)
          << " | ";
      if (floor != nullptr) {
        const double floor_ns = floor->GetAdjustedRealTime();
        out << num("%.1f", floor_ns / evals) << " | **"
            << num("%.2f", fit_ns / floor_ns) << "** | ";
      } else {
        out << "- | - | ";
      }
      out << num("%.2f", fit_ns / 1e3) << " | ";
      if (lm != nullptr) {
        const double lm_ns = lm->GetAdjustedRealTime();
        out << num("%.0f", lm->counters.at("evals")) << " | "
            << num("%.2f", lm_ns / 1e3) << " | **"
            << num("%.2f", fit_ns / lm_ns) << "** | ";
      } else {
        out << "- | - | - | ";
      }
      out << num("%.6g", fit->counters.at("ssq")) << " | "
          << (lm != nullptr ? num("%.6g", lm->counters.at("ssq")) : "-")
          << " |\n";
    }
  }

 private:
  const Run* find(const std::string& name) const {
    auto it = best_.find(name);
    return it == best_.end() ? nullptr : &it->second;
  }
  static std::string num(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
  }

  std::vector<std::pair<std::string, std::string>> rows_;
  std::map<std::string, Run> best_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const char* env = std::getenv("SORVEK_DATA_DIR");
  const std::string dir = env != nullptr ? env : SORVEK_DATA_DIR;
  std::vector<dataset> data = {
      srk_bench::read_csv("skeena", dir + "/skeena.csv"),
      srk_bench::read_csv("skeena-1951", dir + "/skeena.csv", {1951}),
      srk_bench::read_csv("cod_norway", dir + "/cod_norway.csv"),
      srk_bench::read_csv("karluk", dir + "/karluk.csv"),
      srk_bench::read_csv("pink_alaska", dir + "/pink_alaska.csv"),
      srk_bench::read_csv("prawn_exmouth", dir + "/prawn_exmouth.csv"),
  };

  // Fixed seeds: every run fits the same generated series.
  std::vector<std::unique_ptr<fit_case>> cases;
  for (const dataset& d : data)
    for (int32_t mcode : {SORVEK_BEVERTON_HOLT, SORVEK_RICKER})
      cases.push_back(prepare(d, mcode));
  for (int n : {10, 30, 100})
    for (int32_t mcode : {SORVEK_BEVERTON_HOLT, SORVEK_RICKER})
      cases.push_back(prepare(
          srk_bench::generated(n, mcode, 20240601u + 7u * n + mcode), mcode));

  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& c : cases) {
    const std::string key = c->data + "/" + c->curve;
    fit_case* p = c.get();
    benchmark::RegisterBenchmark(("fit/" + key).c_str(), bm_fit, p)
        ->Unit(benchmark::kNanosecond)->UseRealTime();
    benchmark::RegisterBenchmark(("floor/" + key).c_str(), bm_floor, p)
        ->Unit(benchmark::kNanosecond)->UseRealTime();
    benchmark::RegisterBenchmark(("lmdif/" + key).c_str(), bm_lmdif, p)
        ->Unit(benchmark::kNanosecond)->UseRealTime();
    rows.emplace_back(c->data, c->curve);
  }

  table_reporter reporter(rows);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

// SPDX-License-Identifier: MIT
// The results of a run as text, group by group as the fits come: a table for
// people; JSON, JSON lines and CSV for programs. The machine formats carry
// every number at full double precision (the shortest form that reads back
// to the same double); a value that is not defined (NaN) is null in JSON and
// an empty cell in CSV, and an infinite one is the text inf or -inf in both.
// Every fit has a status (fitting.hpp) and, unless it converged, a message.
//
// The fields of a fit are listed once per run (fit_fields) and named the
// same in CSV columns, JSON-lines objects and the fits of the JSON
// document. With the optimum method they carry the names of the C++
// interface (srk::optimum_result): a parameter's estimate under its own
// name, its standard error as NAME_se, the covariance and correlation of
// two parameters as covariance_U_V and correlation_U_V, and so on; the
// parameters are those of the curves fitted, as the engine describes them
// (and rho under AR(1) errors); the comparison of a group's fits gives each
// its delta_aicc, akaike_weight and rank, and with --average each
// reference point P its model average P_average (the group's, in each of
// its fits) and the fit's weight in it, P_average_weight. A JSON group adds
// "comparison": its rows best first, under the same names ("fit" the
// index of the fit in the group's fits), and with --average each point's
// average {"value", "weights"} with the weights in the rows' order.
// With the exact method they are the exact path's (srk::fit_result), with
// the least-squares optimum beside them.
#ifndef SORVEK_TOOLS_FIT_REPORT_HPP
#define SORVEK_TOOLS_FIT_REPORT_HPP

#include <memory>
#include <string>
#include <vector>

#include "dataset.hpp"
#include "fitting.hpp"

namespace srk::cli {

enum class output_format { table, json, jsonl, csv };

// What every group of a run shares.
struct run_header {
  std::string source;
  // The header names of the columns used; empty for none.
  std::string stock, recruits, year, select, group;
  std::vector<long> exclude;
  fit_plan plan;
};

// Text of a run in pieces: begin(), then group() for each group, between()
// between two groups, and end(). group() may be called on any thread and in
// any order; the pieces are put together in input order.
class result_writer {
 public:
  virtual ~result_writer() = default;
  virtual std::string begin() const = 0;
  virtual std::string group(const group_data& g, const group_fits& fits) const = 0;
  virtual std::string between() const { return {}; }
  virtual std::string end() const = 0;
};

// JSON is compact unless `pretty`.
std::unique_ptr<result_writer> make_writer(output_format format, const run_header& header,
                                           bool pretty = false);

// The names of a fit's fields for a run's method and curves, in the order
// of the CSV columns.
std::vector<std::string> fit_field_names(const fit_plan& plan);

// The file of a bootstrap's replicates (--bootstrap-out), CSV: its header
// line (group, curve, error, ar1, replicate, status and a column per
// quantity of bootstrap_result::quantities, the parameters of the plan's
// curves and the reference points), and the lines of a group's
// bootstrapped fits, one per replicate (its index from 0, as
// srk::bootstrap_sample takes it), each quantity's value, empty where it
// is undefined or the replicate's fit failed.
std::string bootstrap_replicates_header(const fit_plan& plan);
std::string bootstrap_replicates_text(const group_data& g, const group_fits& all, bool grouped,
                                      const fit_plan& plan);

// A double in its shortest round-trip form: "" for NaN, "inf", "-inf".
std::string exact_number(double v);

// `text` as one CSV field: as it is, or quoted by libcsv's writer when it
// holds a comma, a quote, a line break or spaces at either end.
void append_csv_field(std::string& out, const std::string& text);

}  // namespace srk::cli

#endif

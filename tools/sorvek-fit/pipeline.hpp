// SPDX-License-Identifier: MIT
// One run of sorvek-fit: read -> fit -> render -> commit.
//
//  read    the table in pieces; with groups, a first pass (the survey)
//          finds where each group ends and refuses what would stop the
//          reading, so that nothing is written for a table that cannot be
//          read; the second pass hands each group on once its last row is
//          in, and forgets it.
//  fit     each group on the pool's threads: a list of fits, each with its
//          status (fitting.hpp).
//  render  on the same thread: the group's text in the output format and
//          its plot, into a temporary file.
//          With --bootstrap the groups' fits wait instead until every
//          group is fitted; then one bootstrap of all their fits runs on
//          the pool's threads (progress in replicate fits), and then each
//          group is rendered.
//  commit  in input order, as the groups are done: the text to the output
//          (standard output at once, a file at the end), the counts of the
//          summary, the progress; at the end every output file of the run
//          is renamed into place together.
#ifndef SORVEK_TOOLS_FIT_PIPELINE_HPP
#define SORVEK_TOOLS_FIT_PIPELINE_HPP

#include <string>
#include <vector>

#include "dataset.hpp"
#include "fitting.hpp"
#include "plot.hpp"
#include "report.hpp"

namespace srk::cli {

struct run_options {
  std::string input = "-";  // "-": standard input
  fit_plan plan;  // method, curves, the second engine's settings
  column_names columns;
  std::vector<long> exclude;
  char delimiter = 0;  // 0: from the header
  output_format format = output_format::table;
  bool pretty = false;  // indented JSON
  std::string output;   // empty or "-": standard output
  std::string plot;     // empty: no plots
  bool residuals = false;  // the plot's second panel: residuals
  std::string bootstrap_out;  // empty: no file of the bootstrap's replicates
  std::string title, xlabel, ylabel;
  bool log_x = false, log_y = false;
  unsigned jobs = 0;  // 0: every core
  bool fail_fast = false;
};

// Returns the exit status: 0 when every group was fitted, 1 when one was
// not. Throws usage_error for options that contradict each other, and
// data_error when the run as a whole cannot go on (the table cannot be
// read, an output cannot be written, the first failure with --fail-fast);
// then no output file is replaced.
int run(const run_options& o);

}  // namespace srk::cli

#endif

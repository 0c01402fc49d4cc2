// SPDX-License-Identifier: MIT
// A stock-recruitment plot of one group: the observations (fitted ones
// filled, left-out ones hollow and labelled), every fitted curve in its own
// colour (with --method exact the exact fit solid and the least-squares
// optimum dashed beside it) and, at the optimum, its pointwise confidence
// band shaded in that colour, axes from the origin (or logarithmic) with
// labelled ticks, a title, optionally a panel of residuals against year
// and against stock, and a legend below the plot, which puts the curves
// below the observations when they do not fit beside them.
// Drawn with cairo as SVG, PNG or PDF (plot.cpp, in the plotting module).
// Also the names of the plot files of a run with groups, and the index that
// maps each group to its file (plot_files.cpp, in the tool).
#ifndef SORVEK_TOOLS_FIT_PLOT_HPP
#define SORVEK_TOOLS_FIT_PLOT_HPP

#include <string>
#include <vector>

#include "dataset.hpp"
#include "fitting.hpp"
#include "outfile.hpp"

namespace srk::cli {

enum class plot_format { svg, png, pdf };

// The format named by the file's extension (any case); false for others.
bool plot_format_of(const std::string& path, plot_format& format);

// What one picture shows.
struct figure {
  std::string title;
  std::string subtitle;
  std::string xlabel;
  std::string ylabel;
  const group_data* group = nullptr;
  const std::vector<model_fit>* fits = nullptr;
  bool log_x = false, log_y = false;
  // The band of each fitted curve (srk::curve_band) at this level: the
  // bootstrap's pointwise percentiles when the fit has a bootstrap with
  // its replicates, else the delta method.
  double level = 0.95;
  // A second panel: the residuals against year and against stock, with
  // each fit's lag-1 autocorrelation.
  bool residuals = false;
};

// Draws into `out` (its temporary file). Throws data_error if cairo fails.
// Defined in the plotting module and its tests only (sorvek_fit_draw, the
// code that links cairo); the tool draws through plot_module.
void render_plot(const figure& fig, plot_format format, pending_file& out);

// The plotting module, sorvek-fit-plot.so beside the tool's executable: the
// drawing and cairo with its twenty-odd libraries, loaded only when a run
// draws, so that a run without --plot starts without them.
class plot_module {
 public:
  // Loads the module once per process (later calls return it). Throws
  // data_error naming the module's path when it cannot be loaded.
  static const plot_module& load();
  // render_plot, in the module; any number of threads at once.
  void render(const figure& fig, plot_format format, pending_file& out) const;
  // The entry point the module exports (extern "C"): 0 on success, else 1
  // with the message in *error.
  using entry = int (*)(const figure*, plot_format, pending_file*, std::string*);

 private:
  explicit plot_module(entry e) : render_(e) {}
  entry render_;
};

// --- File names -------------------------------------------------------------

// A group's value made safe for a file name: ASCII letters, digits, '-',
// '_' and '.', and every UTF-8 letter or other non-ASCII character, kept;
// anything else (a slash, a space, a control character, a byte that is not
// UTF-8) becomes '_'.
std::string file_safe(const std::string& name);

// The plot file of each group: `pattern` itself when there are no groups;
// otherwise "{group}" in it replaced, or "-GROUP" put before the extension.
// Names that would coincide get the group's position added.
std::vector<std::string> plot_paths(const std::string& pattern,
                                    const std::vector<std::string>& groups, bool grouped);

// The index of a run's plots: the pattern with the group's place taken by
// "index" and the extension .csv ("fit-{group}.png" -> "fit-index.csv").
std::string plot_index_path(const std::string& pattern);

// --- Legend and axes, for the tests ------------------------------------------

// How a legend is laid out on the page: the observations' lines beside the
// curves' (two columns) or above them, at a font size, in a width.
struct legend_shape {
  bool two_columns;
  double font_size;
  double width;  // of the text columns, in points
  std::size_t rows;
};
legend_shape legend_for(const std::vector<std::string>& observations,
                        const std::vector<std::string>& curves);
// The room a legend has: the page's width less its margins, in points.
double legend_room();


struct axis_ticks {
  double lo, hi;                    // the axis range
  std::vector<double> values;       // tick positions, lo to hi
  std::vector<std::string> labels;  // their labels
};

// From the origin (or below it, for negative values) to a whole number of
// 1-2-5 steps above the largest value plus a small margin.
axis_ticks linear_axis(double vmin, double vmax);
// Whole decades around the positive values [vmin, vmax]; with few decades
// also 2 and 5 times each. Both must be positive.
axis_ticks log_axis(double vmin, double vmax);

// The label of tick `v` on a linear axis of step `step`: no digits the step
// does not need, no "-0", exponents for very large or small values.
std::string tick_label(double v, double step);

// The stocks at which a curve is evaluated and joined by straight lines:
// `samples` + 1 evenly spaced from lo to hi (in ln S on a log axis), and
// every kink inside (the hockey stick's s_star), so that a bend is drawn
// where it is, not cut short between two samples. Increasing.
std::vector<double> curve_stocks(double lo, double hi, bool log, const std::vector<double>& kinks,
                                 int samples = 600);

}  // namespace srk::cli

#endif

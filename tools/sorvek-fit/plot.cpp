// SPDX-License-Identifier: MIT
#include "plot.hpp"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "errors.hpp"
#include "sorvek/optimum.hpp"
#include "sorvek/uncertainty.hpp"
#include "text.hpp"

namespace srk::cli {
namespace {

// Page in points (1/72 inch); PNG at kPngScale pixels per point (216 dpi).
constexpr double kWidth = 600.0;
constexpr double kPlotHeight = 390.0;  // title, plot and axes, above the legend
constexpr double kPngScale = 3.0;

constexpr double kLeft = 74.0, kRight = 24.0, kTop = 56.0;
constexpr double kAxisBand = 48.0;  // below the plot area: ticks and x label
constexpr double kLegendLine = 15.0;
constexpr double kLegendPad = 7.0;
constexpr double kTitleSize = 13.5, kTitleMinSize = 8.0;
// The residuals' panel (--residuals), between the plot and the legend: a
// heading line, two plots side by side, their axes.
constexpr double kResidualBand = 250.0;
constexpr double kResidualHeading = 34.0;
constexpr double kResidualGap = 70.0;  // between the two plots: the right one's y labels
constexpr double kBandAlpha = 0.16;

constexpr const char* kFont = "DejaVu Sans";

struct rgb {
  double r, g, b;
};
constexpr rgb kInk{0.13, 0.13, 0.13};
constexpr rgb kGrey{0.45, 0.45, 0.45};
constexpr rgb kGrid{0.90, 0.90, 0.90};
// Okabe-Ito colours, distinguishable with the common colour-vision
// deficiencies and in greyscale print (Okabe & Ito 2008, "Color Universal
// Design"); their yellow, too pale for a line on white, and black, the
// points' ink, are left out; a mid grey, the colour of a reference line,
// is the seventh (the mean, the null model). Each curve of the engine takes
// the colour at its place in the engine's list, so that it has the same
// colour in every plot; beyond seven curves the colours come round again
// with a dash.
constexpr rgb kPalette[] = {
    {0.0, 0.447, 0.698},    // blue
    {0.835, 0.369, 0.0},    // vermillion
    {0.0, 0.620, 0.451},    // bluish green
    {0.800, 0.475, 0.655},  // reddish purple
    {0.902, 0.624, 0.0},    // orange
    {0.337, 0.706, 0.914},  // sky blue
    {0.50, 0.50, 0.50},     // grey
};
constexpr std::size_t kColours = sizeof kPalette / sizeof kPalette[0];

std::size_t curve_index(srk::curve c) {
  const srk::cspan<srk::curve> all = srk::all_curves();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (all[i] == c) return i;
  return 0;
}

rgb colour_of(srk::curve c) { return kPalette[curve_index(c) % kColours]; }

void set(cairo_t* cr, rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void font(cairo_t* cr, double size, bool bold = false) {
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

double text_width(cairo_t* cr, const std::string& s) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}

// Text with its anchor at (x, y): align 0 left, 0.5 centre, 1 right; y is
// the baseline.
void text(cairo_t* cr, double x, double y, const std::string& s, double align = 0.0) {
  cairo_move_to(cr, x - align * text_width(cr, s), y);
  cairo_show_text(cr, s.c_str());
}

// Tick spacing of 1, 2 or 5 times a power of ten giving 4 to 8 ticks.
double nice_step(double span) {
  if (!(span > 0.0) || !std::isfinite(span)) return 1.0;
  const double raw = span / 5.0;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / p;
  return (f < 1.5 ? 1.0 : f < 3.5 ? 2.0 : f < 7.5 ? 5.0 : 10.0) * p;
}

// A positive tick of a logarithmic axis: 0.01, 200, 5e+06.
std::string log_label(double v) {
  char buf[32];
  if (v >= 1e-3 && v < 1e6) {
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(v) + 1e-9)));
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  } else {
    std::snprintf(buf, sizeof buf, "%.0e", v);
  }
  return buf;
}

// Four significant digits, trailing zeros kept: 4.630, 0.0008525, 1234.
std::string param(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%#.4g", v);
  std::string s = buf;
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// The fit's label with typographic dashes for the picture (the text
// outputs stay ASCII): "Beverton–Holt", "Ricker AR(1)".
std::string plot_name(const model_fit& f) {
  std::string name = fit_label(f);
  for (std::size_t p = name.find('-'); p != std::string::npos; p = name.find('-', p + 3))
    name.replace(p, 1, "\u2013");
  return name;
}

// "a = 4.806, b = 0.001234" from the parameters of a fit; "rho" as ρ, a
// held one marked.
std::string parameter_list(const srk::optimum_result& o) {
  std::string s;
  for (std::size_t i = 0; i < o.parameters.size(); ++i) {
    const srk::parameter_estimate& p = o.parameters[i];
    const std::string name = std::string(p.name) == "rho" ? "\u03c1" : p.name;
    s += std::string(i ? ", " : "") + name + " = " + param(p.estimate) + (p.fixed ? " (held)" : "");
  }
  return s;
}

// The stocks at which a fit's curve bends sharply (the hockey stick's
// s_star), which the drawing must pass through exactly.
std::vector<double> kinks_of(const srk::optimum_result& o) {
  std::vector<double> k;
  for (const srk::parameter_estimate& p : o.parameters)
    if (std::string(p.name) == "s_star" && std::isfinite(p.estimate)) k.push_back(p.estimate);
  return k;
}

// One curve drawn: the fit's prediction at a stock, its colour and line.
struct plotted {
  const model_fit* fit;
  std::vector<double> kinks;  // stocks the line must pass through
  bool exact;   // the exact path's pair, else the second engine's fit
  bool dashed;  // second line of one curve, or a colour come round again
  rgb colour;
  std::string legend;
  double at(double x) const {
    if (x < 0.0) return NAN;
    return exact ? srk::predict(fit->exact.curve, fit->exact.afit, fit->exact.bfit, x)
                 : srk::predict(fit->optimum, x);
  }
};

bool located(const model_fit& f) {
  return f.has_optimum && (f.optimum.status == srk::optimum_status::converged ||
                           f.optimum.status == srk::optimum_status::at_bound);
}

// The curves a figure draws, and a note for each fit that has none. With
// the optimum method each fit whose optimum was located, solid; with the
// exact method the exact fit solid and the least-squares optimum dashed
// beside it.
void curves_of(const figure& s, std::vector<plotted>& curves, std::vector<std::pair<rgb, std::string>>& notes) {
  const bool several = s.fits->size() > 1;
  for (const model_fit& mf : *s.fits) {
    const std::string name = plot_name(mf);
    const rgb colour = colour_of(mf.curve);
    // Dashed: a colour come round again, or the AR(1) fit of a curve that
    // is also drawn with independent errors.
    bool dashed = curve_index(mf.curve) >= kColours;
    for (const model_fit& other : *s.fits)
      dashed = dashed || (mf.ar1 && !other.ar1 && other.curve == mf.curve);
    if (mf.status == fit_status::failed && !mf.has_exact) {
      notes.emplace_back(colour, name + ": not fitted");
      continue;
    }
    if (mf.has_exact) {
      const srk::fit_result& r = mf.exact;
      if (std::isfinite(r.afit) && std::isfinite(r.bfit)) {
        const std::string what = usable(mf.status) ? name + ", exact path"
                                                   : name + ", exact path (" + to_string(mf.status) + ")";
        curves.push_back({&mf, {}, true, false, colour,
                          what + ": a = " + param(r.afit) + ", b = " + param(r.bfit)});
      } else {
        notes.emplace_back(colour, name + ", exact path: no finite parameters");
      }
      if (located(mf))
        curves.push_back({&mf, kinks_of(mf.optimum), false, true, colour,
                          name + ", least-squares optimum: " + parameter_list(mf.optimum)});
      continue;
    }
    if (!located(mf)) {
      notes.emplace_back(colour, name + ": " + to_string(mf.status) + ", no curve");
      continue;
    }
    std::string what = name;
    if (mf.status != fit_status::converged) what += " (" + std::string(to_string(mf.status)) + ")";
    else if (mf.weakly_identified()) what += " (weakly identified)";
    what += ": " + parameter_list(mf.optimum);
    if (several && std::isfinite(mf.akaike_weight)) {
      char w[32];
      std::snprintf(w, sizeof w, "%.2f", mf.akaike_weight);
      what += std::string("; Akaike weight ") + (mf.akaike_weight < 0.005 ? "< 0.01" : w);
    }
    curves.push_back({&mf, kinks_of(mf.optimum), false, dashed, colour, what});
  }
}

struct scale {
  axis_ticks ticks;
  bool log;
  double where(double v) const {  // 0 at lo, 1 at hi
    if (log) return (std::log10(v) - std::log10(ticks.lo)) / (std::log10(ticks.hi) - std::log10(ticks.lo));
    return (v - ticks.lo) / (ticks.hi - ticks.lo);
  }
  bool shows(double v) const { return std::isfinite(v) && (!log || v > 0.0); }
};

struct frame {
  double x0, y0, x1, y1;  // plot area in page coordinates (y1 at the bottom)
  scale sx, sy;
  double px(double x) const { return x0 + sx.where(x) * (x1 - x0); }
  double py(double y) const { return y1 - sy.where(y) * (y1 - y0); }
};

// The title in one or two lines at the largest size (down to a floor) at
// which it fits the page's width; never clipped.
struct title_layout {
  std::vector<std::string> lines;
  double size;
  double height() const { return static_cast<double>(lines.size() - 1) * size * 1.2; }
};

title_layout lay_out_title(cairo_t* cr, const std::string& title, double room) {
  const auto widest = [&](const std::vector<std::string>& ls) {
    double w = 0.0;
    for (const std::string& l : ls) w = std::max(w, text_width(cr, l));
    return w;
  };
  // The split at the space that makes the longer line shortest.
  std::vector<std::string> two;
  font(cr, kTitleSize, true);
  for (std::size_t p = title.find(' '); p != std::string::npos; p = title.find(' ', p + 1)) {
    std::vector<std::string> cand = {title.substr(0, p), title.substr(p + 1)};
    if (two.empty() || widest(cand) < widest(two)) two = cand;
  }
  for (double size = kTitleSize;; size -= 0.5) {
    font(cr, size, true);
    if (widest({title}) <= room) return {{title}, size};
    if (!two.empty() && widest(two) <= room) return {two, size};
    if (size <= kTitleMinSize) {
      // Smaller still, in proportion: a title of one long word.
      const std::vector<std::string> best = two.empty() ? std::vector<std::string>{title} : two;
      return {best, size * room / widest(best)};
    }
  }
}

void draw_axes(cairo_t* cr, const frame& f, const figure& s) {
  cairo_set_line_width(cr, 0.6);
  font(cr, 9.5);
  for (std::size_t i = 0; i < f.sx.ticks.values.size(); ++i) {
    const double x = std::round(f.px(f.sx.ticks.values[i]) * 2.0) / 2.0;
    set(cr, kGrid);
    cairo_move_to(cr, x, f.y0);
    cairo_line_to(cr, x, f.y1);
    cairo_stroke(cr);
    set(cr, kInk);
    cairo_move_to(cr, x, f.y1);
    cairo_line_to(cr, x, f.y1 + 4.0);
    cairo_stroke(cr);
    text(cr, x, f.y1 + 16.0, f.sx.ticks.labels[i], 0.5);
  }
  double widest = 0.0;
  for (std::size_t i = 0; i < f.sy.ticks.values.size(); ++i) {
    const double y = std::round(f.py(f.sy.ticks.values[i]) * 2.0) / 2.0;
    set(cr, kGrid);
    cairo_move_to(cr, f.x0, y);
    cairo_line_to(cr, f.x1, y);
    cairo_stroke(cr);
    set(cr, kInk);
    cairo_move_to(cr, f.x0 - 4.0, y);
    cairo_line_to(cr, f.x0, y);
    cairo_stroke(cr);
    const std::string& l = f.sy.ticks.labels[i];
    widest = std::max(widest, text_width(cr, l));
    text(cr, f.x0 - 7.0, y + 3.4, l, 1.0);
  }
  set(cr, kInk);
  cairo_set_line_width(cr, 0.9);
  cairo_rectangle(cr, f.x0, f.y0, f.x1 - f.x0, f.y1 - f.y0);
  cairo_stroke(cr);
  font(cr, 11.0);
  const std::string xl = s.xlabel + (s.log_x ? " (log scale)" : "");
  const std::string yl = s.ylabel + (s.log_y ? " (log scale)" : "");
  text(cr, (f.x0 + f.x1) / 2.0, f.y1 + 36.0, xl, 0.5);
  cairo_save(cr);
  cairo_translate(cr, std::max(14.0, f.x0 - widest - 16.0), (f.y0 + f.y1) / 2.0);
  cairo_rotate(cr, -M_PI / 2.0);
  text(cr, 0.0, 0.0, yl, 0.5);
  cairo_restore(cr);
}

void draw_curve(cairo_t* cr, const frame& f, const plotted& c) {
  bool open = false;
  double last = 0.0;
  for (double x : curve_stocks(f.sx.ticks.lo, f.sx.ticks.hi, f.sx.log, c.kinks)) {
    const double y = c.at(x);
    if (!f.sy.shows(y)) {
      open = false;
      continue;
    }
    // Far outside the plot the path is pinned, so that clipping stays exact.
    const double py = std::clamp(f.py(y), f.y0 - 1000.0, f.y1 + 1000.0);
    // From beyond one edge to beyond the other in one step: a pole (b < 0),
    // which is not joined up.
    const bool pole = (last < f.y0 && py > f.y1) || (last > f.y1 && py < f.y0);
    if (open && !pole) cairo_line_to(cr, f.px(x), py);
    else cairo_move_to(cr, f.px(x), py);
    open = true;
    last = py;
  }
  set(cr, c.colour);
  if (c.dashed) {
    const double dash[] = {5.0, 3.5};
    cairo_set_dash(cr, dash, 2, 0.0);
    cairo_set_line_width(cr, 1.5);
  } else {
    cairo_set_dash(cr, nullptr, 0, 0.0);
    cairo_set_line_width(cr, 2.0);
  }
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0.0);
}

// The fit's pointwise band at the stocks its curve is drawn at: the
// bootstrap's percentiles when its replicates were kept, else the delta
// method; empty when there is none.
srk::fitted_band band_of(const plotted& c, const frame& f, double level) {
  // Not the least-squares optimum drawn beside an exact fit: only the
  // second engine's fits have intervals.
  if (c.exact || c.fit->has_exact) return {};
  const model_fit& mf = *c.fit;
  const srk::bootstrap_result* boot =
      mf.bootstrap && !mf.bootstrap->replicate_values.empty() ? mf.bootstrap.get() : nullptr;
  std::vector<double> stocks;
  for (double x : curve_stocks(f.sx.ticks.lo, f.sx.ticks.hi, f.sx.log, c.kinks, 300))
    if (x > 0.0) stocks.push_back(x);
  try {
    return srk::curve_band(mf.optimum, srk::cspan<double>(stocks.data(), stocks.size()), level,
                           boot);
  } catch (const std::exception&) {
    return {};
  }
}

// The band filled in the curve's colour, translucent, in runs of stocks
// where both of its ends are shown.
void draw_band(cairo_t* cr, const frame& f, const plotted& c, const srk::fitted_band& b) {
  const auto y_of = [&](double v) { return std::clamp(f.py(v), f.y0 - 1000.0, f.y1 + 1000.0); };
  std::size_t i = 0;
  const std::size_t n = b.stock.size();
  while (i < n) {
    while (i < n && !(f.sy.shows(b.lower[i]) && f.sy.shows(b.upper[i]))) ++i;
    std::size_t j = i;
    while (j < n && f.sy.shows(b.lower[j]) && f.sy.shows(b.upper[j])) ++j;
    if (j - i >= 2) {
      cairo_move_to(cr, f.px(b.stock[i]), y_of(b.upper[i]));
      for (std::size_t k = i + 1; k < j; ++k) cairo_line_to(cr, f.px(b.stock[k]), y_of(b.upper[k]));
      for (std::size_t k = j; k-- > i;) cairo_line_to(cr, f.px(b.stock[k]), y_of(b.lower[k]));
      cairo_close_path(cr);
      set(cr, c.colour, kBandAlpha);
      cairo_fill(cr);
    }
    i = j;
  }
}

void dot(cairo_t* cr, double x, double y, bool filled) {
  cairo_new_sub_path(cr);
  if (filled) {
    cairo_arc(cr, x, y, 3.3, 0.0, 2.0 * M_PI);
    set(cr, kInk);
    cairo_fill(cr);
  } else {
    cairo_arc(cr, x, y, 3.4, 0.0, 2.0 * M_PI);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_fill_preserve(cr);
    set(cr, kInk);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  }
}

struct box {
  double x0, y0, x1, y1;
  bool overlaps(const box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// Draws the points, then the labels of the left-out ones where they cover
// no point and no other label (right or left of the point, above or
// below); returns how many labels found no such place and were left off.
std::size_t draw_points(cairo_t* cr, const frame& f, const group_data& g) {
  std::vector<box> taken;  // points and labels drawn
  for (const observation& o : g.obs) {
    if (!f.sx.shows(o.stock) || !f.sy.shows(o.recruits)) continue;
    const double x = f.px(o.stock), y = f.py(o.recruits);
    dot(cr, x, y, o.used);
    taken.push_back({x - 3.5, y - 3.5, x + 3.5, y + 3.5});
  }
  font(cr, 8.5);
  std::size_t dropped = 0;
  for (const observation& o : g.obs) {
    if (o.used || !f.sx.shows(o.stock) || !f.sy.shows(o.recruits)) continue;
    const double x = f.px(o.stock), y = f.py(o.recruits);
    const double w = text_width(cr, o.label), h = 8.5;
    const double places[4][2] = {{x + 6.0, y - 4.0}, {x - 6.0 - w, y - 4.0},
                                 {x + 6.0, y + 4.0 + h}, {x - 6.0 - w, y + 4.0 + h}};
    bool placed = false;
    for (const auto& p : places) {
      const box b{p[0], p[1] - h, p[0] + w, p[1] + 2.0};
      if (b.x0 < f.x0 + 2.0 || b.x1 > f.x1 - 2.0 || b.y0 < f.y0 || b.y1 > f.y1) continue;
      if (std::any_of(taken.begin(), taken.end(), [&](const box& t) { return t.overlaps(b); }))
        continue;
      set(cr, kGrey);
      text(cr, p[0], p[1], o.label);
      taken.push_back(b);
      placed = true;
      break;
    }
    dropped += placed ? 0 : 1;
  }
  return dropped;
}

// Points that a logarithmic axis cannot show (zero or negative values).
std::size_t off_log_scale(const figure& s) {
  std::size_t n = 0;
  for (const observation& o : s.group->obs)
    n += ((s.log_x && !(o.stock > 0.0)) || (s.log_y && !(o.recruits > 0.0))) ? 1 : 0;
  return n;
}

struct legend_entry {
  enum kind_t { filled, hollow, solid, dashed, note } kind;
  rgb colour;
  std::string label;
};

std::vector<legend_entry> legend_entries(const figure& s, std::size_t unlabelled,
                                         std::size_t& left_rows) {
  std::vector<legend_entry> left, right;
  std::size_t fitted = 0;
  for (const observation& o : s.group->obs) fitted += o.used ? 1 : 0;
  bool any_fit = false;
  for (const model_fit& mf : *s.fits) any_fit = any_fit || mf.status != fit_status::failed;
  left.push_back({legend_entry::filled, kInk,
                  std::string(any_fit ? "Fitted observations (" : "Observations (") +
                      std::to_string(fitted) + ")"});
  if (fitted < s.group->obs.size())
    left.push_back({legend_entry::hollow, kInk,
                    "Left out (" + std::to_string(s.group->obs.size() - fitted) + ")"});
  if (unlabelled > 0)
    left.push_back({legend_entry::note, kGrey,
                    counted(unlabelled, "label") + " left off (overlapping)"});
  if (const std::size_t off = off_log_scale(s); off > 0)
    left.push_back({legend_entry::note, kGrey, counted(off, "point") + " \u2264 0 not on the log scale"});
  std::vector<plotted> curves;
  std::vector<std::pair<rgb, std::string>> notes;
  curves_of(s, curves, notes);
  for (const plotted& c : curves)
    right.push_back({c.dashed ? legend_entry::dashed : legend_entry::solid, c.colour, c.legend});
  std::size_t banded = 0, booted = 0;
  for (const plotted& c : curves)
    if (!c.exact && !c.fit->has_exact) {
      ++banded;
      booted += c.fit->bootstrap && !c.fit->bootstrap->replicate_values.empty() ? 1 : 0;
    }
  if (banded > 0) {
    const std::string how = booted == banded ? "bootstrap percentiles"
                            : booted == 0    ? "delta method"
                                             : "bootstrap percentiles, else delta method";
    char level[32];
    std::snprintf(level, sizeof level, "%g", 100.0 * s.level);
    left.push_back({legend_entry::note, kGrey,
                    std::string("Shaded: ") + level + " % pointwise band (" + how + ")"});
  }
  for (const auto& [colour, text] : notes) right.push_back({legend_entry::note, colour, text});
  left_rows = left.size();
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

void legend_sample(cairo_t* cr, const legend_entry& e, double x, double y) {
  switch (e.kind) {
    case legend_entry::filled:
    case legend_entry::hollow:
      dot(cr, x + 11.0, y, e.kind == legend_entry::filled);
      break;
    case legend_entry::solid:
    case legend_entry::dashed: {
      set(cr, e.colour);
      const double dash[] = {5.0, 3.5};
      cairo_set_dash(cr, dash, e.kind == legend_entry::dashed ? 2 : 0, 0.0);
      cairo_set_line_width(cr, e.kind == legend_entry::dashed ? 1.3 : 2.0);
      cairo_move_to(cr, x, y);
      cairo_line_to(cr, x + 22.0, y);
      cairo_stroke(cr);
      cairo_set_dash(cr, nullptr, 0, 0.0);
      break;
    }
    case legend_entry::note:
      break;
  }
}

constexpr double kLegendGap = 28.0;
constexpr double kLegendRoom = kWidth - 24.0;

// The legend's columns: the observations beside the curves when both fit
// the page's width, otherwise the curves below the observations; the font
// shrinks only if a single line is wider than the page.
struct legend_layout {
  bool two_columns;
  double font_size;
  double w_left, w_right;  // widths of the columns (w_left the only one)
  std::size_t rows;
};

legend_layout lay_out_legend(cairo_t* cr, const std::vector<legend_entry>& entries,
                             std::size_t left) {
  legend_layout l{true, 9.5, 0.0, 0.0, 0};
  for (;; l.font_size -= 0.5) {
    font(cr, l.font_size);
    l.w_left = l.w_right = 0.0;
    double widest = 0.0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const double w = 30.0 + text_width(cr, entries[i].label);
      double& col = i < left ? l.w_left : l.w_right;
      col = std::max(col, w);
      widest = std::max(widest, w);
    }
    l.two_columns = l.w_left + kLegendGap + l.w_right <= kLegendRoom;
    if (!l.two_columns) l.w_left = widest;
    if (l.two_columns || widest <= kLegendRoom || l.font_size <= 6.0) break;
  }
  l.rows = l.two_columns ? std::max(left, entries.size() - left) : entries.size();
  return l;
}

double legend_height(const legend_layout& l) {
  return 2.0 * kLegendPad + 10.0 + static_cast<double>(l.rows - 1) * kLegendLine;
}

// Legend rows below the x-axis label: the observations in the first
// column, the curves in the second (or below them).
void draw_legend(cairo_t* cr, const std::vector<legend_entry>& entries, std::size_t left,
                 double top) {
  const legend_layout l = lay_out_legend(cr, entries, left);
  const double total = l.two_columns ? l.w_left + kLegendGap + l.w_right : l.w_left;
  // Centred under the plot area, kept on the page: a legend as wide as the
  // room it has starts at the page's margin.
  const double x = std::clamp((kLeft + (kWidth - kRight)) / 2.0 - total / 2.0, 12.0,
                              std::max(12.0, kWidth - 12.0 - total));
  cairo_set_line_width(cr, 0.6);
  cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
  cairo_rectangle(cr, x - 10.0, top, total + 20.0, legend_height(l));
  cairo_stroke(cr);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool first_col = !l.two_columns || i < left;
    const double row = static_cast<double>(l.two_columns && !first_col ? i - left : i);
    const double cx = first_col ? x : x + l.w_left + kLegendGap;
    const double cy = top + kLegendPad + 5.0 + row * kLegendLine;
    legend_sample(cr, entries[i], cx, cy);
    set(cr, entries[i].kind == legend_entry::note ? entries[i].colour : kInk);
    font(cr, l.font_size);
    text(cr, cx + 30.0, cy + 3.4, entries[i].label);
  }
}

// The axes of a figure: the data's range, and on a linear y axis the
// fitted curves kept inside the plot (start curves may leave it).
void choose_axes(const figure& s, frame& f) {
  const group_data& g = *s.group;
  double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
  for (const observation& o : g.obs) {
    if (f.sx.shows(o.stock) && f.sy.shows(o.recruits)) {
      xmin = std::min(xmin, o.stock);
      xmax = std::max(xmax, o.stock);
      ymin = std::min(ymin, o.recruits);
      ymax = std::max(ymax, o.recruits);
    }
  }
  const bool any = xmin <= xmax;
  f.sx.ticks = s.log_x ? log_axis(any ? xmin : 1.0, any ? xmax : 10.0)
                       : linear_axis(any ? std::min(xmin, 0.0) : 0.0, any ? xmax : 0.0);
  if (!s.log_y) {
    // The curves up to twice the largest recruitment: a curve far above
    // the data (a pole of an exact fit with b < 0) leaves the plot rather
    // than flattening the data.
    std::vector<plotted> curves;
    std::vector<std::pair<rgb, std::string>> notes;
    curves_of(s, curves, notes);
    const double cap = any && ymax > 0.0 ? 2.0 * ymax : INFINITY;
    for (const plotted& c : curves) {
      for (int i = 0; i <= 200; ++i) {
        const double y = c.at(f.sx.ticks.hi * i / 200.0);
        if (std::isfinite(y)) ymax = std::max(ymax, std::min(y, cap));
      }
    }
  }
  f.sy.ticks = s.log_y ? log_axis(any ? ymin : 1.0, any ? ymax : 10.0)
                       : linear_axis(any ? std::min(ymin, 0.0) : 0.0, std::isfinite(ymax) ? ymax : 0.0);
}

// An axis over [vmin, vmax] in 1-2-5 steps, not from the origin: years,
// residuals.
axis_ticks span_axis(double vmin, double vmax) {
  if (!(vmax > vmin)) {
    vmin -= 1.0;
    vmax += 1.0;
  }
  const double step = nice_step(vmax - vmin);
  axis_ticks a;
  a.lo = std::floor(vmin / step) * step;
  a.hi = std::ceil(vmax / step) * step;
  for (int i = 0;; ++i) {
    const double v = a.lo + i * step;
    if (v > a.hi + step * 1e-6) break;
    a.values.push_back(v);
    a.labels.push_back(tick_label(v, step));
  }
  return a;
}

// One fit's residuals on its error's scale, with the year (or the row's
// number) and the stock of each, in year order, and their lag-1
// autocorrelation.
struct residual_series {
  const plotted* curve;
  std::vector<double> year, stock, residual;
  double lag1;
};

// The lag-1 autocorrelation of values in order, as R's acf: the sum of
// products of neighbouring deviations from the mean over the sum of
// squared deviations.
double lag1_of(const std::vector<double>& e) {
  if (e.size() < 2) return NAN;
  double m = 0.0;
  for (double v : e) m += v;
  m /= static_cast<double>(e.size());
  double num = 0.0, den = 0.0;
  for (std::size_t t = 0; t < e.size(); ++t) {
    den += (e[t] - m) * (e[t] - m);
    if (t + 1 < e.size()) num += (e[t] - m) * (e[t + 1] - m);
  }
  return den > 0.0 ? num / den : NAN;
}

std::vector<residual_series> residuals_of(const figure& s, const std::vector<plotted>& curves,
                                          bool& years) {
  const group_data& g = *s.group;
  years = true;
  for (const observation& o : g.obs) years = years && (!o.used || o.has_year);
  std::vector<residual_series> out;
  for (const plotted& c : curves) {
    // The exact fit's residuals, or the optimum's; not those of the
    // least-squares optimum drawn beside an exact fit.
    if (!c.exact && c.fit->has_exact) continue;
    const std::vector<std::size_t>& used = c.exact ? c.fit->exact.used : c.fit->optimum.used;
    const std::vector<double>& resid = c.exact ? c.fit->exact.resid : c.fit->optimum.residuals;
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < used.size() && k < resid.size(); ++k)
      if (used[k] < g.obs.size() && std::isfinite(resid[k])) order.push_back(k);
    const auto when = [&](std::size_t k) {
      return years ? static_cast<double>(g.obs[used[k]].year) : static_cast<double>(used[k] + 1);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t u, std::size_t v) { return when(u) < when(v); });
    residual_series r{&c, {}, {}, {}, NAN};
    for (std::size_t k : order) {
      r.year.push_back(when(k));
      r.stock.push_back(g.obs[used[k]].stock);
      r.residual.push_back(resid[k]);
    }
    r.lag1 = c.exact ? lag1_of(r.residual) : c.fit->optimum.resid_lag1;
    out.push_back(std::move(r));
  }
  return out;
}

// The residuals' panel from `top`: a heading with each fit's lag-1
// autocorrelation, then the residuals against year (left) and against
// stock (right), each fit in its colour about a line at zero.
void draw_residuals(cairo_t* cr, const figure& s, const std::vector<plotted>& curves, double top) {
  bool years = true;
  const std::vector<residual_series> series = residuals_of(s, curves, years);
  std::string heading = "Residuals";
  if (!series.empty()) {
    heading += ", lag-1 autocorrelation: ";
    for (std::size_t i = 0; i < series.size(); ++i) {
      char r[32];
      std::snprintf(r, sizeof r, "%.3f", series[i].lag1);
      heading += (i ? ", " : "") + plot_name(*series[i].curve->fit) + " " +
                 (std::isnan(series[i].lag1) ? std::string("n/a") : std::string(r));
    }
  } else {
    heading += ": no fitted curve";
  }
  set(cr, kInk);
  double size = 10.5;
  font(cr, size, true);
  while (size > 6.0 && text_width(cr, heading) > kWidth - 24.0) font(cr, size -= 0.5, true);
  text(cr, kWidth / 2.0, top + 18.0, heading, 0.5);

  double ymax = 0.0, tmin = INFINITY, tmax = -INFINITY, smin = INFINITY, smax = -INFINITY;
  for (const residual_series& r : series)
    for (std::size_t k = 0; k < r.residual.size(); ++k) {
      ymax = std::max(ymax, std::fabs(r.residual[k]));
      tmin = std::min(tmin, r.year[k]);
      tmax = std::max(tmax, r.year[k]);
      if (!s.log_x || r.stock[k] > 0.0) {
        smin = std::min(smin, r.stock[k]);
        smax = std::max(smax, r.stock[k]);
      }
    }
  if (!(ymax > 0.0)) ymax = 1.0;
  const bool any = tmin <= tmax;
  const double w = (kWidth - kLeft - kRight - kResidualGap) / 2.0;
  const double y0 = top + kResidualHeading, y1 = top + kResidualBand - kAxisBand;
  const axis_ticks ry = span_axis(-1.05 * ymax, 1.05 * ymax);
  // A point on the first or last year is not cut in half by the frame.
  const double pad = any ? std::max(0.5, 0.02 * (tmax - tmin)) : 0.0;
  frame by_year{kLeft, y0, kLeft + w, y1,
                {span_axis(any ? tmin - pad : 0.0, any ? tmax + pad : 1.0), false},
                {ry, false}};
  frame by_stock{kLeft + w + kResidualGap, y0, kWidth - kRight, y1,
                 {s.log_x ? log_axis(smin <= smax ? smin : 1.0, smin <= smax ? smax : 10.0)
                          : linear_axis(smin <= smax ? std::min(smin, 0.0) : 0.0,
                                        smin <= smax ? smax : 1.0),
                  s.log_x},
                 {ry, false}};
  const bool lognormal = !series.empty() && !series.front().curve->exact &&
                         series.front().curve->fit->optimum.error == srk::error_model::lognormal;
  figure labels = s;
  labels.log_y = false;
  labels.ylabel = lognormal ? "ln R \u2212 ln f(S)" : "R \u2212 f(S)";
  for (int panel = 0; panel < 2; ++panel) {
    const frame& f = panel == 0 ? by_year : by_stock;
    labels.xlabel = panel == 0 ? (years ? "Year" : "Row") : s.xlabel;
    labels.log_x = panel == 0 ? false : s.log_x;
    draw_axes(cr, f, labels);
    cairo_save(cr);
    cairo_rectangle(cr, f.x0, f.y0, f.x1 - f.x0, f.y1 - f.y0);
    cairo_clip(cr);
    set(cr, kGrey);
    cairo_set_line_width(cr, 0.8);
    cairo_move_to(cr, f.x0, f.py(0.0));
    cairo_line_to(cr, f.x1, f.py(0.0));
    cairo_stroke(cr);
    for (const residual_series& r : series) {
      const std::vector<double>& x = panel == 0 ? r.year : r.stock;
      if (panel == 0 && x.size() > 1) {  // joined in year order
        cairo_move_to(cr, f.px(x[0]), f.py(r.residual[0]));
        for (std::size_t k = 1; k < x.size(); ++k) cairo_line_to(cr, f.px(x[k]), f.py(r.residual[k]));
        set(cr, r.curve->colour, 0.45);
        cairo_set_line_width(cr, 0.8);
        cairo_stroke(cr);
      }
      set(cr, r.curve->colour);
      for (std::size_t k = 0; k < x.size(); ++k) {
        if (!f.sx.shows(x[k])) continue;
        cairo_new_sub_path(cr);
        cairo_arc(cr, f.px(x[k]), f.py(r.residual[k]), 2.4, 0.0, 2.0 * M_PI);
        cairo_fill(cr);
      }
    }
    cairo_restore(cr);
  }
}

struct layout {
  title_layout title;
  double top;     // of the plot area
  double height;  // of the page
};

layout lay_out(cairo_t* cr, const figure& s, const std::vector<legend_entry>& entries,
               std::size_t left) {
  layout l{lay_out_title(cr, s.title, kWidth - 24.0), 0.0, 0.0};
  l.top = kTop + l.title.height();
  l.height = kPlotHeight + l.title.height() + (s.residuals ? kResidualBand : 0.0) +
             legend_height(lay_out_legend(cr, entries, left)) + 12.0;
  return l;
}

void draw(cairo_t* cr, const figure& s, const layout& l) {
  cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
  cairo_paint(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  const double extra = l.title.height();
  frame f{kLeft, l.top, kWidth - kRight, kPlotHeight + extra - kAxisBand,
          {{}, s.log_x}, {{}, s.log_y}};
  choose_axes(s, f);

  // Title and subtitle over the plot area, both on the page's centre.
  set(cr, kInk);
  font(cr, l.title.size, true);
  for (std::size_t i = 0; i < l.title.lines.size(); ++i)
    text(cr, kWidth / 2.0, 24.0 + static_cast<double>(i) * l.title.size * 1.2, l.title.lines[i], 0.5);
  if (!s.subtitle.empty()) {
    set(cr, kGrey);
    double size = 9.5;
    font(cr, size);
    while (size > 5.0 && text_width(cr, s.subtitle) > kWidth - 24.0) font(cr, size -= 0.5);
    text(cr, kWidth / 2.0, 40.0 + extra, s.subtitle, 0.5);
  }

  draw_axes(cr, f, s);
  cairo_save(cr);
  cairo_rectangle(cr, f.x0, f.y0, f.x1 - f.x0, f.y1 - f.y0);
  cairo_clip(cr);
  std::vector<plotted> curves;
  std::vector<std::pair<rgb, std::string>> notes;
  curves_of(s, curves, notes);
  for (const plotted& c : curves) draw_band(cr, f, c, band_of(c, f, s.level));
  for (const plotted& c : curves) draw_curve(cr, f, c);
  const std::size_t unlabelled = draw_points(cr, f, *s.group);
  cairo_restore(cr);
  if (s.residuals) draw_residuals(cr, s, curves, kPlotHeight + extra);
  std::size_t left = 0;
  const auto entries = legend_entries(s, unlabelled, left);
  draw_legend(cr, entries, left, kPlotHeight + extra + (s.residuals ? kResidualBand : 0.0));
}

cairo_status_t write_to(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<pending_file*>(closure);
  return std::fwrite(data, 1, length, out->stream()) == length ? CAIRO_STATUS_SUCCESS
                                                               : CAIRO_STATUS_WRITE_ERROR;
}

struct surface_deleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct context_deleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

void check(cairo_status_t st, const pending_file& out) {
  if (st != CAIRO_STATUS_SUCCESS)
    throw data_error("cannot draw '" + out.target() + "': " + cairo_status_to_string(st));
}

void no_hinting(cairo_t* cr) {
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cr, fo);
  cairo_font_options_destroy(fo);
}

}  // namespace

std::vector<double> curve_stocks(double lo, double hi, bool log, const std::vector<double>& kinks,
                                 int samples) {
  std::vector<double> x;
  x.reserve(static_cast<std::size_t>(samples) + 1 + kinks.size());
  for (int i = 0; i <= samples; ++i) {
    const double t = static_cast<double>(i) / samples;
    x.push_back(log ? lo * std::pow(hi / lo, t) : lo + (hi - lo) * t);
  }
  for (double k : kinks)
    if (k > lo && k < hi) x.push_back(k);
  std::sort(x.begin(), x.end());
  return x;
}

std::string tick_label(double v, double step) {
  char buf[32];
  if (std::fabs(v) < step * 1e-9) v = 0.0;
  const double mag = std::max(std::fabs(v), step);
  if (mag >= 1e7 || step < 1e-4) {
    std::snprintf(buf, sizeof buf, "%.3g", v);
  } else if (step >= 1.0) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    const int decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  }
  return buf;
}

axis_ticks linear_axis(double vmin, double vmax) {
  vmin = std::min(0.0, vmin);
  if (!(vmax > vmin)) vmax = vmin + 1.0;
  const double step = nice_step((vmax - vmin) * 1.04);
  axis_ticks a;
  a.lo = std::floor(vmin / step) * step;
  a.hi = std::ceil(vmax * 1.04 / step) * step;
  if (a.hi <= vmax) a.hi += step;
  for (int i = 0;; ++i) {
    const double v = a.lo + i * step;
    if (v > a.hi + step * 1e-6) break;
    a.values.push_back(v);
    a.labels.push_back(tick_label(v, step));
  }
  return a;
}

axis_ticks log_axis(double vmin, double vmax) {
  axis_ticks a;
  int first = static_cast<int>(std::floor(std::log10(vmin)));
  int last = static_cast<int>(std::ceil(std::log10(vmax)));
  if (last <= first) last = first + 1;
  first = std::max(first, -300);
  last = std::min(last, 300);
  a.lo = std::pow(10.0, first);
  a.hi = std::pow(10.0, last);
  // Up to two decades: 1, 2 and 5 of each; more: the decades, thinned to
  // at most ten ticks.
  const int decades = last - first;
  const int every = decades <= 10 ? 1 : (decades + 9) / 10;
  for (int d = first; d <= last; d += every) {
    const double p = std::pow(10.0, d);
    for (double m : {1.0, 2.0, 5.0}) {
      if (m != 1.0 && (decades > 2 || d == last)) continue;
      a.values.push_back(m * p);
      a.labels.push_back(log_label(m * p));
    }
  }
  return a;
}

legend_shape legend_for(const std::vector<std::string>& observations,
                        const std::vector<std::string>& curves) {
  std::vector<legend_entry> entries;
  for (const std::string& o : observations) entries.push_back({legend_entry::filled, kInk, o});
  for (const std::string& c : curves) entries.push_back({legend_entry::solid, kInk, c});
  std::unique_ptr<cairo_surface_t, surface_deleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  std::unique_ptr<cairo_t, context_deleter> cr(cairo_create(surface.get()));
  no_hinting(cr.get());
  const legend_layout l = lay_out_legend(cr.get(), entries, observations.size());
  return {l.two_columns, l.font_size,
          l.two_columns ? l.w_left + kLegendGap + l.w_right : l.w_left, l.rows};
}

double legend_room() { return kLegendRoom; }

void render_plot(const figure& fig, plot_format format, pending_file& out) {
  // The page's height depends on the title and the legend, measured first.
  std::unique_ptr<cairo_surface_t, surface_deleter> measure(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  layout l;
  {
    std::unique_ptr<cairo_t, context_deleter> cr(cairo_create(measure.get()));
    no_hinting(cr.get());
    std::size_t left = 0;
    const auto entries = legend_entries(fig, 1, left);  // with room for a note
    l = lay_out(cr.get(), fig, entries, left);
  }
  const double height = l.height;
  std::unique_ptr<cairo_surface_t, surface_deleter> surface;
  switch (format) {
    case plot_format::svg:
      surface.reset(cairo_svg_surface_create_for_stream(write_to, &out, kWidth, height));
      break;
    case plot_format::pdf:
      surface.reset(cairo_pdf_surface_create_for_stream(write_to, &out, kWidth, height));
      break;
    case plot_format::png:
      surface.reset(cairo_image_surface_create(
          CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(kWidth * kPngScale)),
          static_cast<int>(std::lround(height * kPngScale))));
      break;
  }
  check(cairo_surface_status(surface.get()), out);
  {
    std::unique_ptr<cairo_t, context_deleter> cr(cairo_create(surface.get()));
    if (format == plot_format::png) cairo_scale(cr.get(), kPngScale, kPngScale);
    no_hinting(cr.get());
    draw(cr.get(), fig, l);
    check(cairo_status(cr.get()), out);
  }
  if (format == plot_format::png) {
    check(cairo_surface_write_to_png_stream(surface.get(), write_to, &out), out);
  } else {
    cairo_surface_finish(surface.get());
    check(cairo_surface_status(surface.get()), out);
  }
}

}  // namespace srk::cli

// SPDX-License-Identifier: MIT
#include "pipeline.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "batch.hpp"
#include "chunked_reader.hpp"
#include "csv_table.hpp"
#include "errors.hpp"
#include "fitting.hpp"
#include "input.hpp"
#include "outfile.hpp"
#include "progress.hpp"
#include "text.hpp"

namespace srk::cli {
namespace {

std::string capitalised(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string stem(const std::string& source) {
  std::string base = source.substr(source.rfind('/') + 1);
  const auto dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

void warn(const std::string& what) { std::fprintf(stderr, "sorvek-fit: warning: %s\n", what.c_str()); }

// Every file a run reads or writes names a different file: the results not
// the input, no plot the results or another plot. Compared as resolved.
void check_distinct(const std::vector<std::pair<std::string, std::string>>& files) {
  std::map<std::string, std::string> seen;  // key -> how it was named
  for (const auto& [what, path] : files) {
    const auto [it, fresh] = seen.emplace(file_key(path), what + " " + path);
    if (!fresh) throw usage_error(it->second + " and " + what + " " + path + " name one file");
  }
}

// What the commit needs of a group, made where it was fitted.
struct group_done {
  std::string text;
  std::unique_ptr<pending_file> plot;
  std::string failure;       // the group could not be fitted: why
  std::size_t fits = 0;
  std::map<fit_status, std::size_t> unusable;  // fits not usable, by status
  std::string first_unusable;                  // "WHERE: Ricker: message"
  std::size_t weak = 0;                        // usable but weakly identified
  std::string first_weak;
  std::size_t breakpoints_outside = 0;  // hockey sticks held outside the stocks
  std::string first_breakpoint_outside;
};

class pipeline {
 public:
  explicit pipeline(const run_options& o) : o_(o) {}
  int run();

 private:
  void survey();
  void read();
  void submit(std::size_t i, group_data g);
  group_done render(std::size_t i, const group_data& g, const group_fits& all) const;
  void bootstrap();
  void submit_render(std::size_t i);
  void deliver(std::size_t i, group_done d);
  void commit_one(group_done& d);
  void emit(const std::string& text);
  void stop(std::exception_ptr e);
  int summary();

  const run_options& o_;
  std::unique_ptr<input_file> in_;
  bool grouped_ = false;
  plot_format pformat_ = plot_format::png;
  const plot_module* plotter_ = nullptr;  // loaded for --plot only
  std::vector<std::string> groups_;      // from the survey
  std::vector<std::size_t> last_rows_;   // from the survey
  std::vector<std::string> plot_files_;  // per group
  std::string index_file_;
  std::unique_ptr<progress_bar> bar_;
  bool stdout_terminal_ = false;

  std::optional<dataset_builder> builder_;
  run_header header_;
  std::unique_ptr<result_writer> writer_;
  std::unique_ptr<pending_file> out_;
  std::unique_ptr<task_pool> pool_;
  unsigned jobs_ = 1;

  // With --bootstrap: each group's data and fits, kept until all are in.
  struct held_group {
    std::shared_ptr<group_data> data;
    group_fits fits;
  };
  std::mutex held_m_;
  std::map<std::size_t, held_group> held_;
  std::unique_ptr<pending_file> bootstrap_file_;

  // The commit, under m_.
  std::mutex m_;
  std::map<std::size_t, group_done> ready_;
  std::size_t next_ = 0;
  std::vector<std::unique_ptr<pending_file>> plots_;
  std::vector<std::pair<std::string, std::string>> index_;  // group, file
  std::exception_ptr error_;
  std::atomic<bool> stopping_{false};
  std::size_t total_groups_ = 0, failed_groups_ = 0, total_fits_ = 0;
  std::map<fit_status, std::size_t> unusable_;
  std::size_t weak_ = 0, breakpoints_outside_ = 0;
  std::string first_failure_, first_unusable_, first_weak_, first_breakpoint_outside_;
  std::vector<std::string> warnings_;  // printed with the summary
  std::vector<std::string> notes_;     // printed before the warnings
};

void pipeline::stop(std::exception_ptr e) {
  std::lock_guard<std::mutex> lock(m_);
  if (!error_) error_ = e;
  stopping_ = true;
}

void pipeline::emit(const std::string& text) {
  if (text.empty()) return;
  if (out_) {
    out_->write(text);
    return;
  }
  if (stdout_terminal_) bar_->clear();
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
    throw data_error("cannot write the results to standard output");
}

void pipeline::survey() {
  group_survey survey(o_.columns, !o_.exclude.empty());
  chunked_reader reader(in_->source(), o_.delimiter, survey, *pool_);
  const std::size_t size = in_->size() > 0 ? static_cast<std::size_t>(in_->size()) : 0;
  bar_->phase("read", size, true);
  std::size_t bytes = 0;
  in_->read(
      [&](std::string_view piece) {
        reader.feed(piece);
        bytes += piece.size();
        bar_->update(bytes);
      },
      true);
  reader.finish();
  survey.check();
  groups_ = survey.groups();
  last_rows_ = survey.last_rows();
  if (groups_.empty()) throw data_error(in_->source() + ": no data below the header");
}

group_done pipeline::render(std::size_t i, const group_data& g, const group_fits& all) const {
  group_done d;
  const std::string where =
      grouped_ ? in_->source() + ": " + header_.group + " '" + g.name + "'" : in_->source();
  const std::vector<model_fit>& fits = all.fits;
  d.text = writer_->group(g, all);
  d.fits = fits.size();
  for (const model_fit& f : fits) {
    if (f.status == fit_status::failed) {
      if (d.failure.empty()) d.failure = f.message;
    } else if (!usable(f.status)) {
      ++d.unusable[f.status];
      if (d.first_unusable.empty()) d.first_unusable = where + ": " + fit_label(f) + ": " + f.message;
    } else if (f.weakly_identified()) {
      if (d.weak++ == 0) d.first_weak = where + ": " + fit_label(f) + ": " + f.message;
    }
    if (f.breakpoint_outside && d.breakpoints_outside++ == 0)
      d.first_breakpoint_outside = where + ": " + fit_label(f) + ": " + f.message;
  }
  if (!plot_files_.empty()) {
    d.plot = std::make_unique<pending_file>(plot_files_[i]);
    figure fig;
    fig.title = o_.title.empty() ? (grouped_ ? g.name : stem(in_->source()))
                                 : (grouped_ ? o_.title + ": " + g.name : o_.title);
    std::size_t fitted = 0;
    for (const observation& ob : g.obs) fitted += ob.used ? 1 : 0;
    fig.subtitle = d.failure.empty() ? fitted_summary(fitted, g.left_out, 6)
                                     : "not fitted: " + d.failure;
    fig.xlabel = o_.xlabel.empty() ? capitalised(header_.stock) : o_.xlabel;
    fig.ylabel = o_.ylabel.empty() ? capitalised(header_.recruits) : o_.ylabel;
    fig.group = &g;
    fig.fits = &fits;
    fig.log_x = o_.log_x;
    fig.log_y = o_.log_y;
    fig.level = o_.plan.level;
    fig.residuals = o_.residuals;
    plotter_->render(fig, pformat_, *d.plot);
    d.plot->close();  // no file stays open while it waits
  }
  return d;
}

void pipeline::submit(std::size_t i, group_data g) {
  auto shared = std::make_shared<group_data>(std::move(g));
  pool_->submit([this, i, shared]() mutable {
    if (stopping_) return;
    try {
      const std::string where = grouped_ ? in_->source() + ": " + header_.group + " '" +
                                               shared->name + "'"
                                         : in_->source();
      const fit_context context{where, in_->source(), header_.stock, header_.recruits};
      group_fits all = fit_group(*shared, o_.plan, context);
      if (o_.plan.bootstrap > 0) {
        std::size_t held = 0;
        {
          std::lock_guard<std::mutex> lock(held_m_);
          held_.emplace(i, held_group{std::move(shared), std::move(all)});
          held = held_.size();
        }
        bar_->update(held);
        return;
      }
      group_done d = render(i, *shared, all);
      shared.reset();  // the observations are no longer needed
      deliver(i, std::move(d));
    } catch (...) {
      stop(std::current_exception());
    }
  });
}

// Every fit of every group bootstrapped together; the replicates of
// --bootstrap-out written in the groups' order.
void pipeline::bootstrap() {
  std::vector<bootstrap_group> groups;
  for (auto& [i, h] : held_) groups.push_back({h.data.get(), &h.fits, i});
  bool started = false;
  bootstrap_groups(groups, o_.plan, jobs_, [this, &started](std::size_t done, std::size_t total) {
    // Called by one thread at a time.
    if (!started) {
      bar_->phase("replicate fits", total);
      started = true;
    }
    bar_->update(done);
  });
  std::size_t fits = 0;
  srk::bootstrap_counts c;
  for (const auto& [i, h] : held_)
    for (const model_fit& f : h.fits.fits)
      if (f.bootstrap) {
        ++fits;
        c.converged += f.bootstrap->counts.converged;
        c.at_bound += f.bootstrap->counts.at_bound;
        c.not_identifiable += f.bootstrap->counts.not_identifiable;
        c.failed += f.bootstrap->counts.failed;
        c.refused += f.bootstrap->counts.refused;
      }
  std::string note = "bootstrap: " + counted(fits, "fit") + " x " +
                     std::to_string(o_.plan.bootstrap) + " " + srk::to_string(o_.plan.resample) +
                     " replicates, seed " + std::to_string(o_.plan.seed) + "; replicate fits " +
                     std::to_string(c.converged) + " converged, " + std::to_string(c.at_bound) +
                     " at_bound, " + std::to_string(c.not_identifiable) + " not_identifiable, " +
                     std::to_string(c.failed) + " failed, " + std::to_string(c.refused) +
                     " refused";
  notes_.push_back(note);
  if (bootstrap_file_) {
    std::string text = bootstrap_replicates_header(o_.plan);
    for (const auto& [i, h] : held_) {
      text += bootstrap_replicates_text(*h.data, h.fits, grouped_, o_.plan);
      bootstrap_file_->write(text);
      text.clear();
    }
  }
}

void pipeline::submit_render(std::size_t i) {
  pool_->submit([this, i]() {
    if (stopping_) return;
    try {
      held_group* h = nullptr;
      {
        std::lock_guard<std::mutex> lock(held_m_);
        h = &held_.at(i);
      }
      group_done d = render(i, *h->data, h->fits);
      deliver(i, std::move(d));
    } catch (...) {
      stop(std::current_exception());
    }
  });
}

void pipeline::deliver(std::size_t i, group_done d) {
  std::lock_guard<std::mutex> lock(m_);
  if (stopping_) return;
  ready_.emplace(i, std::move(d));
  try {
    while (!ready_.empty() && ready_.begin()->first == next_) {
      commit_one(ready_.begin()->second);
      ready_.erase(ready_.begin());
      ++next_;
      bar_->update(next_);
    }
  } catch (...) {
    if (!error_) error_ = std::current_exception();
    stopping_ = true;
  }
}

// One group, in input order: its text, its plot, its counts.
void pipeline::commit_one(group_done& d) {
  if (!d.failure.empty() && o_.fail_fast) throw data_error(d.failure);
  emit(next_ == 0 ? writer_->begin() : writer_->between());
  emit(d.text);
  if (d.plot) {
    if (grouped_) index_.emplace_back(groups_[next_], plot_files_[next_]);
    plots_.push_back(std::move(d.plot));
  }
  ++total_groups_;
  total_fits_ += d.fits;
  if (!d.failure.empty() && failed_groups_++ == 0) first_failure_ = d.failure;
  for (const auto& [status, n] : d.unusable) unusable_[status] += n;
  if (first_unusable_.empty()) first_unusable_ = d.first_unusable;
  if (weak_ == 0) first_weak_ = d.first_weak;
  weak_ += d.weak;
  if (breakpoints_outside_ == 0) first_breakpoint_outside_ = d.first_breakpoint_outside;
  breakpoints_outside_ += d.breakpoints_outside;
}

void pipeline::read() {
  struct reading : chunk_sink {
    struct prepared : chunk_result {
      std::vector<dataset_builder::prepared_row> rows;
    };
    pipeline& p;
    std::size_t row_index = 0;
    // The first data error, thrown once the whole table has been read: an
    // error in the CSV itself comes first wherever it is.
    std::exception_ptr error;
    explicit reading(pipeline& owner) : p(owner) {}
    void header(const csv_table& head) override {
      try {
        // The exact path needs positive values; the second engine checks
        // the rows itself (fitting.cpp names the cell it refuses).
        p.builder_.emplace(head, p.o_.columns, p.o_.exclude,
                           p.o_.plan.method == fit_method::exact ? fitted_values::positive
                                                                 : fitted_values::any);
      } catch (const data_error&) {
        error = std::current_exception();
        return;
      }
      const dataset& d = p.builder_->partial();
      p.header_ = {d.source, d.stock,  d.recruits,  d.year,
                   d.select, d.group, p.o_.exclude, p.o_.plan};
      p.writer_ = make_writer(p.o_.format, p.header_, p.o_.pretty);
    }
    void row(std::vector<cell>&& cells) override {
      if (p.stopping_) throw std::runtime_error("stopped");  // error_ says why
      if (error) return;
      std::size_t g = 0;
      try {
        g = p.builder_->add(cells.data());
      } catch (const data_error&) {
        error = std::current_exception();
        return;
      }
      if (p.grouped_ && g < p.last_rows_.size() && p.last_rows_[g] == row_index)
        p.submit(g, p.builder_->take(g));
      ++row_index;
    }
    // Chunks: the cells read on any thread (the builder's prepare reads
    // only what its constructor set), filed in order here, as row() does.
    bool chunks_allowed() const override {
      return !p.builder_ || !p.builder_->decimal_comma();
    }
    std::unique_ptr<chunk_result> prepare(std::vector<std::vector<cell>>&& rows) const override {
      auto r = std::make_unique<prepared>();
      if (!p.builder_) return r;  // the header was refused
      r->rows.reserve(rows.size());
      for (const std::vector<cell>& cells : rows) r->rows.push_back(p.builder_->prepare(cells.data()));
      return r;
    }
    void merge(chunk_result& result) override {
      for (dataset_builder::prepared_row& row : static_cast<prepared&>(result).rows) {
        if (p.stopping_) throw std::runtime_error("stopped");  // error_ says why
        if (error) return;
        std::size_t g = 0;
        try {
          g = p.builder_->merge(std::move(row));
        } catch (const data_error&) {
          error = std::current_exception();
          return;
        }
        if (p.grouped_ && g < p.last_rows_.size() && p.last_rows_[g] == row_index)
          p.submit(g, p.builder_->take(g));
        ++row_index;
      }
    }
  } receiver(*this);
  if (grouped_) bar_->phase("groups", groups_.size());
  chunked_reader reader(in_->source(), o_.delimiter, receiver, *pool_);
  try {
    in_->read([&](std::string_view piece) { reader.feed(piece); });
    reader.finish();
    if (receiver.error) std::rethrow_exception(receiver.error);
  } catch (...) {
    if (!stopping_) throw;
  }
  if (stopping_) return;
  dataset rest = builder_->finish();
  for (long y : rest.exclude_unmatched)
    warnings_.push_back(in_->source() + ": year " + std::to_string(y) +
                        " given to --exclude is not in the data");
  if (!grouped_) submit(0, rest.groups.empty() ? group_data{} : std::move(rest.groups.front()));
}

int pipeline::summary() {
  for (const std::string& n : notes_) std::fprintf(stderr, "sorvek-fit: %s\n", n.c_str());
  for (const std::string& w : warnings_) warn(w);
  const std::string fits = counted(total_fits_, "fit");
  if (!unusable_.empty()) {
    std::size_t n = 0;
    std::vector<std::string> kinds;
    for (const auto& [status, count] : unusable_) {
      n += count;
      kinds.push_back(std::to_string(count) + " " + to_string(status));
    }
    warn(std::to_string(n) + " of " + fits + " not usable (" + join(kinds, ", ") +
         "); first: " + first_unusable_);
  }
  if (weak_ > 0)
    warn(std::to_string(weak_) + " of " + fits +
         " weakly identified (converged, but the parameters are nearly confounded); "
         "first: " + first_weak_);
  if (breakpoints_outside_ > 0)
    warn("--breakpoint lies outside the fitted stocks of " +
         std::to_string(breakpoints_outside_) + " of " +
         counted(total_groups_, "group") + "; first: " + first_breakpoint_outside_);
  if (failed_groups_ == 0) return kExitOk;
  if (grouped_)
    std::fprintf(stderr, "sorvek-fit: error: %zu of %s not fitted; first: %s\n", failed_groups_,
                 counted(total_groups_, "group").c_str(), first_failure_.c_str());
  else
    std::fprintf(stderr, "sorvek-fit: error: %s\n", first_failure_.c_str());
  return kExitData;
}

int pipeline::run() {
  if (!o_.plot.empty() && !plot_format_of(o_.plot, pformat_))
    throw usage_error("--plot " + o_.plot + ": the file name must end in .svg, .png or .pdf");
  if (o_.input == "-" && ::isatty(STDIN_FILENO))
    throw usage_error("no input: give a CSV file, or pipe one to standard input");
  grouped_ = !o_.columns.group.empty();
  const bool to_file = !o_.output.empty() && o_.output != "-";
  in_ = std::make_unique<input_file>(o_.input);
  bar_ = std::make_unique<progress_bar>(STDERR_FILENO, ::isatty(STDERR_FILENO) != 0);
  stdout_terminal_ = !to_file && ::isatty(STDOUT_FILENO) != 0;

  // What is named on the command line, checked before any reading.
  std::vector<std::pair<std::string, std::string>> files;
  if (o_.input != "-") files.emplace_back("the input", o_.input);
  if (to_file) files.emplace_back("-o", o_.output);
  if (!o_.bootstrap_out.empty()) files.emplace_back("--bootstrap-out", o_.bootstrap_out);
  if (!o_.plot.empty() && !grouped_) files.emplace_back("--plot", o_.plot);
  check_distinct(files);
  // A plot that cannot be drawn stops the run before any reading.
  if (!o_.plot.empty()) plotter_ = &plot_module::load();

  const unsigned jobs = o_.jobs ? o_.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs_ = jobs;
  pool_ = std::make_unique<task_pool>(jobs - 1);
  if (grouped_) survey();
  if (!o_.plot.empty() && grouped_) {
    plot_files_ = plot_paths(o_.plot, groups_, true);
    index_file_ = plot_index_path(o_.plot);
    files.emplace_back("the plot index", index_file_);
    for (const std::string& p : plot_files_) files.emplace_back("--plot", p);
    check_distinct(files);
  } else if (!o_.plot.empty()) {
    plot_files_ = {o_.plot};
  }

  if (to_file) out_ = std::make_unique<pending_file>(o_.output);
  if (!o_.bootstrap_out.empty()) bootstrap_file_ = std::make_unique<pending_file>(o_.bootstrap_out);
  try {
    read();
    pool_->finish();
    if (o_.plan.bootstrap > 0 && !error_) {
      // The fits are in: bootstrapped on threads of the library's own,
      // then rendered on a fresh pool, in input order.
      pool_->stop();
      bootstrap();
      pool_ = std::make_unique<task_pool>(jobs - 1);
      if (grouped_) bar_->phase("groups", held_.size());
      for (const auto& entry : held_) submit_render(entry.first);
      pool_->finish();
    }
  } catch (...) {
    stop(std::current_exception());
  }
  pool_->stop();
  if (error_) {
    bar_->finish();
    std::rethrow_exception(error_);  // the pending files are removed
  }

  emit(writer_->end());
  std::vector<pending_file*> commit;
  if (out_) commit.push_back(out_.get());
  if (bootstrap_file_) commit.push_back(bootstrap_file_.get());
  for (auto& p : plots_) commit.push_back(p.get());
  std::unique_ptr<pending_file> index;
  if (!index_file_.empty()) {
    index = std::make_unique<pending_file>(index_file_);
    std::string text = "group,file\n";
    for (const auto& [group, file] : index_) {
      append_csv_field(text, group);
      text += ',';
      append_csv_field(text, file);
      text += '\n';
    }
    index->write(text);
    commit.push_back(index.get());
  }
  commit_all(commit);
  if (!out_ && std::fflush(stdout) != 0)
    throw data_error("cannot write the results to standard output");
  bar_->finish();
  return summary();
}

}  // namespace

int run(const run_options& o) { return pipeline(o).run(); }

}  // namespace srk::cli

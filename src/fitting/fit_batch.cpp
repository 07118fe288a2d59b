#include "fitting/fit_batch.hpp"

#include <quorvex/interruption.hpp>

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

#include "fitting/bounded_bip_bootstrap.hpp"
#include "fitting/inference.hpp"
#include "fitting/method_roads.hpp"
#include "fitting/robust_road.hpp"
#include "fitting/starting_point.hpp"

namespace quorvex {
namespace {

// Chunks: about this many per worker over the batch, so that the last chunks
// still balance the load when series differ in cost...
constexpr std::size_t k_chunks_per_worker = 16;
// ...and no larger than this, so that a stop or a progress report never waits
// for a long run of series to be handed out at once.
constexpr std::size_t k_max_chunk = 64;

void check_batch(const batch_series& series, int p, int q, const fit_settings& settings,
                 const batch_columns& out, int n_jobs) {
  if (n_jobs < 1) {
    throw std::invalid_argument("n_jobs = " + std::to_string(n_jobs) + " is below 1.");
  }
  if (p < 0 || q < 0) {
    throw std::invalid_argument("the orders (p, q) = (" + std::to_string(p) + ", " +
                                std::to_string(q) + ") must not be negative.");
  }
  // The settings every series shares are checked once here, so that a wrong
  // one is the caller's mistake for the batch, not an error in every row.
  check_method_name(settings.method);
  check_start_name(settings.start);
  check_order_cost(settings.method, p, q);
  if (!(settings.tol > 0.0) || !std::isfinite(settings.tol)) {
    throw std::invalid_argument("tol = " + std::to_string(settings.tol) +
                                " is not a positive number.");
  }
  if (settings.maxiter < 1) {
    throw std::invalid_argument("maxiter = " + std::to_string(settings.maxiter) + " is below 1.");
  }
  if (series.count == 0) return;
  if (series.offsets == nullptr || series.values == nullptr) {
    throw std::invalid_argument("the series and their offsets must not be null.");
  }
  if (out.params == nullptr || out.sigma == nullptr || out.converged == nullptr ||
      out.iterations == nullptr || out.outliers == nullptr || out.status == nullptr) {
    throw std::invalid_argument("every per-series output column must be given.");
  }
  if (out.forecast_steps < 0 ||
      (out.forecast_steps > 0 &&
       (out.forecast_mean == nullptr || out.forecast_standard_error == nullptr))) {
    throw std::invalid_argument("forecasts need a number of steps and both forecast columns.");
  }
  if (series.offsets[0] != 0) {
    throw std::invalid_argument("the first offset must be 0.");
  }
  for (std::size_t i = 0; i < series.count; ++i) {
    if (series.offsets[i + 1] < series.offsets[i]) {
      throw std::invalid_argument("the offsets must not decrease (offset " + std::to_string(i + 1) +
                                  " is below offset " + std::to_string(i) + ").");
    }
  }
}

}  // namespace

fit_batch::fit_batch(batch_series series, int p, int q, fit_settings settings, batch_columns out,
                     int n_jobs)
    : series_(series), p_(p), q_(q), settings_(std::move(settings)), out_(out) {
  check_batch(series_, p_, q_, settings_, out_, n_jobs);
  // Every row starts as "not fitted": what a stop leaves behind.
  for (std::size_t row = 0; row < series_.count; ++row) {
    const std::size_t first = static_cast<std::size_t>(series_.offsets[row]);
    const std::size_t length = static_cast<std::size_t>(series_.offsets[row + 1]) - first;
    write_empty_row(out_, p_, q_, row, first, length, batch_statuses::k_not_fitted);
  }
  // Each fit also stops between solver iterations once the batch is stopped.
  std::function<bool()> caller_stop = std::move(settings_.stop_requested);
  settings_.stop_requested = [this, caller_stop] {
    if (caller_stop && caller_stop()) stop_.store(true, std::memory_order_relaxed);
    return stop_.load(std::memory_order_relaxed);
  };

  const std::size_t workers =
      std::min<std::size_t>(static_cast<std::size_t>(n_jobs), series_.count);
  if (workers == 0) return;
  chunk_ = std::clamp<std::size_t>(series_.count / (workers * k_chunks_per_worker), 1, k_max_chunk);
  threads_.reserve(workers);
  try {
    for (std::size_t w = 0; w < workers; ++w) {
      {
        std::lock_guard<std::mutex> guard(mutex_);
        ++running_;
      }
      try {
        threads_.emplace_back(&fit_batch::work, this);
      } catch (...) {
        std::lock_guard<std::mutex> guard(mutex_);
        --running_;
        throw;
      }
    }
  } catch (...) {
    // The constructor does not complete, so no destructor runs: the workers
    // that did start are stopped and joined here.
    request_stop();
    for (std::thread& thread : threads_) thread.join();
    throw;
  }
}

fit_batch::~fit_batch() {
  request_stop();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool fit_batch::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return finished_.wait_for(lock, timeout, [this] { return running_ == 0; });
}

void fit_batch::join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  std::lock_guard<std::mutex> guard(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

std::vector<batch_error> fit_batch::errors() const {
  std::vector<batch_error> sorted = errors_;
  std::sort(sorted.begin(), sorted.end(),
            [](const batch_error& a, const batch_error& b) { return a.row < b.row; });
  return sorted;
}

void fit_batch::work() {
#if defined(__linux__)
  // A name a debugger, top or /proc/<pid>/task/*/comm shows (15 characters at most).
  pthread_setname_np(pthread_self(), k_worker_name);
#endif
  // The batch keeps the cores busy: a fit's bootstrap stays on its thread;
  // and its table reports no standard errors and no likelihood, so the
  // robust road makes none that cost solves, and no fit computes its
  // covariance or log-likelihood (inference.hpp).
  bootstrap_serial_on_this_thread() = true;
  road_standard_errors_on_this_thread() = false;
  fit_inference_on_this_thread() = false;
  try {
    while (!stop_.load(std::memory_order_relaxed)) {
      const std::size_t begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
      if (begin >= series_.count) break;
      const std::size_t end = std::min(begin + chunk_, series_.count);
      for (std::size_t row = begin; row < end; ++row) {
        if (stop_.load(std::memory_order_relaxed)) break;
        if (fit_row(row)) completed_.fetch_add(1, std::memory_order_relaxed);
      }
    }
  } catch (...) {
    // Only the bookkeeping around the fits can get here (each fit's own
    // exceptions become error rows): the batch stops and join() rethrows.
    std::lock_guard<std::mutex> guard(mutex_);
    if (!failure_) failure_ = std::current_exception();
    stop_.store(true, std::memory_order_relaxed);
  }
  std::lock_guard<std::mutex> guard(mutex_);
  --running_;
  finished_.notify_all();
}

bool fit_batch::fit_row(std::size_t row) {
  const std::size_t first = static_cast<std::size_t>(series_.offsets[row]);
  const std::size_t length = static_cast<std::size_t>(series_.offsets[row + 1]) - first;
  std::string message;
  try {
    const vector y =
        Eigen::Map<const vector>(series_.values + first, static_cast<Eigen::Index>(length));
    const fit_report report = fit_arma(y, p_, q_, settings_);
    write_report_row(out_, report, row, first, length, statuses_);
    try {
      write_forecast_row(out_, report, row);
      return true;
    } catch (const std::exception& e) {
      // The fit stands; only its forecasts are missing, and say why.
      std::lock_guard<std::mutex> guard(mutex_);
      errors_.push_back({row, std::string("the forecast failed: ") + e.what()});
      return true;
    }
  } catch (const interrupted&) {
    // The batch was stopped while this series was being fitted: the row
    // stays "not fitted", like the rows no worker reached.
    return false;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "the fit failed with an unknown exception.";
  }
  write_empty_row(out_, p_, q_, row, first, length, batch_statuses::k_error);
  std::lock_guard<std::mutex> guard(mutex_);
  errors_.push_back({row, std::move(message)});
  return true;
}

}  // namespace quorvex

// Many series through the fitting road at once, on a pool of worker threads.
//
// Every series goes through fit_arma with the same settings, exactly as it
// would alone, so row i of a batch is the fit of series i whatever the number
// of workers, the chunking or the order in which the series are reached.
//
// The series are one array of values and offsets: series i is
// values[offsets[i] .. offsets[i + 1]). Workers take the next `chunk` series
// from an atomic counter, fit them one after the other and write each row into
// the caller's storage (batch_rows.hpp); a series whose fit throws gets its
// message in the batch's errors and an error row, and the batch goes on.
//
// The batch runs in the background from construction on. The caller waits with
// wait_for (in short steps, so that it can poll for an interrupt and report
// progress in between) and may stop it: a stop is seen between series and,
// through the fits' stop_requested, inside each fit's recursions, so that a
// stopped batch ends within a fraction of a millisecond of work per worker.
// Rows never reached, and the rows being fitted when the stop came, keep the
// status "not fitted". The destructor stops and joins, so no
// worker outlives the batch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <quorvex/batch_rows.hpp>
#include <quorvex/fitting.hpp>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {

// The concatenated series (see the top of this file); offsets has count + 1
// entries, starts at 0, never decreases and ends at the number of values.
struct batch_series {
  const double* values = nullptr;
  const std::int64_t* offsets = nullptr;
  std::size_t count = 0;
};

// A series whose fit threw (an error row), or whose forecast threw after the
// fit (the row keeps its fit): the row and the exception's message.
struct batch_error {
  std::size_t row;
  std::string message;
};

class fit_batch {
 public:
  // The name of the worker threads where the system keeps one.
  static constexpr const char* k_worker_name = "quorvex-batch";

  // Throws std::invalid_argument for malformed offsets, orders or settings
  // that no series could be fitted with (an unknown method or start, a tol
  // that is not positive, maxiter below 1), or n_jobs below 1; then starts
  // min(n_jobs, count) workers. settings.stop_requested, when set, is polled
  // by every worker and so must be safe to call from several threads.
  fit_batch(batch_series series, int p, int q, fit_settings settings, batch_columns out,
            int n_jobs);
  ~fit_batch();

  fit_batch(const fit_batch&) = delete;
  fit_batch& operator=(const fit_batch&) = delete;

  // Waits at most `timeout` for every worker to finish; true once they have.
  bool wait_for(std::chrono::milliseconds timeout);
  // Series finished so far (fitted or failed).
  std::size_t completed() const { return completed_.load(std::memory_order_relaxed); }
  // Asks every worker to stop; returns at once.
  void request_stop() { stop_.store(true, std::memory_order_relaxed); }
  // Waits for every worker and joins it.
  void join();

  std::size_t workers() const { return threads_.size(); }
  std::size_t chunk() const { return chunk_; }
  // After join: the status names by code and the errors, by row.
  const std::vector<std::string>& status_names() const { return statuses_.names(); }
  std::vector<batch_error> errors() const;

 private:
  void work();
  // False when a stop ended the fit part-way (the row stays "not fitted").
  bool fit_row(std::size_t row);

  batch_series series_;
  int p_, q_;
  fit_settings settings_;
  batch_columns out_;
  std::size_t chunk_ = 1;
  batch_statuses statuses_;

  // The two counters every worker touches live on separate cache lines.
  alignas(64) std::atomic<std::size_t> next_{0};
  alignas(64) std::atomic<std::size_t> completed_{0};
  alignas(64) std::atomic<bool> stop_{false};

  std::mutex mutex_;  // guards running_, errors_ and failure_
  std::condition_variable finished_;
  std::size_t running_ = 0;
  std::vector<batch_error> errors_;
  std::exception_ptr failure_;  // an exception outside any one fit
  std::vector<std::thread> threads_;
};

}  // namespace quorvex

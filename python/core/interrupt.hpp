// Ctrl-C during a long call that runs without the interpreter lock: a poll
// that takes the lock at most every 50 ms and asks the interpreter whether a
// signal is pending. Once one is, the poll answers true for good and the
// caller, back under the lock, raises the pending exception (KeyboardInterrupt
// for Ctrl-C).
//
// Only the main thread sees signals. A call made from another thread (the
// package runs the fits of an order grid on a thread pool) can be given a
// `cancel` object, anything with an is_set() method such as threading.Event:
// the poll also stops the call once it is set, and the call then raises
// KeyboardInterrupt in its own thread.
#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <quorvex/interruption.hpp>
#include <utility>

namespace quorvex::core {

namespace py = pybind11;

class signal_poll {
 public:
  signal_poll() = default;
  // Constructed and destroyed under the lock (it holds a Python object).
  explicit signal_poll(py::object cancel) : cancel_(std::move(cancel)) {}

  // Safe to call from any thread without the lock.
  bool operator()() {
    if (raised_.load()) return true;
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (now - last_ < k_interval) return false;
      last_ = now;
    }
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
      raised_.store(true);
    } else if (!cancel_.is_none() && cancel_.attr("is_set")().cast<bool>()) {
      cancelled_.store(true);
      raised_.store(true);
    }
    return raised_.load();
  }

  // Under the lock, after the call: raises the pending Python exception when a
  // signal arrived.
  void raise_if_signalled() const {
    if (cancelled_.load()) {
      PyErr_SetString(PyExc_KeyboardInterrupt, "cancelled");
      throw py::error_already_set();
    }
    if (raised_.load()) throw py::error_already_set();
  }

 private:
  static constexpr std::chrono::milliseconds k_interval{50};
  py::object cancel_ = py::none();
  std::atomic<bool> raised_{false};
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Runs work() without the interpreter lock, with Ctrl-C polled inside it
// (quorvex/interruption.hpp): a signal stops it at once, and the
// KeyboardInterrupt is raised here, back under the lock.
template <typename Work>
auto interruptible(Work&& work) -> decltype(work()) {
  signal_poll poll;
  const std::function<bool()> asks = [&poll] { return poll(); };
  decltype(work()) out{};
  try {
    py::gil_scoped_release unlocked;
    const interruption_scope scope(asks);
    out = work();
  } catch (const interrupted&) {
    // Stopped inside the work: the poll has seen the signal.
  }
  poll.raise_if_signalled();
  return out;
}

}  // namespace quorvex::core

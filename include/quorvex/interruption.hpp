// Stopping a long computation from outside, at once.
//
// A caller that wants to be able to stop the work on the current thread
// installs a poll for the duration of the call (interruption_scope). The
// recursions over the series, the M-scale iterations and the matrix
// iterations of the state-space kernels count the work they do and, every
// k_work_between_polls multiply-adds or so (well under a millisecond), ask the
// poll whether to stop; once it says yes they throw `interrupted`, which
// unwinds the whole call. The latency of a stop is therefore bounded by the
// work between two polls, not by the cost of a solver iteration, which grows
// with the length of the series and the order of the model.
//
// Without an installed poll (the default on every thread) a poll point costs a
// decrement and a branch.
//
// The same count bounds the cost of a fit: work_limit_scope sets a number of
// multiply-adds after which iterative solvers stop at their next iteration.
// Counts are estimates of the arithmetic of each loop (a jet operation counts
// as k_jet_stride + 1), not measurements, and they do not depend on the
// machine or its load.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

namespace quorvex {

// Thrown from inside the work when the installed poll asks to stop. Whoever
// installed the poll catches it; it carries no result.
class interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "the computation was interrupted."; }
};

namespace interruption_detail {

// Multiply-adds of work between two polls: at about 1 ns each, a poll every
// fraction of a millisecond, and a poll (a clock read, at most) costs far less.
inline constexpr std::int64_t k_work_between_polls = 1 << 18;

struct thread_state {
  const std::function<bool()>* poll = nullptr;
  std::int64_t budget = k_work_between_polls;
  // Work counted on this thread so far, and where the current work limit
  // ends (work_limit_scope); counts are deterministic, so a limit stops a
  // computation at the same point on every run and every machine.
  std::int64_t total = 0;
  std::int64_t limit_end = INT64_MAX;
};

inline thread_state& current() {
  static thread_local thread_state state;
  return state;
}

}  // namespace interruption_detail

// Installs `poll` for the current thread until the scope ends (the previous
// poll, if any, is restored then). The poll must outlive the scope; an empty
// function installs nothing.
class interruption_scope {
 public:
  explicit interruption_scope(const std::function<bool()>& poll)
      : previous_(interruption_detail::current().poll) {
    if (poll) interruption_detail::current().poll = &poll;
  }
  ~interruption_scope() { interruption_detail::current().poll = previous_; }
  interruption_scope(const interruption_scope&) = delete;
  interruption_scope& operator=(const interruption_scope&) = delete;

 private:
  const std::function<bool()>* previous_;
};

// Records `work` multiply-adds done; polls when the budget since the last poll
// is spent, and throws `interrupted` when the poll asks to stop.
inline void interruption_point(std::int64_t work) {
  interruption_detail::thread_state& state = interruption_detail::current();
  state.total += work;
  if (state.poll == nullptr) return;
  state.budget -= work;
  if (state.budget > 0) return;
  state.budget = interruption_detail::k_work_between_polls;
  if ((*state.poll)()) throw interrupted();
}

// Bounds the work of a computation: from the scope's start, once `limit`
// multiply-adds have been counted on this thread, work_limit_reached() says
// so (the previous limit is restored when the scope ends). Iterative solvers
// ask between iterations and stop there; nothing is thrown.
class work_limit_scope {
 public:
  explicit work_limit_scope(std::int64_t limit)
      : previous_(interruption_detail::current().limit_end) {
    interruption_detail::thread_state& state = interruption_detail::current();
    const std::int64_t end = limit > INT64_MAX - state.total ? INT64_MAX : state.total + limit;
    state.limit_end = end < previous_ ? end : previous_;
  }
  ~work_limit_scope() { interruption_detail::current().limit_end = previous_; }
  work_limit_scope(const work_limit_scope&) = delete;
  work_limit_scope& operator=(const work_limit_scope&) = delete;

 private:
  std::int64_t previous_;
};

// The work counted on this thread so far.
inline std::int64_t work_counted() { return interruption_detail::current().total; }

inline bool work_limit_reached() {
  const interruption_detail::thread_state& state = interruption_detail::current();
  return state.total >= state.limit_end;
}

// For a loop whose steps each cost about `work_per_step` multiply-adds: call
// step() once per step. It reaches interruption_point only every so many
// steps, so a cheap recursion pays a decrement per step and nothing more.
class interruption_countdown {
 public:
  explicit interruption_countdown(std::int64_t work_per_step) {
    const std::int64_t per_step = work_per_step < 1 ? 1 : work_per_step;
    const std::int64_t steps = interruption_detail::k_work_between_polls / per_step;
    every_ = steps < 1 ? 1 : static_cast<int>(steps > (1 << 20) ? (1 << 20) : steps);
    work_ = per_step * every_;
    left_ = every_;
  }
  void step() {
    if (--left_ > 0) return;
    left_ = every_;
    interruption_point(work_);
  }

 private:
  int every_ = 1;
  int left_ = 1;
  std::int64_t work_ = 1;
};

}  // namespace quorvex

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
  if (state.poll == nullptr) return;
  state.budget -= work;
  if (state.budget > 0) return;
  state.budget = interruption_detail::k_work_between_polls;
  if ((*state.poll)()) throw interrupted();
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

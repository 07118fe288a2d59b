/*
 * Threads draw indices from one shared atomic counter and watch one stop flag; the caller draws
 * beside them, and started threads are joined before control leaves, by return or exception.
 */
#include "fitting/worker_threads.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <exception>
#include <quorvex/interruption.hpp>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

// The cores this process may run on.
int available_cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

bool& bootstrap_serial_on_this_thread() {
  static thread_local bool serial = false;
  return serial;
}

void run_on_workers(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  const auto work = [&](bool caller) {
    // Each fetch_add claims an index for one thread; a stop seen after the claim leaves it unrun.
    for (int i = next.fetch_add(1); i < count && !stop.load(); i = next.fetch_add(1)) {
      try {
        task(i);
      } catch (const interrupted&) {
        stop.store(true);
        // An exception leaving a std::thread's function would call std::terminate, so only the
        // caller rethrows.
        if (caller) throw;
      } catch (const std::exception&) {
        // Abandoned: its outputs stay as they were.
      }
    }
  };
  // Less one for the caller: 8 cores and 3 pieces start 2 threads.
  const int workers =
      bootstrap_serial_on_this_thread() ? 0 : std::min(available_cores(), count) - 1;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(std::max(workers, 0)));
  try {
    for (int w = 0; w < workers; ++w) threads.emplace_back(work, false);
    work(true);
  } catch (...) {
    stop.store(true);
    // The threads hold references to this frame's locals, and destroying a joinable std::thread
    // terminates the program.
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace quorvex

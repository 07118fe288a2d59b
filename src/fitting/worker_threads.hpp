// Independent pieces of a fit's standard errors (the replicates of the
// residual bootstrap, the differences of the consistency shift in the
// correction's Jacobian) on worker threads.
//
// Each piece is a solve of its own series with its own fixed seed, so the
// numbers do not depend on how many threads run them nor in which order.
// The threads are as many as the cores the process may run on (at most the
// number of pieces), the calling thread among them; inside a fit_many worker,
// whose batch already keeps the cores busy, the calling thread runs them
// alone. A stop request (interrupted) on the calling thread ends the others
// between two pieces and reaches the caller; one on a worker thread ends the
// remaining pieces.
#pragma once

#include <functional>

namespace quorvex {

// Runs task(i) for i = 0 .. count - 1. A task that throws anything but
// interrupted is abandoned (the caller reads its outputs, left as they were,
// as failed); interrupted is rethrown on the calling thread.
void run_on_workers(int count, const std::function<void(int)>& task);

// Whether run_on_workers keeps to the calling thread: set by fit_many's
// workers for their own thread.
bool& bootstrap_serial_on_this_thread();

}  // namespace quorvex

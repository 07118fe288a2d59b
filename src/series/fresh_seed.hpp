// The seed of a generator that the caller left unseeded (seed = 0).
//
// 64 bits from the operating system's entropy source (std::random_device),
// mixed through SplitMix64 with the wall clock in nanoseconds and a
// process-wide call counter. The counter alone makes the mixed input differ
// from one call to the next, so successive calls and concurrent calls from
// several threads get different seeds even where the entropy source is missing
// or the clock is coarse. Thread-safe.
#pragma once

#include <cstdint>

namespace quorvex {

std::uint64_t fresh_seed();

}  // namespace quorvex

// The check that a request for memory can be met, made before anything is
// allocated.
//
// Linux grants an allocation larger than the memory it has (overcommit) and
// fails only when the pages are touched: filling such storage drives the
// machine into reclaiming everything it can and the process into the OOM
// killer, long after the call began. So a large request is compared up front
// with the memory the machine can provide at that moment,
//
//   available = min( MemAvailable of /proc/meminfo  (free memory plus what the
//                      kernel can reclaim without swapping; the free pages of
//                      sysconf(_SC_AVPHYS_PAGES) where it cannot be read),
//                    limit - usage of the memory cgroup, where one is set,
//                    the address-space limit (RLIMIT_AS, `ulimit -v`) less
//                      the process's virtual size, where one is set ),
//
// and refused with allocation_too_large when it needs more. Where no figure
// can be read at all, nothing is refused and the allocator has the last word.
#pragma once

#include <cstdint>
#include <string>

namespace quorvex {

// Requests of at most this many bytes pass without a look at the machine:
// reading the figures costs more than such an allocation, and a machine that
// cannot give 64 MiB fails at any request.
constexpr std::uint64_t unchecked_allocation_bytes = std::uint64_t{64} << 20;

// The memory the machine can provide now, in bytes (formula above); the
// largest uint64 when no figure can be read.
std::uint64_t available_memory_bytes();

// Throws allocation_too_large when `bytes` exceed available_memory_bytes(),
// with a message that starts with `what` (the request, e.g. "simulating
// 5000 values") and gives the bytes needed and available.
void check_allocation(std::uint64_t bytes, const std::string& what);

}  // namespace quorvex

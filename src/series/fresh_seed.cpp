#include "series/fresh_seed.hpp"

#include <atomic>
#include <chrono>
#include <exception>
#include <random>

namespace quorvex {
namespace {

// Weyl increment of SplitMix64: the odd integer nearest 2^64 / golden ratio.
constexpr std::uint64_t golden_gamma = 0x9E3779B97F4A7C15ULL;

// The output function of SplitMix64 (Steele, Lea and Flood 2014): a bijection
// of 64-bit words that spreads every input bit over the whole output.
std::uint64_t splitmix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::atomic<std::uint64_t> calls{0};

}  // namespace

std::uint64_t fresh_seed() {
  const std::uint64_t count = calls.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::uint64_t nanoseconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  // std::random_device may throw where no entropy source exists; the clock
  // and the counter then carry the seed alone.
  std::uint64_t entropy = 0;
  try {
    std::random_device device;
    entropy = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (const std::exception&) {
  }
  return splitmix64(splitmix64(nanoseconds + count * golden_gamma) ^ entropy);
}

}  // namespace quorvex

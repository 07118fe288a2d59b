// Placeholder until simulation lands.
#include <stdexcept>
#include <quorvex/simulate.hpp>
namespace quorvex {
vector simulate(const vector&, const vector&, double, int, const vector&, int, int) {
  throw std::logic_error("simulate is not built yet");
}
}  // namespace quorvex

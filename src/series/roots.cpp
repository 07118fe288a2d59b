// Placeholder until the root test lands.
#include <stdexcept>
#include <quorvex/simulate.hpp>
namespace quorvex {
bool is_stationary(const vector&) { throw std::logic_error("not built yet"); }
bool is_invertible(const vector&) { throw std::logic_error("not built yet"); }
}  // namespace quorvex

// Placeholder until the estimator lands.
#include <stdexcept>
#include <quorvex/estimators.hpp>
namespace quorvex {
arma_fit s(const arma_model&) { throw std::logic_error("s is not built yet"); }
}  // namespace quorvex

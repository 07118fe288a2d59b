// Placeholder until the estimator lands.
#include <stdexcept>
#include <quorvex/estimators.hpp>
namespace quorvex {
arma_fit mle(const arma_model&) { throw std::logic_error("mle is not built yet"); }
}  // namespace quorvex

// Placeholder until the estimator lands.
#include <stdexcept>
#include <quorvex/estimators.hpp>
namespace quorvex {
arma_fit mm(const arma_model&) { throw std::logic_error("mm is not built yet"); }
}  // namespace quorvex

// Placeholder until the estimator lands.
#include <stdexcept>
#include <quorvex/estimators.hpp>
namespace quorvex {
arma_fit bip_mm(const arma_model&) { throw std::logic_error("bip_mm is not built yet"); }
}  // namespace quorvex

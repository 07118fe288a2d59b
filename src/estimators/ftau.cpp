// Placeholder until the estimator lands.
#include <stdexcept>
#include <quorvex/estimators.hpp>
namespace quorvex {
arma_fit ftau(const arma_model&) { throw std::logic_error("ftau is not built yet"); }
}  // namespace quorvex

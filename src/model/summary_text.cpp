/*
 * Prints an estimation result, or a whole fit, as fixed-width text. The fit operator nests the
 * result's operator between two parameter blocks written by one helper. Both operators first set
 * left alignment and fixed four-decimal output on the stream, which the helpers rely on and don't
 * set themselves.
 */
#include <iomanip>
#include <locale>
#include <ostream>

#include <quorvex/records.hpp>

namespace quorvex {

namespace {

// N(x): fixed, four decimals, right-justified in eight characters.
void write_number(std::ostream& os, double x) {
  // The width lasts for one output only, but alignment persists, so left is restored for the
  // labels that follow; 0.5 prints as two spaces and 0.5000.
  os << std::right << std::setw(8) << x << std::left;
}

void write_parameters(std::ostream& os, const arma_params& params) {
  os << std::setw(8) << "phi";
  // At order zero the loop writes nothing and the row holds just its padded label.
  for (Eigen::Index i = 0; i < params.phi.size(); ++i) {
    write_number(os, params.phi[i]);
    os << ' ';
  }
  os << '\n' << std::setw(8) << "theta";
  for (Eigen::Index i = 0; i < params.theta.size(); ++i) {
    write_number(os, params.theta[i]);
    os << ' ';
  }
  os << '\n' << std::setw(8) << "mu";
  write_number(os, params.mu);
  os << '\n';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const estimation_result& result) {
  os << std::left << std::fixed << std::setprecision(4);
  os << std::setw(20) << "estimation method" << std::setw(18) << method_name(result.method)
     << " \n";
  os << std::setw(20) << "convergence" << std::setw(18)
     << (result.convergence ? "TRUE" : "FALSE") << " \n";
  os << std::setw(20) << "final cost" << std::setw(18) << result.final_cost << '\n';
  return os;
}

std::ostream& operator<<(std::ostream& os, const arma_fit& fit) {
  os << std::left << std::fixed << std::setprecision(4);
  os << "ARMA estimation summary\n\n";
  if (fit.initial_params) {
    os << "Initial values\n\n";
    write_parameters(os, *fit.initial_params);
    os << '\n';
  }
  os << fit.result << '\n';
  os << "Estimated parameters\n\n";
  write_parameters(os, fit.params);
  return os;
}

}  // namespace quorvex

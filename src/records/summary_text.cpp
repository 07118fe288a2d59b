// Fixed-layout summary text of an estimation result and of a fit: labels
// left-justified in fixed-width columns, numbers in fixed-point notation with
// four decimals. Fields are minimum widths; a longer value is written in full.
#include <iomanip>
#include <locale>
#include <ostream>
#include <quorvex/records.hpp>

namespace quorvex {

namespace {

// Numbers are written in the classic locale (decimal point, no digit
// grouping) whatever locale the stream carries; the stream's own locale is
// restored afterwards, even if a write throws.
class classic_locale_scope {
 public:
  explicit classic_locale_scope(std::ostream& os)
      : os_(os), saved_(os.imbue(std::locale::classic())) {}
  ~classic_locale_scope() { os_.imbue(saved_); }
  classic_locale_scope(const classic_locale_scope&) = delete;
  classic_locale_scope& operator=(const classic_locale_scope&) = delete;

 private:
  std::ostream& os_;
  std::locale saved_;
};

// Left adjustment, fixed notation, four decimals: the state both texts set
// and leave behind.
void set_layout(std::ostream& os) { os << std::left << std::fixed << std::setprecision(4); }

// A number right-justified in eight characters (0.5 -> "  0.5000").
void write_number(std::ostream& os, double x) {
  os << std::right << std::setw(8) << x << std::left;
}

// Three lines: phi and theta entries each followed by a space, then mu. An
// empty vector leaves only its padded label on the line.
void write_parameters(std::ostream& os, const arma_params& params) {
  os << std::setw(8) << "phi";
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

void write_result(std::ostream& os, const estimation_result& result) {
  os << std::setw(20) << "estimation method" << std::setw(18) << method_name(result.method)
     << " \n";
  os << std::setw(20) << "convergence" << std::setw(18) << (result.convergence ? "TRUE" : "FALSE")
     << " \n";
  os << std::setw(20) << "final cost" << std::setw(18) << result.final_cost << '\n';
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const estimation_result& result) {
  const classic_locale_scope classic(os);
  set_layout(os);
  write_result(os, result);
  return os;
}

// The initial values (when present) come before the result block; the
// initial result, the optimiser report and the model are never printed.
std::ostream& operator<<(std::ostream& os, const arma_fit& fit) {
  const classic_locale_scope classic(os);
  set_layout(os);
  os << "ARMA estimation summary\n\n";
  if (fit.initial_params) {
    os << "Initial values\n\n";
    write_parameters(os, *fit.initial_params);
    os << '\n';
  }
  write_result(os, fit.result);
  os << '\n';
  os << "Estimated parameters\n\n";
  write_parameters(os, fit.params);
  return os;
}

}  // namespace quorvex

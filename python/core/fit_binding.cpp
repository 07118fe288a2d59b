// fit(y, p, q, method, start, tol, maxiter, enforce_stationarity,
// enforce_invertibility, outlier_threshold, d, fixed, skip_missing, seasonal, cancel, exog,
// start_memo): one series through the fitting road, without the interpreter lock, stoppable with
// Ctrl-C. The answer is a FitReport (fit_report_binding.cpp), which the Python package reads into
// its result object.
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <quorvex/errors.hpp>
#include <quorvex/fitting.hpp>
#include <quorvex/interruption.hpp>
#include <quorvex/order_limits.hpp>
#include <quorvex/regression_fitting.hpp>

#include "fit_options.hpp"
#include "fit_report.hpp"
#include "interrupt.hpp"
#include "registrations.hpp"

namespace quorvex::core {
namespace {

// StartMemo: the memo of the robust start that the fits of one model search
// share (fit_settings::start_memo).
struct start_memo_handle {
  // Made together with the handle, so StartMemo() in Python takes no argument. The handle holds
  // the memo by shared pointer, and a fit's settings take a share of the same one, which is how
  // fits at different orders come to read and extend one memo.
  std::shared_ptr<robust_start_memo> memo = make_robust_start_memo();
};

// Copies the arguments into a fit_settings, runs the solve without the interpreter lock, and turns
// a stop into a Python exception only after the lock is back. exog is an Eigen::MatrixXd, which
// pybind11 fills by copying the argument, so the unlocked work does not read a buffer that another
// Python thread could change meanwhile. The argument checks made inside fit_arma and
// fit_regression_arma surface as C++ exceptions other than interrupted, which pass through this
// function untouched.
package_report fit(const vector& y, int p, int q, const std::string& method,
                   const std::string& start, double tol, int maxiter, bool enforce_stationarity,
                   bool enforce_invertibility, double outlier_threshold, int d,
                   const std::vector<double>& fixed, bool skip_missing,
                   const std::vector<int>& seasonal, py::object cancel, const Eigen::MatrixXd& exog,
                   const std::optional<std::shared_ptr<start_memo_handle>>& start_memo) {
  fit_settings settings;
  settings.method = method;
  settings.start = start;
  settings.tol = tol;
  settings.maxiter = maxiter;
  settings.enforce_stationarity = enforce_stationarity;
  settings.enforce_invertibility = enforce_invertibility;
  settings.outlier_threshold = outlier_threshold;
  settings.d = d;
  settings.fixed = fixed;
  settings.skip_missing = skip_missing;
  settings.seasonal = seasonal_from(seasonal);
  // Two tests, since the optional is empty for None and the pointer inside it could itself be
  // null. In either case start_memo keeps the default of fit_settings.
  if (start_memo && *start_memo) settings.start_memo = (*start_memo)->memo;
  signal_poll poll(std::move(cancel));
  // The callback holds poll by reference, so poll has to outlive the whole solve. As a local of
  // this function it does, but settings must not be stored anywhere that is used after the return.
  settings.stop_requested = [&poll] { return poll(); };
  package_report report;
  try {
    // Declared inside the try block on purpose: when interrupted is thrown, unwinding destroys
    // this guard first, so the lock is held again before the handler and raise_if_signalled run.
    py::gil_scoped_release unlocked;
    // The default exog is a 0 x 0 matrix, so a call without regressors takes the other branch.
    // That one fills only report.arma and leaves beta, beta_start and rounds as a new
    // package_report has them.
    if (exog.cols() > 0) {
      report = fit_regression_arma(y, exog, p, q, settings);
    } else {
      report.arma = fit_arma(y, p, q, settings);
    }
  } catch (const interrupted&) {
    // Stopped inside the work: the poll has seen the signal or the cancel.
  }
  // Called on both ways out of the block. After a stop the report is still the empty one made
  // above, and without this call it would be returned as if the fit had finished. It raises a
  // Python exception, so the lock must be held here.
  poll.raise_if_signalled();
  return report;
}

// Goes through outputs_at at the given estimates and wraps the answer as a package_report, so that
// Python gets the same FitReport class as from fit. Keywords not declared in the binding arrive in
// options, and settings_from_options raises TypeError for a name it does not know. The options are
// Python objects and are therefore read before the lock is released.
package_report outputs(const vector& y, int p, int q, const std::string& stage, const vector& phi,
                       const vector& theta, double mu, double scale, const py::kwargs& options) {
  fit_settings settings = settings_from_options(options);
  fit_report report;
  {
    py::gil_scoped_release unlocked;
    report = outputs_at(y, p, q, settings, stage, arma_params(phi, theta, mu), scale);
  }
  return without_regression(std::move(report));
}

}  // namespace

void register_fit(py::module_& m) {
  // The default flag threshold of every fit (quorvex/fitting.hpp says why).
  m.attr("DEFAULT_OUTLIER_THRESHOLD") = quorvex::k_default_outlier_threshold;
  // The holder is named as std::shared_ptr because fit takes the handle by shared pointer, which
  // pybind11 can hand out only when the class is held that way. The class is registered before fit
  // so that fit's generated signature can show it by its Python name.
  py::class_<start_memo_handle, std::shared_ptr<start_memo_handle>>(
      m, "StartMemo",
      "What the robust start of a series has searched, shared by fits of that series at other "
      "orders (fit's start_memo): the robust Durbin-Levinson search chooses its partial "
      "autocorrelations one at a time, so a long autoregression's are the first ones of every "
      "longer one's, and a fit reuses those an earlier fit of the same series chose. The "
      "estimates are the same with or without it; it only saves work. Safe to share between "
      "threads.")
      .def(py::init<>());
  m.def("check_order", &check_order_cost, py::arg("method"), py::arg("p"), py::arg("q"),
        "Raise ValueError when the order (p, q) is past the practical limits of the method "
        "(p + q at most 30; max(p, q + 1) at most 20 for the methods whose criterion runs a "
        "Kalman-type filter, FitMethod.filtered_state), with the reason.");
  // fit assigns each of these options to its settings, so the defaults written here replace those
  // of fit_settings. settings_from_options instead leaves an option not given at the default of
  // fit_settings, so a default changed here alone does not change outputs_at or fit_batch. The
  // default values are converted to Python objects when the module is loaded, not at each call.
  m.def(
      "fit", &fit, py::arg("y"), py::arg("p"), py::arg("q"), py::arg("method") = "mle",
      py::arg("start") = "auto", py::arg("tol") = 1e-10, py::arg("maxiter") = 1000,
      py::arg("enforce_stationarity") = true, py::arg("enforce_invertibility") = true,
      py::arg("outlier_threshold") = quorvex::k_default_outlier_threshold, py::arg("d") = 0,
      py::arg("fixed") = std::vector<double>(), py::arg("skip_missing") = false,
      py::arg("seasonal") = std::vector<int>(), py::arg("cancel") = py::none(),
      py::arg("exog") = Eigen::MatrixXd(), py::arg("start_memo") = py::none(),
      "Fit ARMA(p, q) to the series y with the given method, or to its d-th differences "
      "(ARIMA(p, d, q), d in 0..2, every series output then in the levels); returns a FitReport of "
      "the estimates, the scale, convergence, the series outputs and the covariance of the "
      "estimates. fixed: empty, or p + q + 1 values (phi, theta, mu) with NaN for the "
      "estimated ones and the value a parameter is held at otherwise. skip_missing: NaN inside "
      "y is skipped by every method without differences (d = 0, D = 0): its recursion predicts "
      "through a gap without an update. seasonal: empty, or (P, D, Q, s): the "
      "seasonal ARIMA(p, d, q)(P, D, Q)_s, phi and theta then the products' coefficients, "
      "fixed and the covariance in the order (phi, theta, Phi, Theta, mu). "
      "cancel: None or an object with is_set() (a threading.Event); once set, the fit stops "
      "and raises KeyboardInterrupt (Ctrl-C does the same in the main thread). exog: an n x k "
      "matrix of regressors in the levels (no constant column: mu is the constant): the "
      "regression with ARMA errors y = exog beta + u, u ARIMA(p, d, q), every method; the report "
      "then also holds beta and rounds, and covariance is that of (phi, theta, mu, beta). "
      "start_memo: None or a StartMemo shared by the fits of one series at several orders (a "
      "model search): the robust start reuses what an earlier fit searched; the same estimates.");
  m.def("outputs_at", &outputs, py::arg("y"), py::arg("p"), py::arg("q"), py::arg("stage"),
        py::arg("phi"), py::arg("theta"), py::arg("mu"), py::arg("scale"),
        "The series outputs of a fitted model on the series y without a solve (residuals, "
        "fitted, scores, cleaned, sigma, state, state_covariance in a FitReport like fit's): the "
        "estimates phi, theta, mu of stage `stage` with criterion scale `scale`; the keyword "
        "options method, d, seasonal and outlier_threshold are those of the fit.");
}

// A local translator serves only exceptions that leave functions of this module, and pybind11
// tries it before the global ones.
void register_core_exceptions() {
  // In the package a series too short for the orders is a caller's mistake
  // (ValueError); a request the machine cannot hold stays a MemoryError.
  py::register_local_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      // Rethrowing is the way to get at the type. An exception that matches neither handler leaves
      // the lambda again, and pybind11 passes it on to the next translator, so a catch-all here
      // would cut off the standard mappings.
      std::rethrow_exception(p);
    } catch (const series_too_short& e) {
      py::set_error(PyExc_ValueError, e.what());
    } catch (const allocation_error& e) {
      py::set_error(PyExc_MemoryError, e.what());
    }
  });
}

}  // namespace quorvex::core

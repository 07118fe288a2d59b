// fit_batch(values, offsets, p, q, *, n_jobs, progress, residuals, cleaned,
// forecast, **options): many series through the fitting road on a pool of worker
// threads (src/fitting/fit_batch.hpp).
//
// The series come as one contiguous float64 array and int64 offsets, so that
// a million series are two arrays and not a million Python objects, and the
// answer is a dict of NumPy arrays allocated once, into which the workers
// write row by row. The workers never touch the interpreter: the calling
// thread waits for them without the interpreter lock, and every poll interval
// takes the lock to check for a pending signal (Ctrl-C) and to hand the number
// of finished series to the progress callback. A signal, or an exception from
// the callback, stops the workers, joins every one of them and is raised.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <quorvex/fit_batch.hpp>
#include <string>
#include <vector>

#include "fit_options.hpp"
#include "registrations.hpp"

namespace quorvex::core {
namespace {

// How often the waiting thread wakes: the bound on the delay before a Ctrl-C
// is noticed (the workers then stop within a few solver iterations) and the
// refresh rate of a progress bar.
constexpr std::chrono::milliseconds k_poll_interval{100};

using values_array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using offsets_array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The exception being raised, taken out of the interpreter so that it can be
// put back once the workers are joined.
PyObject* take_raised_exception() { return PyErr_GetRaisedException(); }

py::dict fit_batch_binding(const values_array& values, const offsets_array& offsets, int p, int q,
                           int n_jobs, const py::object& progress, bool keep_residuals,
                           bool keep_cleaned, int forecast_steps, const py::kwargs& options) {
  const fit_settings settings = settings_from_options(options);
  if (values.ndim() != 1 || offsets.ndim() != 1) {
    throw std::invalid_argument("values and offsets must be 1-D arrays.");
  }
  if (offsets.size() < 1) throw std::invalid_argument("offsets must have at least one entry.");
  const std::size_t count = static_cast<std::size_t>(offsets.size() - 1);
  const std::int64_t total = values.size();
  if (offsets.at(count) != total) {
    throw std::invalid_argument("the last offset must be the number of values (" +
                                std::to_string(total) + ").");
  }
  if (p < 0 || q < 0) {
    throw std::invalid_argument("the orders (p, q) = (" + std::to_string(p) + ", " +
                                std::to_string(q) + ") must not be negative.");
  }
  if (forecast_steps < 0) {
    throw std::invalid_argument("forecast = " + std::to_string(forecast_steps) +
                                " steps must not be negative.");
  }
  const py::ssize_t rows = static_cast<py::ssize_t>(count);
  // A seasonal model's rows hold its factors (phi, theta, Phi, Theta, mu).
  const bool seasonal = settings.seasonal.s > 0 && settings.seasonal.P + settings.seasonal.Q > 0;
  const py::ssize_t width = p + q + 1 + (seasonal ? settings.seasonal.P + settings.seasonal.Q : 0);
  py::array_t<double> params({rows, width});
  py::array_t<double> sigma(rows);
  py::array_t<bool> converged(rows);
  py::array_t<std::int32_t> iterations(rows), outliers(rows), status(rows);
  std::optional<py::array_t<double>> residuals, cleaned;
  if (keep_residuals) residuals.emplace(total);
  if (keep_cleaned) cleaned.emplace(total);
  std::optional<py::array_t<double>> forecast_mean, forecast_standard_error;
  if (forecast_steps > 0) {
    forecast_mean.emplace(std::vector<py::ssize_t>{rows, forecast_steps});
    forecast_standard_error.emplace(std::vector<py::ssize_t>{rows, forecast_steps});
  }

  batch_columns out;
  out.params = params.mutable_data();
  out.seasonal_width = seasonal ? static_cast<std::size_t>(width) : 0;
  out.sigma = sigma.mutable_data();
  out.converged = converged.mutable_data();
  out.iterations = iterations.mutable_data();
  out.outliers = outliers.mutable_data();
  out.status = status.mutable_data();
  out.residuals = residuals ? residuals->mutable_data() : nullptr;
  out.cleaned = cleaned ? cleaned->mutable_data() : nullptr;
  out.forecast_steps = forecast_steps;
  out.forecast_mean = forecast_mean ? forecast_mean->mutable_data() : nullptr;
  out.forecast_standard_error =
      forecast_standard_error ? forecast_standard_error->mutable_data() : nullptr;
  const batch_series series{values.data(), offsets.data(), count};

  // Constructed and destroyed under the lock's control: the destructor stops
  // and joins the workers whatever leaves this function, and the workers never
  // wait for the lock, so joining while holding it cannot deadlock.
  std::optional<fit_batch> batch;
  {
    py::gil_scoped_release unlocked;
    batch.emplace(series, p, q, settings, out, n_jobs);
  }

  PyObject* raised = nullptr;
  std::size_t reported = 0;
  for (;;) {
    bool done = false;
    {
      py::gil_scoped_release unlocked;
      done = batch->wait_for(k_poll_interval);
    }
    if (done) break;
    if (PyErr_CheckSignals() != 0) {
      raised = take_raised_exception();
      break;
    }
    const std::size_t completed = batch->completed();
    if (!progress.is_none() && completed != reported) {
      try {
        progress(completed);
      } catch (py::error_already_set& e) {
        e.restore();
        raised = take_raised_exception();
        break;
      }
      reported = completed;
    }
  }
  if (raised != nullptr) {
    batch->request_stop();
    {
      py::gil_scoped_release unlocked;
      batch->join();
    }
    PyErr_SetRaisedException(raised);
    throw py::error_already_set();
  }
  {
    py::gil_scoped_release unlocked;
    batch->join();
  }
  if (!progress.is_none() && batch->completed() != reported) progress(batch->completed());

  const std::vector<batch_error> errors = batch->errors();
  py::array_t<std::int64_t> error_rows(static_cast<py::ssize_t>(errors.size()));
  py::list error_messages;
  for (std::size_t i = 0; i < errors.size(); ++i) {
    error_rows.mutable_at(static_cast<py::ssize_t>(i)) = static_cast<std::int64_t>(errors[i].row);
    error_messages.append(errors[i].message);
  }

  py::dict answer;
  answer["params"] = params;
  answer["sigma"] = sigma;
  answer["converged"] = converged;
  answer["iterations"] = iterations;
  answer["outliers"] = outliers;
  answer["status"] = status;
  answer["status_names"] = py::cast(batch->status_names());
  answer["error_rows"] = error_rows;
  answer["error_messages"] = error_messages;
  answer["residuals"] = residuals ? py::object(*residuals) : py::object(py::none());
  answer["cleaned"] = cleaned ? py::object(*cleaned) : py::object(py::none());
  answer["forecast_mean"] = forecast_mean ? py::object(*forecast_mean) : py::object(py::none());
  answer["forecast_standard_error"] =
      forecast_standard_error ? py::object(*forecast_standard_error) : py::object(py::none());
  answer["workers"] = batch->workers();
  answer["chunk"] = batch->chunk();
  return answer;
}

}  // namespace

void register_batch(py::module_& m) {
  m.def("fit_batch", &fit_batch_binding, py::arg("values"), py::arg("offsets"), py::arg("p"),
        py::arg("q"), py::kw_only(), py::arg("n_jobs") = 1, py::arg("progress") = py::none(),
        py::arg("residuals") = false, py::arg("cleaned") = false, py::arg("forecast") = 0,
        "Fit ARMA(p, q) to every series values[offsets[i]:offsets[i + 1]] with the fitting "
        "options given by name, on n_jobs worker threads; progress, when given, is called with "
        "the number of finished series. Returns a dict of per-series arrays (params, sigma, "
        "converged, iterations, outliers, status codes and their names), the rows whose fit "
        "or forecast failed with their messages, and the residuals, cleaned series and forecasts "
        "(mean and standard error for steps 1..forecast) when asked for.");
}

}  // namespace quorvex::core

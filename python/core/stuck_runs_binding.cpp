// stuck_runs(y) and stuck_readings(values, offsets): the runs of identical
// readings too long for the series' resolution (src/series/stuck_runs.hpp),
// for one series and for the packed series of a batch.
#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <quorvex/records.hpp>
#include <quorvex/stuck_runs.hpp>
#include <stdexcept>
#include <vector>

#include "registrations.hpp"

namespace quorvex::core {
namespace {

// Splits the list of runs into three parallel arrays, where entry i of each describes run i. A
// series without stuck runs gives three empty arrays, not None.
py::dict runs_of(const vector& y) {
  std::vector<stuck_run> runs;
  {
    py::gil_scoped_release unlocked;
    runs = stuck_runs(y);
  }
  // From here on the lock is held again, as allocating NumPy arrays requires.
  const auto count = static_cast<py::ssize_t>(runs.size());
  py::array_t<long> start(count), length(count);
  py::array_t<double> value(count);
  for (py::ssize_t i = 0; i < count; ++i) {
    start.mutable_at(i) = runs[static_cast<std::size_t>(i)].start;
    length.mutable_at(i) = runs[static_cast<std::size_t>(i)].length;
    value.mutable_at(i) = runs[static_cast<std::size_t>(i)].value;
  }
  py::dict out;
  out["start"] = start;
  out["length"] = length;
  out["value"] = value;
  return out;
}

// The repeats of every stuck run (the readings after its first) of each
// series values[offsets[i] .. offsets[i + 1]), and the runs each series has.
py::tuple readings_of(const py::array_t<double, py::array::c_style | py::array::forcecast>& values,
                      const py::array_t<long, py::array::c_style | py::array::forcecast>& offsets) {
  // The array types force contiguous storage of the right element type, converting if needed,
  // which is what lets raw pointers be used below. At least one offset is required so that the
  // series count cannot be negative; a single offset means no series.
  if (values.ndim() != 1 || offsets.ndim() != 1 || offsets.size() < 1) {
    throw std::invalid_argument("values and offsets must be 1-D, offsets non-empty.");
  }
  const long n = static_cast<long>(values.size());
  const long series = static_cast<long>(offsets.size()) - 1;
  const double* y = values.data();
  const long* at = offsets.data();
  // Reading at[i + 1] is in bounds because series is one less than the number of offsets. Equal
  // neighbours are allowed and mean an empty series. These checks keep every slice, and so every
  // write to the mask, inside the arrays.
  for (long i = 0; i < series; ++i) {
    if (at[i] < 0 || at[i] > at[i + 1] || at[i + 1] > n) {
      throw std::invalid_argument("offsets must rise from 0 to at most the length of values.");
    }
  }
  py::array_t<bool> repeats(n);
  py::array_t<long> counts(series);
  // The raw pointers are taken while the lock is held, so the unlocked block touches no Python
  // object.
  bool* mask = repeats.mutable_data();
  long* count = counts.mutable_data();
  {
    py::gil_scoped_release unlocked;
    // New NumPy arrays are uninitialised. Clearing the whole mask also covers readings outside
    // every series, before the first offset or after the last.
    std::fill(mask, mask + n, false);
    for (long i = 0; i < series; ++i) {
      const std::vector<stuck_run> runs = stuck_runs(y + at[i], at[i + 1] - at[i]);
      count[i] = static_cast<long>(runs.size());
      for (const stuck_run& run : runs) {
        // run.start counts from the start of its series, so at[i] shifts it into the batch. With
        // at[i] = 10, start 3 and length 4, the run covers 13 to 16 and the mask is set on 14 to
        // 16, leaving its first reading unmarked.
        std::fill(mask + at[i] + run.start + 1, mask + at[i] + run.start + run.length, true);
      }
    }
  }
  return py::make_tuple(repeats, counts);
}

}  // namespace

void register_stuck_runs(py::module_& m) {
  m.def("stuck_runs", &runs_of, py::arg("y"),
        "The stuck runs of y (NaN marks a missing reading): runs of exactly equal consecutive "
        "readings at least 4 long whose expected number by chance, m q1 q2^(L - 2), is at most "
        "0.001 (m the pairs of consecutive readings; q1 the larger of the share of pairs at "
        "which a tie starts and the value's share of the other readings; q2 the larger of q1 "
        "and the runs of three over the runs of two, read from 10 runs of two); none of a value "
        "making up half the readings or more, nor in a series tied in half its pairs or more. A "
        "dict of arrays start, length and value, in time order.");
  m.def("stuck_readings", &readings_of, py::arg("values"), py::arg("offsets"),
        "For the series values[offsets[i]:offsets[i + 1]] of a batch: a boolean mask of the "
        "repeats of their stuck runs (every reading of a run after its first; see stuck_runs) "
        "and the number of stuck runs of each series.");
}

}  // namespace quorvex::core

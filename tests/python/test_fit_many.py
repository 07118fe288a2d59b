"""quorvex.fit_many: every row is quorvex.fit on its series alone, whatever the
input format and the number of threads; bad series become error rows; progress
reports and Ctrl-C reach the caller; the caller's mistakes raise at once."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pandas as pd
import pytest

import _quorvex
import quorvex as qv
from numpy_reference import processor_seconds
from quorvex import _core


def _series(i, n):
    y = _quorvex.simulate([0.5 + 0.03 * i], [0.35 - 0.06 * i], float(i), n, seed=50 + i)
    if i % 2:
        y[n // 3] += 15.0  # one additive outlier
    return y


@pytest.fixture(scope="module")
def good():
    return [_series(i, 60 + 30 * i) for i in range(6)]


# Series the batch cannot fit, each with a phrase of its error message.
BAD = [
    (np.arange(4.0), "at least"),  # too short for ARMA(1, 1)
    (np.r_[_series(9, 80)[:40], np.nan, _series(9, 80)[41:]], "NaN, infinite or masked"),
    (np.full(50, 2.5), "constant"),
    (np.empty(0), "empty"),
    (["a", "b", "c"] * 10, "not strings"),
    (np.ones((10, 2)), "1-D"),
    (np.arange(50.0) + 1j, "complex"),
    (np.arange(50) % 2 == 0, "booleans"),
    (None, "1-D"),
]


def _outliers(y, order, method, **options):
    # mle skips missing values by default; the other methods refuse them.
    report = _core.fit(np.asarray(y, dtype=float), *order, method=method,
                       skip_missing=method == "mle", **options)
    return int(np.sum(np.abs(report.scores) > report.outlier_threshold))


@pytest.mark.parametrize(
    "order,method,options",
    [
        ((1, 1), "mle", {}),
        ((1, 1), "bip_mm", {}),
        ((2, 0), "ols", {"tol": 1e-6}),
        ((0, 1), "mm", {"start": "hannan_rissanen", "maxiter": 5}),
        ((1, 1), "ftau", {"enforce_invertibility": False}),
    ],
)
# maxiter=5 leaves most mm fits short of convergence, which fit and fit_many say.
@pytest.mark.filterwarnings("ignore:status 'iteration limit':UserWarning")
@pytest.mark.filterwarnings("ignore:fit_many.*did not converge:UserWarning")
def test_every_row_is_the_fit_of_its_series_alone(good, order, method, options):
    data = [good[0], BAD[0][0], good[1], good[2], BAD[1][0], good[3], good[4], good[5]]
    fits = qv.fit_many(data, order, method, n_jobs=2, **options)
    p, q = order
    assert list(fits.columns) == (
        ["unique_id", "n"]
        + [f"ar.L{j + 1}" for j in range(p)]
        + [f"ma.L{j + 1}" for j in range(q)]
        + ["mean", "sigma", "converged", "status", "iterations", "n_outliers", "error"]
    )
    assert fits["unique_id"].tolist() == list(range(len(data)))
    for row, y in enumerate(data):
        got = fits.iloc[row]
        assert got["n"] == len(y)
        try:
            alone = qv.fit(y, order, method, **options)
        except ValueError as error:
            assert got["error"] == str(error)  # quorvex.fit's own message
            assert got["status"] == "error" and not got["converged"]
            assert np.isnan(got["mean"]) and np.isnan(got["sigma"])
            continue
        estimates = np.r_[alone.phi, alone.theta, alone.mu]
        # Bit for bit: the same road with the same settings on the same data.
        np.testing.assert_array_equal(got[fits.columns[2 : 3 + p + q]].to_numpy(float), estimates)
        assert got["sigma"] == alone.sigma
        assert (got["converged"], got["status"], got["iterations"]) == (
            alone.converged, alone.status, alone.n_iter)
        assert got["n_outliers"] == _outliers(y, order, method, **options)
        assert got["error"] is None


def test_contaminated_robust_rows_are_the_fits_of_their_series(good):
    # fit_many's workers skip the robust road's standard errors of a
    # contaminated series (the table has none): the estimates are the same.
    rng = np.random.default_rng(4)
    data = []
    for y in good[3:]:
        y = y.copy()
        y[rng.choice(y.size, y.size // 10, replace=False)] += 4.0
        data.append(y)
    fits = qv.fit_many(data, (1, 1), "robust", n_jobs=2)
    for row, y in enumerate(data):
        alone = qv.fit(y, (1, 1), "robust")
        assert alone._report.candidate == "robust_bip_mm"  # the contaminated branch
        got = fits.iloc[row]
        np.testing.assert_array_equal(got[["ar.L1", "ma.L1", "mean"]].to_numpy(float),
                                      np.r_[alone.phi, alone.theta, alone.mu])
        assert (got["sigma"], got["status"], got["iterations"]) == (
            alone.sigma, alone.status, alone.n_iter)


def test_input_formats_give_the_same_rows(good):
    equal = [y[:100] for y in good[2:]]
    ids = [f"s{i}" for i in range(len(equal))]
    reference = qv.fit_many(equal, (1, 1), "bip_mm")
    long = pd.DataFrame(
        {
            "series": np.repeat(ids, 100),
            "time": np.tile(pd.date_range("2024-01-01", periods=100, freq="h"), len(equal)),
            "value": np.concatenate(equal),
        }
    ).sample(frac=1.0, random_state=3)  # any row order: the batch sorts by series and time
    as_frames = {
        "list": reference,
        "2-D array": qv.fit_many(np.vstack(equal), (1, 1), "bip_mm", n_jobs=2),
        "dict": qv.fit_many(dict(zip(ids, equal, strict=True)), (1, 1), "bip_mm", n_jobs=3),
        "long frame": qv.fit_many(long, (1, 1), "bip_mm", id_col="series", time_col="time",
                                  value_col="value"),
    }
    for name, fits in as_frames.items():
        id_col = "series" if name == "long frame" else "unique_id"
        expected_ids = ids if name in ("dict", "long frame") else list(range(len(equal)))
        assert fits[id_col].tolist() == expected_ids, name
        pd.testing.assert_frame_equal(
            fits.drop(columns=id_col), reference.drop(columns="unique_id"), obj=name
        )


def test_series_outputs_and_forecasts_in_long_format(good):
    data = {"a": good[0], "b": np.arange(3.0), "c": good[3]}
    out = qv.fit_many(data, (1, 1), "mm", n_jobs=2, return_residuals=True, return_cleaned=True,
                      forecast=4, alpha=0.1)
    assert isinstance(out, qv.FitMany)
    series, forecasts = out.series, out.forecasts
    assert list(series.columns) == ["unique_id", "ds", "residuals", "cleaned"]
    assert list(forecasts.columns) == ["unique_id", "ds", "mean", "lower", "upper", "se"]
    assert len(series) == sum(len(y) for y in data.values()) and len(forecasts) == 3 * 4
    for key, y in data.items():
        rows = series[series["unique_id"] == key]
        ahead = forecasts[forecasts["unique_id"] == key]
        np.testing.assert_array_equal(rows["ds"], np.arange(len(y)))
        if key == "b":
            assert rows[["residuals", "cleaned"]].isna().all().all()
            assert ahead[["mean", "se"]].isna().all().all()
            continue
        alone = qv.fit(y, (1, 1), "mm")
        np.testing.assert_array_equal(rows["residuals"], alone.residuals)
        np.testing.assert_array_equal(rows["cleaned"], alone.cleaned)
        expected = alone.forecast(4, alpha=0.1)
        np.testing.assert_array_equal(ahead["ds"], expected.index)
        np.testing.assert_array_equal(ahead[["mean", "lower", "upper", "se"]], expected)


def test_forecast_times_continue_each_series():
    hourly = pd.date_range("2024-03-01", periods=80, freq="h")
    monthly = pd.date_range("2020-01-01", periods=80, freq="MS")
    ys = [_series(i, 80) for i in range(2)]
    for times in (hourly, monthly, np.arange(0, 400, 5)):
        frame = pd.DataFrame({"unique_id": np.repeat(["p", "q"], 80),
                              "ds": np.tile(times, 2), "y": np.concatenate(ys)})
        forecasts = qv.fit_many(frame, (1, 0), forecast=3).forecasts
        for key, y in zip("pq", ys, strict=True):
            expected = qv.fit(pd.Series(y, index=times), (1, 0)).forecast(3)
            got = forecasts[forecasts["unique_id"] == key]
            np.testing.assert_array_equal(got["ds"], expected.index)
            np.testing.assert_array_equal(got["mean"], expected["mean"])


def test_missing_values_follow_quorvex_fit(good):
    y = good[2].copy()
    y[:3] = np.nan
    y[-2:] = np.inf
    inside = good[3].copy()
    inside[20] = np.nan
    for missing in ("raise", "trim"):
        out = qv.fit_many([y, inside, good[4]], (1, 1), missing=missing, return_residuals=True)
        fits = out.fits
        for row, series in enumerate([y, inside]):
            try:
                alone = qv.fit(series, (1, 1), missing=missing)
            except ValueError as error:
                assert fits.loc[row, "error"] == str(error)
                continue
            assert fits.loc[row, "n"] == len(alone.residuals) == len(y) - 5
            assert fits.loc[row, "ar.L1"] == alone.phi[0]
            rows = out.series[out.series["unique_id"] == row]
            np.testing.assert_array_equal(rows["residuals"], alone.residuals)
        assert fits.loc[2, "status"] == "converged"
    assert fits.loc[0, "error"] is None  # trimmed, then fitted


def test_bad_series_yield_their_error_in_their_row(good):
    data = [good[0]] + [y for y, _ in BAD] + [good[1]]
    # mle would skip the missing value; refused here as every method refuses it.
    fits = qv.fit_many(data, (1, 1), "mle", n_jobs=2, missing="raise")
    assert fits.loc[[0, len(data) - 1], "status"].tolist() == ["converged", "converged"]
    for row, (y, phrase) in enumerate(BAD, start=1):
        got = fits.iloc[row]
        try:
            qv.fit(y, (1, 1), "mle", missing="raise")
        except (TypeError, ValueError) as error:
            assert got["error"] == str(error)  # word for word what quorvex.fit says
        assert got["status"] == "error"
        assert phrase in got["error"] and "\n" not in got["error"]
        assert np.isnan(got["ar.L1"]) and got["iterations"] == 0 and got["n_outliers"] == 0

    # A long frame whose value column is not numbers for one series.
    frame = pd.DataFrame(
        {"unique_id": ["x"] * 60 + ["y"] * 3, "ds": list(range(60)) + [0, 1, 2],
         "y": list(good[0][:60]) + ["u", "v", "w"]}
    )
    fits = qv.fit_many(frame, (1, 0))
    assert fits["status"].tolist() == ["converged", "error"]
    assert "strings" in fits["error"].iloc[1]


def _long(ids, times, ys):
    return pd.DataFrame({"unique_id": ids, "ds": times, "y": np.concatenate(ys)})


@pytest.mark.parametrize(
    "dtype", ["float64", "category", "Int64", "object", "string", "string[pyarrow]"]
)
def test_rows_without_an_id_make_one_error_row(good, dtype):
    # Three series of 60, and five rows with a missing id scattered through
    # the frame (one of them inside series 2, which then misses a time).
    ys = [good[i][:60] for i in range(3)] + [good[3][:5]]
    keys = np.repeat([1, 2, 3], 60).astype(object)
    if dtype in ("object", "string", "string[pyarrow]"):
        keys = np.array([f"k{k}" for k in keys], dtype=object)
    missing = [None] * 5 if dtype in ("object", "Int64") else [np.nan] * 5
    ids = pd.Series(list(keys) + missing).astype(dtype)
    times = np.r_[np.tile(np.arange(60), 3), np.arange(5)]
    frame = _long(ids, times, ys).sample(frac=1.0, random_state=1)
    frame.loc[frame.index == 70, "unique_id"] = ids.iloc[-1]  # series 2 loses time 10
    fits = qv.fit_many(frame, (1, 1), "mle")

    assert len(fits) == 4 and fits["unique_id"].dtype == ids.dtype
    assert fits["unique_id"].iloc[:3].tolist() == ids.iloc[[0, 60, 120]].tolist()
    assert pd.isna(fits["unique_id"].iloc[3])
    last = fits.iloc[3]
    assert (last["status"], last["n"]) == ("error", 6)
    assert last["error"] == (
        "unique_id is missing in 6 rows; they belong to no series and are not fitted")
    assert "not evenly spaced: 11 follows 9" in fits["error"].iloc[1]
    for row in (0, 2):
        assert fits["ar.L1"].iloc[row] == qv.fit(ys[row], (1, 1), "mle").phi[0]


def test_times_that_cannot_carry_a_fit_give_error_rows(good):
    days = pd.date_range("2024-01-01", periods=60, freq="D")
    times = {
        "fine": days,
        "repeat": days.delete(12).insert(12, days[11]),
        "gap": days.delete(30).append(pd.DatetimeIndex([days[-1] + pd.Timedelta(days=1)])),
        "no time": days.delete(7).insert(7, pd.NaT),
        "months": pd.date_range("2019-01-31", periods=60, freq="ME"),  # a calendar frequency
        "business": pd.bdate_range("2024-01-01", periods=60),
    }
    ys = [good[i][:60] for i in range(len(times))]
    frame = _long(np.repeat(list(times), 60), np.concatenate(list(times.values())), ys)
    out = qv.fit_many(frame.sample(frac=1.0, random_state=2), (1, 0), forecast=2)
    fits = out.fits.set_index("unique_id").loc[list(times)]
    assert fits["error"].tolist()[1:4] == [
        "ds repeats 2024-01-12 in this series (two rows with the same id and time); drop or "
        "aggregate the repeats first",
        "ds is not evenly spaced: 2024-02-01 follows 2024-01-30 in this series; the ARMA "
        "recursions need equally spaced observations (fill or drop the gap first)",
        "ds is missing (NaT or NaN) in 1 of this series' rows; every observation needs its time",
    ]
    assert fits.loc[["fine", "months", "business"], "status"].eq("converged").all()
    # The refused series have no forecast and no forecast times.
    ahead = out.forecasts.set_index("unique_id")
    assert ahead.loc[["repeat", "gap", "no time"], "ds"].isna().all()
    assert ahead.loc["months", "ds"].tolist() == [pd.Timestamp("2024-01-31"),
                                                  pd.Timestamp("2024-02-29")]

    # Numbers: a repeat, a gap; steps of 0.1 that are not exact in binary
    # floating point are evenly spaced all the same.
    frame = _long(np.repeat(["a", "b", "c"], 60),
                  np.r_[np.arange(60), np.r_[0:30, 31:61], np.arange(60) * 0.1], ys[:3])
    frame.loc[5, "ds"] = 4
    fits = qv.fit_many(frame, (1, 0))
    assert fits["error"].iloc[0].startswith("ds repeats 4.0 in this series")
    assert fits["error"].iloc[1].startswith("ds is not evenly spaced: 31.0 follows 29.0")
    assert fits["status"].iloc[2] == "converged"


def test_forecast_times_never_wrap_past_the_end_of_the_type(good):
    top = np.iinfo(np.int64).max
    frame = _long(np.repeat(["a", "b"], 60),
                  np.r_[np.arange(60), top - 59 + np.arange(60)], [good[0][:60], good[1][:60]])
    with pytest.warns(UserWarning, match="past the end of its type"):
        ahead = qv.fit_many(frame, (1, 0), forecast=2).forecasts
    assert ahead["ds"].tolist() == [60, 61, 60, 61]  # positions after series b, not -2**63


def test_the_number_of_threads_changes_nothing(good):
    data = good * 4
    runs = [qv.fit_many(data, (1, 1), "bip_mm", n_jobs=jobs) for jobs in (1, 2, 5)]
    for other in runs[1:]:
        pd.testing.assert_frame_equal(runs[0], other)


@pytest.mark.parametrize(
    "call,error,phrase",
    [
        (lambda d: qv.fit_many(d, (1, 1), "nope"), ValueError, "method must be one of"),
        (lambda d: qv.fit_many(d, (1,)), TypeError, r"\(p, q\) or \(p, d, q\)"),
        (lambda d: qv.fit_many(d, (1, 1), tolerance=1e-3), TypeError, "unexpected option"),
        (lambda d: qv.fit_many(d, (1, 1), tol=0.0), ValueError, "tol must be a positive"),
        (lambda d: qv.fit_many(d, (1, 1), maxiter=2.5), TypeError, "maxiter"),
        (lambda d: qv.fit_many(d, (1, 1), start="nowhere"), ValueError, "start must be one of"),
        (lambda d: qv.fit_many(d, (1, 1), missing="drop"), ValueError, "missing must be one of"),
        (lambda d: qv.fit_many(d, (1, 1), n_jobs=0), ValueError, "n_jobs"),
        (lambda d: qv.fit_many(d, (1, 1), forecast=0), ValueError, "between 1 and"),
        (lambda d: qv.fit_many(d, (1, 1), forecast=10**7), ValueError, "rows, above the limit"),
        (lambda d: qv.fit_many(d, (1, 1), forecast=3, alpha=1.5), ValueError, "alpha"),
        (lambda d: qv.fit_many(d, (1, 1), backend="spark"), ValueError, "'local' or 'dask'"),
        (lambda d: qv.fit_many(d[0], (1, 1)), TypeError, "single series"),
        (lambda d: qv.fit_many(pd.DataFrame({"y": d[0]}), (1, 1)), ValueError, "no column"),
        (lambda d: qv.fit_many(42, (1, 1)), TypeError, "long-format DataFrame"),
    ],
)
def test_caller_mistakes_raise_before_any_fit(good, call, error, phrase):
    with pytest.raises(error, match=phrase):
        call(good)


def _threads():
    """This process's threads: their names by thread id."""
    names = {}
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                names[int(task)] = comm.read().strip()
        except OSError:  # a thread that finished exiting meanwhile
            pass
    return names


def test_progress_reaches_the_callback_and_the_bar(good, capsys):
    data = good * 30
    values = np.concatenate(data)
    offsets = np.r_[0, np.cumsum([len(y) for y in data])]
    seen = []
    answer = _core.fit_batch(values, offsets, 1, 1, n_jobs=2, progress=seen.append,
                             method="bip_mm")
    assert seen == sorted(seen) and seen[-1] == len(data) and answer["workers"] == 2

    qv.fit_many(data, (1, 1), "mle", progress=True)
    assert f"{len(data)}/{len(data)}" in capsys.readouterr().err

    # An exception in the callback stops the batch, joins its threads and is
    # raised: no thread is left that was not there before. (By thread id: the
    # threads of whatever ran earlier in this process, a Dask cluster's when
    # pytest-xdist gave this worker those tests first, may end meanwhile.)
    before = _threads()
    during = []

    def fail(done):
        during.extend(_threads().values())
        raise RuntimeError(f"stop at {done}")

    with pytest.raises(RuntimeError, match="stop at"):
        _core.fit_batch(values, offsets, 1, 1, n_jobs=2, progress=fail, method="bip_mm")
    assert during.count("quorvex-batch") == 2
    left = {tid: name for tid, name in _threads().items() if tid not in before}
    assert not left, left


def test_ctrl_c_stops_the_batch_at_once():
    # Many seconds of work on two threads; SIGINT arrives once the workers run
    # (the progress bar's first update says so).
    code = textwrap.dedent(
        """
        import os, signal, time
        import _quorvex, quorvex as qv
        import quorvex._batch
        # Ctrl-C raises KeyboardInterrupt even when this process inherited an
        # ignored SIGINT (as the jobs a script starts in the background do).
        signal.signal(signal.SIGINT, signal.default_int_handler)

        def threads():
            names = []
            for t in os.listdir("/proc/self/task"):
                try:
                    with open(f"/proc/self/task/{t}/comm") as f:
                        names.append(f.read().strip())
                except OSError:  # a thread that finished exiting meanwhile
                    pass
            return names

        class Bar:
            def __init__(self, total):
                self.n = 0
            def update(self, count):
                if self.n == 0:
                    print("running", flush=True)
                self.n += count
            def close(self):
                pass

        quorvex._batch._progress_bar = Bar
        data = [_quorvex.simulate([0.6], [0.3], 0.0, 400, seed=s) for s in range(1, 201)] * 100
        import pandas  # its threads (if any) start before the count
        before = len(threads())
        try:
            qv.fit_many(data, (1, 1), "bip_mm", n_jobs=2, progress=True)
            print("finished", flush=True)
        except KeyboardInterrupt:
            times = os.times()
            # A joined worker can stay listed in /proc for a moment while the
            # kernel finishes its exit: the count is given a few seconds.
            for _ in range(50):
                after = threads()
                if len(after) == before and "quorvex-batch" not in after:
                    break
                time.sleep(0.1)
            print("interrupted", len(after) - before, after.count("quorvex-batch"),
                  times.user + times.system, flush=True)
        """
    )
    with subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as child:
        try:
            assert child.stdout.readline().strip() == "running"
            time.sleep(0.5)
            spent_before = processor_seconds(child.pid)
            child.send_signal(signal.SIGINT)
            answer = child.stdout.readline().split()
            assert child.wait(timeout=60) == 0, child.stderr.read()
        finally:
            child.kill()
    assert answer[:3] == ["interrupted", "0", "0"]  # and no thread left running
    # Processor time of the whole child after the signal, not wall time: a
    # busy machine stretches the latter.
    assert float(answer[3]) - spent_before < 1.0


def test_optional_extras_are_named_when_missing():
    code = textwrap.dedent(
        """
        import sys
        sys.modules["dask"] = None
        sys.modules["tqdm"] = None
        import quorvex as qv
        attempts = (lambda: __import__("quorvex.dask"),
                    lambda: qv.fit_many([[1.0, 2.0] * 20], progress=True))
        for attempt in attempts:
            try:
                attempt()
            except ImportError as error:
                print(error)
        """
    )
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           timeout=60)
    lines = child.stdout.splitlines()
    assert child.returncode == 0, child.stderr
    assert "pip install 'quorvex[dask]'" in lines[0]
    assert "pip install 'quorvex[progress]'" in lines[1]

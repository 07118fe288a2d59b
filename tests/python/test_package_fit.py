"""quorvex.fit: every method through the package, the caller's mistakes, and
the input policies."""

import numpy as np
import pandas as pd
import pytest

import _quorvex
import quorvex as qv
from numpy_reference import SANITIZED, run_python


@pytest.fixture(scope="module")
def series():
    return _quorvex.simulate([0.6], [0.3], 2.0, 300, seed=1)


@pytest.mark.parametrize("method", qv.METHODS)
def test_every_method_fits(series, method):
    res = qv.fit(series, (1, 1), method)
    assert res.method == method
    assert res.phi.shape == (1,) and res.theta.shape == (1,)
    # Loose: the S estimate has about a third of the Gaussian efficiency, so its
    # mean is within about 0.35 per standard error of the truth here.
    assert abs(res.phi[0] - 0.6) < 0.25 and abs(res.mu - 2.0) < 1.0
    # Unit innovations: every scale is near 1 on clean Gaussian data.
    assert 0.75 < res.sigma < 1.3
    for name in ("residuals", "fitted_values", "scores", "cleaned", "outliers"):
        assert len(getattr(res, name)) == 300


@pytest.mark.parametrize(
    "y,order,method,error,message",
    [
        # (mle skips missing values by default; the other methods refuse them.)
        ([1.0, np.nan, 2.0] * 20, (1, 0), "ols", ValueError, r"NaN.*positions 1, 4, 7, 10, 13 and"),
        (np.r_[np.ones(30), np.inf], (1, 0), "ols", ValueError, "positions 30"),
        (np.ma.masked_array(np.arange(40.0), mask=np.arange(40) == 3), (1, 0), "ols", ValueError,
         "masked values.*positions 3"),
        (np.ones((10, 2)), (1, 0), "mle", ValueError, r"1-D, got an array of shape \(10, 2\)"),
        (np.ones((30, 1)), (1, 0), "mle", ValueError, r"ravel"),
        (pd.DataFrame({"a": np.ones(30), "b": np.ones(30)}), (1, 0), "mle", ValueError,
         "DataFrame with 2 columns"),
        (["1", "2", "3"], (1, 0), "mle", TypeError, "strings"),
        (np.array(["1.5"] * 30, dtype=object), (1, 0), "mle", TypeError, "strings"),
        ("12345", (1, 0), "mle", TypeError, "got str"),
        (3.0, (1, 0), "mle", TypeError, "got float"),
        ([], (1, 0), "mle", ValueError, "empty"),
        ([True, False] * 20, (1, 0), "mle", TypeError, "booleans"),
        (pd.date_range("2024", periods=30), (1, 0), "mle", TypeError, "dates"),
        ([[1.0, 2.0], [3.0]], (1, 0), "mle", ValueError, "ragged"),
        (np.arange(5.0), (2, 1), "mle", ValueError, "at least 8 observations"),
        (np.arange(50.0), (1, 0), "nope", ValueError, "method must be one of"),
        (np.arange(50.0), (1, 0), "mle", TypeError, None),  # start below
        (np.arange(50.0), (1,), "mle", TypeError, r"\(p, q\) or \(p, d, q\)"),
        (np.arange(50.0), (1.5, 0), "mle", TypeError, r"\(p, q\) or \(p, d, q\)"),
        (np.arange(50.0), (-1, 0), "mle", ValueError, "must not be negative"),
        (np.arange(50.0) + 0j, (1, 0), "mle", TypeError, "complex"),
        (None, (1, 0), "mle", TypeError, "got NoneType"),
        (np.full(60, 2.5), (1, 0), "robust", ValueError, "constant.*2.5"),
        # Squares of these overflow or underflow: refused, not fitted to a zero
        # or infinite scale reported as converged.
        (np.r_[np.arange(50.0), 1e300], (1, 0), "mle", ValueError, "rescale"),
        (np.arange(50.0) * 1e-300, (1, 0), "ftau", ValueError, "rescale"),
        # Orders past the estimators' limit, including ones past a C++ int.
        (np.arange(50.0), (101, 0), "mle", ValueError, "largest order.*100"),
        (np.arange(50.0), (0, 2**31), "mle", ValueError, "largest order.*100"),
    ],
)
def test_caller_mistakes_raise_one_line(y, order, method, error, message):
    kwargs = {"start": 3} if message is None else {}
    if message is None:
        error, message = ValueError, "start must be one of"
    with pytest.raises(error, match=message) as info:
        qv.fit(y, order, method, **kwargs)
    assert "\n" not in str(info.value)
    assert len(str(info.value)) < 200  # never a dump of the array


@pytest.mark.parametrize(
    "options,error,message",
    [
        ({"tol": "a"}, TypeError, "tol must be a positive number"),
        ({"tol": 1j}, TypeError, "tol must be a positive number"),
        ({"tol": 0.0}, ValueError, "tol must be a positive finite number"),
        ({"tol": float("nan")}, ValueError, "tol must be a positive finite number"),
        ({"maxiter": 0}, ValueError, "maxiter must be between 1 and"),
        ({"maxiter": 2**40}, ValueError, "maxiter must be between 1 and 2,147,483,647"),
        ({"maxiter": 10.0}, TypeError, "maxiter must be an integer"),
    ],
)
def test_solver_option_mistakes_raise_one_line(series, options, error, message):
    for call in (lambda: qv.fit(series, (1, 0), **options),
                 lambda: qv.fit_many([series], (1, 0), **options),
                 lambda: qv.select_order(series, 1, 1, **options)):
        with pytest.raises(error, match=message) as info:
            call()
        assert "\n" not in str(info.value)


def test_missing_trim_drops_the_ends_only(series):
    y = pd.Series(np.r_[np.nan, np.nan, series, np.nan], index=pd.RangeIndex(303) * 2)
    res = qv.fit(y, (1, 1), "ols", missing="trim")
    assert res.nobs == 300
    pd.testing.assert_index_equal(res.residuals.index, y.index[2:302])
    np.testing.assert_array_equal(res.data.to_numpy(), series)
    inner = y.copy()
    inner.iloc[100] = np.nan
    with pytest.raises(ValueError, match="inside the series.*positions 98"):
        qv.fit(inner, (1, 1), "ols", missing="trim")
    with pytest.raises(ValueError, match="missing must be one of"):
        qv.fit(series, (1, 1), "ols", missing="drop")


def test_accepted_inputs_give_the_same_fit(series):
    """Lists, float32, integer and nullable pandas series, one-column frames and
    masked arrays without masked values all reach the core as the same float64
    series."""
    reference = qv.fit(series, (1, 0), "ols").params.to_numpy()
    ints = np.round(series * 100).astype(np.int64)
    int_reference = qv.fit(ints.astype(float), (1, 0), "ols").params.to_numpy()
    variants = [
        (list(series), reference),
        (pd.Series(series, dtype="Float64"), reference),
        (pd.DataFrame({"y": series}), reference),
        (np.ma.masked_array(series), reference),
        (ints, int_reference),
        (pd.Series(ints, dtype="Int64"), int_reference),
    ]
    for y, expected in variants:
        np.testing.assert_allclose(qv.fit(y, (1, 0), "ols").params.to_numpy(), expected,
                                   rtol=1e-12)


# Orders past the practical limits: refused before any work (the series is
# long enough, so the refusal is the limit's, not the length check's), by
# every entry point that fits.
PAST_THE_LIMITS = [
    ("mle", (21, 0), r"max\(p, q \+ 1\) = 21; it accepts at most 20"),
    ("ftau", (0, 20), r"max\(p, q \+ 1\) = 21; it accepts at most 20"),
    ("robust", (16, 15), r"31 coefficients; the fits accept at most 30"),
    ("s", (31, 0), r"31 coefficients"),
]


@pytest.mark.parametrize("method,order,message", PAST_THE_LIMITS)
def test_orders_past_the_cost_limits_are_refused_at_once(method, order, message):
    y = _quorvex.simulate([0.5], [0.3], 0.0, 500, seed=2)
    calls = {
        "fit": lambda: qv.fit(y, order, method),
        "fit_many": lambda: qv.fit_many([y, y], order, method),
        "select_order": lambda: qv.select_order(y, *order, method=method),
    }
    for name, call in calls.items():
        with pytest.raises(ValueError, match=message) as info:
            call()
        assert "\n" not in str(info.value), name


def test_a_large_order_grid_is_announced_with_its_cost():
    y = _quorvex.simulate([0.5], [0.3], 0.0, 1000, seed=2)
    # Warnings are errors in this suite, so the announcement stops the call
    # before the first fit.
    with pytest.raises(UserWarning, match=r"81 orders up to \(8, 8\).*roughly [\d,]+ s"):
        qv.select_order(y, 8, 8)


@pytest.mark.parametrize("method", qv.METHODS)
def test_maxiter_bounds_every_stage(series, method):
    # One iteration cannot reach the optimum from any start on this series: a
    # fit that says it converged ran more iterations than it was allowed.
    with pytest.warns(UserWarning, match="'iteration limit'"):
        res = qv.fit(series, (2, 1), method, maxiter=1)
    assert not res.converged
    assert res.status == "iteration limit"


@pytest.mark.skipif(SANITIZED, reason="the sanitizers reserve terabytes of address space")
def test_the_memory_check_counts_the_address_space_limit():
    # Under `ulimit -v` (RLIMIT_AS) a fit larger than the room left is refused
    # with the bytes it needs, not a bare std::bad_alloc.
    run = run_python(
        """
        import resource
        import numpy as np
        import quorvex as qv
        y = np.random.default_rng(1).standard_normal(20_000_000)
        with open("/proc/self/statm") as f:
            mapped = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (mapped + 600_000_000, resource.RLIM_INFINITY))
        try:
            qv.fit(y, (2, 1), "mle")
        except MemoryError as error:
            print(error)
        """
    )
    assert "needs 5439999120 bytes" in run.stdout and "more than the" in run.stdout, run.stderr


@pytest.mark.parametrize("order, seasonal", [((6, 0), None), ((1, 0), (1, 0, 0, 12))])
def test_the_s_scale_is_that_of_the_computed_residuals(
        order: tuple[int, int], seasonal: tuple[int, int, int, int] | None) -> None:
    # The S-scale is the M-scale of the residuals t >= r that the recursion
    # computes; the r pre-sample zeros, which a 50 %-breakdown scale would
    # count as perfect fits, are left out.
    from numpy_reference import conditional_residuals, m_scale, rho_opt

    y = qv.simulate(96, phi=[0.4], seed=11)
    res = qv.fit(y, order=order, seasonal_order=seasonal, method="s")
    params = res.params
    phi = np.array([params[f"ar.L{j}"] for j in range(1, order[0] + 1)])
    if seasonal is not None:
        # (1 - phi B)(1 - Phi B^12): lags 1, 12 and 13.
        big_phi = params["ar.S.L12"]
        phi = np.zeros(13)
        phi[0], phi[11], phi[12] = params["ar.L1"], big_phi, -params["ar.L1"] * big_phi
    r = phi.size
    e = conditional_residuals(y, phi, [], params["mean"])
    scale = m_scale(e[r:], lambda u: rho_opt(u / 0.405), 1.625)
    assert res.sigma == pytest.approx(scale, rel=1e-5)
    assert m_scale(e, lambda u: rho_opt(u / 0.405), 1.625) < 0.99 * scale

"""The method registry (quorvex._core.methods()) and the fit report crossing
from the core as a class (quorvex._core.FitReport): every list of the methods
in the package is the registry's, every row agrees with what quorvex.fit does
with that method, and the report is a read-only, picklable value."""

import ast
import importlib.resources
import math
import pickle
import warnings
from typing import get_args

import numpy as np
import pandas as pd
import pytest

import quorvex as qv
from quorvex import _core
from quorvex._cli import build_parser

ROWS = _core.methods()
NAMES = tuple(row.name for row in ROWS)


def stub_literal(name):
    """The names of the Literal `name` in the installed stub of quorvex._core."""
    text = importlib.resources.files("quorvex").joinpath("_core.pyi").read_text()
    for node in ast.parse(text).body:
        if isinstance(node, ast.AnnAssign) and getattr(node.target, "id", None) == name:
            return tuple(ast.literal_eval(e) for e in node.value.slice.elts)
    raise AssertionError(f"no {name} in the stub")


def test_every_list_of_the_methods_is_the_registrys():
    assert len(set(NAMES)) == len(NAMES) and "mle" in NAMES and "robust" in NAMES
    assert qv.METHODS == NAMES
    assert get_args(qv.Method) == NAMES
    assert stub_literal("Method") == NAMES
    assert qv.ESTIMATORS == tuple(row.name for row in ROWS if row.estimator)
    parser = build_parser()
    commands = next(a for a in parser._actions if a.dest == "command").choices
    method = next(a for a in commands["fit"]._actions if a.dest == "method")
    methods = next(a for a in commands["compare"]._actions if a.dest == "methods")
    assert tuple(method.choices) == NAMES
    assert tuple(methods.choices) == NAMES and tuple(methods.default) == qv.ESTIMATORS


@pytest.fixture(scope="module")
def series():
    return qv.simulate(160, phi=[0.5], mu=1.0, seed=3)


def refused(call):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            call()
    except ValueError:
        return True
    return False


@pytest.mark.parametrize("row", ROWS, ids=NAMES)
def test_each_row_says_what_fit_takes(row, series):
    name = row.name
    assert refused(lambda: qv.fit(series, (1, 0), name, fixed={"ar.L1": 0.5})) is (
        not row.fixed_parameters)
    assert refused(lambda: qv.fit(series, (1, 0), name, trend="n")) is not row.fixed_parameters
    assert refused(lambda: qv.fit(series, (0, 0), name, seasonal_order=(1, 0, 0, 4))) is (
        not row.seasonal_arma)
    # The core refuses what the package does, on its own.
    values = np.asarray(series)
    assert refused(lambda: _core.fit(values, 1, 0, method=name, fixed=[0.5, math.nan])) is (
        not row.fixed_parameters)
    assert refused(lambda: _core.fit(values, 0, 0, method=name, seasonal=[1, 0, 0, 4])) is (
        not row.seasonal_arma)
    gappy = series.copy()
    gappy[[40, 41, 90]] = np.nan
    assert refused(lambda: qv.fit(gappy, (1, 0), name)) is not row.skips_missing_by_default
    assert refused(lambda: qv.fit(gappy, (1, 0), name, missing="skip")) is False
    assert refused(lambda: _core.check_order(name, 21, 0)) is row.filtered_state


@pytest.mark.parametrize("row", ROWS, ids=NAMES)
def test_the_summary_labels_a_criterion_as_what_it_is(row, series):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = qv.fit(series, (1, 0), row.name)
    text = str(res.summary())
    for label in (row.loglik_label, row.aic_label, row.bic_label):
        assert f"\n{label}:" in text or f"  {label}:" in text, label
    # Only a Gaussian likelihood is shown as one; a robust criterion never is.
    assert ("Log Likelihood:" in text) is row.gaussian_likelihood
    assert ("Tau Pseudo-LL:" in text) is not row.gaussian_likelihood
    assert row.gaussian_likelihood is not row.robust


@pytest.fixture(scope="module")
def report(series):
    return _core.fit(np.asarray(series), 1, 1, method="mm")


def same(a, b):
    if isinstance(a, np.ndarray):
        return a.shape == b.shape and np.array_equal(a, b, equal_nan=True)
    return a == b or (isinstance(a, float) and math.isnan(a) and math.isnan(b))


def test_the_report_is_a_read_only_picklable_value(report):
    fields = _core.FitReport.fields
    assert len(set(fields)) == len(fields)
    back = pickle.loads(pickle.dumps(report))
    for name in fields:
        assert same(getattr(back, name), getattr(report, name)), name
    with pytest.raises(AttributeError):
        report.sigma = 1.0
    # A read is a copy: changing it leaves the report as it was.
    phi = report.phi
    phi[0] = 99.0
    assert report.phi[0] != 99.0
    assert report.seasonal_order == (0, 0, 0, 0) and report.beta.shape == (0,)


def test_replaced_changes_only_the_fields_named(report):
    fitted = np.arange(float(report.n))
    changed = report.replaced(fitted=fitted, loglik=math.nan, status="boundary")
    assert np.array_equal(changed.fitted, fitted) and math.isnan(changed.loglik)
    assert changed.status == "boundary" and report.status != "boundary"
    for name in set(_core.FitReport.fields) - {"fitted", "loglik", "status"}:
        assert same(getattr(changed, name), getattr(report, name)), name
    with pytest.raises(TypeError, match="no field"):
        report.replaced(sigmaa=1.0)
    with pytest.raises(ValueError, match=r"\(P, D, Q, s\)"):
        report.replaced(seasonal_order=(1, 0, 0))


def test_derived_values_are_computed_once_and_handed_out_as_copies(series):
    res = qv.fit(series, (1, 1), "mle")
    params, bse, cov = res.params, res.bse, res.cov_params()
    params.iloc[0] = 99.0
    bse.iloc[0] = 99.0
    cov.iloc[0, 0] = 99.0
    names = res.param_names
    names.append("x")
    assert res.params.iloc[0] != 99.0 and res.bse.iloc[0] != 99.0
    assert res.cov_params().iloc[0, 0] != 99.0 and "x" not in res.param_names
    # The information criteria as statsmodels defines them, from loglik.
    k = res.num_params
    assert res.aic == pytest.approx(-2.0 * res.loglik + 2.0 * k, rel=1e-14)
    assert res.bic == pytest.approx(-2.0 * res.loglik + math.log(res.nobs) * k, rel=1e-14)
    back = pickle.loads(pickle.dumps(res))
    pd.testing.assert_series_equal(back.bse, res.bse)
    assert (back.aic, back.bic) == (res.aic, res.bic)
    applied = res.apply(series[:80])
    assert math.isnan(applied.aic) and applied.params.equals(res.params)

"""auto_fit's rules beyond the tests and the stepwise search: no constant after
two differences, the search's own check of d against a unit root in its best
model, and the robust choice's hand-over to the classical one when its fit
flags the end of the series wholesale."""

from __future__ import annotations

import warnings

import numpy as np
import pandas as pd
import pytest

import quorvex as qv


def seasonal_walk(n: int = 144, seed: int = 5) -> np.ndarray:
    """y_t = y_{t-12} + w_t with w an AR(1): one seasonal difference."""
    w = qv.simulate(n, phi=[0.4], seed=seed)
    y = np.empty(n)
    y[:12] = 50 + 8 * np.sin(2 * np.pi * np.arange(12) / 12)
    for t in range(12, n):
        y[t] = y[t - 12] + w[t]
    return y


def walk(n: int, seed: int) -> np.ndarray:
    return np.cumsum(qv.simulate(n, phi=[0.7], seed=seed)) + 10.0


def growing_swing(n: int = 96, seed: int = 0) -> np.ndarray:
    """A quarterly series whose level grows by 3.5 % a quarter and whose
    seasonal swing grows with it (JohnsonJohnson's shape)."""
    t = np.arange(n)
    noise = qv.simulate(n, phi=[0.5], sigma=0.04, seed=seed)
    return np.exp(1.0 + 0.035 * t + 0.25 * np.sin(2 * np.pi * t / 4) + noise)


def cycle(n: int = 200, seed: int = 1) -> np.ndarray:
    """An AR(2) with roots of modulus 1 / 0.995 and a ten-step cycle."""
    r = 0.995
    return qv.simulate(n, phi=[2 * r * np.cos(2 * np.pi / 10), -r * r], seed=seed) + 20.0


@pytest.mark.parametrize(
    "y, method, kwargs, constants",
    [
        # d + D = 2: a constant would be a quadratic trend in the levels.
        (seasonal_walk(), "mle", dict(m=12, d=1, D=1), {False}),
        (seasonal_walk(), "mm", dict(m=12, d=1, D=1), {False}),
        (walk(150, 2), "mle", dict(d=2), {False}),
        (walk(150, 2), "mm", dict(d=2), {False}),
        # d + D = 1: the drift is tried both ways.
        (walk(150, 2), "mle", dict(d=1), {False, True}),
        (seasonal_walk(), "mm", dict(m=12, d=0, D=1), {False, True}),
    ],
)
def test_constant_only_while_at_most_one_difference(
    y: np.ndarray, method: str, kwargs: dict[str, int], constants: set[bool]
) -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # some candidates' fits are doubtful
        res = qv.auto_fit(y, method, **kwargs)  # type: ignore[arg-type]
    assert res.search is not None
    assert set(res.search["constant"]) == constants
    if constants == {False}:
        assert res.params.get("drift", 0.0) == 0.0 and res.params.get("mean", 0.0) == 0.0


@pytest.mark.parametrize(
    "y, method, d, searched",
    [
        # A walk KPSS keeps at d = 0 (alpha 0.01), whose best model at d = 0
        # has an AR root on the unit circle: differenced once more.
        (walk(100, 9), "mm", 1, {0, 1}),
        # A ten-step cycle whose best model also has roots in the band: a
        # cycle, not a unit root, so not differenced.
        (cycle(seed=1), "mle", 0, {0}),
        (cycle(seed=2), "mle", 0, {0}),
    ],
)
def test_a_unit_root_in_the_best_model_raises_d_and_a_cycle_does_not(
    y: np.ndarray, method: str, d: int, searched: set[int]
) -> None:
    assert qv.ndiffs(y, alpha=0.01) == 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        res = qv.auto_fit(y, method, alpha=0.01)  # type: ignore[arg-type]
    table = res.search
    assert table is not None
    first = table[table["d"] == 0]
    leader = first.loc[first["aicc"].idxmin()]
    assert leader["status"] == "near unit root"
    assert set(table["d"]) == searched
    assert (res.order[1] if len(res.order) == 3 else 0) == d
    assert table.loc[table["chosen"], "d"].tolist() == [d]
    # Each model is fitted once within each search.
    assert not table.duplicated(["p", "d", "q", "P", "D", "Q", "constant"]).any()


def test_robust_choice_hands_over_when_its_fit_flags_the_end() -> None:
    # (seed 0 leaves its robust fit at the rule's edge: 2 of the last 8.)
    y = growing_swing(seed=1)
    own = qv.auto_fit(y, "mm", m=4, fallback=False)
    recent = own.outliers.to_numpy()[-8:]
    assert own.method == "mm" and recent.sum() > 2  # the growth read as outliers
    res = qv.auto_fit(y, "mm", m=4)
    classical = qv.auto_fit(y, "mle", m=4)
    assert res.method == "mle" and res.model_name == classical.model_name
    np.testing.assert_allclose(res.params.to_numpy(), classical.params.to_numpy(), rtol=1e-12)
    table = res.search
    assert table is not None
    # The robust rows first, then the classical search; the chosen row is
    # the classical one.
    assert list(dict.fromkeys(table["method"])) == ["mm", "mle"]
    assert table.loc[table["chosen"], "method"].tolist() == ["mle"]
    assert len(table) == len(own.search) + len(classical.search)  # type: ignore[arg-type]
    # The same choice per series in fit_many, with the option passed on.
    dates = pd.period_range("1990Q1", periods=y.size, freq="Q")
    frame = pd.DataFrame({"unique_id": "a", "ds": dates.to_timestamp(), "y": y})
    for fallback, fit in ((True, res), (False, own)):
        row = qv.fit_many(frame, "auto", "mm", m=4, fallback=fallback, n_jobs=1)
        assert row["model"].iloc[0] == fit.model_name
        assert row["sigma"].iloc[0] == pytest.approx(fit.sigma, rel=1e-12)


def test_outliers_inside_the_series_keep_the_robust_choice() -> None:
    y = seasonal_walk()
    y[[30, 70, 100]] += [25.0, -25.0, 25.0]
    res = qv.auto_fit(y, "mm", m=12)
    assert res.method == "mm"
    assert res.outliers.to_numpy()[[30, 70, 100]].all()
    assert res.search is not None and set(res.search["method"]) == {"mm"}


@pytest.mark.parametrize("method", ["mle", "mm"])
def test_the_search_is_the_same_on_any_number_of_threads(method: str) -> None:
    # The stepwise path moves to the first better variation in the paper's
    # order; with threads every variation of a step is fitted at once, and
    # the fits past the first better one must leave no trace.
    y = seasonal_walk(seed=8)
    one = qv.auto_fit(y, method, m=12, n_jobs=1)  # type: ignore[arg-type]
    many = qv.auto_fit(y, method, m=12, n_jobs=4)  # type: ignore[arg-type]
    assert one.search is not None and many.search is not None
    pd.testing.assert_frame_equal(one.search, many.search)
    assert one.model_name == many.model_name

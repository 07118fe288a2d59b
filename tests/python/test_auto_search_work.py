"""The work auto_fit's search shares between its candidates leaves every fit as
it is: the robust start's memo (quorvex._core.StartMemo) reused across the
orders of one series, across series, and across threads."""

from __future__ import annotations

import math
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import quorvex as qv
from quorvex import _core

# Every number of a report a search or a user reads.
FIELDS = ("phi", "theta", "mu", "seasonal_phi", "seasonal_theta", "sigma", "criterion", "aic",
          "bic", "loglik", "status", "iterations", "initial_phi", "initial_theta", "initial_mu",
          "scores", "cleaned", "state", "covariance", "forecast_sigma")


def same_report(a: _core.FitReport, b: _core.FitReport) -> None:
    for name in FIELDS:
        x, y = getattr(a, name), getattr(b, name)
        if isinstance(x, str):
            assert x == y, name
        else:
            np.testing.assert_array_equal(np.asarray(x), np.asarray(y), err_msg=name)


def seasonal_series(n: int = 150, seed: int = 4) -> np.ndarray:
    w = qv.simulate(n, phi=[0.5], theta=[0.0] * 11 + [-0.4], seed=seed)
    y = np.empty(n)
    y[:12] = 20 + 5 * np.sin(2 * np.pi * np.arange(12) / 12)
    for t in range(12, n):
        y[t] = y[t - 12] + w[t]
    y[[30, 90]] += 12.0
    return y


# (p, q, P, Q): expanded MA orders 13 to 25, so long autoregressions of 27 to
# 51, in an order that takes a prefix, extends it, and takes a prefix again.
ORDERS = [(1, 1, 0, 1), (0, 1, 0, 1), (2, 1, 0, 2), (1, 2, 1, 1), (2, 0, 0, 0), (0, 3, 0, 0)]


def fit(y: np.ndarray, order: tuple[int, int, int, int], method: str,
        memo: _core.StartMemo | None) -> _core.FitReport:
    p, q, P, Q = order
    seasonal = [P, 1, Q, 12] if (P or Q) else [0, 1, 0, 12]
    return _core.fit(y, p, q, method=method, seasonal=seasonal, start_memo=memo)


@pytest.mark.parametrize("method", ["mm", "s", "bip_mm"])
def test_a_shared_memo_changes_no_fit(method: str) -> None:
    y = seasonal_series()
    alone = [fit(y, order, method, None) for order in ORDERS]
    memo = _core.StartMemo()
    for order, reference in zip(ORDERS, alone, strict=True):
        same_report(fit(y, order, method, memo), reference)
    # Another series through the same memo: its own search, not the first's.
    other = seasonal_series(seed=9)
    for order in ORDERS[:3]:
        same_report(fit(other, order, method, memo), fit(other, order, method, None))
    # The first series again, after the other's entries.
    same_report(fit(y, ORDERS[2], method, memo), alone[2])


def test_threads_sharing_a_memo_fit_as_one() -> None:
    y = seasonal_series(seed=12)
    alone = [fit(y, order, "mm", None) for order in ORDERS]
    memo = _core.StartMemo()
    with ThreadPoolExecutor(max_workers=4) as pool:
        shared = list(pool.map(lambda order: fit(y, order, "mm", memo), ORDERS))
    for a, b in zip(shared, alone, strict=True):
        same_report(a, b)


def test_a_memo_is_ignored_by_the_classical_start() -> None:
    y = seasonal_series(seed=3)
    memo = _core.StartMemo()
    with_memo = fit(y, (1, 1, 0, 1), "mle", memo)
    same_report(with_memo, fit(y, (1, 1, 0, 1), "mle", None))
    assert math.isfinite(with_memo.aic)

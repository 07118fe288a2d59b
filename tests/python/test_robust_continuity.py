"""The robust default moves continuously with its data: one reading more or
less shifts the weights of its candidates by a small step, so the estimate
makes no jump where the outlier pretest changes its verdict."""

import numpy as np
import pytest

import _quorvex
import quorvex as qv


def test_one_outlier_at_a_time_moves_the_estimate_by_a_fraction_of_a_standard_error():
    # An AR(1) of n = 150 gets additive outliers of 5 innovation sds, one at a
    # time, twelve in all: the pretest goes from clean to outliers on the
    # way. An earlier road, which switched its candidate at hard counts,
    # moved this estimate by up to 1.95 standard errors in one such step.
    n = 150
    y = _quorvex.simulate([0.5], [], 0.0, n, seed=1)
    rng = np.random.default_rng(1)
    where = rng.choice(np.arange(5, n - 5), 12, replace=False)
    verdicts, steps = [], []
    previous = None
    for k in range(13):
        if k:
            y[where[k - 1]] += 5.0 * (-1.0) ** k
        res = qv.fit(y, (1, 0), "robust")
        verdicts.append(res._report["pretest"])
        est, se = res.params.to_numpy(), res.bse.to_numpy()
        assert np.all(np.isfinite(se)) and np.all(se > 0)
        if previous is not None:
            steps.append(np.max(np.abs(est - previous[0]) / previous[1]))
        previous = (est, se)
    assert verdicts[0] == "clean" and verdicts[-1] == "outliers"
    assert max(steps) < 0.3, np.round(steps, 3)


@pytest.mark.parametrize("phi,theta", [([0.6], []), ([0.6], [0.3])])
def test_a_growing_spike_keeps_the_estimate_and_its_standard_errors(phi, theta):
    # One reading raised by 3 to 100 sd(y) in the middle of a clean series of
    # n = 200 (the sensitivity curve): the estimates stay within half a
    # standard error of their value without it and the standard errors within
    # 30 %. On the ARMA(1,1) an earlier road moved the estimate by 2.07
    # standard errors: its efficient MM fit of the ordinary residuals drove
    # theta towards 0, where the MA recursion no longer carries the spike on
    # into the residuals after it.
    y = _quorvex.simulate(phi, theta, 1.0, 200, seed=4)
    order = (len(phi), len(theta))
    base = qv.fit(y, order, "robust")
    est0, se0 = base.params.to_numpy(), base.bse.to_numpy()
    for size in (3.0, 6.0, 20.0, 100.0):
        z = y.copy()
        z[100] += size * np.std(y)
        res = qv.fit(z, order, "robust")
        moved = np.abs(res.params.to_numpy() - est0) / se0
        assert moved.max() < 0.5, (size, np.round(moved, 3))
        assert np.max(np.abs(res.bse.to_numpy() / se0 - 1.0)) < 0.3, size

"""quorvex.fit: every method through the package, and the caller's mistakes."""

import numpy as np
import pytest

import _quorvex
import quorvex as qv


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
    assert res.sigma > 0


@pytest.mark.parametrize(
    "y,order,method,error,message",
    [
        ([1.0, np.nan, 2.0] * 20, (1, 0), "mle", ValueError, "NaN or infinite"),
        (np.ones((10, 2)), (1, 0), "mle", ValueError, "1-D"),
        (["1", "2", "3"], (1, 0), "mle", TypeError, "strings"),
        ([], (1, 0), "mle", ValueError, "empty"),
        (np.arange(5.0), (2, 1), "mle", ValueError, "at least 8 observations"),
        (np.arange(50.0), (1, 0), "nope", ValueError, "method must be one of"),
        (np.arange(50.0), (1,), "mle", TypeError, "pair of integers"),
        (np.arange(50.0) + 0j, (1, 0), "mle", TypeError, "complex"),
    ],
)
def test_caller_mistakes_raise_one_line(y, order, method, error, message):
    with pytest.raises(error, match=message) as info:
        qv.fit(y, order, method)
    assert "\n" not in str(info.value)

"""A vector view keeps its owner alive exactly as long as the view lives: once
the views are gone the owner (model, params or fit) is freed, and repeated
fits whose vectors are read leave no memory behind."""

import gc
import weakref

import numpy as np
import pytest

import _quorvex as q
from numpy_reference import SANITIZED, run_python

ESTIMATORS = ["ols", "mle", "s", "mm", "ftau", "bip_mm"]


@pytest.fixture
def series():
    return q.simulate(phi=[0.5], theta=[0.3], n=80, burn_in=50, seed=3)


def freed(ref):
    gc.collect()
    return ref() is None


def test_model_is_freed_once_its_views_are_gone(series):
    model = q.arma_model(series, 1, 1)
    ref = weakref.ref(model)
    for _ in range(3):
        view = model.y
        del view
    y = model.y
    del model
    assert not freed(ref)  # the live view holds the model
    np.testing.assert_array_equal(y, series)
    del y
    assert freed(ref)


def test_params_are_freed_once_their_views_are_gone():
    params = q.arma_params([0.5, -0.2], [0.1], 1.0)
    ref = weakref.ref(params)
    phi, theta = params.phi, params.theta
    del params
    assert not freed(ref)
    np.testing.assert_array_equal(phi, [0.5, -0.2])
    np.testing.assert_array_equal(theta, [0.1])
    del phi, theta
    assert freed(ref)


@pytest.mark.parametrize("estimator", ESTIMATORS)
def test_fit_and_model_are_freed_once_their_views_are_gone(estimator, series):
    model = q.arma_model(series, 1, 1)
    fit = getattr(q, estimator)(model)
    fit_ref, model_ref = weakref.ref(fit), weakref.ref(model)
    phi = fit.params.phi
    theta, start, y = fit.params.theta, fit.initial_params.phi, fit.model.y
    del theta, start, y
    del fit, model
    assert not freed(fit_ref) and not freed(model_ref)  # phi holds params, fit, model
    del phi
    assert freed(fit_ref) and freed(model_ref)


@pytest.mark.skipif(SANITIZED, reason="ASan's allocator replaces the glibc heap this measures, "
                    "and 60,000 fits under ASan take minutes")
def test_repeated_fits_leave_no_heap_behind():
    """C heap in use (glibc mallinfo2().uordblks) over 10,000 fits of each
    estimator after a warm-up; a fit kept alive by a read of its vectors costs
    kilobytes, so 100 bytes a fit leaves room only for allocator noise."""
    result = run_python("""
        import ctypes
        import gc
        import numpy as np
        import _quorvex as q

        class mallinfo2(ctypes.Structure):
            _fields_ = [(name, ctypes.c_size_t) for name in (
                "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
                "uordblks", "fordblks", "keepcost")]

        libc = ctypes.CDLL("libc.so.6")
        libc.mallinfo2.restype = mallinfo2

        def heap_in_use():
            gc.collect()
            return libc.mallinfo2().uordblks

        y = q.simulate(phi=[0.5], theta=[0.3], n=60, burn_in=50, seed=3)

        def fit_and_read(estimator, count):
            for _ in range(count):
                fit = estimator(q.arma_model(y, 1, 1))
                fit.params.phi
                fit.params.theta
                fit.model.y

        fits = 10000
        for name in ("ols", "mle", "s", "mm", "ftau", "bip_mm"):
            estimator = getattr(q, name)
            fit_and_read(estimator, 300)
            before = heap_in_use()
            fit_and_read(estimator, fits)
            print(name, (heap_in_use() - before) / fits)
    """, timeout=300)
    assert result.returncode == 0, result.stderr
    growth = {name: float(value) for name, value in
              (line.split() for line in result.stdout.splitlines())}
    assert list(growth) == ESTIMATORS
    assert all(bytes_per_fit < 100 for bytes_per_fit in growth.values()), growth

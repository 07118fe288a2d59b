"""The record classes of _quorvex: docstrings, constructors, attribute access
and conversions, read-only vector views and their lifetimes, fit lifetimes and
the text forms."""

import gc
import pickle

import numpy as np
import pytest

import _quorvex as q
import numpy_reference

CLASS_DOCS = {
    "arma_params": (
        "\n        Stores ARMA parameters (phi, theta, mu).\n        \n"
        "        Parameters\n        ----------\n"
        "        phi : numpy.ndarray\n            AR coefficients\n"
        "        theta : numpy.ndarray\n            MA coefficients\n"
        "        mu : float\n            Mean parameter\n    "),
    "estimation_result": (
        "\n        Stores the outcome of an ARMA parameter estimation.\n        \n"
        "        Attributes\n        ----------\n"
        "        method : estimation_method\n            Which estimation method was used\n"
        "        convergence : bool\n            Whether the optimizer converged\n"
        "        final_cost : float\n            Objective function value\n"
        "        report : str\n            Optional optimizer report\n    "),
    "arma_model": (
        "\n        Represents an ARMA model and its associated time series data.\n        \n"
        "        Parameters\n        ----------\n"
        "        y : numpy.ndarray\n            Observed time series\n"
        "        p : int\n            AR order\n"
        "        q : int\n            MA order\n        \n"
        "        Attributes\n        ----------\n"
        "        y : numpy.ndarray\n            Observed time series\n"
        "        p : int\n            AR order\n"
        "        q : int\n            MA order\n"
        "        n : int\n            Length of time series\n"
        "        r : int\n            max(p, q)\n"
        "        num_params : int\n            Number of parameters\n"
        "        sigma : float\n            Scale estimate\n"
        "        mu : float\n            Mean estimate\n    "),
    "arma_fit": (
        "\n        Stores the result of an ARMA estimation, including final and initial values.\n"
        "        \n"
        "        Attributes\n        ----------\n"
        "        model : arma_model\n            The fitted model\n"
        "        params : arma_params\n            Estimated parameters\n"
        "        result : estimation_result\n            Estimation result and diagnostics\n"
        "        initial_params : arma_params\n            Initial parameter estimates\n"
        "        initial_result : estimation_result\n            Initial estimation result\n    "),
}

# (class, attribute, writable) in the order of the classes' tables.
ATTRIBUTES = [
    ("arma_params", "phi", True), ("arma_params", "theta", True), ("arma_params", "mu", True),
    ("estimation_result", "method", True), ("estimation_result", "convergence", True),
    ("estimation_result", "final_cost", True), ("estimation_result", "report", True),
    ("arma_model", "y", True), ("arma_model", "p", True), ("arma_model", "q", True),
    ("arma_model", "n", True), ("arma_model", "r", True), ("arma_model", "num_params", True),
    ("arma_model", "sigma", True), ("arma_model", "mu", True),
    ("arma_fit", "model", False), ("arma_fit", "params", False), ("arma_fit", "result", False),
    ("arma_fit", "initial_params", False), ("arma_fit", "initial_result", False),
]

VECTOR_RESULT = 'typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]'
VECTOR_ARG = 'typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"]'


def run_python(code, env_extra=None):
    """Runs `code` in a fresh interpreter; glibc fills freed memory with a
    junk byte (MALLOC_PERTURB_), so reading freed storage shows as wrong
    values instead of passing by luck."""
    return numpy_reference.run_python(code, {"MALLOC_PERTURB_": "165", **(env_extra or {})})


@pytest.fixture
def ar1_series():
    # A fixed AR(1) path with phi = 0.6, long enough for every estimator's start.
    rng = np.random.default_rng(11)
    e = rng.standard_normal(240)
    y = np.zeros(240)
    for t in range(1, 240):
        y[t] = 0.6 * y[t - 1] + e[t]
    return y


@pytest.fixture
def ols_fit(ar1_series):
    return q.ols(q.arma_model(ar1_series, 1, 1))


# ---------------------------------------------------------------- classes


@pytest.mark.parametrize("name", list(CLASS_DOCS))
def test_class_docstring(name):
    assert getattr(q, name).__doc__ == CLASS_DOCS[name]


def test_attribute_access_and_docstrings():
    for cls_name, attribute, writable in ATTRIBUTES:
        prop = vars(getattr(q, cls_name))[attribute]
        assert isinstance(prop, property)
        assert (prop.fset is not None) == writable, (cls_name, attribute)
        expected_doc = ("Which estimation method was used (estimation_method)"
                        if attribute == "method" else "")
        assert (prop.__doc__ or "") == expected_doc, (cls_name, attribute)
    declared = {(c, a) for c, a, _ in ATTRIBUTES}
    for cls_name in CLASS_DOCS:
        props = {a for a, v in vars(getattr(q, cls_name)).items() if isinstance(v, property)}
        assert props == {a for c, a in declared if c == cls_name}


def test_published_annotations_of_vector_attributes():
    for cls, name in ((q.arma_model, "y"), (q.arma_params, "phi"), (q.arma_params, "theta")):
        prop = vars(cls)[name]
        assert prop.fget.__doc__.startswith(f"(self: _quorvex.{cls.__name__}) -> {VECTOR_RESULT}")
        assert prop.fset.__doc__.startswith(
            f"(self: _quorvex.{cls.__name__}, arg0: {VECTOR_ARG}) -> None")
    assert q.arma_fit.initial_params.fget.__doc__.startswith(
        "(self: _quorvex.arma_fit) -> _quorvex.arma_params | None")


def test_constructors():
    params = q.arma_params(mu=1.5, theta=[0.25], phi=np.array([0.5, -0.1]))
    np.testing.assert_array_equal(params.phi, [0.5, -0.1])
    np.testing.assert_array_equal(params.theta, [0.25])
    assert params.mu == 1.5

    result = q.estimation_result()
    assert result.report == ""
    assert isinstance(result.method, q.estimation_method)
    assert isinstance(result.convergence, bool) and isinstance(result.final_cost, float)

    model = q.arma_model([4.0, 1.0, 3.0, 2.0], 2, 5)
    assert (model.n, model.p, model.q, model.r, model.num_params) == (4, 2, 5, 5, 0)
    assert model.mu == 2.5
    np.testing.assert_array_equal(model.y, [4.0, 1.0, 3.0, 2.0])  # caller's order kept
    single = q.arma_model(y=np.array([7.0]), p=0, q=0)
    assert (single.mu, single.sigma, single.r) == (7.0, 0.0, 0)

    with pytest.raises(ValueError):
        q.arma_model([], 1, 0)
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        q.arma_model([1.0, 2.0], 1.0, 0)
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        q.estimation_result(1)
    with pytest.raises(TypeError) as caught:
        q.arma_fit()
    assert str(caught.value) == "_quorvex.arma_fit: No constructor defined!"


def test_scalar_conversions():
    model = q.arma_model([3.0, 1.0, 2.0], 1, 0)
    model.p = np.int64(2)          # __index__ accepted
    model.num_params = True        # bool is an int subclass
    assert (model.p, model.num_params) == (2, 1)
    for attribute in ("p", "q", "n", "r", "num_params"):
        with pytest.raises(TypeError):
            setattr(model, attribute, 1.0)
    model.sigma = 2                # an int is a valid float
    model.mu = np.float32(0.5)
    assert (model.sigma, model.mu) == (2.0, 0.5) and isinstance(model.sigma, float)
    with pytest.raises(TypeError):
        model.mu = "1.0"

    result = q.estimation_result()
    result.convergence = np.bool_(True)
    result.method = q.estimation_method.bmm
    result.report = "done"
    assert (result.convergence, result.method, result.report) == (
        True, q.estimation_method.bmm, "done")
    with pytest.raises(TypeError):
        result.method = 7


def test_records_have_identity_semantics_only():
    a, b = q.arma_params([0.5], [], 0.0), q.arma_params([0.5], [], 0.0)
    assert a != b and a == a
    with pytest.raises(TypeError):
        pickle.dumps(a)


# ---------------------------------------------------------------- vector views


def test_vector_attributes_are_read_only_views():
    model = q.arma_model([3.0, 1.0, 2.0], 1, 0)
    params = q.arma_params([0.5, -0.25], [0.1], 0.0)
    for owner, name in ((model, "y"), (params, "phi"), (params, "theta")):
        view = getattr(owner, name)
        assert view.dtype == np.float64 and view.ndim == 1
        assert not view.flags.writeable and not view.flags.owndata
        with pytest.raises(ValueError):
            view[0] = 9.0
        with pytest.raises(ValueError):
            view.setflags(write=True)
        # Two reads look at the same storage: a view, not a copy.
        assert np.shares_memory(view, getattr(owner, name))


def test_empty_vector_attribute():
    params = q.arma_params([], [], 0.0)
    assert params.phi.shape == (0,) and params.phi.dtype == np.float64
    assert not params.phi.flags.writeable


def test_assignment_stores_a_copy_and_recomputes_nothing():
    model = q.arma_model([3.0, 1.0, 2.0], 1, 0)
    sigma = model.sigma
    source = np.array([1.0, 2.0])
    model.y = [1.0, 2.0]
    np.testing.assert_array_equal(model.y, source)
    assert (model.n, model.mu, model.sigma) == (3, 2.0, sigma)
    model.y = source
    source[0] = 99.0
    assert model.y[0] == 1.0
    model.y = np.array([[5.0], [6.0], [7.0]])  # one-column 2-D array
    np.testing.assert_array_equal(model.y, [5.0, 6.0, 7.0])
    with pytest.raises(TypeError):
        model.y = np.zeros((2, 2))
    with pytest.raises(TypeError):
        model.y = "abc"
    np.testing.assert_array_equal(model.y, [5.0, 6.0, 7.0])  # failed assignment changes nothing


def test_views_survive_replacement_and_owner_release():
    # Each old view must keep reading its old values after the attribute is
    # replaced (possibly several times) and after every other reference to the
    # owner is gone.
    result = run_python("""
        import gc
        import numpy as np
        import _quorvex as q

        ok = []
        model = q.arma_model(np.arange(1.0, 2001.0), 1, 0)
        first, again = model.y, model.y
        model.y = np.full(50000, -1.0)          # longer: a new buffer
        second = model.y
        model.y = [4.0]
        del model
        gc.collect()
        junk = [np.full(2000, 7.0) for _ in range(200)]   # reuse freed blocks
        ok.append(np.array_equal(first, np.arange(1.0, 2001.0)))
        ok.append(np.array_equal(again, first))
        ok.append(bool((second == -1.0).all()) and second.size == 50000)

        params = q.arma_params(np.linspace(0, 1, 300), [0.5, 0.25], 1.0)
        phi, theta = params.phi, params.theta
        params.phi = []
        params.theta = np.ones(1000)
        newest = params.theta
        del params, newest
        gc.collect()
        junk = [np.full(300, 7.0) for _ in range(200)]
        ok.append(np.array_equal(phi, np.linspace(0, 1, 300)))
        ok.append(np.array_equal(theta, [0.5, 0.25]))

        temporary = q.arma_model([5.0, 6.0, 7.0], 0, 0).y  # owner only kept by the view
        gc.collect()
        junk = [np.full(3, 7.0) for _ in range(2000)]
        ok.append(np.array_equal(temporary, [5.0, 6.0, 7.0]))
        print(ok)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == str([True] * 6)


def test_views_of_fit_members_survive_the_fit():
    result = run_python("""
        import gc
        import numpy as np
        import _quorvex as q

        rng = np.random.default_rng(3)
        model = q.arma_model(rng.standard_normal(200), 1, 1)
        fit = q.ols(model)
        expected = (fit.params.phi.copy(), fit.initial_params.theta.copy())
        phi, theta = fit.params.phi, fit.initial_params.theta
        params = fit.params
        params.phi = np.zeros(5000)                  # replaced inside the fit
        del fit, params, model
        gc.collect()
        junk = [np.full(64, 7.0) for _ in range(2000)]
        print(np.array_equal(phi, expected[0]), np.array_equal(theta, expected[1]))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True"]


# ---------------------------------------------------------------- fits


@pytest.mark.parametrize("estimator", ["ols", "mle", "ftau", "s", "mm", "bip_mm"])
def test_fit_refers_to_the_very_model_object(estimator, ar1_series):
    model = q.arma_model(ar1_series, 1, 0)
    fit = getattr(q, estimator)(model)
    assert fit.initial_params is not None and fit.initial_result is not None
    model_id = id(model)
    del model
    gc.collect()
    assert id(fit.model) == model_id and fit.model is fit.model
    assert fit.model.n == 240
    np.testing.assert_array_equal(fit.model.y, ar1_series)


def test_fit_members_are_references_into_the_fit(ols_fit):
    assert ols_fit.initial_params is not None and ols_fit.initial_result is not None
    assert ols_fit.result.method == q.estimation_method.ols
    ols_fit.result.final_cost = 2.5
    ols_fit.params.mu = -3.0
    ols_fit.initial_params.phi = [0.125]
    assert ols_fit.result.final_cost == 2.5 and ols_fit.params.mu == -3.0
    np.testing.assert_array_equal(ols_fit.initial_params.phi, [0.125])
    assert "final cost          2.5000            \n" in repr(ols_fit)
    for name in ("model", "params", "result", "initial_params", "initial_result"):
        with pytest.raises(AttributeError):
            setattr(ols_fit, name, None)


def test_fit_members_keep_the_fit_alive():
    result = run_python("""
        import gc
        import numpy as np
        import _quorvex as q

        rng = np.random.default_rng(5)
        fit = q.ols(q.arma_model(rng.standard_normal(150), 2, 0))
        phi = fit.params.phi.copy()
        mu = fit.initial_params.mu
        params, start, result = fit.params, fit.initial_params, fit.result
        del fit
        gc.collect()
        junk = [q.arma_params(np.full(2, 7.0), [], 7.0) for _ in range(500)]
        print(np.array_equal(params.phi, phi), start.mu == mu,
              result.method == q.estimation_method.ols)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True"] * 3


def test_estimation_result_repr():
    result = q.estimation_result()
    result.method = q.estimation_method.ols
    result.convergence = True
    result.final_cost = 2.5
    assert repr(result) == ("estimation method" + " " * 3 + "OLS" + " " * 15 + " \n"
                            "convergence" + " " * 9 + "TRUE" + " " * 14 + " \n"
                            "final cost" + " " * 10 + "2.5000" + " " * 12 + "\n")
    result.method = q.estimation_method(42)
    result.convergence = False
    assert repr(result).splitlines()[:2] == ["estimation method   unknown            ",
                                             "convergence         FALSE              "]
    assert repr(result).count("\n") == 3


def _parameter_lines(params):
    return ("phi     " + "".join(f"{x:8.4f} " for x in params.phi) + "\n"
            + "theta   " + "".join(f"{x:8.4f} " for x in params.theta) + "\n"
            + f"mu      {params.mu:8.4f}\n")


def test_fit_repr(ols_fit):
    result = ols_fit.result
    expected = ("ARMA estimation summary\n\n"
                "Initial values\n\n" + _parameter_lines(ols_fit.initial_params) + "\n"
                + f"{'estimation method':<20}{'OLS':<18} \n"
                + f"{'convergence':<20}{'TRUE' if result.convergence else 'FALSE':<18} \n"
                + f"{'final cost':<20}{result.final_cost:<18.4f}\n\n"
                + "Estimated parameters\n\n" + _parameter_lines(ols_fit.params))
    assert repr(ols_fit) == expected

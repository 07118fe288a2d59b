"""The _quorvex module itself: import gate, registry of functions, their
signatures and docstrings, the estimation_method enumeration and the mapping of
library exceptions."""

import enum
import pickle

import numpy as np
import pytest

import _quorvex as q
from numpy_reference import run_python

VECTOR_ARG = 'typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"]'
VECTOR_RESULT = 'typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]'
INT_ARG = "typing.SupportsInt | typing.SupportsIndex"
FLOAT_ARG = "typing.SupportsFloat | typing.SupportsIndex"

ESTIMATOR_DOC_TAIL = (
    "\n        \n"
    "        Parameters\n"
    "        ----------\n"
    "        model : arma_model\n"
    "            The ARMA model to fit.\n"
    "        \n"
    "        Returns\n"
    "        -------\n"
    "        arma_fit\n"
    "            The fit result, including estimated parameters and diagnostics.\n"
    "    "
)

ESTIMATORS = [
    ("ols", "Fit an ARMA(p, q) process using the ordinary least squares (OLS) estimator."),
    ("mle", "Fit an ARMA(p, q) process using the maximum likelihood estimator (MLE)."),
    ("ftau", "Fit an ARMA(p, q) process using the filtered tau estimator."),
    ("s", "Fit an ARMA(p, q) process using the S estimator."),
    ("mm", "Fit an ARMA(p, q) process using the MM estimator."),
    ("bip_mm", "Fit an ARMA(p, q) process using the BIP-MM estimator."),
]

SIMULATE_DOC = (
    "\n        Simulate an ARMA(p, q) process with normal errors.\n"
    "        \n"
    "        Parameters\n"
    "        ----------\n"
    "        phi : numpy.ndarray, optional\n"
    "            AR parameters (default: empty)\n"
    "        theta : numpy.ndarray, optional\n"
    "            MA parameters (default: empty)\n"
    "        mu : float, optional\n"
    "            Location parameter (default: 0.0)\n"
    "        n : int, optional\n"
    "            Sample size (default: 100)\n"
    "        e : numpy.ndarray, optional\n"
    "            Innovations (must be of length n) (default: empty)\n"
    "        burn_in : int, optional\n"
    "            Burn-in period (default: 100)\n"
    "        seed : int, optional\n"
    "            Random seed (default: 0, uses current time)\n"
    "        \n"
    "        Returns\n"
    "        -------\n"
    "        numpy.ndarray\n"
    "            Simulated time series.\n"
    "    "
)


# ---------------------------------------------------------------- module


def test_module_docstring_and_public_names():
    assert q.__doc__ == "Python bindings for the quorvex C++ library"
    public = [name for name in vars(q) if not name.startswith("__")]
    assert public == ["arma_params", "estimation_result", "arma_model", "arma_fit",
                      "estimation_method", "ols", "mle", "ftau", "s", "mm", "bip_mm",
                      "simulate"]
    for cls in (q.arma_params, q.estimation_result, q.arma_model, q.arma_fit,
                q.estimation_method):
        assert cls.__module__ == "_quorvex"


@pytest.mark.parametrize("fake_version, refused", [
    ("3.130", True),   # same prefix, but a further digit: another minor version
    ("3.12.", True),
    ("4.13.", True),
    ("3.13+", False),  # the minor version ends where a non-digit starts
])
def test_version_gate(fake_version, refused):
    # Overwrite the interpreter's static version buffer before the import.
    result = run_python(f"""
        import ctypes
        get_version = ctypes.pythonapi.Py_GetVersion
        get_version.restype = ctypes.c_void_p
        address = get_version()
        ctypes.memmove(address, {fake_version!r}.encode(), {len(fake_version)})
        full = ctypes.string_at(get_version()).decode()
        try:
            import _quorvex
        except ImportError as error:
            print("REFUSED")
            print(str(error) == ("Python version mismatch: module was compiled for Python "
                                 "3.13, but the interpreter version is incompatible: "
                                 + full + "."))
        else:
            print("IMPORTED")
    """)
    assert result.returncode == 0, result.stderr
    if refused:
        assert result.stdout.split() == ["REFUSED", "True"]
    else:
        assert result.stdout.split() == ["IMPORTED"]


def test_module_refuses_subinterpreters():
    result = run_python("""
        import _interpreters
        interp = _interpreters.create()
        failure = _interpreters.run_string(interp, "import _quorvex")
        print(failure.formatted if failure is not None else "IMPORTED")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == (
        "ImportError: module _quorvex does not support loading in subinterpreters")


# ---------------------------------------------------------------- functions


@pytest.mark.parametrize("name, first_sentence", ESTIMATORS)
def test_estimator_signature_and_docstring(name, first_sentence):
    doc = "\n        " + first_sentence + ESTIMATOR_DOC_TAIL
    signature = f"{name}(model: _quorvex.arma_model) -> _quorvex.arma_fit"
    assert getattr(q, name).__doc__ == signature + "\n\n" + doc + "\n"


def test_simulate_signature_and_docstring():
    empty = "array([], dtype=float64)"
    signature = (f"simulate(phi: {VECTOR_ARG} = {empty}, theta: {VECTOR_ARG} = {empty}, "
                 f"mu: {FLOAT_ARG} = 0.0, n: {INT_ARG} = 100, e: {VECTOR_ARG} = {empty}, "
                 f"burn_in: {INT_ARG} = 100, seed: {INT_ARG} = 0) -> {VECTOR_RESULT}")
    assert q.simulate.__doc__ == signature + "\n\n" + SIMULATE_DOC + "\n"


def test_simulate_defaults_and_keywords():
    a = q.simulate()
    assert isinstance(a, np.ndarray) and a.dtype == np.float64 and a.shape == (100,)
    b = q.simulate(n=7, seed=5, burn_in=3, mu=1.0, theta=np.array([0.2]), phi=[0.1])
    assert b.shape == (7,) and b.flags.writeable
    # Exact case without random draws: x_t = 0.5 x_{t-1} + e_t from t = 2.
    c = q.simulate(phi=[0.5], e=[1.0, 1.0, 1.0, 1.0], n=4, burn_in=0, seed=1)
    np.testing.assert_allclose(c, [0.0, 0.0, 1.0, 1.5], rtol=0, atol=1e-15)
    # A one-column 2-D array is accepted as a vector.
    d = q.simulate(phi=np.array([[0.5]]), e=np.ones((4, 1)), n=4, burn_in=0)
    np.testing.assert_array_equal(c, d)


@pytest.mark.parametrize("kwargs, exception, message", [
    (dict(phi=[1.0]), ValueError, "AR parameters must specify a stationary process."),
    (dict(theta=[-1.0]), ValueError, "MA parameters must specify an invertible process."),
    (dict(n=3, e=[1.0, 2.0]), ValueError, "Provided error vector has incorrect size."),
    # Bad coefficients are reported before a bad e.
    (dict(phi=[1.0], n=3, e=[1.0]), ValueError,
     "AR parameters must specify a stationary process."),
    (dict(n=-5, burn_in=0), ValueError, "Sample size n must not be negative."),
])
def test_simulate_errors(kwargs, exception, message):
    with pytest.raises(exception) as caught:
        q.simulate(**kwargs)
    if message is not None:
        assert str(caught.value) == message


def test_incompatible_arguments_raise_type_error():
    # In a subprocess: a post-call hook that mishandles a failed conversion
    # would take the interpreter down.
    result = run_python("""
        import numpy as np
        import _quorvex as q
        calls = [lambda: q.simulate(n=2.5), lambda: q.simulate(phi="abc"),
                 lambda: q.simulate(phi=np.zeros((2, 2))), lambda: q.arma_params(1, 2, 3)]
        for name in ("ols", "mle", "ftau", "s", "mm", "bip_mm"):
            f = getattr(q, name)
            calls += [lambda f=f: f(None), lambda f=f: f(1),
                      lambda f=f: f(q.arma_params([], [], 0.0)), lambda f=f: f(),
                      lambda f=f: f(model="x")]
        for call in calls:
            try:
                call()
            except TypeError as error:
                print("incompatible function arguments" in str(error)
                      or "incompatible constructor arguments" in str(error))
            else:
                print("no error")
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True"] * 34


def test_series_too_short_is_memory_error_with_message():
    model = q.arma_model([1.0, 2.0, 3.0, 4.0, 5.0], 2, 1)
    with pytest.raises(MemoryError) as caught:
        q.ols(model)
    assert str(caught.value) == ("series of length 5 is too short for ARMA(2, 1): "
                                 "at least 8 observations are needed")


def test_inconsistent_model_is_value_error():
    model = q.arma_model(np.arange(30.0), 1, 0)
    model.p = -1
    with pytest.raises(ValueError):
        q.ols(model)


# ---------------------------------------------------------------- enumeration

E = q.estimation_method
MEMBERS = ["hannan_rissanen", "ols", "mle", "ftau", "s", "bs", "mm", "bmm"]


def test_enum_kind_and_members():
    assert not issubclass(E, enum.Enum)
    assert list(E.__members__) == MEMBERS
    for value, name in enumerate(MEMBERS):
        member = getattr(E, name)
        assert E.__members__[name] is member
        assert E(value) == member
        assert (int(member), member.__index__(), member.value, member.name) == (
            value, value, value, name)
        assert repr(member) == f"<estimation_method.{name}: {value}>"
        assert str(member) == f"estimation_method.{name}"
        assert hash(member) == hash(value)
        assert pickle.loads(pickle.dumps(member)) == member
        assert member.__getstate__() == value
        assert not hasattr(q, name) or name in dict(ESTIMATORS)  # not exported
    assert E.__doc__ == "Members:" + "".join("\n\n  " + name for name in MEMBERS)


def test_enum_value_without_member():
    odd = E(42)
    assert repr(odd) == "<estimation_method.???: 42>"
    assert str(odd) == "estimation_method.???"
    assert int(odd) == 42


def test_enum_comparisons_are_not_arithmetic():
    assert E.bmm == E(7) and not (E.bmm != E(7))
    assert E.ols != E.mle
    assert (E.ols == 1) is False and (E.ols != 1) is True
    assert (E.ols == "ols") is False
    for operation in (lambda: E.ols < E.mle, lambda: E.ols + 1, lambda: E.ols | E.mle,
                      lambda: -E.ols):
        with pytest.raises(TypeError):
            operation()
    with pytest.raises(AttributeError):
        E.ols.value = 3
    assert {E.mm: "x"}[E(6)] == "x"

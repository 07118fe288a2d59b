"""Fuzz targets for the Python surface of quorvex, run with atheris (libFuzzer).

    python tests/fuzz/fuzz_quorvex.py TARGET [libFuzzer options] [corpus directories]
    python tests/fuzz/fuzz_quorvex.py --list

Each target turns the fuzzer's bytes into one hostile call sequence. A call may
end in ValueError, TypeError, MemoryError or OverflowError: those are the
library's answers to a caller's mistake or an impossible request. Anything
else is a finding: a native crash (libFuzzer reports the signal), a call that
takes more than CALL_CPU_SECONDS of processor time (SlowCall), an input that
outlives -timeout, a process that outgrows -rss_limit_mb, any other exception,
or a broken invariant checked here (an AssertionError).

Inputs are kept small on purpose: series of at most MAX_LENGTH values and
orders of at most MAX_ORDER, so that every fit takes milliseconds. Large
numbers still reach the library, but only as values its own checks must turn
away before allocating (orders above what MAX_LENGTH values can support,
lengths whose storage exceeds any machine's memory).

A target is a function of a FuzzedDataProvider registered in TARGETS; a new
public function of the package gets its own target there.

The extension modules are not built with coverage instrumentation (GCC has no
-fsanitize=fuzzer), so libFuzzer's guidance comes from this file's own
branches: the choice of argument shapes and the classification of each
outcome (note_outcome), which makes a new error message or a new kind of fit
count as new coverage.
"""

import math
import os
import shlex
import sys
import time
import warnings

import atheris
import numpy as np

import _quorvex as q
import quorvex as qv

MAX_LENGTH = 200
MAX_ORDER = 6
ESTIMATORS = ("ols", "mle", "s", "mm", "ftau", "bip_mm")

# The caller's-mistake answers; everything else propagates to libFuzzer.
EXPECTED = (ValueError, TypeError, MemoryError, OverflowError)

# The most processor time one call may take. At these sizes a fit takes
# milliseconds and simulate's root test at its order limit about 0.05 s;
# under ASan and UBSan (scripts/sanitize.sh) the same calls run about a
# hundred times slower (4.5 s for that root test).
CALL_CPU_SECONDS = 1.0 * (25 if os.environ.get("QUORVEX_SANITIZED") == "1" else 1)

SPECIAL_FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, math.nan, -math.nan, math.inf, -math.inf,
                  1e308, -1e308, 1.7976931348623157e308, 5e-324, 1e-300, 1e300, 2.0**53]

# Integers the library must turn away before doing anything sizeable (orders
# no series of MAX_LENGTH values supports, negative sizes, values outside a C
# int, lengths whose storage no machine has) or that stay cheap when accepted
# (simulate's n up to 10**6).
HOSTILE_INTS = [-1, -2, -(2**31), 2**31 - 1, 2**31, -(2**31) - 1, 2**63, -(2**63), 2**64,
                10**30, MAX_LENGTH // 3 + 1, 301, 10**4, 10**6]

# Objects of the wrong kind for any argument.
WRONG_OBJECTS = [None, "1", "", b"\x00", 1j, [], [[]], {}, object(), [1.0, "2"], ("a",),
                 np.array(["1.0", "2.0"]), np.array([1 + 2j, 3j]), np.zeros((2, 2)),
                 np.array(None), np.array([], dtype=object)]


@atheris.instrument_func
def a_float(fdp):
    """A float argument: special, regular, or an object of another type."""
    kind = fdp.ConsumeIntInRange(0, 5)
    if kind == 0:
        return fdp.PickValueInList(SPECIAL_FLOATS)
    if kind == 1:
        return fdp.ConsumeFloat()
    if kind == 2:
        return fdp.ConsumeFloatInRange(-10.0, 10.0)
    if kind == 3:
        return np.float32(fdp.ConsumeFloatInRange(-10.0, 10.0))
    if kind == 4:
        return fdp.PickValueInList([10**400, -(10**400), 2**1024, True, np.int64(3)])
    return fdp.PickValueInList(WRONG_OBJECTS)


@atheris.instrument_func
def an_int(fdp, low, high):
    """An int argument: mostly in [low, high], else hostile or of another type."""
    kind = fdp.ConsumeIntInRange(0, 9)
    if kind <= 6:
        return fdp.ConsumeIntInRange(low, high)
    if kind == 7:
        return fdp.PickValueInList(HOSTILE_INTS)
    if kind == 8:
        return fdp.PickValueInList([1.0, 2.5, np.int64(2), np.int32(-1), np.uint64(2**63),
                                    np.float64(3.0), True, False])
    return fdp.PickValueInList(WRONG_OBJECTS)


@atheris.instrument_func
def values(fdp, length):
    """`length` float64 values: ARMA-like data with outliers, raw doubles,
    ties, constants or extreme magnitudes."""
    kind = fdp.ConsumeIntInRange(0, 5)
    if kind == 0:
        rng = np.random.default_rng(fdp.ConsumeUInt(4))
        phi = fdp.ConsumeFloatInRange(-0.95, 0.95)
        e = rng.standard_normal(length)
        x = np.empty(length)
        previous = 0.0
        for t in range(length):
            previous = phi * previous + e[t]
            x[t] = previous
        for _ in range(fdp.ConsumeIntInRange(0, 4)):
            if length:
                special = fdp.PickValueInList(SPECIAL_FLOATS + [25.0, -40.0])
                x[fdp.ConsumeIntInRange(0, length - 1)] = special
        return x * fdp.PickValueInList([1.0, 1e-150, 1e150, 1e-308, 1e300]) + a_plain_float(fdp)
    if kind == 1:
        return np.array(fdp.ConsumeFloatList(length), dtype=float)
    if kind == 2:
        return np.array(fdp.ConsumeIntListInRange(length, -3, 3), dtype=float)
    if kind == 3:
        return np.full(length, fdp.PickValueInList(SPECIAL_FLOATS))
    if kind == 4:
        return np.array(fdp.ConsumeRegularFloatList(length), dtype=float)
    return np.array([fdp.PickValueInList(SPECIAL_FLOATS) for _ in range(length)], dtype=float)


def a_plain_float(fdp):
    return fdp.ConsumeFloatInRange(-1e6, 1e6)


@atheris.instrument_func
def a_vector(fdp, max_length):
    """A vector argument: a float64 array or another container of the same
    values (list, strided view, other dtypes, 2-D, read-only, byte-swapped),
    or an object of another type."""
    x = values(fdp, fdp.ConsumeIntInRange(0, max_length))
    form = fdp.ConsumeIntInRange(0, 11)
    if form == 0:
        return x
    if form == 1:
        return x.tolist()
    if form == 2:
        wide = np.repeat(x, 2)
        return wide[::2]  # non-contiguous view with the same values
    if form == 3:
        return x[::-1]
    if form == 4:
        return x.astype(np.float32)
    if form == 5:
        with np.errstate(invalid="ignore"):
            return np.nan_to_num(x).clip(-1e9, 1e9).astype(np.int64)
    if form == 6:
        return x.reshape(-1, 1) if fdp.ConsumeBool() else x.reshape(1, -1)
    if form == 7:
        frozen = x.copy()
        frozen.flags.writeable = False
        return frozen
    if form == 8:
        return x.astype(">f8")
    if form == 9:
        return x.astype(complex)
    if form == 10:
        return x.astype(object)
    return fdp.PickValueInList(WRONG_OBJECTS)


@atheris.instrument_func
def note_outcome(outcome):
    """Branches on the kind of outcome, so that a new error message or a new
    kind of fit is new coverage for libFuzzer."""
    if isinstance(outcome, BaseException):
        message = str(outcome)
        if isinstance(outcome, MemoryError):
            if "too short" in message:
                return 1
            if "bytes" in message:
                return 2
            return 3
        if isinstance(outcome, OverflowError):
            return 4
        if isinstance(outcome, TypeError):
            if "not initialised" in message:
                return 5
            if "incompatible" in message:
                return 6
            return 7
        if "negative" in message:
            return 8
        if "smaller than" in message:
            return 9
        if "below 1" in message:
            return 10
        if "exceeds the length" in message:
            return 11
        if "no residual" in message:
            return 12
        if "stationary" in message or "invertible" in message:
            return 13
        if "coefficients, more than" in message:
            return 14
        if "empty" in message:
            return 15
        if "incorrect size" in message:
            return 16
        return 17
    if isinstance(outcome, q.arma_fit):
        finite = bool(np.all(np.isfinite(outcome.params.phi))
                      and np.all(np.isfinite(outcome.params.theta))
                      and math.isfinite(outcome.params.mu))
        if outcome.result.convergence:
            return 18 if finite else 19
        return 20 if finite else 21
    if isinstance(outcome, np.ndarray):
        if outcome.size == 0:
            return 22
        return 23 if np.all(np.isfinite(outcome)) else 24
    return 25


class SlowCall(Exception):
    """A call that took more processor time than any input here justifies."""


def attempt(call, *args, **kwargs):
    """The call's result, or the expected exception it raised. Processor
    time, unlike the wall clock of libFuzzer's -timeout, does not depend on
    how busy the machine is, so a call slower than CALL_CPU_SECONDS is a
    finding on any machine."""
    began = time.process_time()
    try:
        outcome = call(*args, **kwargs)
    except EXPECTED as error:
        outcome = error
    elapsed = time.process_time() - began
    if elapsed > CALL_CPU_SECONDS:
        raise SlowCall(f"{getattr(call, '__name__', call)} took {elapsed:.2f} s of processor time")
    note_outcome(outcome)
    return outcome


def fit_everything(model):
    """Every estimator on `model`; each fit's vectors and text are read, and a
    fit must refer to the model it was given."""
    for name in ESTIMATORS:
        fit = attempt(getattr(q, name), model)
        if isinstance(fit, q.arma_fit):
            assert fit.model is model
            fit.params.phi.sum(), fit.params.theta.sum(), fit.initial_params
            repr(fit)


# --- targets -----------------------------------------------------------------------

def target_model(fdp):
    """arma_model(y, p, q) with arbitrary arrays and orders, then every estimator."""
    y = a_vector(fdp, MAX_LENGTH)
    p, q_ = an_int(fdp, -1, MAX_ORDER), an_int(fdp, -1, MAX_ORDER)
    model = attempt(q.arma_model, y, p, q_)
    if isinstance(model, q.arma_model):
        assert model.n == len(model.y) and model.r == max(model.p, model.q)
        fit_everything(model)


MODEL_ATTRIBUTES = ["y", "p", "q", "n", "r", "mu", "sigma", "num_params"]


def reassigned_value(fdp, attribute, model):
    if attribute == "y":
        return a_vector(fdp, MAX_LENGTH)
    if attribute in ("mu", "sigma"):
        return a_float(fdp)
    if attribute == "n":
        return an_int(fdp, -1, MAX_LENGTH + 1)
    if attribute == "r":
        return an_int(fdp, -1, MAX_LENGTH)
    return an_int(fdp, -1, MAX_ORDER)


def target_reassign(fdp):
    """A model (sometimes one made by __new__ alone) whose attributes are
    reassigned with arbitrary values, then every estimator. A view of y taken
    before y is replaced must keep its old values."""
    if fdp.ConsumeIntInRange(0, 15) == 0:
        model = q.arma_model.__new__(q.arma_model)
    else:
        y = values(fdp, fdp.ConsumeIntInRange(1, MAX_LENGTH))
        model = attempt(q.arma_model, y, fdp.ConsumeIntInRange(0, 3), fdp.ConsumeIntInRange(0, 3))
        if not isinstance(model, q.arma_model):
            return
    old_y = attempt(getattr, model, "y")
    old_values = old_y.copy() if isinstance(old_y, np.ndarray) else None
    for _ in range(fdp.ConsumeIntInRange(1, 5)):
        attribute = fdp.PickValueInList(MODEL_ATTRIBUTES)
        attempt(setattr, model, attribute, reassigned_value(fdp, attribute, model))
    if old_values is not None:
        np.testing.assert_array_equal(old_y, old_values)
    fit_everything(model)


@atheris.instrument_func
def simulate_coefficients(fdp):
    kind = fdp.ConsumeIntInRange(0, 8)
    if kind <= 3:  # small, mostly stationary and invertible
        return np.array([fdp.ConsumeFloatInRange(-0.3, 0.3)
                         for _ in range(fdp.ConsumeIntInRange(0, MAX_ORDER))])
    if kind == 4:  # at and just past the order limit; rarely, far past it
        length = fdp.PickValueInList([300, 301, 2000])
        return np.full(length, fdp.PickValueInList([0.0, 1e-4, 0.5, -0.5, math.nan, math.inf]))
    if kind == 5:  # long, with arbitrary values
        return values(fdp, fdp.PickValueInList([50, 300])) * fdp.PickValueInList([1.0, 1e-3, 1e3])
    return a_vector(fdp, 2 * MAX_ORDER)


def open_finding(kwargs):
    """What a call is known to mishandle, or None. The harness steps around
    these calls while they are open (each has its reproducer in the corpus and
    a strict xfail row in tests/python/test_bad_input.py); the entry goes once
    the library is mended. None are open."""
    del kwargs
    return None


def target_simulate(fdp):
    """simulate with arbitrary arguments, each one omitted or hostile. Sizes
    are small or far beyond any machine's memory, never in between."""
    kwargs = {}
    if fdp.ConsumeBool():
        kwargs["phi"] = simulate_coefficients(fdp)
    if fdp.ConsumeBool():
        kwargs["theta"] = simulate_coefficients(fdp)
    if fdp.ConsumeBool():
        kwargs["mu"] = a_float(fdp)
    if fdp.ConsumeBool():
        kwargs["n"] = an_int(fdp, 0, 300)
    if fdp.ConsumeBool():
        kwargs["burn_in"] = an_int(fdp, 0, 300)
    if fdp.ConsumeBool():
        n = kwargs.get("n", 100)
        if type(n) is int and 0 <= n <= 300 and fdp.ConsumeBool():
            kwargs["e"] = values(fdp, n)
        else:
            kwargs["e"] = a_vector(fdp, 300)
    if fdp.ConsumeBool():
        # Mostly nonzero: seed 0 draws a fresh seed, which makes a finding hard to replay.
        small = fdp.ConsumeIntInRange(0, 7) == 0
        kwargs["seed"] = an_int(fdp, -5, 5) if small else an_int(fdp, 1, 10**6)
    if open_finding(kwargs):
        return
    y = attempt(q.simulate, **kwargs)
    if isinstance(y, np.ndarray):
        n = kwargs.get("n", 100)
        assert y.shape == (int(n),) and y.dtype == np.float64


PACKAGE_METHODS = (*ESTIMATORS, "robust")


def a_choice(fdp, names):
    """One of `names`, or now and then a wrong name or object."""
    if fdp.ConsumeIntInRange(0, 15) == 0:
        return fdp.PickValueInList(["", "MLE", "robust ", *WRONG_OBJECTS])
    return fdp.PickValueInList(list(names))


def read_result(fdp, res):
    """Every output of a package fit, and the invariants that hold for any fit:
    series outputs as long as the series, finite estimates whenever the fit
    says it converged, forecasts with intervals around the mean."""
    n = res.nobs
    for name in ("residuals", "fitted_values", "scores", "cleaned", "outliers"):
        assert len(getattr(res, name)) == n
    if res.converged:
        assert np.all(np.isfinite(res.params.to_numpy())) and math.isfinite(res.sigma)
    attempt(res.summary)
    attempt(res.conf_int)
    steps = an_int(fdp, 1, 30)
    forecast = attempt(res.forecast, steps)
    if hasattr(forecast, "columns"):
        assert len(forecast) == steps
        inside = forecast[["lower", "mean", "upper"]].dropna().to_numpy()
        assert np.all(inside[:, 0] <= inside[:, 1]) and np.all(inside[:, 1] <= inside[:, 2])


def target_fit(fdp):
    """The package's quorvex.fit with arbitrary series, orders, methods, starts
    and solver options, then every output of the result."""
    # Mostly plain values, so that most inputs reach a fit; the vector
    # conversions are the model target's business.
    if fdp.ConsumeIntInRange(0, 3):
        y = values(fdp, fdp.ConsumeIntInRange(0, MAX_LENGTH))
    else:
        y = a_vector(fdp, MAX_LENGTH)
    order = (an_int(fdp, -1, 3), an_int(fdp, -1, 3))
    if fdp.ConsumeIntInRange(0, 15) == 0:
        order = fdp.PickValueInList(WRONG_OBJECTS + [(1,), (1, 2, 3)])
    options = {}
    if fdp.ConsumeBool():
        options["start"] = a_choice(fdp, ("auto", "hannan_rissanen", "robust"))
    if fdp.ConsumeBool():
        options["tol"] = a_float(fdp)
    if fdp.ConsumeBool():
        options["maxiter"] = an_int(fdp, 1, 200)
    if fdp.ConsumeBool():
        options["missing"] = a_choice(fdp, ("raise", "trim"))
    res = attempt(qv.fit, y, order, a_choice(fdp, PACKAGE_METHODS), **options)
    if isinstance(res, qv.ARMAResult):
        read_result(fdp, res)


TARGETS = {
    "fit": target_fit,
    "model": target_model,
    "reassign": target_reassign,
    "simulate": target_simulate,
}


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help", "--list") or argv[1] not in TARGETS:
        print(__doc__.strip().split("\n\n")[0], file=sys.stderr)
        print("targets:", " ".join(TARGETS), file=sys.stderr)
        return 0 if len(argv) >= 2 and argv[1] in ("-h", "--help", "--list") else 2
    target = TARGETS[argv[1]]

    def test_one_input(data):
        target(atheris.FuzzedDataProvider(data))

    warnings.simplefilter("ignore")  # ComplexWarning and the like are not findings
    # libFuzzer starts itself again for -merge and -fork with its argv[0] as a
    # shell command line: name the interpreter, this file and the target.
    command = " ".join(shlex.quote(part) for part in
                       (sys.executable, os.path.abspath(argv[0]), argv[1]))
    options = argv[2:]
    if not any(option.startswith("-artifact_prefix=") for option in options):
        # Findings go under build/, not into the working directory.
        findings = os.path.join(os.path.dirname(os.path.abspath(argv[0])), "..", "..", "build",
                                "fuzz", "findings")
        os.makedirs(findings, exist_ok=True)
        options = [f"-artifact_prefix={os.path.normpath(findings)}/{argv[1]}-"] + options
    atheris.Setup([command] + options, test_one_input)
    atheris.Fuzz()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Hostile and careless calls of the public functions and constructors, as a
table: each row is a statement and what it must end in, an exception type (a
subclass counts), optionally with a fragment its message must contain, or OK
for a normal end. Rows of one group run in one child interpreter, one after
the other, each announced before it starts, so that a crash names the row
that caused it. A group fails on a signal, a timeout, a row that takes more
than ROW_CPU_SECONDS of processor time (a bad input must be answered at once),
a sanitizer report (when scripts/sanitize.sh runs the suite) or an outcome
other than the expected one.

The statements see `np`, `q` (the extension module), `qv` (the package), `y` (a clean ARMA(1,1)
series of 60 values) and `model(p=1, ma=1, **attributes)` (an arma_model of y
with the given attributes reassigned); see PRELUDE. A new public function
gets its rows in a group of its own.
"""

import glob
import json
import os
import re
import subprocess

import pytest

from numpy_reference import SANITIZED, run_python

OK = "ok"

PRELUDE = """
import numpy as np
import _quorvex as q
import quorvex as qv

y = q.simulate(phi=[0.5], theta=[0.3], n=60, burn_in=50, seed=3)

def model(p=1, ma=1, **attributes):
    m = q.arma_model(y, p, ma)
    for name, value in attributes.items():
        setattr(m, name, value)
    return m
"""

ESTIMATORS = ["ols", "mle", "s", "mm", "ftau", "bip_mm"]

# group -> rows (statement, expected[, message fragment])
CASES = {
    # The package checks what reaches the core's C++ ints and allocations.
    "quorvex: fit, forecast and order selection": [
        ("qv.fit(y, (1, 1), 'robust').forecast(5)", OK),
        ("qv.fit(y, (2**31, 0))", ValueError, "largest order"),
        ("qv.fit(y, (1, 2**64))", ValueError, "largest order"),
        # str() of an int past 4,300 digits raises: messages must not print one.
        ("qv.fit(y, (10**5000, 0))", ValueError, "largest order"),
        ("qv.fit(y, (-10**5000, 0))", ValueError, "negative"),
        ("qv.fit(y, (1, 0), maxiter=10**5000)", ValueError, "bits"),
        ("qv.fit(y, (1, 0), tol=10**5000)", ValueError, "tol"),
        ("qv.fit(y, (1, 0), maxiter=2**63)", ValueError, "maxiter"),
        ("qv.fit(y, (1, 0), tol=float('inf'))", ValueError, "tol"),
        ("qv.fit(np.zeros(60), (1, 1), 'bip_mm')", ValueError, "constant"),
        ("qv.fit(np.r_[y, 1e308], (1, 1), 'robust')", ValueError, "rescale"),
        ("qv.fit(y * 5e-324, (1, 1), 's')", ValueError, "rescale"),
        ("qv.fit(y, (1, 0)).forecast(10**12)", ValueError, "steps"),
        ("qv.fit(y, (1, 0)).forecast(2**63)", ValueError, "steps"),
        ("qv.select_order(y, 2**31, 0)", ValueError, "max_ar"),
        ("qv.select_order(y, 1, 1, maxiter=-5)", ValueError, "maxiter"),
        ("qv.fit_many([y, y], (1, 0), forecast=2**40)", ValueError, "forecast"),
        ("qv.fit_many([y, np.ones(60)], (1, 0), n_jobs=2**40)", ValueError, "n_jobs"),
        ("qv.fit_many([y, np.ones(60)], (1, 0), n_jobs=-2**40)", ValueError, "n_jobs"),
        ("qv.fit_many([y, np.ones(60)], (1, 0), n_jobs=-1)", OK),
    ],
    # Every value of a series is screened, not a prefix of it; iterators,
    # unordered orders and arguments of the wrong type are refused in one line.
    "quorvex: series values, orders and arguments": [
        ("o = np.r_[y, y].astype(object); o[100] = '5'; qv.fit(o)", TypeError, "position 100"),
        ("o = np.tile(y, 30).astype(object); o[1500] = '5'; qv.fit(o)", TypeError,
         "not strings ('5' at position 1500)"),
        ("o = np.tile(y, 30).astype(object); o[1700] = True; qv.fit(o)", TypeError, "booleans"),
        ("o = np.tile(y, 30).astype(object); o[1700] = np.bool_(False); qv.fit(o)", TypeError,
         "booleans"),
        ("o = np.tile(y, 30).astype(object); o[-1] = np.datetime64('2024-01-01'); qv.fit(o)",
         TypeError, "dates"),
        ("o = y.astype(object); o[7] = 2 + 0j; qv.fit(o)", TypeError, "complex (at position 7)"),
        ("o = y.astype(object); o[9] = slice(1); qv.fit(o)", TypeError, "slice at position 9"),
        ("o = list(y); o[3] = 10**400; qv.fit(o)", ValueError, "float range (at position 3)"),
        ("import decimal; qv.fit([decimal.Decimal(v) for v in y.tolist()])", OK),
        ("o = list(y); o[3] = None; qv.fit(o, missing='trim')", ValueError, "positions 3"),
        ("qv.fit(v for v in y)", TypeError, "iterator"),
        ("qv.fit(iter(y))", TypeError, "iterator"),
        ("qv.fit(object())", TypeError, "got object"),
        ("qv.fit(np.ma.array(np.arange(60) % 2 == 0))", TypeError, "masked array of bool"),
        ("qv.fit(y, {1: 1, 2: 2})", TypeError, "got a dict"),
        ("qv.fit(y, {1, 2})", TypeError, "got a set"),
        ("qv.fit_many([y], {1: 1, 2: 2})", TypeError, "got a dict"),
        ("qv.fit(y, (1, 0)).forecast(3, alpha='0.1')", TypeError, "alpha"),
        ("qv.fit(y, (1, 0)).forecast(3, alpha=True)", TypeError, "alpha"),
        ("assert np.isfinite(qv.fit(y, (1, 0)).forecast(3, alpha=1e-300)['upper']).all()", OK),
        ("qv.fit(y, (1, 0)).forecast(3, alpha=5e-324)", ValueError, "too small"),
        ("qv.fit(y, (1, 0)).conf_int(alpha=float('nan'))", ValueError, "alpha"),
        ("qv.fit(y, (1, 0)).plot_diagnostics(lags=-5)", ValueError, "lags"),
        ("qv.fit(y, (1, 0)).plot_diagnostics(lags=2.5)", TypeError, "lags"),
        ("qv.fit(y, (1, 0)).plot_diagnostics(lags=10**30)", ValueError, "lags"),
        ("qv.fit(y, (1, 0)).plot_diagnostics(lags=60)", ValueError, "lags"),
        ("qv.simulate(5, mu=np.inf)", ValueError, "mu must be finite"),
        ("qv.simulate(5, mu='1')", TypeError, "mu"),
        ("qv.simulate(5, sigma=np.nan)", ValueError, "sigma"),
        ("qv.simulate(5, phi=[0.5, np.nan])", ValueError, "phi[1]"),
        ("qv.simulate(5, theta=[-np.inf])", ValueError, "theta[0]"),
        ("z = np.zeros(100); z[[10, 50, 70]] = 1.0; qv.select_order(z, 1, 1, 'ftau')",
         ValueError, "no order of the grid has a finite bic"),
        ("qv.fit_many([y], (1, 0), id_col='sigma')", ValueError, "id_col 'sigma'"),
        ("qv.fit_many([y], (1, 0), id_col='ar.L1')", ValueError, "id_col 'ar.L1'"),
        ("qv.fit_many([y], (1, 0), time_col='mean')", ValueError, "time_col 'mean'"),
        ("qv.fit_many([y], (1, 0), id_col='ds')", ValueError, "must differ"),
        ("qv.fit_many([y], (1, 0), id_col=3)", TypeError, "id_col"),
    ],
    # A NaN coefficient is refused before the eigenvalue iteration, whatever
    # the degree (it once ran that iteration to its limit: seconds at 300).
    "simulate: NaN coefficient at the order limit": [
        ("q.simulate(phi=np.r_[np.full(299, 1e-4), np.nan])", ValueError, "stationary"),
        ("q.simulate(theta=np.r_[np.full(299, 1e-4), np.nan])", ValueError, "invertible"),
    ],
    "arma_model: series": [
        ("q.arma_model([], 1, 1)", ValueError, "empty"),
        ("q.arma_model(np.array([]), 0, 0)", ValueError, "empty"),
        ("q.arma_model(None, 1, 1)", TypeError),
        ("q.arma_model('abc', 1, 1)", TypeError),
        ("q.arma_model(['a', 'b'], 0, 0)", TypeError),
        ("q.arma_model(1.0, 0, 0)", TypeError),
        ("q.arma_model(np.array(1.0), 0, 0)", TypeError),
        ("q.arma_model(np.zeros((3, 4)), 1, 1)", TypeError),
        ("q.arma_model(y.reshape(1, -1), 1, 1)", TypeError),
        ("q.arma_model(np.array([1.0, 'x'], dtype=object), 0, 0)", TypeError),
        ("q.arma_model({}, 1, 1)", TypeError),
    ],
    "arma_model: conversions": [
        # A column vector, a strided view, other dtypes and byte orders hold the same values.
        ("assert q.arma_model(y.reshape(-1, 1), 1, 1).y.tolist() == y.tolist()", OK),
        ("assert q.arma_model(np.repeat(y, 2)[::2], 1, 1).y.tolist() == y.tolist()", OK),
        ("assert q.arma_model(y[::-1], 1, 1).y.tolist() == y[::-1].tolist()", OK),
        ("assert q.arma_model(y.astype('>f8'), 1, 1).y.tolist() == y.tolist()", OK),
        ("assert q.arma_model(np.arange(5), 0, 0).y.tolist() == [0, 1, 2, 3, 4]", OK),
        ("assert q.arma_model(y.astype(np.float32), 0, 0).y.dtype == np.float64", OK),
        ("f = y.copy(); f.flags.writeable = False; q.arma_model(f, 1, 1)", OK),
        # _quorvex keeps NumPy's conversions of strings and complex values.
        ("assert q.arma_model(['1.0', '2.0', '3'], 0, 0).y.tolist() == [1.0, 2.0, 3.0]", OK),
        ("q.arma_model(y + 1j, 1, 1)", OK),
    ],
    "arma_model: orders": [
        ("q.arma_model(y, 2**31, 0)", TypeError),
        ("q.arma_model(y, 0, -(2**31) - 1)", TypeError),
        ("q.arma_model(y, 1.0, 0)", TypeError),
        ("q.arma_model(y, '1', 0)", TypeError),
        ("q.arma_model(y, None, 0)", TypeError),
        ("q.arma_model(y, np.uint64(2**63), 0)", TypeError),
        ("assert q.arma_model(y, np.int64(2), 0).p == 2", OK),
        ("q.ols(q.arma_model(y, -1, 0))", ValueError, "negative"),
        ("q.ols(q.arma_model(y, 0, -(2**31)))", ValueError, "negative"),
        ("q.ols(q.arma_model(y, 2**31 - 1, 0))", ValueError, "largest order"),
        ("q.s(q.arma_model(y, 2**31 - 1, 2**31 - 1))", ValueError, "largest order"),
        ("q.mle(q.arma_model(np.zeros(400), 101, 0))", ValueError, "largest order"),
        ("q.mle(q.arma_model(y, 20, 0))", MemoryError, "at least 62 observations"),
        ("q.bip_mm(q.arma_model(np.zeros(400), 0, 100))", ValueError, "up to 99"),
    ],
    "estimators: non-finite and degenerate series": [
        # Numerical trouble is data: a fit comes back, whatever its values.
        (f"q.{name}(q.arma_model({data}, 1, 1))", OK)
        for name in ESTIMATORS
        for data in ("np.full(40, np.nan)", "np.r_[y[:30], np.inf, y[31:]]", "np.zeros(40)",
                     "y * 1e300", "y * 1e-310")
    ],
    "estimators: arguments": [
        ("q.ols(None)", TypeError),
        ("q.mle(y)", TypeError),
        ("q.s(q.arma_params([0.5], [], 0.0))", TypeError),
        ("q.mm(model(), model())", TypeError),
        ("q.ftau()", TypeError),
        ("q.bip_mm(model=model(), extra=1)", TypeError),
        ("assert q.ols(model=model()).model.n == 60", OK),
    ],
    "estimators: reassigned models": [
        (f"q.{name}(model({attributes}))", expected, fragment)
        for name in ESTIMATORS
        for attributes, expected, fragment in (
            ("n=0", ValueError, "below 1"),
            ("n=61", ValueError, "exceeds the length"),
            ("y=[]", ValueError, "exceeds the length"),
            ("p=-1", ValueError, "negative"),
            ("r=0", ValueError, "smaller than"),
            ("r=60", ValueError, "no residual"),
            ("p=2**31 - 1, r=2**31 - 1", ValueError, "largest order"),
            ("n=3", MemoryError, "too short"),
        )
    ],
    "estimators: reassigned scale and location": [
        (f"q.{name}(model({attributes}))", OK)
        for name in ESTIMATORS
        for attributes in ("sigma=0.0", "sigma=-1.0", "sigma=np.nan", "mu=np.inf",
                           "num_params=-(2**31)", "y=np.full(60, np.nan)")
    ],
    "records: attributes": [
        ("m = model(); m.p = 2**31", TypeError),
        ("m = model(); m.sigma = 'x'", TypeError),
        ("m = model(); m.mu = 10**400", TypeError),
        ("m = model(); m.y = np.zeros((2, 2))", TypeError),
        ("m = model(); m.y = None", TypeError),
        ("m = model(); v = m.y; m.y = [1.0]; assert v.tolist() == y.tolist()", OK),
        ("m = model(); m.y[0] = 1.0", ValueError, "read-only"),
        ("q.arma_params([0.5], [], 10**400)", TypeError),
        ("q.arma_params([0.5], [], None)", TypeError),
        ("q.arma_params(np.zeros((2, 2)), [], 0.0)", TypeError),
        ("p = q.arma_params([0.5], [], 0.0); p.theta = 'abc'", TypeError),
        ("r = q.estimation_result(); r.method = 3", TypeError),
        ("r = q.estimation_result(); r.report = 5", TypeError),
        ("r = q.estimation_result(); r.method = q.estimation_method(99); repr(r)", OK),
        ("q.arma_fit()", TypeError),
    ],
    "records: made by __new__": [
        ("q.ols(q.arma_model.__new__(q.arma_model))", TypeError, "not initialised"),
        ("q.arma_model.__new__(q.arma_model).y = y", TypeError, "not initialised"),
        ("q.arma_params.__new__(q.arma_params).phi", TypeError, "not initialised"),
        ("repr(q.estimation_result.__new__(q.estimation_result))", TypeError, "not initialised"),
        ("q.arma_fit.__new__(q.arma_fit).params", TypeError, "not initialised"),
        ("q.simulate(phi=q.arma_params.__new__(q.arma_params))", TypeError),
    ],
    "simulate: sizes": [
        ("q.simulate(n=-1)", ValueError, "must not be negative"),
        ("q.simulate(burn_in=-1)", ValueError, "must not be negative"),
        ("q.simulate(n=-(2**31), burn_in=-(2**31))", ValueError, "must not be negative"),
        ("q.simulate(n=2**31)", TypeError),
        ("q.simulate(n=2.5)", TypeError),
        ("q.simulate(n='3')", TypeError),
        ("q.simulate(n=2, burn_in=2**31 - 1)", MemoryError,
         "simulate(n=2, burn_in=2147483647) needs"),
        ("q.simulate(n=2**31 - 1)", MemoryError, "needs"),
        ("q.simulate(n=2**31 - 1, burn_in=2**31 - 1)", MemoryError, "needs"),
        ("assert q.simulate(n=0).shape == (0,)", OK),
        ("assert q.simulate(n=np.int64(3), seed=1).shape == (3,)", OK),
    ],
    "simulate: coefficients": [
        ("q.simulate(phi=np.full(2000, 1e-4))", ValueError, "more than the 300"),
        ("q.simulate(theta=np.full(301, 1e-4))", ValueError, "more than the 300"),
        ("q.simulate(phi=np.full(300, 1e-4), n=3, seed=1)", OK),
        ("q.simulate(phi=[1.0])", ValueError, "stationary"),
        ("q.simulate(phi=[np.nan])", ValueError, "stationary"),
        ("q.simulate(phi=[0.5, np.inf])", ValueError, "stationary"),
        ("q.simulate(theta=[-1.0])", ValueError, "invertible"),
        ("q.simulate(theta=[1e308, 1e308])", ValueError, "invertible"),
        ("q.simulate(phi=np.zeros((2, 2)))", TypeError),
        ("q.simulate(phi='abc')", TypeError),
        ("q.simulate(phi=None)", TypeError),
        ("assert q.simulate(phi=np.repeat([0.5, 0.0], 2)[::2], n=3, seed=1).shape == (3,)", OK),
    ],
    "simulate: other arguments": [
        ("q.simulate(e=[1.0] * 99)", ValueError, "incorrect size"),
        ("q.simulate(n=0, e=[1.0])", ValueError, "incorrect size"),
        ("assert np.isnan(q.simulate(n=3, e=[np.nan] * 3)).all()", OK),
        ("q.simulate(n=3, e=np.zeros((3, 1)))", OK),
        ("q.simulate(n=3, e=np.zeros((1, 3)))", TypeError),
        ("q.simulate(mu=np.inf, n=3, seed=1)", OK),
        ("q.simulate(mu='x')", TypeError),
        ("q.simulate(seed=2**31)", TypeError),
        ("q.simulate(seed=-1, n=3)", OK),
        ("q.simulate(seed=None)", TypeError),
        ("q.simulate(1, 2, 3, 4, 5, 6, 7, 8)", TypeError),
        ("q.simulate(size=3)", TypeError),
    ],
}

# Calls the library still answers too slowly. Each is a strict xfail, so the
# mend turns it into a failure that asks for the mark to go.
OPEN = {}

# A bad input is answered at once. Every row here takes a few milliseconds of
# processor time, the longest (simulate's root test at its order limit) about
# 0.05 s; under ASan and UBSan the same calls run about a hundred times slower
# (4.5 s for that root test). Processor time, not wall time, so that a busy
# machine does not fail a row; the wall clock bounds only the child, against
# a hang.
ROW_CPU_SECONDS = 1.0 * (25 if SANITIZED else 1)
ROW_WALL_SECONDS = 30 * (4 if SANITIZED else 1)
STARTUP_SECONDS = 60 if SANITIZED else 20

CHILD = """
import json, sys, time, warnings
warnings.simplefilter("ignore")
{prelude}
rows = json.loads({rows!r})
for index, statement in enumerate(rows):
    print(json.dumps({{"start": index}}), flush=True)
    began = time.process_time()
    try:
        exec(statement, dict(globals()))
        outcome = {{"raised": None}}
    except BaseException as error:
        outcome = {{"raised": [c.__name__ for c in type(error).__mro__], "message": str(error)}}
    outcome.update(index=index, seconds=time.process_time() - began)
    print(json.dumps(outcome), flush=True)
"""


def slug(group):
    return re.sub(r"[^a-z0-9]+", "-", group.lower()).strip("-")


def sanitizer_env(tag):
    """The sanitizers' options with the reports of this child under their own
    prefix, so that a report is pinned to its group."""
    env = {}
    for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        options = os.environ.get(variable)
        if options and "log_path=" in options:
            def per_group(m):
                folder, stem = os.path.dirname(m.group(1)), os.path.basename(m.group(1))
                return f"log_path={folder}/bad-input-{tag}-{stem}"

            env[variable] = re.sub(r"log_path=([^:]*)", per_group, options)
    return env


def sanitizer_reports(tag):
    paths = []
    for variable in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        match = re.search(r"log_path=([^:]*)", os.environ.get(variable, ""))
        if match:
            paths += glob.glob(os.path.join(os.path.dirname(match.group(1)), f"bad-input-{tag}-*"))
    return {path: open(path, errors="replace").read() for path in sorted(set(paths))}


def check_group(group, rows):
    rows = [row + (None,) if len(row) == 2 else row for row in rows]
    statements = [statement for statement, _, _ in rows]
    code = CHILD.format(prelude=PRELUDE, rows=json.dumps(statements))
    tag = slug(group)
    timeout = STARTUP_SECONDS + ROW_WALL_SECONDS * len(rows)
    try:
        result = run_python(code, env_extra=sanitizer_env(tag), timeout=timeout)
        stdout, stderr, returncode = result.stdout, result.stderr, result.returncode
    except subprocess.TimeoutExpired as error:
        stdout = error.stdout.decode() if isinstance(error.stdout, bytes) else (error.stdout or "")
        stderr, returncode = "", f"timeout after {timeout:.0f} s"

    lines = [json.loads(line) for line in stdout.splitlines() if line.startswith("{")]
    outcomes = {line["index"]: line for line in lines if "index" in line}
    started = [line["start"] for line in lines if "start" in line]

    problems = []
    reports = sanitizer_reports(tag)
    for path, text in reports.items():
        problems.append(f"sanitizer report {path}:\n{text}")
    for marker in ("ERROR: AddressSanitizer", "runtime error:"):
        if marker in stderr and not reports:
            problems.append(f"sanitizer output on stderr:\n{stderr[-4000:]}")
    if returncode != 0:
        culprit = rows[started[-1]][0] if started and started[-1] not in outcomes else "?"
        reason = (f"signal {-returncode}" if isinstance(returncode, int) and returncode < 0
                  else returncode)
        problems.append(f"child ended with {reason} while running {culprit!r}\n{stderr[-4000:]}")

    for index, (statement, expected, fragment) in enumerate(rows):
        outcome = outcomes.get(index)
        if outcome is None:
            if returncode == 0:
                problems.append(f"{statement!r}: no outcome")
            continue
        raised = outcome["raised"]
        if expected is OK:
            if raised is not None:
                problems.append(f"{statement!r}: expected a normal end, got "
                                f"{raised[0]}: {outcome['message']}")
        elif raised is None:
            problems.append(f"{statement!r}: expected {expected.__name__}, got a normal end")
        elif expected.__name__ not in raised:
            problems.append(f"{statement!r}: expected {expected.__name__}, got "
                            f"{raised[0]}: {outcome['message']}")
        elif fragment is not None and fragment not in outcome["message"]:
            problems.append(f"{statement!r}: message {outcome['message']!r} lacks {fragment!r}")
        if outcome["seconds"] > ROW_CPU_SECONDS:
            problems.append(f"{statement!r}: took {outcome['seconds']:.2f} s of processor time, "
                            f"more than {ROW_CPU_SECONDS:.1f} s")
    assert not problems, "\n".join(problems)


GROUPS = [pytest.param(group, rows, id=group) for group, rows in CASES.items()] + [
    pytest.param(group, rows, id=group,
                 marks=[pytest.mark.xfail(strict=True, reason="open: answered too slowly"),
                        pytest.mark.skipif(SANITIZED,
                                           reason="known to be slow; checked in the normal run")])
    for group, rows in OPEN.items()
]


@pytest.mark.parametrize("group, rows", GROUPS)
def test_bad_input(group, rows):
    check_group(group, rows)

"""The Python side of a fit, timed: quorvex.fit of an ARMA(1, 1) at n = 200
(mle, mm), res.summary(), res.aic and res.params on a fitted result, a fresh
result read once (summary, aic, bic, params), and fit_many of 1,000 series of
length 60 (one thread). Best of several repeats.

    .venv/bin/python bench/python_side_timing.py

Run it with each build's interpreter in one session (for instance the main
checkout's .venv, then this one's) to compare before and after a change; the
machine may be shared, so repeat the pair and read both runs."""

import timeit

import numpy as np

import quorvex as qv


def best(stmt, number, repeat=7):
    """The best time of one call of stmt, in seconds."""
    return min(timeit.repeat(stmt, number=number, repeat=repeat)) / number


def fresh(res):
    """A new result on the same report, read once as a caller would."""
    again = type(res)(res._report, res._y)
    return again.summary(), again.aic, again.bic, again.params


def main():
    y = qv.simulate(200, phi=[0.6], theta=[0.3], seed=1)
    rows = [("build", qv.__file__)]
    for method in ("mle", "mm"):
        seconds = best(lambda m=method: qv.fit(y, (1, 1), m), 20)
        rows.append((f"fit {method} ARMA(1,1) n=200 [ms]", 1e3 * seconds))
    res = qv.fit(y, (1, 1), "mle")
    rows.append(("res.summary() [us]", 1e6 * best(res.summary, 200)))
    rows.append(("res.aic [us]", 1e6 * best(lambda: res.aic, 2000)))
    rows.append(("res.params [us]", 1e6 * best(lambda: res.params, 2000)))
    rows.append(("fresh result: summary + aic + bic + params [us]",
                 1e6 * best(lambda: fresh(res), 200)))
    batch = np.random.default_rng(0).standard_normal((1000, 60))
    seconds = best(lambda: qv.fit_many(batch, (1, 0)), 1, 5)
    rows.append(("fit_many 1,000 x 60 ARMA(1,0) mle [ms]", 1e3 * seconds))
    for name, value in rows:
        print(f"{name:50s} {value if isinstance(value, str) else f'{value:10.2f}'}")


if __name__ == "__main__":
    main()

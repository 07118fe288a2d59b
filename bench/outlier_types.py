"""How often a single planted event is found and typed as what it is.

For AR(1) phi = 0.6, MA(1) theta = 0.5, ARMA(1,1) (0.6, 0.3) and ARMA(2,1)
(0.5, 0.2; 0.4) Gaussian series
of n = 200 (unit innovations), one event of 5 innovation standard deviations
(random sign) at a random time in the middle half:
  AO  the reading at T moved by 5;
  IO  the innovation at T moved by 5 (the dynamics carry it);
  LS  every reading from T on moved by 5;
  TC  the readings from T on moved by 5 * 0.7^(t - T).
Each series is fitted with method="robust" (and bip_mm, mle for reference);
an event counts as found when T is a row of outlier_table() (a flag, or a
level shift its search over all times added), and as typed when the table
gives T that type. Printed: found and typed shares per
model, event and method, and the false flags per 100 observations on the
same series without the event. With --why, for the first method, what became
of the events: no row at T (and whether a row fell within two steps of T), or
a row given which type; and the rows of the tables other than
the event's, on the planted series and on the clean one; and, for reference,
the share typed right under the true model at the known T (oracle) and the
best share of IO and of TC any rule could type right with the model, T and
the size known (the two are the hardest to tell apart: after the filter they
differ only by the TC's tail, which the dynamics nearly match when phi is
near the TC's decay 0.7).

    .venv/bin/python bench/outlier_types.py [--reps 200] [--jobs 2] [--why]
"""

import argparse
import time
import warnings
from concurrent.futures import ProcessPoolExecutor

import numpy as np
from arma_recursion import arma

MODELS = {"AR(1)": ([0.6], []), "MA(1)": ([], [0.5]), "ARMA(1,1)": ([0.6], [0.3]),
          "ARMA(2,1)": ([0.5, 0.2], [0.4])}
EVENTS = ("AO", "IO", "LS", "TC")
SIZE = 5.0
N = 200
BURN_IN = 200


def replicate(task):
    import quorvex as qv
    import quorvex._core

    warnings.simplefilter("ignore")
    model, rep, methods = task
    phi, theta = MODELS[model]
    out = {}
    for k, event in enumerate(EVENTS):
        rng = np.random.default_rng([rep, k, list(MODELS).index(model)])
        e = rng.standard_normal(BURN_IN + N)
        when = int(rng.integers(N // 4, 3 * N // 4))
        sign = rng.choice([-1.0, 1.0])
        clean = arma(phi, theta, e)[BURN_IN:]
        if event == "IO":
            e[BURN_IN + when] += sign * SIZE
            y = arma(phi, theta, e)[BURN_IN:]
        else:
            y = clean.copy()
            if event == "AO":
                y[when] += sign * SIZE
            elif event == "LS":
                y[when:] += sign * SIZE
            else:
                y[when:] += sign * SIZE * 0.7 ** np.arange(N - when)
        # Typed under the true model at the known time, by the largest
        # statistic: what the typing could do with the model and T known.
        truth = qv._core.outlier_effects(y, phi, theta, 0.0, 1.0, [when])
        oracle = EVENTS[int(np.argmax(np.abs(np.asarray(truth["statistic"])[0])))] == event
        for method in methods:
            res = qv.fit(y, (len(phi), len(theta)), method)
            table = res.outlier_table()
            found = when in table.index
            typed = found and table.loc[when, "type"] == event
            fitted_clean = qv.fit(clean, (len(phi), len(theta)), method)
            false = int(fitted_clean.outliers.sum())
            # Rows of the tables other than the event's: on the planted series
            # (beyond two steps of T) and on the clean one.
            stray = int(np.sum(np.abs(table["position"].to_numpy() - when) > 2))
            clean_table = fitted_clean.outlier_table()
            clean_rows = len(clean_table)
            clean_shifts = int((clean_table["type"] == "LS").sum())
            if found:
                what = str(table.loc[when, "type"])
            elif any(abs(t - when) <= 2 for t in table["position"]):
                what = "near"
            else:
                what = "none"
            out[(event, method)] = (found, typed, false, what, stray, clean_rows, oracle,
                                     clean_shifts)
    return model, out


def io_tc_bound(phi, theta, decay=0.7, m=200):
    """Phi(SIZE ||x_TC - x_IO|| / 2): the two signatures after the filter,
    x_IO = (1, 0, ...) and x_TC_j = sum_i decay^(j-i) c_i (c the weights of
    phi(B) / theta(B)), differ only after T, by the TC's tail."""
    from math import erf, sqrt

    c = np.zeros(m)
    for j in range(m):
        value = 1.0 if j == 0 else (-phi[j - 1] if j <= len(phi) else 0.0)
        for i in range(1, min(j, len(theta)) + 1):
            value -= theta[i - 1] * c[j - i]
        c[j] = value
    x = np.zeros(m)
    level = 0.0
    for j in range(m):
        level = decay * level + c[j]
        x[j] = level
    distance = SIZE * np.sqrt(np.sum(x[1:] ** 2))
    return 0.5 * (1.0 + erf(distance / 2.0 / sqrt(2.0)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--methods", default="robust,bip_mm,mle")
    parser.add_argument("--why", action="store_true",
                        help="what became of the events the first method missed")
    args = parser.parse_args()
    methods = args.methods.split(",")
    began = time.time()
    tasks = [(m, r, methods) for m in MODELS for r in range(args.reps)]
    results = {}
    with ProcessPoolExecutor(args.jobs) as pool:
        for model, out in pool.map(replicate, tasks, chunksize=8):
            for key, value in out.items():
                results.setdefault((model, *key), []).append(value)
    print(f"Single events of {SIZE:g} sds, n = {N}, {args.reps} series per cell: found (T "
          "in the table), typed (and typed right), false flags per 100 clean observations")
    print(f"{'model':10}{'event':6}" + "".join(f"{m:>24}" for m in methods))
    for model in MODELS:
        for event in EVENTS:
            cells = []
            for method in methods:
                v = np.array([r[:3] for r in results[(model, event, method)]], dtype=float)
                cells.append(f"{v[:, 0].mean():7.2f} {v[:, 1].mean():7.2f} "
                             f"{100 * v[:, 2].mean() / N:7.2f}")
            print(f"{model:10}{event:6}" + "".join(f"{c:>24}" for c in cells))
    if args.why:
        labels = ("none", "near", *EVENTS)
        print(f"\n{methods[0]}: share of the events given each outcome at T (none: no row "
              "near T; near: a row within two steps but not at T); table rows per 100 "
              "observations beyond two steps of T (stray) and on the clean series (clean; "
              "(LS): of those, the level shifts)")
        print(f"{'model':10}{'event':6}" + "".join(f"{lab:>7}" for lab in labels)
              + f"{'stray':>7}{'clean':>7}{'(LS)':>7}{'oracle':>7}")
        for model in MODELS:
            for event in EVENTS:
                rows = results[(model, event, methods[0])]
                what = [r[3] for r in rows]
                print(f"{model:10}{event:6}"
                      + "".join(f"{what.count(lab) / len(what):7.2f}" for lab in labels)
                      + f"{100 * np.mean([r[4] for r in rows]) / N:7.2f}"
                      + f"{100 * np.mean([r[5] for r in rows]) / N:7.2f}"
                      + f"{100 * np.mean([r[7] for r in rows]) / N:7.3f}"
                      + f"{np.mean([r[6] for r in rows]):7.2f}")
        print("oracle: typed right by the largest statistic under the true model at the known T.")
        print("IO against TC, the best any rule can do with the model, T and the size known "
              "(the share of each typed right when the two are told apart by the likelihood "
              "ratio, Phi(|w| ||x_TC - x_IO|| / 2)):")
        for model, (phi, theta) in MODELS.items():
            print(f"  {model:10}{io_tc_bound(phi, theta):.2f}")
    print(f"wall time {time.time() - began:.0f} s")


if __name__ == "__main__":
    main()

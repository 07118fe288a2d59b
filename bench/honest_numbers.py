"""The numbers around the robust estimates under contamination (Monte Carlo).

Side by side per method: quorvex's robust, bip_mm, mm, mle (and ftau, n = 200
only), statsmodels' ARIMA(order=(p, 0, q), trend="c") exact ML ("sm") and
"prev", the robust road of a frozen earlier build (scripts/previous_build.sh
installs it into --previous; the column is skipped with a note when that
directory is missing).

Models (mu = 1, unit innovation sd): AR(1) phi = 0.6; MA(1) theta = 0.5;
ARMA(1,1) phi = 0.6, theta = 0.3; ARMA(2,1) phi = (0.5, 0.2), theta = 0.4.
Sizes n = 200 and 700. Cells:
  clean      Gaussian series from _quorvex.simulate;
  spike10,   one reading + 10 (+ 100) sd(y) at a random position in the
  spike100   middle half of the clean series;
  aoF_S      additive outliers at F % of the positions (2, 5, 10), size
             S innovation sds (4, 8) with a random sign;
  patch      two non-overlapping patches of 3-5 readings, + 6 innovation sds;
  io         5 % innovation outliers: a shock of 10 sds (random sign) fed
             through the ARMA recursion (NumPy, burn-in 200);
  t3         Student t(3) innovations scaled to unit variance (NumPy).
The true parameters are the model's in every cell. The contaminated cells
of a replication share its clean series (common random numbers); every seed
is fixed by (model, n, cell, replication) so filters do not change numbers.

Per cell and method: coverage of the 95 % intervals of every parameter
(conf_int(0.05); a NaN interval is a miss), bias and RMSE, the median
reported standard error over the Monte Carlo sd of the estimates, the share
converged and the silent failures (status "converged" and sigma < 1e-6
sd(y), more than 25 % flagged, or mu outside [min y, max y]); for mle, the
series where its loglik is below statsmodels' llf by more than 1e-3.

Then, n = 200, AR(1) and ARMA(1,1), 20 seeds each:
  sensitivity    y[n // 2] += s sd(y) for s in 0 .. 100: max over s of
                 |est(s) - est(0)| / se(0) (target 0.5) and |se(s)/se(0) - 1|
                 (target 0.3); curves in bench/out/honest_sensitivity.png;
  branch switch  4-sd AOs added one at a time at random positions (up to
                 10 %): when the robust road's pretest branch (pretest and
                 candidate) changes between k and k + 1 outliers, the step
                 max_j |est_j(k+1) - est_j(k)| / se_j(k) (target 0.3), next
                 to the steps where the branch stays;
and random walks (cumulative sums of unit-variance t(3) innovations, n = 300,
50 seeds) fitted as AR(1) and ARMA(1,1) by robust, prev and mle: fits that
report "converged" and yet flag > 25 % or fail silently otherwise.

Output: the compact tables on stdout and in bench/out/honest_numbers.txt,
the per-parameter detail in bench/out/honest_details.txt.

    .venv/bin/python bench/honest_numbers.py [--reps 100] [--jobs 2] [--quick]
        [--models AR1,MA1,ARMA11,ARMA21] [--sizes 200,700] [--cells clean,ao5_8,...]
        [--methods robust,bip_mm,mm,mle,ftau,sm,prev] [--parts grid,sens,branch,rw]
        [--previous /work/prev-site] [--dump records.pkl]

Time, measured on one core: the default (100 replications, both sizes) about
35 min with --jobs 1, 20 min with --jobs 2 on two free cores (a series of
n = 700 costs twice one of n = 200, statsmodels' fits most of it);
--reps 40 --sizes 200 --jobs 1 about 8 min; --quick about 40 s.
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import pickle
import sys
import time
import warnings
from concurrent.futures import ProcessPoolExecutor, as_completed
from pathlib import Path

# One BLAS thread per process: the pools supply the parallelism.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import numpy as np  # noqa: E402

MU = 1.0
# name -> (label, phi, theta), in a fixed order that also fixes the seeds.
MODELS = {
    "AR1": ("AR(1)", [0.6], []),
    "MA1": ("MA(1)", [], [0.5]),
    "ARMA11": ("ARMA(1,1)", [0.6], [0.3]),
    "ARMA21": ("ARMA(2,1)", [0.5, 0.2], [0.4]),
}
SIZES = (200, 700)
CELLS = ("clean", "spike10", "spike100", "ao2_4", "ao2_8", "ao5_4", "ao5_8", "ao10_4",
         "ao10_8", "patch", "io", "t3")
QUORVEX_METHODS = ("robust", "bip_mm", "mm", "mle", "ftau")
METHODS = ("robust", "prev", "bip_mm", "mm", "mle", "sm", "ftau")
FTAU_SIZE = 200  # ftau is the slow estimator: only this size
SENS_STEPS = (0, 1, 2, 3, 4, 5, 6, 8, 10, 20, 50, 100)
CURVE_MODELS = ("AR1", "ARMA11")
CURVE_N = 200
RW_N = 300
BURN_IN = 200
OUT = Path(__file__).resolve().parent / "out"
PREVIOUS = "/work/prev-site"


def check_model(phi, theta):
    """Stationary AR and invertible MA polynomials: the roots of
    1 - phi_1 z - ... and 1 + theta_1 z + ... lie outside the unit circle."""
    for coef, sign in ((phi, -1.0), (theta, 1.0)):
        if len(coef):
            poly = np.r_[1.0, sign * np.asarray(coef)][::-1]  # highest power first
            if np.min(np.abs(np.roots(poly))) <= 1.0:
                raise ValueError(f"coefficients {coef} are not stationary/invertible")


# --- series ---------------------------------------------------------------------
def seed_of(*key):
    """A simulator seed >= 1 (0 would mean the clock) from integer keys."""
    return int(np.random.SeedSequence(list(key)).generate_state(1)[0] % (2**31 - 2)) + 1


def arma_numpy(phi, theta, e):
    """x_t = sum phi_j x_{t-j} + e_t + sum theta_j e_{t-j}, started at zero."""
    p, q = len(phi), len(theta)
    x = np.zeros(e.size)
    for t in range(e.size):
        acc = e[t]
        for j in range(1, p + 1):
            if t >= j:
                acc += phi[j - 1] * x[t - j]
        for j in range(1, q + 1):
            if t >= j:
                acc += theta[j - 1] * e[t - j]
        x[t] = acc
    return x


def t3(rng, size):
    """Student t(3) draws scaled to unit variance (the variance of t(3) is 3)."""
    return rng.standard_t(3, size) / np.sqrt(3.0)


def clean_series(sim, model, n, rep):
    _, phi, theta = MODELS[model]
    return np.asarray(sim(phi, theta, MU, n, seed=seed_of(list(MODELS).index(model), n, rep)))


def cell_series(sim, model, n, cell, rep):
    """The series of one replication of one cell."""
    _, phi, theta = MODELS[model]
    rng = np.random.default_rng([list(MODELS).index(model), n, rep, CELLS.index(cell), 7])
    if cell in ("io", "t3"):
        m = BURN_IN + n
        if cell == "io":
            e = rng.standard_normal(m)
            shocks = BURN_IN + rng.choice(n, size=round(0.05 * n), replace=False)
            e[shocks] += 10.0 * rng.choice([-1.0, 1.0], size=shocks.size)
        else:
            e = t3(rng, m)
        return MU + arma_numpy(phi, theta, e)[BURN_IN:]
    y = clean_series(sim, model, n, rep).copy()
    if cell.startswith("spike"):
        pos = rng.integers(n // 4, 3 * n // 4)
        y[pos] += float(cell[5:]) * np.std(y)
    elif cell.startswith("ao"):
        share, size = cell[2:].split("_")
        pos = rng.choice(n, size=round(float(share) / 100 * n), replace=False)
        y[pos] += float(size) * rng.choice([-1.0, 1.0], size=pos.size)
    elif cell == "patch":
        while True:  # two patches that neither overlap nor touch
            lengths = rng.integers(3, 6, size=2)
            starts = rng.integers(0, n - 5, size=2)
            a, b = sorted(zip(starts, lengths, strict=True))
            if a[0] + a[1] < b[0]:
                break
        for start, length in (a, b):
            y[start:start + length] += 6.0
    return y


# --- fitting (in the worker processes) ---------------------------------------------
_qv = None  # the quorvex package of this worker (current or previous build)


def init_worker(path):
    """Ignore warnings; import quorvex, from `path` first when given. The lead
    reinstalls the current build now and then: a failed import is retried."""
    global _qv
    warnings.simplefilter("ignore")
    if path:
        sys.path.insert(0, path)
    for attempt in range(10):
        try:
            import quorvex

            break
        except ImportError:
            if attempt == 9:
                raise
            time.sleep(60)
    if path and not quorvex.__file__.startswith(path):
        raise RuntimeError(f"quorvex came from {quorvex.__file__}, not {path}")
    _qv = quorvex


def record(y, est, se, lo, hi, converged, status, sigma, flagged, loglik, branch=None):
    silent = status == "converged" and (
        sigma < 1e-6 * np.std(y) or flagged > 0.25 or not np.min(y) <= est[-1] <= np.max(y)
    )
    return dict(est=est, se=se, lo=lo, hi=hi, converged=bool(converged), silent=bool(silent),
                flagged=flagged, loglik=loglik, branch=branch)


def failed(k, error):
    nan = np.full(k, np.nan)
    return dict(est=nan, se=nan, lo=nan, hi=nan, converged=False, silent=False,
                flagged=np.nan, loglik=np.nan, branch=f"error: {error}")


def fit_quorvex(y, order, method):
    res = _qv.fit(y, order, method)
    ci = res.conf_int(0.05).to_numpy()
    report = res._report
    branch = f"{report.pretest}/{report.candidate}"
    return record(y, res.params.to_numpy(), res.bse.to_numpy(), ci[:, 0], ci[:, 1],
                  res.converged, res.status, res.sigma, float(np.mean(res.outliers)),
                  res.loglik, branch)


def fit_statsmodels(y, order):
    from statsmodels.tsa.arima.model import ARIMA

    p, q = order
    res = ARIMA(y, order=(p, 0, q), trend="c").fit()
    # statsmodels orders const, ar, ma, sigma2; quorvex orders ar, ma, mean.
    idx = np.r_[np.arange(1, p + q + 1), 0]
    ci = np.asarray(res.conf_int())
    converged = bool(res.mle_retvals.get("converged", False))
    return record(y, np.asarray(res.params)[idx], np.asarray(res.bse)[idx], ci[idx, 0],
                  ci[idx, 1], converged, "converged" if converged else "not converged",
                  float(np.sqrt(res.params[-1])), 0.0, float(res.llf))


def fit_batch(task):
    """Fits every series of the task by every method; [{method: record}]."""
    ys, order, methods, rename = task
    out = []
    for y in ys:
        fits = {}
        for method in methods:
            try:
                # statsmodels turns its warnings back on when it is imported:
                # they are silenced around every fit, not once per worker
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    if method == "sm":
                        fits[method] = fit_statsmodels(y, order)
                    else:
                        fits[rename.get(method, method)] = fit_quorvex(y, order, method)
            except Exception as error:  # a bench reports failures, it does not stop
                fits[rename.get(method, method)] = failed(sum(order) + 1, error)
        out.append(fits)
    return out


# --- running ----------------------------------------------------------------------
def run_pool(tasks, path, jobs, what):
    """fit_batch over tasks ({key: task}) in spawned workers (a fresh
    interpreter, so the previous build never meets the current one)."""
    results = {}
    if not tasks:
        return results
    start = time.time()
    context = multiprocessing.get_context("spawn")
    with ProcessPoolExecutor(jobs, mp_context=context, initializer=init_worker,
                             initargs=(path,)) as pool:
        futures = {pool.submit(fit_batch, task): key for key, task in tasks.items()}
        for done, future in enumerate(as_completed(futures), 1):
            results[futures[future]] = future.result()
            if done % max(1, len(tasks) // 10) == 0 or done == len(tasks):
                print(f"  [{what}] {done}/{len(tasks)} tasks, {time.time() - start:.0f} s",
                      file=sys.stderr, flush=True)
    return results


def order_of(model):
    _, phi, theta = MODELS[model]
    return len(phi), len(theta)


def truth_of(model):
    _, phi, theta = MODELS[model]
    return np.r_[phi, theta, MU]


def param_labels(model):
    p, q = order_of(model)
    return [f"phi{i}" for i in range(1, p + 1)] + [f"theta{j}" for j in range(1, q + 1)] + ["mu"]


def num(x, width, digits):
    """x right-aligned in width with fixed decimals, in exponent form when
    that would not fit (a blown-up estimate must not merge with its neighbour)."""
    text = f"{x:.{digits}f}"
    if len(text) >= width:
        text = f"{x:.1e}"
    return text.rjust(width) if len(text) < width else " " + text


# --- the grid -----------------------------------------------------------------------
def cell_stats(recs, truth):
    """Coverage, bias, RMSE, median se, Monte Carlo sd per parameter; shares."""
    est = np.array([r["est"] for r in recs])
    se = np.array([r["se"] for r in recs])
    lo = np.array([r["lo"] for r in recs])
    hi = np.array([r["hi"] for r in recs])
    with np.errstate(invalid="ignore"):
        cover = np.mean((lo <= truth) & (truth <= hi), axis=0)  # NaN compares False: a miss
        bias = np.nanmean(est - truth, axis=0)
        rmse = np.sqrt(np.nanmean((est - truth) ** 2, axis=0))
        sd = np.nanstd(est, axis=0, ddof=1)
        med_se = np.nanmedian(np.where(np.isfinite(se), se, np.nan), axis=0)
    ratio = med_se / sd
    return dict(cover=cover, bias=bias, rmse=rmse, sd=sd, med_se=med_se, ratio=ratio,
                converged=np.mean([r["converged"] for r in recs]),
                silent=int(sum(r["silent"] for r in recs)),
                nan_se=int(np.sum(~np.all(np.isfinite(se), axis=1))), reps=len(recs))


def worst_ratio(ratio):
    """The se ratio farthest from 1 (on the log scale)."""
    finite = ratio[np.isfinite(ratio) & (ratio > 0)]
    if finite.size < ratio.size:
        return np.nan
    return finite[np.argmax(np.abs(np.log(finite)))]


def grid(args, sim, methods, jobs, previous):
    main_methods = [m for m in methods if m not in ("prev",)]
    keys = [(m, n, c, r) for m in args.models for n in args.sizes for c in args.cells
            for r in range(args.reps)]
    series = {k: cell_series(sim, *k) for k in keys}

    def tasks(method_list, rename):
        out = {}
        for k in keys:
            ms = [m for m in method_list if m != "ftau" or k[1] == FTAU_SIZE]
            if ms:
                out[k] = ([series[k]], order_of(k[0]), ms, rename)
        return out

    results = {k: {} for k in keys}
    if previous:
        for k, fits in run_pool(tasks(["robust"], {"robust": "prev"}), previous, jobs,
                                "grid, prev").items():
            results[k].update(fits[0])
    for k, fits in run_pool(tasks(main_methods, {}), None, jobs, "grid").items():
        results[k].update(fits[0])
    return series, results


def grid_report(args, methods, series, results):
    lines, details = [], []
    w = 24
    head = f"{'model':<10}{'n':>4} {'cell':<9}" + "".join(f"|{m:^{w}}" for m in methods)
    sub = f"{'':<24}" + "".join(f"|{'cov':>6}{'bias':>6}{'se/sd':>6}{'conv':>6}"
                                for _ in methods)
    lines += [
        f"Grid: {args.reps} replications per cell. Per method: cov = the lowest coverage of "
        "the 95 % intervals over the parameters; bias = max |bias|;",
        "se/sd = median reported se / Monte Carlo sd of the estimates, the parameter "
        "farthest from 1; conv = share converged. '-': not run. A coverage of 0.95 over "
        f"{args.reps} replications has a binomial sd of {np.sqrt(0.95 * 0.05 / args.reps):.3f}; "
        "the lowest of several parameters sits below it.",
        head, sub]
    details.append(f"{'model':<10}{'n':>4} {'cell':<9}{'method':<8}{'param':<8}"
                   f"{'cover':>7}{'bias':>9}{'rmse':>8}{'med se':>8}{'mc sd':>8}{'ratio':>7}")
    silent_rows, stats_all = [], {}
    for model in args.models:
        truth = truth_of(model)
        for n in args.sizes:
            for cell in args.cells:
                keys = [(model, n, cell, r) for r in range(args.reps)]
                row = f"{MODELS[model][0]:<10}{n:>4} {cell:<9}"
                for method in methods:
                    recs = [results[k][method] for k in keys if method in results[k]]
                    if not recs:
                        row += f"|{'-':^{w}}"
                        continue
                    s = cell_stats(recs, truth)
                    stats_all[(model, n, cell, method)] = s
                    row += (f"|{np.min(s['cover']):6.2f}{num(np.nanmax(np.abs(s['bias'])), 6, 3)}"
                            f"{num(worst_ratio(s['ratio']), 6, 2)}{s['converged']:6.2f}")
                    for j, label in enumerate(param_labels(model)):
                        details.append(
                            f"{MODELS[model][0]:<10}{n:>4} {cell:<9}{method:<8}{label:<8}"
                            f"{s['cover'][j]:7.3f}{num(s['bias'][j], 9, 4)}"
                            f"{num(s['rmse'][j], 8, 4)}{num(s['med_se'][j], 8, 4)}"
                            f"{num(s['sd'][j], 8, 4)}{num(s['ratio'][j], 7, 2)}")
                    if s["silent"] or s["nan_se"]:
                        silent_rows.append((model, n, cell, method, s["silent"], s["nan_se"]))
                lines.append(row)
    lines.append("")
    lines.append("Silent failures (status converged and sigma < 1e-6 sd(y), > 25 % flagged or "
                 "mu outside [min y, max y]) and fits without a finite se, where any:")
    if not silent_rows:
        lines.append("  none")
    for model, n, cell, method, silent, nan_se in silent_rows:
        lines.append(f"  {MODELS[model][0]:<10}{n:>4} {cell:<9}{method:<8} silent {silent:>3}"
                     f"   NaN se {nan_se:>3}   of {args.reps}")
    # mle against statsmodels' likelihood
    if "mle" in methods and "sm" in methods:
        lines.append("")
        lines.append("mle: series where quorvex's loglik < statsmodels' llf - 1e-3 "
                     "(ARMA(2,1), n = 200, AO cells first; then every cell with any):")
        rows = []
        for model in args.models:
            for n in args.sizes:
                for cell in args.cells:
                    keys = [(model, n, cell, r) for r in range(args.reps)]
                    gaps = [results[k]["sm"]["loglik"] - results[k]["mle"]["loglik"]
                            for k in keys]
                    below = int(np.sum(np.array(gaps) > 1e-3))
                    focus = model == "ARMA21" and n == 200 and cell.startswith("ao")
                    if focus or below:
                        rows.append((not focus, f"  {MODELS[model][0]:<10}{n:>4} {cell:<9}"
                                     f"{below:>3} of {len(keys)}   largest gap "
                                     f"{np.nanmax(gaps):.4g}"))
        lines += [text for _, text in sorted(rows, key=lambda r: r[0])] or ["  none"]
    if "ftau" in methods:
        conv = [r["ftau"]["converged"] for k, r in results.items() if "ftau" in r]
        if conv:
            lines.append("")
            lines.append(f"ftau (n = {FTAU_SIZE} only): converged {np.mean(conv):.3f} of "
                         f"{len(conv)} fits over every cell run")
    return lines, details


# --- the curves ------------------------------------------------------------------
def curve_series(sim, model, seed):
    return clean_series(sim, model, CURVE_N, 10_000 + seed)


def sensitivity(args, sim, methods, jobs, previous):
    """{(model, seed): {method: (est[s], se[s])}}."""
    series = {}
    for model in CURVE_MODELS:
        for seed in range(args.curve_seeds):
            y = curve_series(sim, model, seed)
            sd, mid = np.std(y), y.size // 2
            ys = []
            for s in args.steps:
                z = y.copy()
                z[mid] += s * sd
                ys.append(z)
            series[(model, seed)] = ys
    out = {k: {} for k in series}

    def collect(fitted):
        for key, fits in fitted.items():
            for method in fits[0]:
                out[key][method] = (np.array([f[method]["est"] for f in fits]),
                                    np.array([f[method]["se"] for f in fits]))

    main_methods = [m for m in methods if m != "prev"]
    if previous:
        collect(run_pool({k: (ys, order_of(k[0]), ["robust"], {"robust": "prev"})
                          for k, ys in series.items()}, previous, jobs, "sensitivity, prev"))
    collect(run_pool({k: (ys, order_of(k[0]), main_methods, {}) for k, ys in series.items()},
                     None, jobs, "sensitivity"))
    return out


def sensitivity_report(args, methods, out):
    lines = [
        f"Sensitivity, n = {CURVE_N}, {args.curve_seeds} seeds: y[n/2] += s sd(y), s in "
        f"{list(args.steps)}. Per seed D = max over s and parameters of |est(s) - est(0)| / "
        "se(0),",
        "V = max over s and parameters of |se(s)/se(0) - 1|; shown: median and max over seeds, "
        "share of seeds within the targets (D <= 0.5, V <= 0.3).",
        f"{'model':<10}{'method':<8}{'D med':>8}{'D max':>8}{'D ok':>6}{'V med':>8}{'V max':>8}"
        f"{'V ok':>6}",
    ]
    curves = {}
    for model in CURVE_MODELS:
        for method in methods:
            runs = [out[(model, seed)][method] for seed in range(args.curve_seeds)
                    if method in out[(model, seed)]]
            if not runs:
                continue
            with np.errstate(invalid="ignore", divide="ignore"):
                d = np.array([np.max(np.abs(est - est[0]) / se[0], axis=1) for est, se in runs])
                v = np.array([np.max(np.abs(se / se[0] - 1.0), axis=1) for est, se in runs])
            # a NaN anywhere (no se) is a failure of the target, shown as inf
            d = np.where(np.isfinite(d), d, np.inf)
            v = np.where(np.isfinite(v), v, np.inf)
            curves[(model, method)] = (np.median(d, axis=0), np.median(v, axis=0))
            dmax, vmax = d.max(axis=1), v.max(axis=1)
            lines.append(f"{MODELS[model][0]:<10}{method:<8}{num(np.median(dmax), 8, 2)}"
                         f"{num(dmax.max(), 8, 2)}{np.mean(dmax <= 0.5):6.2f}"
                         f"{num(np.median(vmax), 8, 2)}{num(vmax.max(), 8, 2)}"
                         f"{np.mean(vmax <= 0.3):6.2f}")
    return lines, curves


def plot_sensitivity(args, curves, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, len(CURVE_MODELS), figsize=(11, 7), sharex=True, squeeze=False)
    for col, model in enumerate(CURVE_MODELS):
        for (m, method), (d, v) in curves.items():
            if m != model:
                continue
            axes[0, col].plot(args.steps, np.minimum(d, 1e3), marker="o", ms=3, label=method)
            axes[1, col].plot(args.steps, np.minimum(v, 1e3), marker="o", ms=3, label=method)
        axes[0, col].axhline(0.5, color="grey", ls=":")
        axes[1, col].axhline(0.3, color="grey", ls=":")
        axes[0, col].set_title(f"{MODELS[model][0]}, n = {CURVE_N}")
        for row in (0, 1):
            axes[row, col].set_xscale("symlog", linthresh=1.0)
            axes[row, col].set_yscale("symlog", linthresh=0.1)
            axes[row, col].set_ylim(bottom=0.0)
        axes[1, col].set_xlabel("s (spike in sd(y))")
    axes[0, 0].set_ylabel("median max_j |est(s) - est(0)| / se(0)")
    axes[1, 0].set_ylabel("median max_j |se(s)/se(0) - 1|")
    axes[0, -1].legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def branch_switch(args, sim, jobs, previous):
    """{(model, seed): {method: [record for k = 0 .. K outliers]}} for robust/prev."""
    series = {}
    kmax = round(0.10 * CURVE_N)
    for model in CURVE_MODELS:
        for seed in range(args.curve_seeds):
            y = curve_series(sim, model, seed)
            rng = np.random.default_rng([list(MODELS).index(model), seed, 11])
            pos = rng.choice(CURVE_N, size=kmax, replace=False)
            sign = rng.choice([-1.0, 1.0], size=kmax)
            ys = [y.copy()]
            for k in range(kmax):
                z = ys[-1].copy()
                z[pos[k]] += 4.0 * sign[k]
                ys.append(z)
            series[(model, seed)] = ys
    out = {k: {} for k in series}
    runs = [(["robust"], {}, None, "branch")]
    if previous:
        runs.insert(0, (["robust"], {"robust": "prev"}, previous, "branch, prev"))
    for methods, rename, path, what in runs:
        fitted = run_pool({k: (ys, order_of(k[0]), methods, rename) for k, ys in series.items()},
                          path, jobs, what)
        for key, fits in fitted.items():
            for method in fits[0]:
                out[key][method] = [f[method] for f in fits]
    return out


def branch_report(args, out):
    """Steps at a change of branch against steps within one. A branch is read
    two ways: the pretest's verdict alone, and the verdict with the candidate
    estimator it picked (a candidate may change while the verdict stays)."""
    lines = [
        f"Branch switch, n = {CURVE_N}, {args.curve_seeds} seeds: 4-sd AOs added one at a "
        "time (k = 0 .. 20); step = max_j |est_j(k+1) - est_j(k)| / se_j(k) (target at a "
        "switch: 0.3).",
        f"{'model':<10}{'method':<8}{'branch':<18}{'switches':>9}{'max step':>9}{'med step':>9}"
        f"{'| stays':>8}{'med':>7}{'p90':>7}{'max':>7}",
    ]
    readings = (("pretest", lambda b: b.split("/")[0]), ("pretest/candidate", lambda b: b))
    seen_lines = []
    for model in CURVE_MODELS:
        for method in ("robust", "prev"):
            seqs = [out[(model, seed)].get(method) for seed in range(args.curve_seeds)]
            seqs = [s for s in seqs if s]
            if not seqs:
                continue
            if all(r["branch"] is None for s in seqs for r in s):
                lines.append(f"{MODELS[model][0]:<10}{method:<8}  (no pretest field)")
                continue
            seen = sorted({str(r["branch"]) for s in seqs for r in s})
            seen_lines.append(f"  {MODELS[model][0]:<10}{method:<8}{', '.join(seen)}")
            for label, key in readings:
                switch, stay = [], []
                for seq in seqs:
                    for a, b in zip(seq[:-1], seq[1:], strict=True):
                        with np.errstate(invalid="ignore", divide="ignore"):
                            step = np.max(np.abs(b["est"] - a["est"]) / a["se"])
                        step = step if np.isfinite(step) else np.inf
                        changed = key(str(a["branch"])) != key(str(b["branch"]))
                        (switch if changed else stay).append(step)
                sw = np.array(switch) if switch else np.array([np.nan])
                st = np.array(stay) if stay else np.array([np.nan])
                lines.append(
                    f"{MODELS[model][0]:<10}{method:<8}{label:<18}{len(switch):>9}"
                    f"{num(np.max(sw), 9, 3)}{num(np.median(sw), 9, 3)}{'|':>2}{len(stay):>6}"
                    f"{num(np.median(st), 7, 3)}{num(np.quantile(st, 0.9), 7, 3)}"
                    f"{num(np.max(st), 7, 3)}")
    return lines + ["branches seen (pretest/candidate):"] + seen_lines


def random_walks(args, jobs, previous):
    """{seed: {order: {method: record}}}."""
    series = {}
    for seed in range(args.rw_seeds):
        rng = np.random.default_rng([seed, 23])
        series[seed] = np.cumsum(t3(rng, RW_N))
    tasks = {}
    for seed, y in series.items():
        for order in ((1, 0), (1, 1)):
            tasks[(seed, order)] = ([y], order, ["robust", "mle"], {})
    fitted = run_pool(tasks, None, jobs, "random walks")
    if previous:
        prev = run_pool({k: ([t[0][0]], t[1], ["robust"], {"robust": "prev"})
                         for k, t in tasks.items()}, previous, jobs, "random walks, prev")
        for k in fitted:
            fitted[k][0].update(prev[k][0])
    return fitted


def random_walk_report(args, fitted):
    lines = [
        f"Random walks (cumsum of unit-variance t(3), n = {RW_N}, {args.rw_seeds} seeds): "
        "converged / converged with > 25 % flagged / silent failures (any condition).",
        f"{'order':<10}{'method':<8}{'conv':>6}{'>25%':>6}{'silent':>7}{'flagged med':>12}",
    ]
    for order in ((1, 0), (1, 1)):
        for method in ("robust", "prev", "mle"):
            recs = [fits[0][method] for (seed, o), fits in fitted.items()
                    if o == order and method in fits[0]]
            if not recs:
                continue
            conv = sum(r["converged"] for r in recs)
            many = sum(r["converged"] and r["flagged"] > 0.25 for r in recs)
            silent = sum(r["silent"] for r in recs)
            lines.append(f"{str(order):<10}{method:<8}{conv:>6}{many:>6}{silent:>7}"
                         f"{np.nanmedian([r['flagged'] for r in recs]):12.3f}")
    return lines


# --- main ---------------------------------------------------------------------------
def pick(text, allowed, what):
    chosen = [x.strip() for x in text.split(",") if x.strip()]
    unknown = [x for x in chosen if x not in allowed]
    if unknown:
        raise SystemExit(f"--{what}: unknown {', '.join(unknown)}; choose from "
                         f"{', '.join(map(str, allowed))}")
    return chosen


def import_simulate():
    """The current build's simulator (retried while the lead reinstalls) and
    where that build lives, with its time of installation."""
    for attempt in range(10):
        try:
            import _quorvex

            stamp = time.strftime("%Y-%m-%d %H:%M", time.localtime(
                os.path.getmtime(_quorvex.__file__)))
            return _quorvex.simulate, f"{_quorvex.__file__} (installed {stamp})"
        except ImportError:
            if attempt == 9:
                raise
            time.sleep(60)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reps", type=int, default=100)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--quick", action="store_true",
                        help="a tiny grid: 3 replications, n = 200, six cells, 3 curve seeds")
    parser.add_argument("--models", default=",".join(MODELS))
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--cells", default=",".join(CELLS))
    parser.add_argument("--methods", default=",".join(METHODS))
    parser.add_argument("--parts", default="grid,sens,branch,rw")
    parser.add_argument("--previous", default=PREVIOUS,
                        help="site directory of the frozen earlier build (prev column)")
    parser.add_argument("--out", default=str(OUT))
    parser.add_argument("--dump", default=None,
                        help="also pickle the grid's per-series records (estimates, "
                        "intervals, the robust road's branch) to this file")
    args = parser.parse_args()
    args.models = pick(args.models, list(MODELS), "models")
    args.sizes = [int(s) for s in pick(args.sizes, [str(s) for s in SIZES], "sizes")]
    args.cells = pick(args.cells, CELLS, "cells")
    methods = pick(args.methods, METHODS, "methods")
    parts = pick(args.parts, ["grid", "sens", "branch", "rw"], "parts")
    args.steps, args.curve_seeds, args.rw_seeds = SENS_STEPS, 20, 50
    if args.quick:
        args.reps, args.sizes = 3, [200]
        args.cells = [c for c in args.cells if c in ("clean", "spike100", "ao5_8", "patch",
                                                     "io", "t3")]
        args.steps, args.curve_seeds, args.rw_seeds = (0, 2, 6, 20, 100), 3, 5
    for _, phi, theta in MODELS.values():
        check_model(phi, theta)

    notes = []
    previous = None
    if "prev" in methods:
        if os.path.isdir(os.path.join(args.previous, "quorvex")):
            previous = args.previous
        else:
            notes.append(f"note: no previous build at {args.previous} "
                         "(bash scripts/previous_build.sh): the prev column is skipped")
            methods.remove("prev")
    out_dir = Path(args.out)
    out_dir.mkdir(parents=True, exist_ok=True)
    sim, build = import_simulate()
    start = time.time()
    lines = [f"honest_numbers: {' '.join(sys.argv[1:]) or '(defaults)'}; jobs {args.jobs}",
             f"current build: {build}"] + notes
    if previous:
        lines.append(f"previous build: {previous}")
    details = []
    if "grid" in parts:
        series, results = grid(args, sim, methods, args.jobs, previous)
        grid_lines, details = grid_report(args, methods, series, results)
        if args.dump:
            with open(args.dump, "wb") as handle:
                pickle.dump({"args": vars(args), "results": results}, handle)
        lines += [""] + grid_lines
    curve_methods = [m for m in methods if m != "ftau" or CURVE_N == FTAU_SIZE]
    if "sens" in parts:
        out = sensitivity(args, sim, curve_methods, args.jobs, previous)
        sens_lines, curves = sensitivity_report(args, curve_methods, out)
        lines += [""] + sens_lines
        png = out_dir / "honest_sensitivity.png"
        plot_sensitivity(args, curves, png)
        lines.append(f"curves: {png}")
    if "branch" in parts and "robust" in methods:
        lines += [""] + branch_report(args, branch_switch(args, sim, args.jobs, previous))
    if "rw" in parts:
        lines += [""] + random_walk_report(args, random_walks(args, args.jobs, previous))
    lines += ["", f"wall time {time.time() - start:.0f} s"]
    text = "\n".join(lines) + "\n"
    print(text, end="")
    (out_dir / "honest_numbers.txt").write_text(text)
    if details:
        (out_dir / "honest_details.txt").write_text("\n".join(details) + "\n")


if __name__ == "__main__":
    main()

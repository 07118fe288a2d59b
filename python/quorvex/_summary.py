"""The text of ARMAResult.summary(), laid out like the summaries of statsmodels:
a two-column header of facts about the fit, then one row per parameter."""

from __future__ import annotations

import math
import textwrap
from statistics import NormalDist
from typing import TYPE_CHECKING

import pandas as pd

from quorvex._methods import REGISTRY
from quorvex._results import normal_quantile

if TYPE_CHECKING:
    from quorvex._results import ARMAResult

WIDTH = 78

# The methods whose loglik is a Gaussian log-likelihood, whose summary shows
# AIC and BIC; the others' are labelled as the robust criteria they are.
GAUSSIAN_METHODS = tuple(m for m, row in REGISTRY.items() if row.gaussian_likelihood)

METHOD_NAMES = {m: row.display_name for m, row in REGISTRY.items()}


def _number(x: float, width: int = 10) -> str:
    if x is None or not math.isfinite(x):
        return "-".rjust(width)
    if x != 0 and (abs(x) >= 1e5 or abs(x) < 1e-3):
        return f"{x:{width}.3e}"
    return f"{x:{width}.4f}"


def label(x: object) -> str:
    """An index label as text: a date without a time of day as the date alone."""
    if isinstance(x, pd.Timestamp) and x == x.normalize():
        return x.strftime("%Y-%m-%d")
    return str(x)


def _pairs(left: list[tuple[str, str]], right: list[tuple[str, str]]) -> list[str]:
    half = WIDTH // 2
    lines = []
    for (lk, lv), (rk, rv) in zip(left, right, strict=True):
        a = (f"{lk}:" if lk else "").ljust(half - len(lv) - 1) + lv
        b = f"{rk}:".ljust(half - len(rv) - 1) + rv if rk else ""
        lines.append(f"{a}  {b}".rstrip())
    return lines


def summary_text(res: ARMAResult, alpha: float = 0.05) -> str:
    flagged = int(res.outliers.sum())
    index = res.data.index
    first, last = label(index[0]), label(index[-1])
    method = res.method if res.stage in (res.method, "") else f"{res.method} ({res.stage})"
    left = [
        ("Dep. Variable", str(res.data.name)),
        ("Model", res.model_name),
        ("Method", method),
        ("Sample", first[:19]),
        ("", "- " + last[:19]),
        ("Converged", "yes" if res.converged else f"no ({res.status})"),
    ]
    # A robust fit's criteria are the Gaussian forms with the tau scale of its
    # residuals in place of the innovation variance: labelled by the method's
    # row of the registry as what they are, so that nobody compares them with
    # a Gaussian likelihood.
    row = REGISTRY[res.method]
    tau = not row.gaussian_likelihood
    right = [
        ("No. Observations", str(res.nobs)),
        ("Sigma", _number(res.sigma, 0).strip()),
        (row.loglik_label, _number(res.loglik, 0).strip()),
        (row.aic_label, _number(res.aic, 0).strip()),
        (row.bic_label, _number(res.bic, 0).strip()),
        ("Iterations", str(res.n_iter)),
    ]
    header = "ARMA Results".center(WIDTH)
    lines = [header, "=" * WIDTH, *_pairs(left, right), "=" * WIDTH]

    z = normal_quantile(alpha)
    lo, hi = f"[{alpha / 2:.3f}", f"{1 - alpha / 2:.3f}]"
    lines.append(
        f"{'':<10}{'coef':>10}{'std err':>10}{'z':>10}{'P>|z|':>10}{lo:>14}{hi:>14}"
    )
    lines.append("-" * WIDTH)
    normal = NormalDist()
    for name, coef, se in zip(res.param_names, res.params, res.bse, strict=True):
        stat = coef / se if math.isfinite(se) and se > 0 else math.nan
        pvalue = 2.0 * (1.0 - normal.cdf(abs(stat))) if math.isfinite(stat) else math.nan
        lower = coef - z * se if math.isfinite(se) else math.nan
        upper = coef + z * se if math.isfinite(se) else math.nan
        lines.append(
            f"{name:<10}{_number(coef)}{_number(se)}{_number(stat)}"
            f"{_number(pvalue)}{_number(lower, 14)}{_number(upper, 14)}"
        )
    lines.append("=" * WIDTH)
    share = 100.0 * flagged / max(res.nobs, 1)
    lines.append(
        f"Outliers: {flagged} of {res.nobs} observations ({share:.1f}%) with "
        f"|score| > {res.outlier_threshold:g}."
    )
    if flagged:
        labels = [label(x)[:19] for x in res.outliers[res.outliers].index[:8]]
        more = f" and {flagged - 8} more" if flagged > 8 else ""
        lines += textwrap.wrap("Flagged at: " + ", ".join(labels) + more + ".", WIDTH)
    stuck = res.stuck_runs
    if len(stuck):
        done = "kept in the fit" if res._stuck_kept else "fitted as missing values"
        lines += textwrap.wrap(
            f"Stuck runs: {len(stuck)} of identical readings ({int(stuck['length'].sum())} "
            f"readings, from {', '.join(label(x)[:19] for x in stuck.index[:4])}"
            f"{' ...' if len(stuck) > 4 else ''}); their repeats {done}.", WIDTH)
    inside, ends = res._missing_counts
    if inside or ends:
        given = res.nobs + ends
        lines.append(
            f"Missing values: {inside + ends} of {given} ({inside} skipped inside the series, "
            f"{ends} dropped at the ends)."
        )
    if tau:
        lines.append("Tau criteria: Gaussian forms in the residuals' tau scale; robust fits only.")
    if not all(math.isfinite(x) for x in res.bse):
        lines.append("Standard errors are not available for this fit ('-').")
    return "\n".join(lines)

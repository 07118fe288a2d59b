"""The command line: a thin layer over quorvex.fit, compare and simulate.

    quorvex fit data.csv --column y --order 1 1 --method robust [--forecast 12]
                         [--plot fit.png] [--json]
    quorvex fit data.csv --column y --order 1 1 1      (ARIMA(1, 1, 1): P D Q)
    quorvex fit air.csv --order 0 1 1 --seasonal-order 0 1 1 12 --trend n
    quorvex fit data.csv --column y --order 1 0 --exog price promo [--trend ct]
    quorvex fit air.csv --order auto --method mm   (the model chosen by auto_fit)
    quorvex compare data.csv --column y --order 1 1 [--methods ols mle mm] [--json]
    quorvex simulate --n 500 --phi 0.6 --theta 0.3 --mu 2 --seed 1 [--start 2024-01-01
                     --freq D] [--output y.csv]

A CSV's first column is taken as the index when it is not numeric (dates are
parsed, and their frequency inferred, so forecasts continue them). Errors are
one line on stderr and exit status 1 (2 for a malformed command line).
"""

from __future__ import annotations

import argparse
import json
import math
import sys
import warnings
from collections.abc import Sequence
from typing import Any, SupportsFloat, TextIO

import pandas as pd

from quorvex import _core
from quorvex._compare import compare
from quorvex._data import infer_frequency
from quorvex._fit import fit
from quorvex._methods import ESTIMATORS, METHODS, REGISTRY
from quorvex._results import ARMAResult
from quorvex._simulate import simulate


class CommandError(Exception):
    """A mistake in the command's input, reported as one line."""


def read_series(
    path: str, column: str | None, index_column: str | None, exog: Sequence[str] = ()
) -> pd.Series:
    """The column of a CSV file (stdin for "-") as a Series, on the index column
    (by default the first column when it is not numeric). With exog, the
    Series carries those columns in its attrs["exog"] (a DataFrame), and the
    default column is the one numeric column besides them."""
    try:
        frame = pd.read_csv(sys.stdin if path == "-" else path)
    except FileNotFoundError:
        raise CommandError(f"no such file: {path}") from None
    except (pd.errors.ParserError, pd.errors.EmptyDataError, UnicodeDecodeError) as err:
        raise CommandError(f"cannot read {path} as CSV: {one_line(err)}") from None
    if frame.shape[1] == 0:
        raise CommandError(f"{path} has no columns")
    if (index_column is None and frame.shape[1] > 1
            and not pd.api.types.is_numeric_dtype(frame.iloc[:, 0])):
        index_column = frame.columns[0]
    if index_column is not None:
        if index_column not in frame.columns:
            raise CommandError(f"no column {index_column!r} in {path}; columns: "
                               f"{', '.join(map(str, frame.columns))}")
        column_labels = frame.pop(index_column)
        labels: pd.Index
        try:
            labels = infer_frequency(
                pd.DatetimeIndex(pd.to_datetime(column_labels, format="ISO8601"))
            )
        except (ValueError, TypeError):
            labels = pd.Index(column_labels)
        frame.index = labels
    absent = [c for c in exog if c not in frame.columns]
    if absent:
        raise CommandError(f"no column {absent[0]!r} in {path} for --exog; columns: "
                           f"{', '.join(map(str, frame.columns))}")
    if column is None:
        numeric = [c for c in frame.columns
                   if pd.api.types.is_numeric_dtype(frame[c]) and c not in exog]
        if len(numeric) == 0 and frame.shape[1] == 1:
            numeric = list(frame.columns)  # fit says what is wrong with it
        if len(numeric) != 1:
            raise CommandError(f"choose the series with --column; columns: "
                               f"{', '.join(map(str, frame.columns))}")
        column = numeric[0]
    if column not in frame.columns:
        raise CommandError(f"no column {column!r} in {path}; columns: "
                           f"{', '.join(map(str, frame.columns))}")
    y = frame[column]
    if exog:
        if column in exog:
            raise CommandError(f"--exog names the series' own column {column!r}")
        y = y.copy()
        y.attrs["exog"] = frame[list(exog)]
    return y


def one_line(err: BaseException) -> str:
    return " ".join(str(err).split()) or type(err).__name__


def _label(x: object) -> str:
    return x.isoformat() if hasattr(x, "isoformat") else str(x)


def _number(x: SupportsFloat) -> float | None:
    value = float(x)
    return value if math.isfinite(value) else None


def fit_json(res: ARMAResult, fc: pd.DataFrame | None) -> dict[str, Any]:
    out: dict[str, Any] = {
        "method": res.method,
        "stage": res.stage,
        "order": list(res.order),
        "seasonal_order": None if res.seasonal_order is None else list(res.seasonal_order),
        "nobs": res.nobs,
        "converged": res.converged,
        "status": res.status,
        "n_iter": res.n_iter,
        "params": {k: _number(v) for k, v in res.params.items()},
        "bse": {k: _number(v) for k, v in res.bse.items()},
        "sigma": _number(res.sigma),
        "loglik": _number(res.loglik),
        "outlier_threshold": res.outlier_threshold,
        "outliers": [_label(x) for x in res.outliers[res.outliers].index],
    }
    if fc is not None:
        out["forecast"] = {
            "index": [_label(x) for x in fc.index],
            **{c: [_number(v) for v in fc[c]] for c in ("mean", "lower", "upper", "se")},
        }
    return out


def run_fit(args: argparse.Namespace) -> int:
    y = read_series(args.data, args.column, args.index_column, args.exog)
    if args.exog and args.forecast:
        raise CommandError("--forecast with --exog needs the regressors' future values; "
                           "forecast from Python with res.forecast(steps, exog=...)")
    if "auto" in args.order:
        if list(args.order) != ["auto"] or args.seasonal_order is not None or args.exog:
            raise CommandError("--order auto chooses the whole model: give it alone, without "
                               "--seasonal-order or --exog")
        from quorvex._auto import auto_fit

        res = auto_fit(y, args.method, missing=args.missing,
                       outlier_threshold=args.outlier_threshold)
    else:
        res = fit(y, tuple(args.order), args.method, missing=args.missing,
                  outlier_threshold=args.outlier_threshold, trend=args.trend,
                  seasonal_order=_seasonal(args), exog=y.attrs.get("exog"))
    fc = res.forecast(args.forecast, alpha=args.alpha) if args.forecast else None
    if args.plot:
        fig = res.plot(steps=args.forecast or 0, alpha=args.alpha)
        fig.savefig(args.plot, dpi=110)
    if args.json:
        print(json.dumps(fit_json(res, fc), indent=2))
        return 0
    print(res.summary(alpha=args.alpha))
    if fc is not None:
        print()
        print(f"Forecast ({100 * (1 - args.alpha):g}% intervals):")
        print(fc.to_string(float_format=lambda v: f"{v:.4f}"))
    if args.plot:
        print(f"\nplot written to {args.plot}")
    return 0


def run_compare(args: argparse.Namespace) -> int:
    y = read_series(args.data, args.column, args.index_column, args.exog)
    if "auto" in args.order:
        raise CommandError("--order auto is for quorvex fit; compare fits one given order")
    table = compare(y, tuple(args.order), methods=args.methods, missing=args.missing,
                    trend=args.trend, seasonal_order=_seasonal(args), exog=y.attrs.get("exog"))
    if args.json:
        print(table.to_json(orient="index", indent=2))
    else:
        print(table.to_string(float_format=lambda v: f"{v:.4f}"))
    return 0


def run_simulate(args: argparse.Namespace) -> int:
    settings = dict(phi=args.phi, theta=args.theta, mu=args.mu, sigma=args.sigma,
                    burn_in=args.burn_in, seed=args.seed)
    if args.start is not None:
        try:
            index = pd.date_range(args.start, periods=args.n, freq=args.freq)
        except (ValueError, TypeError) as err:
            raise CommandError(f"cannot make dates from --start/--freq: {one_line(err)}") from None
        y = simulate(args.n, **settings, index=index, name=args.column)
        y.index.name = "date"
    else:
        y = pd.Series(simulate(args.n, **settings), name=args.column)
        y.index.name = "t"
    if args.output in (None, "-"):
        y.to_csv(sys.stdout)
    else:
        y.to_csv(args.output)
    return 0


def _seasonal(args: argparse.Namespace) -> tuple[int, ...] | None:
    """--seasonal-order P D Q [S]: the seasonal orders, S read off the dates
    of the index column when it is left out."""
    given = args.seasonal_order
    if given is not None and len(given) not in (3, 4):
        raise ValueError(
            f"--seasonal-order takes P D Q or P D Q S, got {len(given)} numbers"
        )
    return None if given is None else tuple(given)


def _order_item(text: str) -> int | str:
    if text == "auto":
        return text
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"invalid order {text!r}: integers, or 'auto'") from None


def _add_input(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("data", help="CSV file ('-' for standard input)")
    parser.add_argument("--column", help="the series' column (default: the one numeric column)")
    parser.add_argument("--index-column", help="the index column (default: the first column "
                        "when it is not numeric; dates are parsed)")
    parser.add_argument("--order", nargs="+", type=_order_item, metavar="N", default=(1, 0),
                        help="AR and MA orders P Q, or P D Q with D = 0, 1 or 2 differences "
                        "(default 1 0); for fit also 'auto': the seasonal ARIMA chosen by "
                        "quorvex.auto_fit (--trend is then chosen too)")
    parser.add_argument("--seasonal-order", nargs="+", type=int, metavar="N", default=None,
                        help="seasonal orders P D Q S of a seasonal ARIMA (P D Q alone reads S "
                        "off the dates: 12 monthly, 4 quarterly, 7 daily, 24 hourly, 52 weekly)")
    parser.add_argument("--trend", choices=("n", "c", "t", "ct"), default="c",
                        help="c: a mean (a drift with D > 0); n: none; t: a linear time trend "
                        "(the drift with D = 1); ct: both (D = 0) (default c)")
    parser.add_argument("--exog", nargs="+", default=[], metavar="COLUMN",
                        help="columns of the CSV that are regressors (regression with ARMA "
                        "errors)")
    parser.add_argument("--missing", choices=("raise", "trim", "skip"), default=None,
                        help="missing values: raise, trim them at the ends, or skip them "
                        "(mle; the default for mle without differences, raise otherwise)")
    parser.add_argument("--json", action="store_true", help="print JSON instead of text")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="quorvex", description="Classical and robust ARMA estimation."
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p_fit = commands.add_parser("fit", help="fit one model; print the summary or JSON")
    _add_input(p_fit)
    p_fit.add_argument("--method", choices=METHODS, default="mle", help="; ".join(
        f"{name}: {row.display_name}" for name, row in REGISTRY.items()) + " (default mle)")
    p_fit.add_argument("--forecast", type=int, default=0, metavar="STEPS",
                       help="forecast this many steps ahead")
    p_fit.add_argument("--alpha", type=float, default=0.05,
                       help="1 - level of the intervals (default 0.05)")
    p_fit.add_argument("--plot", metavar="FILE", help="write a picture of the fit (PNG, SVG, PDF)")
    p_fit.add_argument("--outlier-threshold", type=float,
                       default=_core.DEFAULT_OUTLIER_THRESHOLD, metavar="T",
                       help="flag observations whose |score| exceeds T "
                            f"(default {_core.DEFAULT_OUTLIER_THRESHOLD:g})")
    p_fit.set_defaults(run=run_fit)

    p_cmp = commands.add_parser("compare", help="fit every estimator side by side")
    _add_input(p_cmp)
    p_cmp.add_argument("--methods", nargs="+", choices=METHODS, default=list(ESTIMATORS))
    p_cmp.set_defaults(run=run_compare)

    p_sim = commands.add_parser("simulate", help="write a simulated ARMA series as CSV")
    p_sim.add_argument("--n", type=int, default=500, help="length (default 500)")
    p_sim.add_argument("--phi", type=float, nargs="*", default=[], help="AR coefficients")
    p_sim.add_argument("--theta", type=float, nargs="*", default=[], help="MA coefficients")
    p_sim.add_argument("--mu", type=float, default=0.0, help="mean (default 0)")
    p_sim.add_argument("--sigma", type=float, default=1.0, help="innovation sd (default 1)")
    p_sim.add_argument("--burn-in", type=int, default=100, help="discarded values (default 100)")
    p_sim.add_argument("--seed", type=int, default=None, help="seed (default: fresh)")
    p_sim.add_argument("--start", help="first date: label the rows with dates from here")
    p_sim.add_argument("--freq", default="D", help="frequency of the dates (default D)")
    p_sim.add_argument("--column", default="y", help="column name (default y)")
    p_sim.add_argument("--output", "-o", help="CSV file to write (default: standard output)")
    p_sim.set_defaults(run=run_simulate)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)

    # A warning (a fit that did not converge, a doubtful result) is one line on
    # stderr in the command's voice, not Python's file-and-line form.
    def one_line_warning(message: Warning | str, category: type[Warning], filename: str,
                         lineno: int, file: TextIO | None = None,
                         line: str | None = None) -> None:
        text = " ".join(str(message).split())
        print(f"quorvex {args.command}: warning: {text}", file=sys.stderr)

    try:
        with warnings.catch_warnings():
            warnings.showwarning = one_line_warning
            status: int = args.run(args)
        return status
    except KeyboardInterrupt:
        print("quorvex: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        return 0
    except Exception as err:  # every failure is one line, never a traceback
        print(f"quorvex {args.command}: error: {one_line(err)}", file=sys.stderr)
        return 1

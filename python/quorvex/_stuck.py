"""Stuck runs on the user's side: the table of runs of identical readings
that quorvex._core.stuck_runs finds too long for the series' resolution, the
series with their repeats as gaps, and the one-line warning.

The rule (src/series/stuck_runs.hpp): a run of L >= 4 exactly equal
consecutive readings is stuck when runs at least as long would arise by
chance in at most a thousandth of such series, m q1 q2^(L - 2) <= 0.001,
with m the pairs of consecutive readings, q1 the larger of the share of
pairs at which a tie starts and the share of the run's value among the
other readings, q2 the larger of q1 and the chance a tie goes on (runs of
three over runs of two); a value making up half the readings or more is
never stuck. The first reading of a run is kept: it is the one reading of
the run that the sensor may have read as it stuck, and the fit judges it as
it judges any other; the repeats after it are fitted as missing values."""

from __future__ import annotations

import warnings

import numpy as np
import pandas as pd

from quorvex import _core

STUCK_POLICIES = ("gap", "keep")

STUCK_COLUMNS = ["position", "length", "value"]


def check_stuck_policy(policy: object) -> str:
    """The policy as given, or a one-line ValueError."""
    if policy not in STUCK_POLICIES:
        raise ValueError(
            f"stuck_runs must be one of {', '.join(STUCK_POLICIES)}; got {policy!r}")
    return str(policy)


def stuck_table(values: np.ndarray, index: pd.Index) -> pd.DataFrame | None:
    """The stuck runs of values: position of the first reading (0-based),
    length in readings and the repeated value, indexed by the index at the
    first reading; None when there is none (the table is made only for a
    series that has runs: a DataFrame costs more than a small fit's rest)."""
    runs = _core.stuck_runs(np.asarray(values, dtype=np.float64))
    start = np.asarray(runs["start"], dtype=np.int64)
    if start.size == 0:
        return None
    return pd.DataFrame(
        {"position": start, "length": np.asarray(runs["length"], dtype=np.int64),
         "value": np.asarray(runs["value"], dtype=np.float64)},
        index=index[start],
    )


def repeats(n: int, table: pd.DataFrame) -> np.ndarray:
    """The mask of the readings after the first of every run of table."""
    mask = np.zeros(n, dtype=bool)
    for start, length in zip(table["position"], table["length"], strict=True):
        mask[int(start) + 1:int(start) + int(length)] = True
    return mask


def gapped(values: np.ndarray, table: pd.DataFrame) -> np.ndarray:
    """values with the repeats of the stuck runs as missing values (NaN)."""
    out = np.array(values, dtype=np.float64)
    out[repeats(out.size, table)] = np.nan
    return out


def stuck_message(table: pd.DataFrame, kept: str | None, see: str = "result.stuck_runs") -> str:
    """The one line saying what was found and what was done with it; kept:
    why the runs were kept in the fit (None when they were fitted as gaps)."""
    count = len(table)
    first = table.iloc[0]
    where = f"{int(first['length'])} identical readings from position {int(first['position'])}"
    others = f", and {count - 1} more" if count > 1 else ""
    done = (f"kept in the fit ({kept})" if kept is not None else
            "fitted as missing values after the first reading of each")
    return f"{count} stuck run{'s' if count > 1 else ''} ({where}{others}) {done}; see {see}"


def warn_stuck(
    table: pd.DataFrame | None, caller: str, kept: str | None, stacklevel: int = 3,
    see: str = "result.stuck_runs",
) -> None:
    """Warn (UserWarning) when the series has stuck runs."""
    if table is not None and len(table):
        warnings.warn(f"{caller}: {stuck_message(table, kept, see)}", UserWarning,
                      stacklevel=stacklevel)


def empty_stuck_table(index: pd.Index) -> pd.DataFrame:
    """The table without rows, its columns typed."""
    return pd.DataFrame({"position": np.zeros(0, dtype=np.int64),
                         "length": np.zeros(0, dtype=np.int64),
                         "value": np.zeros(0, dtype=np.float64)}, index=index[:0])

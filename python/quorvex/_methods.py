"""The package's fitting methods, read once from the registry of the numerical
core (quorvex._core.methods(), whose rows live in include/quorvex/fit_methods.hpp):
every list, check and label of the methods in the package reads it here."""

from __future__ import annotations

from typing import TYPE_CHECKING, Literal, cast

from quorvex import _core

# The registry's rows by name, in the order of the documentation.
REGISTRY: dict[str, _core.FitMethod] = {row.name: row for row in _core.methods()}

if TYPE_CHECKING:
    # The type checker reads the Literal of the names off the stubs, which
    # scripts/stubs.sh writes from the same registry.
    from quorvex._core import Method as Method
else:
    Method = Literal[tuple(REGISTRY)]

# Every method of quorvex.fit.
METHODS = cast("tuple[Method, ...]", tuple(REGISTRY))
# The estimators in their own right, as quorvex.compare fits them: every
# method but the road that chooses between them.
ESTIMATORS = cast("tuple[Method, ...]", tuple(m for m in METHODS if REGISTRY[m].estimator))
# The methods with a bounded criterion, whose information criteria rest on the
# tau scale of their residuals.
ROBUST_METHODS = cast("tuple[Method, ...]", tuple(m for m in METHODS if REGISTRY[m].robust))


def row(method: object) -> _core.FitMethod | None:
    """The registry's row of a method name, or None for anything else (an
    unknown name, a value that is not a string)."""
    return REGISTRY.get(method) if isinstance(method, str) else None


def names_where(fact: str) -> str:
    """The methods for which the registry's boolean `fact` holds, as text:
    "ols, mle and s"."""
    names = [m for m in METHODS if getattr(REGISTRY[m], fact)]
    return names[0] if len(names) == 1 else f"{', '.join(names[:-1])} and {names[-1]}"

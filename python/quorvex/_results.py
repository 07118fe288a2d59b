"""The result of a fit: plain data (NumPy arrays, or pandas objects carrying
the caller's index), picklable, arranged from what the numerical core
returns."""

from __future__ import annotations

import numpy as np

from quorvex._inference import InferenceMixin


class ARMAResult(InferenceMixin):
    """The outcome of quorvex.fit."""

    def __init__(self, report: dict, y: np.ndarray, index=None):
        self._report = dict(report)
        self._y = y
        self._index = index

    # --- estimates -----------------------------------------------------------
    @property
    def method(self) -> str:
        return self._report["method"]

    @property
    def order(self) -> tuple[int, int]:
        return self._report["p"], self._report["q"]

    @property
    def phi(self) -> np.ndarray:
        return np.asarray(self._report["phi"])

    @property
    def theta(self) -> np.ndarray:
        return np.asarray(self._report["theta"])

    @property
    def mu(self) -> float:
        return float(self._report["mu"])

    @property
    def sigma(self) -> float:
        return float(self._report["sigma"])

    @property
    def converged(self) -> bool:
        return bool(self._report["converged"])

    @property
    def status(self) -> str:
        return self._report["status"]

    @property
    def n_iter(self) -> int:
        return int(self._report["iterations"])

    def __repr__(self) -> str:
        p, q = self.order
        return (
            f"<ARMAResult ARMA({p}, {q}) method={self.method!r} n={self._report['n']} "
            f"converged={self.converged} sigma={self.sigma:.4g}>"
        )

"""quorvex: classical and robust ARMA estimation with a C++ core.

    import quorvex as qv
    res = qv.fit(y, order=(1, 1), method="robust")
    res.summary(), res.params, res.outliers, res.forecast(12)

Methods: "ols" (conditional least squares), "mle" (exact Gaussian maximum
likelihood), "s", "mm", "ftau", "bip_mm" (robust estimators) and "robust" (the
recommended robust road).
"""

from _quorvex import arma_fit, arma_model, arma_params, estimation_method, estimation_result
from quorvex._fit import METHODS, fit
from quorvex._results import ARMAResult
from quorvex._select import OrderSelection, select_order

__version__ = "0.1.0"

__all__ = [
    "METHODS",
    "ARMAResult",
    "OrderSelection",
    "arma_fit",
    "arma_model",
    "arma_params",
    "estimation_method",
    "estimation_result",
    "fit",
    "select_order",
]

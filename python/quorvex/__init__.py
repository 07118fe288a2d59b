"""quorvex: classical and robust ARMA estimation with a C++ core.

    import quorvex as qv
    res = qv.fit(y, order=(1, 1), method="robust")
    print(res.summary())
    res.params, res.sigma, res.outliers, res.cleaned, res.forecast(12)
    fits = qv.fit_many(df, order=(1, 1), method="robust", n_jobs=-1)  # many series

Methods: quorvex.METHODS, the classical "ols" (conditional least squares) and
"mle" (exact Gaussian maximum likelihood), the robust estimators and "robust"
(the recommended robust road); quorvex.ESTIMATORS are the estimators in their
own right, and quorvex.Method is the type of a method, a Literal of the names.
qv.simulate draws ARMA series, qv.compare fits every estimator side by side,
qv.ndiffs proposes how many differences a series needs, qv.auto_fit chooses
the whole seasonal ARIMA model.
The records of the lower-level module _quorvex are re-exported for callers who
use its estimator functions directly.
"""

from _quorvex import arma_fit, arma_model, arma_params, estimation_method, estimation_result
from quorvex._auto import auto_fit, seasonal_strength
from quorvex._batch import FitMany, fit_many
from quorvex._compare import compare
from quorvex._fit import fit
from quorvex._methods import ESTIMATORS, METHODS, Method
from quorvex._ndiffs import ndiffs
from quorvex._results import ARMAResult, Summary
from quorvex._select import OrderSelection, select_order
from quorvex._simulate import simulate

__version__ = "0.1.0"

__all__ = [
    "ESTIMATORS",
    "METHODS",
    "Method",
    "ARMAResult",
    "Summary",
    "OrderSelection",
    "arma_fit",
    "auto_fit",
    "arma_model",
    "arma_params",
    "compare",
    "estimation_method",
    "estimation_result",
    "fit",
    "fit_many",
    "FitMany",
    "ndiffs",
    "simulate",
    "select_order",
    "seasonal_strength",
]

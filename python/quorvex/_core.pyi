"""
Numerical core of the quorvex package (fitting road, outputs, batches).
"""
from __future__ import annotations
import collections.abc
import numpy
import numpy.typing
import typing
__all__: list[str] = ['check_order', 'criterion', 'fit', 'fit_batch', 'forecast', 'kalman_state', 'kpss', 'outlier_effects', 'outlier_paths', 'outputs_at', 'seasonal_strength', 'typed_outliers']
def check_order(method: str, p: typing.SupportsInt | typing.SupportsIndex, q: typing.SupportsInt | typing.SupportsIndex) -> None:
    """
    Raise ValueError when the order (p, q) is past the practical limits of the method (p + q at most 30; max(p, q + 1) at most 20 for mle and ftau), with the reason.
    """
def criterion(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], p: typing.SupportsInt | typing.SupportsIndex, q: typing.SupportsInt | typing.SupportsIndex, stage: str, phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], mu: typing.SupportsFloat | typing.SupportsIndex, scale: typing.SupportsFloat | typing.SupportsIndex = ...) -> float:
    """
    The criterion of a fit's stage ("ols", "mle", "s", "bs", "mm", "bmm", "ftau") at the parameters (phi, theta, mu), in the units of y; scale is the fixed scale of mm and bmm (a fit's criterion_scale). NaN outside the criterion's domain.
    """
def fit(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], p: typing.SupportsInt | typing.SupportsIndex, q: typing.SupportsInt | typing.SupportsIndex, method: str = 'mle', start: str = 'auto', tol: typing.SupportsFloat | typing.SupportsIndex = 1e-10, maxiter: typing.SupportsInt | typing.SupportsIndex = 1000, enforce_stationarity: bool = True, enforce_invertibility: bool = True, outlier_threshold: typing.SupportsFloat | typing.SupportsIndex = 3.0, d: typing.SupportsInt | typing.SupportsIndex = 0, fixed: collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex] = [], skip_missing: bool = False, seasonal: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] = [], cancel: typing.Any = None, exog: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, n]"] = ...) -> dict:
    """
    Fit ARMA(p, q) to the series y with the given method, or to its d-th differences (ARIMA(p, d, q), d in 0..2, every series output then in the levels); returns a dict of the estimates, the scale, convergence, the series outputs and the covariance of the estimates. fixed: empty, or p + q + 1 values (phi, theta, mu) with NaN for the estimated ones and the value a parameter is held at otherwise. skip_missing: NaN inside y is skipped by every method without differences (d = 0, D = 0): its recursion predicts through a gap without an update. seasonal: empty, or (P, D, Q, s): the seasonal ARIMA(p, d, q)(P, D, Q)_s, phi and theta then the products' coefficients, fixed and the covariance in the order (phi, theta, Phi, Theta, mu). cancel: None or an object with is_set() (a threading.Event); once set, the fit stops and raises KeyboardInterrupt (Ctrl-C does the same in the main thread). exog: an n x k matrix of regressors in the levels (no constant column: mu is the constant): the regression with ARMA errors y = exog beta + u, u ARIMA(p, d, q), every method; the dict then also holds beta and rounds, and covariance is that of (phi, theta, mu, beta).
    """
def fit_batch(values: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], offsets: typing.Annotated[numpy.typing.ArrayLike, numpy.int64], p: typing.SupportsInt | typing.SupportsIndex, q: typing.SupportsInt | typing.SupportsIndex, *, n_jobs: typing.SupportsInt | typing.SupportsIndex = 1, progress: typing.Any = None, residuals: bool = False, cleaned: bool = False, forecast: typing.SupportsInt | typing.SupportsIndex = 0, **kwargs) -> dict:
    """
    Fit ARMA(p, q) to every series values[offsets[i]:offsets[i + 1]] with the fitting options given by name, on n_jobs worker threads; progress, when given, is called with the number of finished series. Returns a dict of per-series arrays (params, sigma, converged, iterations, outliers, status codes and their names), the rows whose fit or forecast failed with their messages, and the residuals, cleaned series and forecasts (mean and standard error for steps 1..forecast) when asked for.
    """
def forecast(phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], mu: typing.SupportsFloat | typing.SupportsIndex, sigma: typing.SupportsFloat | typing.SupportsIndex, state: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], state_covariance: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, n]"], steps: typing.SupportsInt | typing.SupportsIndex, d: typing.SupportsInt | typing.SupportsIndex = 0, seasonal_differences: typing.SupportsInt | typing.SupportsIndex = 0, period: typing.SupportsInt | typing.SupportsIndex = 0) -> dict:
    """
    Point forecasts and their standard errors for steps 1..steps of the ARMA model (phi, theta, mu) with innovation scale sigma, from the state after the last observation and its covariance in units of sigma^2; returns a dict with 'mean' and 'standard_error'. With d = 1 or 2 the model is that of the d-th differences and the forecasts are of the levels: the state then ends with the last d levels; with seasonal_differences D > 0 of period s the integration is (1 - B)^d (1 - B^s)^D and the state ends with the last d + s D levels.
    """
def kalman_state(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], mu: typing.SupportsFloat | typing.SupportsIndex) -> dict:
    """
    The exact Gaussian Kalman filter of y at the parameters (phi, theta, mu): a dict with the one-step 'innovations', their 'variances' in units of sigma^2, the filtered 'state' and 'state_covariance' after the last observation, and the concentrated 'sigma'.
    """
def kpss(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], lags: typing.SupportsInt | typing.SupportsIndex | None = None) -> float:
    """
    The KPSS statistic of y for the null of stationarity about a level, with the Newey-West long-run variance of lags lags (None: floor(4 (n / 100)^0.25)); NaN for a constant series.
    """
def outlier_effects(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], mu: typing.SupportsFloat | typing.SupportsIndex, sigma: typing.SupportsFloat | typing.SupportsIndex, at: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], d: typing.SupportsInt | typing.SupportsIndex = 0, seasonal_differences: typing.SupportsInt | typing.SupportsIndex = 0, period: typing.SupportsInt | typing.SupportsIndex = 0) -> dict:
    """
    The size (data units) and test statistic of an additive outlier (AO), an innovation outlier (IO), a level shift (LS) and a temporary change (TC, decay 0.7) at each 0-based position in at, from the residuals of the ARMA (phi, theta, mu) with innovation scale sigma (Chen and Liu 1993): a dict with size and statistic (one row per position, columns in the order of types) and types. With d = 1 or 2, y are the levels of an ARIMA(p, d, q) whose d-th differences have mean mu; with seasonal_differences D > 0 of period s, the differences (1 - B)^d (1 - B^s)^D.
    """
def outlier_paths(n: typing.SupportsInt | typing.SupportsIndex, phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], at: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], types: collections.abc.Sequence[str], sizes: collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], d: typing.SupportsInt | typing.SupportsIndex = 0, seasonal_differences: typing.SupportsInt | typing.SupportsIndex = 0, period: typing.SupportsInt | typing.SupportsIndex = 0) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
    """
    What the typed outliers (0-based positions at, types among AO, IO, LS, TC, sizes in data units) add to a series of length n in the levels of the ARIMA (phi, theta) with the differences (1 - B)^d (1 - B^s)^D: AO its size at its time, IO the shock the model's dynamics carry, LS a step, TC a step decaying by 0.7; summed. The series less this is the series adjusted for them.
    """
def outputs_at(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], p: typing.SupportsInt | typing.SupportsIndex, q: typing.SupportsInt | typing.SupportsIndex, stage: str, phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], mu: typing.SupportsFloat | typing.SupportsIndex, scale: typing.SupportsFloat | typing.SupportsIndex, **kwargs) -> dict:
    """
    The series outputs of a fitted model on the series y without a solve (residuals, fitted, scores, cleaned, sigma, state, state_covariance in a dict like fit's): the estimates phi, theta, mu of stage `stage` with criterion scale `scale`; the keyword options method, d, seasonal and outlier_threshold are those of the fit.
    """
def seasonal_strength(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], period: typing.SupportsInt | typing.SupportsIndex, robust: bool = False) -> float:
    """
    The strength of seasonality max(0, 1 - Var(R) / Var(S + R)) of Wang, Smith and Hyndman (2006) from the classical additive decomposition of y with the given period; with robust=True from medians in place of the averages and with the remainders clipped at 3 robust standard deviations. NaN when the detrended series is constant.
    """
def typed_outliers(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], mu: typing.SupportsFloat | typing.SupportsIndex, sigma: typing.SupportsFloat | typing.SupportsIndex, at: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], types: collections.abc.Sequence[str] = ['AO', 'IO', 'LS', 'TC'], d: typing.SupportsInt | typing.SupportsIndex = 0, seasonal_differences: typing.SupportsInt | typing.SupportsIndex = 0, period: typing.SupportsInt | typing.SupportsIndex = 0) -> dict:
    """
    The flags at the 0-based positions at typed one at a time, the largest statistic among types first, each tested on y adjusted for the flags typed before it (Chen and Liu 1993): a dict with types (one per position, in the order of at), size and statistic. d, seasonal_differences and period as in outlier_effects.
    """

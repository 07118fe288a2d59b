"""
Numerical core of the quorvex package (fitting road, outputs, batches).
"""
from __future__ import annotations
import collections.abc
import numpy
import numpy.typing
import typing
__all__: list[str] = ['Method', 'DEFAULT_OUTLIER_THRESHOLD', 'FitMethod', 'FitReport', 'StartMemo', 'check_order', 'criterion', 'fit', 'fit_batch', 'forecast', 'kalman_state', 'kpss', 'methods', 'outlier_effects', 'outlier_paths', 'outputs_at', 'seasonal_strength', 'stuck_readings', 'stuck_runs', 'typed_outliers']
class FitMethod:
    """
    One fitting method of quorvex.fit and the facts about it (read-only).
    """
    def __repr__(self) -> str:
        ...
    @property
    def aic_label(self) -> str:
        """
        The summary's label of aic.
        """
    @property
    def bic_label(self) -> str:
        """
        The summary's label of bic.
        """
    @property
    def display_name(self) -> str:
        """
        The name a person reads.
        """
    @property
    def estimator(self) -> bool:
        """
        An estimator in its own right (a row of quorvex.compare); False for a road that chooses between estimators.
        """
    @property
    def filtered_state(self) -> bool:
        """
        The criterion runs a Kalman-type filter: max(p, q + 1) is limited.
        """
    @property
    def fixed_parameters(self) -> bool:
        """
        Parameters held fixed (and a trend without a constant) are accepted.
        """
    @property
    def gaussian_likelihood(self) -> bool:
        """
        The fit's loglik is a Gaussian log-likelihood (AIC and BIC the usual ones).
        """
    @property
    def loglik_label(self) -> str:
        """
        The summary's label of loglik.
        """
    @property
    def max_ma_order(self) -> int:
        """
        The largest MA order accepted.
        """
    @property
    def name(self) -> str:
        """
        The name quorvex.fit takes.
        """
    @property
    def relative_cost(self) -> float:
        """
        A fit's cost relative to a recursion of the same order.
        """
    @property
    def robust(self) -> bool:
        """
        A robust method: a bounded criterion, the robust start under start='auto', information criteria on the tau scale of its residuals.
        """
    @property
    def seasonal_arma(self) -> bool:
        """
        Seasonal AR and MA factors are accepted.
        """
    @property
    def skips_missing_by_default(self) -> bool:
        """
        Missing values inside the series are skipped by default.
        """
class FitReport:
    """
    The report of one fit: every field read-only (vectors and matrices as new NumPy arrays on each read), picklable; replaced(**fields) copies it with fields replaced.
    """
    fields: typing.ClassVar[tuple] = ('method', 'stage', 'p', 'q', 'd', 'seasonal_order', 'seasonal_phi', 'seasonal_theta', 'n', 'phi', 'theta', 'mu', 'sigma', 'converged', 'status', 'iterations', 'criterion', 'solver_report', 'initial_phi', 'initial_theta', 'initial_mu', 'residuals', 'fitted', 'scores', 'cleaned', 'outlier_threshold', 'state', 'state_covariance', 'forecast_sigma', 'covariance', 'loglik', 'num_params', 'pretest', 'pretest_outliers', 'candidate', 'consistency_shift', 'aic', 'bic', 'criterion_scale', 'beta', 'initial_beta', 'rounds')
    def __getstate__(self) -> tuple:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, arg0: tuple) -> None:
        ...
    def replaced(self, **kwargs) -> FitReport:
        """
        A copy with the fields given by name replaced (TypeError for a name that is not a field).
        """
    @property
    def aic(self) -> float:
        """
        The core's AIC.
        """
    @property
    def beta(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The regression coefficients; empty without regressors.
        """
    @property
    def bic(self) -> float:
        """
        The core's BIC.
        """
    @property
    def candidate(self) -> str:
        """
        The robust road's candidate returned; empty otherwise.
        """
    @property
    def cleaned(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The series with its flagged observations replaced.
        """
    @property
    def consistency_shift(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The robust road's consistency shift of (phi, theta); empty otherwise.
        """
    @property
    def converged(self) -> bool:
        """
        Whether the fit converged and passed the checks of a doubtful fit.
        """
    @property
    def covariance(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, n]"]:
        """
        The asymptotic covariance of the estimates.
        """
    @property
    def criterion(self) -> float:
        """
        The estimator's criterion at the estimates.
        """
    @property
    def criterion_scale(self) -> float:
        """
        The fixed scale of the returned stage's criterion; NaN without one.
        """
    @property
    def d(self) -> int:
        """
        The differences.
        """
    @property
    def fitted(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The one-step predictions.
        """
    @property
    def forecast_sigma(self) -> float:
        """
        The innovation scale of the forecasts' intervals (sigma for the classical methods).
        """
    @property
    def initial_beta(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        Where the regression coefficients started.
        """
    @property
    def initial_mu(self) -> float:
        """
        Where mu started.
        """
    @property
    def initial_phi(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        Where phi started.
        """
    @property
    def initial_theta(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        Where theta started.
        """
    @property
    def iterations(self) -> int:
        """
        Solver iterations.
        """
    @property
    def loglik(self) -> float:
        """
        The Gaussian log-likelihood, or the tau pseudo-log-likelihood of a robust fit.
        """
    @property
    def method(self) -> str:
        """
        The method asked for.
        """
    @property
    def mu(self) -> float:
        """
        The mean (of the differences).
        """
    @property
    def n(self) -> int:
        """
        The length of the series (levels).
        """
    @property
    def num_params(self) -> int:
        """
        The estimated parameters, sigma included.
        """
    @property
    def outlier_threshold(self) -> float:
        """
        The |score| above which an observation is flagged.
        """
    @property
    def p(self) -> int:
        """
        The AR order.
        """
    @property
    def phi(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The AR coefficients.
        """
    @property
    def pretest(self) -> str:
        """
        The robust road's outlier pretest; empty otherwise.
        """
    @property
    def pretest_outliers(self) -> int:
        """
        The residuals beyond 3 scales the pretest counted; -1 otherwise.
        """
    @property
    def q(self) -> int:
        """
        The MA order.
        """
    @property
    def residuals(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The residuals of the method's own recursion.
        """
    @property
    def rounds(self) -> int:
        """
        The alternations of a regression with ARMA errors; 0 without regressors.
        """
    @property
    def scores(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The standardised residuals.
        """
    @property
    def seasonal_order(self) -> tuple[int, int, int, int]:
        """
        (P, D, Q, s); all zero without a seasonal part.
        """
    @property
    def seasonal_phi(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The seasonal AR factor's coefficients.
        """
    @property
    def seasonal_theta(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The seasonal MA factor's coefficients.
        """
    @property
    def sigma(self) -> float:
        """
        The innovation scale.
        """
    @property
    def solver_report(self) -> str:
        """
        The solver's report, as text.
        """
    @property
    def stage(self) -> str:
        """
        The stage whose estimates are returned.
        """
    @property
    def state(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The state after the last observation.
        """
    @property
    def state_covariance(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, n]"]:
        """
        Its covariance, in units of sigma^2.
        """
    @property
    def status(self) -> str:
        """
        One of the documented statuses.
        """
    @property
    def theta(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        """
        The MA coefficients.
        """
class StartMemo:
    """
    What the robust start of a series has searched, shared by fits of that series at other orders (fit's start_memo): the robust Durbin-Levinson search chooses its partial autocorrelations one at a time, so a long autoregression's are the first ones of every longer one's, and a fit reuses those an earlier fit of the same series chose. The estimates are the same with or without it; it only saves work. Safe to share between threads.
    """
    def __init__(self) -> None:
        ...
def check_order(method: str, p: typing.SupportsInt | typing.SupportsIndex, q: typing.SupportsInt | typing.SupportsIndex) -> None:
    """
    Raise ValueError when the order (p, q) is past the practical limits of the method (p + q at most 30; max(p, q + 1) at most 20 for the methods whose criterion runs a Kalman-type filter, FitMethod.filtered_state), with the reason.
    """
def criterion(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], p: typing.SupportsInt | typing.SupportsIndex, q: typing.SupportsInt | typing.SupportsIndex, stage: str, phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], mu: typing.SupportsFloat | typing.SupportsIndex, scale: typing.SupportsFloat | typing.SupportsIndex = ...) -> float:
    """
    The criterion of a fit's stage (its report's stage: the name of a one-stage method, or "bs", "mm", "bmm" of the BIP-MM stages) at the parameters (phi, theta, mu), in the units of y; scale is the fixed scale of mm and bmm (a fit's criterion_scale). NaN outside the criterion's domain.
    """
def fit(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], p: typing.SupportsInt | typing.SupportsIndex, q: typing.SupportsInt | typing.SupportsIndex, method: str = 'mle', start: str = 'auto', tol: typing.SupportsFloat | typing.SupportsIndex = 1e-10, maxiter: typing.SupportsInt | typing.SupportsIndex = 1000, enforce_stationarity: bool = True, enforce_invertibility: bool = True, outlier_threshold: typing.SupportsFloat | typing.SupportsIndex = 3.3, d: typing.SupportsInt | typing.SupportsIndex = 0, fixed: collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex] = [], skip_missing: bool = False, seasonal: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex] = [], cancel: typing.Any = None, exog: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, n]"] = ..., start_memo: StartMemo | None = None) -> FitReport:
    """
    Fit ARMA(p, q) to the series y with the given method, or to its d-th differences (ARIMA(p, d, q), d in 0..2, every series output then in the levels); returns a FitReport of the estimates, the scale, convergence, the series outputs and the covariance of the estimates. fixed: empty, or p + q + 1 values (phi, theta, mu) with NaN for the estimated ones and the value a parameter is held at otherwise. skip_missing: NaN inside y is skipped by every method without differences (d = 0, D = 0): its recursion predicts through a gap without an update. seasonal: empty, or (P, D, Q, s): the seasonal ARIMA(p, d, q)(P, D, Q)_s, phi and theta then the products' coefficients, fixed and the covariance in the order (phi, theta, Phi, Theta, mu). cancel: None or an object with is_set() (a threading.Event); once set, the fit stops and raises KeyboardInterrupt (Ctrl-C does the same in the main thread). exog: an n x k matrix of regressors in the levels (no constant column: mu is the constant): the regression with ARMA errors y = exog beta + u, u ARIMA(p, d, q), every method; the report then also holds beta and rounds, and covariance is that of (phi, theta, mu, beta). start_memo: None or a StartMemo shared by the fits of one series at several orders (a model search): the robust start reuses what an earlier fit searched; the same estimates.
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
def methods() -> tuple[FitMethod, ...]:
    """
    The fitting methods of quorvex.fit, one FitMethod each, in the order of the documentation: the classical ones, the robust estimators, the robust road.
    """
def outlier_effects(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], mu: typing.SupportsFloat | typing.SupportsIndex, sigma: typing.SupportsFloat | typing.SupportsIndex, at: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], d: typing.SupportsInt | typing.SupportsIndex = 0, seasonal_differences: typing.SupportsInt | typing.SupportsIndex = 0, period: typing.SupportsInt | typing.SupportsIndex = 0) -> dict:
    """
    The size (data units) and test statistic of an additive outlier (AO), an innovation outlier (IO), a level shift (LS) and a temporary change (TC, decay 0.7) at each 0-based position in at, from the residuals of the ARMA (phi, theta, mu) with innovation scale sigma (Chen and Liu 1993): a dict with size and statistic (one row per position, columns in the order of types) and types. With d = 1 or 2, y are the levels of an ARIMA(p, d, q) whose d-th differences have mean mu; with seasonal_differences D > 0 of period s, the differences (1 - B)^d (1 - B^s)^D.
    """
def outlier_paths(n: typing.SupportsInt | typing.SupportsIndex, phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], at: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], types: collections.abc.Sequence[str], sizes: collections.abc.Sequence[typing.SupportsFloat | typing.SupportsIndex], d: typing.SupportsInt | typing.SupportsIndex = 0, seasonal_differences: typing.SupportsInt | typing.SupportsIndex = 0, period: typing.SupportsInt | typing.SupportsIndex = 0) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
    """
    What the typed outliers (0-based positions at, types among AO, IO, LS, TC, sizes in data units) add to a series of length n in the levels of the ARIMA (phi, theta) with the differences (1 - B)^d (1 - B^s)^D: AO its size at its time, IO the shock the model's dynamics carry, LS a step, TC a step decaying by 0.7; summed. The series less this is the series adjusted for them.
    """
def outputs_at(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], p: typing.SupportsInt | typing.SupportsIndex, q: typing.SupportsInt | typing.SupportsIndex, stage: str, phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], mu: typing.SupportsFloat | typing.SupportsIndex, scale: typing.SupportsFloat | typing.SupportsIndex, **kwargs) -> FitReport:
    """
    The series outputs of a fitted model on the series y without a solve (residuals, fitted, scores, cleaned, sigma, state, state_covariance in a FitReport like fit's): the estimates phi, theta, mu of stage `stage` with criterion scale `scale`; the keyword options method, d, seasonal and outlier_threshold are those of the fit.
    """
def seasonal_strength(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], period: typing.SupportsInt | typing.SupportsIndex, robust: bool = False) -> float:
    """
    The strength of seasonality max(0, 1 - Var(R) / Var(S + R)) of Wang, Smith and Hyndman (2006) from the classical additive decomposition of y with the given period; with robust=True from medians in place of the averages and with the remainders clipped at 3 robust standard deviations. NaN when the detrended series is constant.
    """
def stuck_readings(values: typing.Annotated[numpy.typing.ArrayLike, numpy.float64], offsets: typing.Annotated[numpy.typing.ArrayLike, numpy.int64]) -> tuple:
    """
    For the series values[offsets[i]:offsets[i + 1]] of a batch: a boolean mask of the repeats of their stuck runs (every reading of a run after its first; see stuck_runs) and the number of stuck runs of each series.
    """
def stuck_runs(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"]) -> dict:
    """
    The stuck runs of y (NaN marks a missing reading): runs of exactly equal consecutive readings at least 4 long whose expected number by chance, m q1 q2^(L - 2), is at most 0.001 (m the pairs of consecutive readings; q1 the larger of the share of pairs at which a tie starts and the value's share of the other readings; q2 the larger of q1 and the runs of three over the runs of two, read from 10 runs of two); none of a value making up half the readings or more, nor in a series tied in half its pairs or more. A dict of arrays start, length and value, in time order.
    """
def typed_outliers(y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], mu: typing.SupportsFloat | typing.SupportsIndex, sigma: typing.SupportsFloat | typing.SupportsIndex, at: collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], types: collections.abc.Sequence[str] = ['AO', 'IO', 'LS', 'TC'], d: typing.SupportsInt | typing.SupportsIndex = 0, seasonal_differences: typing.SupportsInt | typing.SupportsIndex = 0, period: typing.SupportsInt | typing.SupportsIndex = 0) -> dict:
    """
    The flags at the 0-based positions at typed one at a time, the largest statistic among types first, each tested on y adjusted for the flags typed before it (Chen and Liu 1993): a dict with types (one per position, in the order of at), size and statistic. d, seasonal_differences and period as in outlier_effects.
    """
DEFAULT_OUTLIER_THRESHOLD: float = 3.3
# The names of the fitting methods, as methods() lists them.
Method: typing.TypeAlias = typing.Literal['ols', 'mle', 's', 'mm', 'ftau', 'bip_mm', 'robust']

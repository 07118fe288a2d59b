"""
Python bindings for the quorvex C++ library
"""
from __future__ import annotations
import numpy
import numpy.typing
import typing
__all__: list[str] = ['arma_fit', 'arma_model', 'arma_params', 'bip_mm', 'estimation_method', 'estimation_result', 'ftau', 'mle', 'mm', 'ols', 's', 'simulate']
class arma_params:
    """
            Stores ARMA parameters (phi, theta, mu).
            
            Parameters
            ----------
            phi : numpy.ndarray
                AR coefficients
            theta : numpy.ndarray
                MA coefficients
            mu : float
                Mean parameter
        
    """
    def __init__(self, phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], mu: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def mu(self) -> float:
        ...
    @mu.setter
    def mu(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def phi(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        ...
    @phi.setter
    def phi(self, arg0: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"]) -> None:
        ...
    @property
    def theta(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        ...
    @theta.setter
    def theta(self, arg0: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"]) -> None:
        ...
class estimation_result:
    """
            Stores the outcome of an ARMA parameter estimation.
            
            Attributes
            ----------
            method : estimation_method
                Which estimation method was used
            convergence : bool
                Whether the optimizer converged
            final_cost : float
                Objective function value
            report : str
                Optional optimizer report
        
    """
    convergence: bool
    report: str
    def __init__(self) -> None:
        ...
    def __repr__(self) -> str:
        ...
    @property
    def final_cost(self) -> float:
        ...
    @final_cost.setter
    def final_cost(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def method(self) -> estimation_method:
        """
        Which estimation method was used (estimation_method)
        """
    @method.setter
    def method(self, arg0: estimation_method) -> None:
        ...
class arma_model:
    """
            Represents an ARMA model and its associated time series data.
            
            Parameters
            ----------
            y : numpy.ndarray
                Observed time series
            p : int
                AR order
            q : int
                MA order
            
            Attributes
            ----------
            y : numpy.ndarray
                Observed time series
            p : int
                AR order
            q : int
                MA order
            n : int
                Length of time series
            r : int
                max(p, q)
            num_params : int
                Number of parameters
            sigma : float
                Scale estimate
            mu : float
                Mean estimate
        
    """
    def __init__(self, y: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"], p: typing.SupportsInt | typing.SupportsIndex, q: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def mu(self) -> float:
        ...
    @mu.setter
    def mu(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def n(self) -> int:
        ...
    @n.setter
    def n(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def num_params(self) -> int:
        ...
    @num_params.setter
    def num_params(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def p(self) -> int:
        ...
    @p.setter
    def p(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def q(self) -> int:
        ...
    @q.setter
    def q(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def r(self) -> int:
        ...
    @r.setter
    def r(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def sigma(self) -> float:
        ...
    @sigma.setter
    def sigma(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def y(self) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
        ...
    @y.setter
    def y(self, arg0: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"]) -> None:
        ...
class arma_fit:
    """
            Stores the result of an ARMA estimation, including final and initial values.
            
            Attributes
            ----------
            model : arma_model
                The fitted model
            params : arma_params
                Estimated parameters
            result : estimation_result
                Estimation result and diagnostics
            initial_params : arma_params
                Initial parameter estimates
            initial_result : estimation_result
                Initial estimation result
        
    """
    def __repr__(self) -> str:
        ...
    @property
    def initial_params(self) -> arma_params | None:
        ...
    @property
    def initial_result(self) -> estimation_result | None:
        ...
    @property
    def model(self) -> arma_model:
        ...
    @property
    def params(self) -> arma_params:
        ...
    @property
    def result(self) -> estimation_result:
        ...
class estimation_method:
    """
    Members:
    
      hannan_rissanen
    
      ols
    
      mle
    
      ftau
    
      s
    
      bs
    
      mm
    
      bmm
    """
    __members__: typing.ClassVar[dict[str, estimation_method]]
    bmm: typing.ClassVar[estimation_method]
    bs: typing.ClassVar[estimation_method]
    ftau: typing.ClassVar[estimation_method]
    hannan_rissanen: typing.ClassVar[estimation_method]
    mle: typing.ClassVar[estimation_method]
    mm: typing.ClassVar[estimation_method]
    ols: typing.ClassVar[estimation_method]
    s: typing.ClassVar[estimation_method]
    @typing.overload
    def __eq__(self, other: estimation_method) -> bool:
        ...
    @typing.overload
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __int__(self) -> int:
        ...
    @typing.overload
    def __ne__(self, other: estimation_method) -> bool:
        ...
    @typing.overload
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, state: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __str__(self) -> str:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
def bip_mm(model: arma_model) -> arma_fit:
    """
            Fit an ARMA(p, q) process using the BIP-MM estimator.
            
            Parameters
            ----------
            model : arma_model
                The ARMA model to fit.
            
            Returns
            -------
            arma_fit
                The fit result, including estimated parameters and diagnostics.
    """
def ftau(model: arma_model) -> arma_fit:
    """
            Fit an ARMA(p, q) process using the filtered tau estimator.
            
            Parameters
            ----------
            model : arma_model
                The ARMA model to fit.
            
            Returns
            -------
            arma_fit
                The fit result, including estimated parameters and diagnostics.
    """
def mle(model: arma_model) -> arma_fit:
    """
            Fit an ARMA(p, q) process using the maximum likelihood estimator (MLE).
            
            Parameters
            ----------
            model : arma_model
                The ARMA model to fit.
            
            Returns
            -------
            arma_fit
                The fit result, including estimated parameters and diagnostics.
    """
def mm(model: arma_model) -> arma_fit:
    """
            Fit an ARMA(p, q) process using the MM estimator.
            
            Parameters
            ----------
            model : arma_model
                The ARMA model to fit.
            
            Returns
            -------
            arma_fit
                The fit result, including estimated parameters and diagnostics.
    """
def ols(model: arma_model) -> arma_fit:
    """
            Fit an ARMA(p, q) process using the ordinary least squares (OLS) estimator.
            
            Parameters
            ----------
            model : arma_model
                The ARMA model to fit.
            
            Returns
            -------
            arma_fit
                The fit result, including estimated parameters and diagnostics.
    """
def s(model: arma_model) -> arma_fit:
    """
            Fit an ARMA(p, q) process using the S estimator.
            
            Parameters
            ----------
            model : arma_model
                The ARMA model to fit.
            
            Returns
            -------
            arma_fit
                The fit result, including estimated parameters and diagnostics.
    """
def simulate(phi: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"] = ..., theta: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"] = ..., mu: typing.SupportsFloat | typing.SupportsIndex = 0.0, n: typing.SupportsInt | typing.SupportsIndex = 100, e: typing.Annotated[numpy.typing.ArrayLike, numpy.float64, "[m, 1]"] = ..., burn_in: typing.SupportsInt | typing.SupportsIndex = 100, seed: typing.SupportsInt | typing.SupportsIndex = 0) -> typing.Annotated[numpy.typing.NDArray[numpy.float64], "[m, 1]"]:
    """
            Simulate an ARMA(p, q) process with normal errors.
            
            Parameters
            ----------
            phi : numpy.ndarray, optional
                AR parameters (default: empty)
            theta : numpy.ndarray, optional
                MA parameters (default: empty)
            mu : float, optional
                Location parameter (default: 0.0)
            n : int, optional
                Sample size (default: 100)
            e : numpy.ndarray, optional
                Innovations (must be of length n) (default: empty)
            burn_in : int, optional
                Burn-in period (default: 100)
            seed : int, optional
                Random seed (default: 0, uses current time)
            
            Returns
            -------
            numpy.ndarray
                Simulated time series.
    """

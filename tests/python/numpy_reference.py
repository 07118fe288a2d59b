"""Plain NumPy versions of the library's computations, written from the
formulas and independent of its code, shared by the Python tests; and a
runner for code that might crash the interpreter."""

import os
import subprocess
import sys
import textwrap

import numpy as np

import _quorvex
import quorvex

MODULE_DIR = os.path.dirname(_quorvex.__file__)
# Where the package quorvex was imported from: the same directory once
# installed, the source tree when the suite runs against it (PYTHONPATH);
# that tree holds no _quorvex, so the module still comes from MODULE_DIR.
PACKAGE_DIR = os.path.dirname(os.path.dirname(quorvex.__file__))

# Set by scripts/sanitize.sh, which runs this suite against a module built with
# AddressSanitizer: tests that measure the C heap or need many thousands of
# fits in reasonable time skip there.
SANITIZED = os.environ.get("QUORVEX_SANITIZED") == "1"


def processor_seconds(pid):
    """User plus system time of every thread of a process so far, from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_python(code, env_extra=None, timeout=120):
    """Runs `code` (dedented) in a fresh interpreter that imports the same
    _quorvex and quorvex, so that a native crash or hang fails one test, not
    the run."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        dict.fromkeys(filter(None, [PACKAGE_DIR, MODULE_DIR, env.get("PYTHONPATH")]))
    )
    env.update(env_extra or {})
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                          capture_output=True, text=True, timeout=timeout)


# --- losses -------------------------------------------------------------------

def rho_opt(x):
    x = np.asarray(x, dtype=float)
    ax = np.abs(x)
    mid = 1.792 + 0.002 * x**8 - 0.052 * x**6 + 0.432 * x**4 - 0.972 * x**2
    out = np.where(ax <= 2.0, x * x / 2.0, np.where(ax <= 3.0, mid, 3.25))
    return np.where(np.isnan(x), 3.25, out)


def psi_opt(x):
    ax = abs(x)
    if ax <= 2.0:
        return x
    if ax <= 3.0:
        return 0.016 * x**7 - 0.312 * x**5 + 1.728 * x**3 - 1.944 * x
    return 0.0


def rho_bisquare(x):
    u = x / 1.55
    return np.where(np.abs(x) <= 1.55, 3 * u**2 - 3 * u**4 + u**6, 1.0)


def rho_tau(x):
    return np.where(np.abs(x) <= 2.8, 0.14 * x**2 + 0.012 * x**4 - 0.0018 * x**6, 1.0)


# --- scales -------------------------------------------------------------------

def m_scale(x, rho, delta):
    """Fixed point of mean(rho(x / s)) = delta by s <- sqrt(mean(rho(x / s)) s^2 / delta)
    from median|x| / 0.6745, stopping at a relative change of 1e-6 (or when it is
    not a number) or after 100 updates."""
    s = np.median(np.abs(x)) / 0.6745
    for _ in range(100):
        s_new = np.sqrt(np.mean(rho(x / s)) * s * s / delta)
        change = abs(s_new - s) / s if s != 0 else np.nan
        if not change > 1e-6:
            break
        s = s_new
    return s_new


def m_scale_bisquare(x):
    return m_scale(x, rho_bisquare, 0.5)


# --- series -------------------------------------------------------------------

def conditional_residuals(y, phi, theta, mu, n=None):
    """e_t = y_t - mu - sum phi_j (y_{t-j} - mu) - sum theta_j e_{t-j} for
    t = max(p, q) .. n - 1; the earlier residuals are zero."""
    n = len(y) if n is None else n
    p, q_ = len(phi), len(theta)
    e = np.zeros(n)
    for t in range(max(p, q_), n):
        e[t] = (y[t] - mu - sum(phi[j] * (y[t - 1 - j] - mu) for j in range(p))
                - sum(theta[j] * e[t - 1 - j] for j in range(q_)))
    return e


def state_space(phi, theta, mu):
    """The ARMA state-space form with m = max(p, q + 1) states: the companion
    transition (first column phi, ones on the superdiagonal), the noise loading
    (1, theta, 0, ...) and the intercept (mu (1 - sum phi), 0, ...)."""
    p, q_ = len(phi), len(theta)
    m = max(p, q_ + 1)
    transition = np.zeros((m, m))
    transition[:p, 0] = phi
    transition[np.arange(m - 1), np.arange(1, m)] = 1.0
    loading = np.zeros(m)
    loading[0] = 1.0
    loading[1:q_ + 1] = theta
    intercept = np.zeros(m)
    intercept[0] = mu * (1.0 - np.sum(phi))
    return transition, loading, intercept


def gaussian_filter(y, phi, theta, mu):
    """The exact Gaussian Kalman filter of the ARMA with its stationary start,
    dense matrices; a NaN reading is predicted through without an update.
    Returns the prediction errors and their variances (units of sigma^2; NaN
    errors where skipped) and the last filtered state (deviations from mu)
    with its covariance."""
    from scipy.linalg import solve_discrete_lyapunov

    t_mat, g, _ = state_space(phi, theta, mu)
    cov = solve_discrete_lyapunov(t_mat, np.outer(g, g))
    s = np.zeros(t_mat.shape[0])
    n = len(y)
    v, f = np.full(n, np.nan), np.full(n, np.nan)
    for t in range(n):
        if t > 0:
            s, cov = t_mat @ s, t_mat @ cov @ t_mat.T + np.outer(g, g)
        f[t] = cov[0, 0]
        if np.isnan(y[t]):
            continue
        v[t] = y[t] - mu - s[0]
        gain = cov[:, 0] / f[t]
        s, cov = s + gain * v[t], cov - np.outer(gain, cov[0])
    return v, f, s, cov


def gaussian_forecast(y, phi, theta, mu):
    """One-step forecast of gaussian_filter's last state: the mean and the
    standard error at the scale sqrt(mean of v_t^2 / f_t) over the readings
    taken in."""
    v, f, s, cov = gaussian_filter(y, phi, theta, mu)
    t_mat, g, _ = state_space(phi, theta, mu)
    scale = np.sqrt(np.nanmean(v**2 / f))
    variance = (t_mat @ cov @ t_mat.T + np.outer(g, g))[0, 0]
    return mu + (t_mat @ s)[0], scale * np.sqrt(variance)


def integrated_cleaning_filter(y, d, phi, theta, mu, sigma, coef=None):
    """The psi_opt-bounded Kalman filter of ARIMA(p, d, q) in the levels, with
    dense matrices: state (ARMA state of the d-th differences; the d previous
    levels), started at t = d from the stationary ARMA state and the known
    first d levels (d = 0: the ARMA's own cleaning filter). Returns the
    prediction errors, their variances (units of sigma^2), the filtered
    levels and the last state with its covariance. coef: the integration
    coefficients c of y_t = w_t + sum c_j y_{t-j} when the integration is
    seasonal (d is then their number). A missing level (NaN) is predicted
    through: v is NaN, f the predicted variance, the level the prediction.

    Look-back: after a step whose |r| exceeds 2, the next observation is also
    predicted from the Gaussian update of that step; when it lies beyond 2
    prediction sds of the bounded prediction and within 2 of that one, the
    Gaussian update replaces the bounded one (its level is the observation)."""
    from scipy.linalg import solve_discrete_lyapunov

    f_arma, g, c = state_space(phi, theta, mu)
    m = f_arma.shape[0]
    coef = {0: [], 1: [1.0], 2: [2.0, -1.0]}[d] if coef is None else list(coef)
    k = m + d
    z = np.zeros(k)
    z[0] = 1.0
    z[m:] = coef
    t_mat = np.zeros((k, k))
    t_mat[:m, :m] = f_arma
    if d:
        t_mat[m] = z
    for j in range(1, d):
        t_mat[m + j, m + j - 1] = 1.0
    big_g = np.r_[g, np.zeros(d)]
    intercept = np.r_[c, np.zeros(d)]
    s = np.r_[np.linalg.solve(np.eye(m) - f_arma, c), y[d - 1::-1][:d]]
    cov = np.zeros((k, k))
    cov[:m, :m] = solve_discrete_lyapunov(f_arma, np.outer(g, g))
    n = len(y)
    v, f, level = np.full(n, np.nan), np.full(n, np.nan), np.array(y, dtype=float)

    def predict(state, covariance):
        return (t_mat @ state + intercept,
                t_mat @ covariance @ t_mat.T + np.outer(big_g, big_g))

    whole = None  # the Gaussian update of a discounted step
    for t in range(d, n):
        if t > d:
            s, cov = predict(s, cov)
        pz = cov @ z
        f[t] = z @ pz
        if np.isnan(y[t]):
            level[t] = z @ s
            whole = None
            continue
        v[t] = y[t] - z @ s
        if whole is not None:
            s_w, cov_w = predict(*whole)
            f_w = z @ cov_w @ z
            v_w = y[t] - z @ s_w
            if (abs(v_w) / np.sqrt(f_w) <= 2.0 * sigma
                    and abs(v[t]) / np.sqrt(f[t]) > 2.0 * sigma):
                level[t - 1] = z @ whole[0]
                s, cov, f[t], v[t] = s_w, cov_w, f_w, v_w
                pz = cov @ z
        sd = sigma * np.sqrt(f[t])
        r = v[t] / sd
        whole = ((s + pz * v[t] / f[t], cov - np.outer(pz, pz) / f[t])
                 if abs(r) > 2.0 else None)
        psi = psi_opt(r)
        w = 1.0 if r == 0 else psi / r
        s = s + pz * sd * psi / f[t]
        cov = cov - w * np.outer(pz, pz) / f[t]
        level[t] = z @ s
    return v, f, level, s, cov


def hannan_rissanen(y, p, q_):
    """Long autoregression of order 2 max(p, q) + 1 on the mean-centred series,
    then least squares on p lags of the series and q lags of its residuals,
    with targets from index max(p, q) + 1 of the centred tail."""
    y = np.asarray(y, dtype=float)
    n = len(y)
    ybar = y.mean()
    m = 2 * max(p, q_) + 1
    c = y[m:] - ybar
    X = np.column_stack([y[m - 1 - j: n - 1 - j] - ybar for j in range(m)])
    e = c - X @ np.linalg.lstsq(X, c, rcond=None)[0]
    s = max(p, q_) + 1
    rows = len(c) - s
    cols = [c[s - 1 - j: s - 1 - j + rows] for j in range(p)]
    cols += [e[s - 1 - j: s - 1 - j + rows] for j in range(q_)]
    b = np.linalg.lstsq(np.column_stack(cols), c[s:], rcond=None)[0] if cols else np.zeros(0)
    return b[:p], b[p:], ybar

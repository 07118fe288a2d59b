"""Agreement of the package's mle (quorvex.fit) with statsmodels' exact
maximum likelihood: estimates, log-likelihood, standard errors, AIC and BIC.

For ARMA(1,0), (0,1), (1,1), (2,1) and (2,2) series of each length, the
package's fit is compared with statsmodels' ARIMA(order=(p, 0, q),
trend="c").fit() run on the standardised series (statsmodels' optimiser is
not unit-invariant; its estimates are mapped back to the caller's units) and
on the series as it is (the simulated series are well scaled). Printed:
  - the largest distance between the estimates in statsmodels' standard
    errors (phi, theta, mu);
  - log-likelihood: statsmodels' llf minus ours, relative to |llf| (positive
    means statsmodels found a higher likelihood);
  - standard errors: the largest |ours / statsmodels' - 1|, against its
    default bse (outer product of gradients) and against its observed
    information (cov_params_approx), which is what ours estimates;
  - AIC and BIC: the largest relative difference.

    .venv/bin/python bench/package_mle_agreement.py [--sizes 200,1000,10000,100000] [--seeds 3]
"""

import argparse
import warnings

import numpy as np

import _quorvex
import quorvex as qv

MODELS = {(1, 0): ([0.6], []), (0, 1): ([], [-0.5]), (1, 1): ([0.6], [0.3]),
          (2, 1): ([0.5, -0.3], [0.4]), (2, 2): ([0.5, -0.3], [0.4, 0.2])}


def reorder(values, p, q):
    """statsmodels' (const, ar, ma, sigma2) as (ar, ma, const)."""
    values = np.asarray(values)
    return np.r_[values[1:1 + p + q], values[0]]


def main():
    from statsmodels.tsa.arima.model import ARIMA

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="200,1000,10000,100000")
    parser.add_argument("--seeds", type=int, default=3)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    rows = []
    for n in map(int, args.sizes.split(",")):
        seeds = args.seeds if n <= 10000 else 1
        for (p, q), (phi, theta) in MODELS.items():
            for seed in range(seeds):
                y = 3.0 + 2.0 * _quorvex.simulate(phi, theta, 0.0, n,
                                                  seed=3 + n + 7 * p + q + 100 * seed)
                ours = qv.fit(y, (p, q), "mle")
                est = ours.params.to_numpy()
                centre, unit = np.median(y), np.std(y)
                standard = ARIMA((y - centre) / unit, order=(p, 0, q), trend="c").fit()
                mapped = reorder(standard.params, p, q)
                mapped[-1] = centre + unit * mapped[-1]
                se = reorder(standard.bse, p, q)
                se[-1] *= unit
                direct = ARIMA(y, order=(p, 0, q), trend="c").fit()
                z_std = np.max(np.abs(est - mapped) / se)
                z_direct = np.max(np.abs(est - reorder(direct.params, p, q))
                                  / reorder(direct.bse, p, q))
                best_llf = max(direct.llf, standard.llf - n * np.log(unit))
                llf_gap = (best_llf - ours.loglik) / abs(best_llf)
                se_ratio = np.max(np.abs(ours.bse / reorder(direct.bse, p, q) - 1.0))
                observed = direct.cov_params_approx
                se_observed = reorder(np.sqrt(np.diag(observed)), p, q)
                se_obs_ratio = np.max(np.abs(ours.bse / se_observed - 1.0))
                aic_gap = abs(ours.aic - direct.aic) / abs(direct.aic)
                bic_gap = abs(ours.bic - direct.bic) / abs(direct.bic)
                rows.append((n, p, q, seed, z_std, z_direct, llf_gap, se_ratio, aic_gap,
                             bic_gap, se_obs_ratio, ours.converged))
                print(f"n={n:>6} ({p},{q}) seed={seed}: z(std)={z_std:.4f} z={z_direct:.4f} "
                      f"llf gap={llf_gap:+.2e} se={se_ratio:.4f} aic={aic_gap:.1e} "
                      f"bic={bic_gap:.1e} se(observed)={se_obs_ratio:.4f} "
                      f"converged={ours.converged}", flush=True)
    a = np.array([r[4:11] for r in rows], dtype=float)
    print(f"\n{len(rows)} fits. Worst distance: {a[:, 0].max():.4f} se (statsmodels on standard "
          f"units), {a[:, 1].max():.4f} se (statsmodels as called).")
    print(f"Log-likelihood: statsmodels above ours by at most {a[:, 2].max():+.2e} relative.")
    print(f"Standard errors: largest |ours / statsmodels' bse - 1| = {a[:, 3].max():.4f} "
          f"(its default, the outer product of gradients); against its observed "
          f"information (cov_type 'approx'): {a[:, 6].max():.4f}.")
    print(f"AIC, BIC: largest relative difference {a[:, 4].max():.1e}, {a[:, 5].max():.1e}.")
    print(f"Not converged: {sum(1 for r in rows if not r[11])}.")


if __name__ == "__main__":
    main()

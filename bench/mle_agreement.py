"""Agreement of `mle` with statsmodels' exact maximum likelihood.

For ARMA(1,0), (0,1), (1,1), (2,1) and (2,2) series of n = 500, 2,000 and
5,000, each refitted at several levels (0 to 40 standard deviations) and scales
(0.01 to 100), this prints the largest distance between the two estimates in
units of statsmodels' standard errors, and the difference of the two
log-likelihoods (ours minus statsmodels', both evaluated by statsmodels). Our
fit does not depend on the unit of the data; statsmodels' optimiser does, so
the same series is also fitted by statsmodels after standardising it
(`statsmodels on standard units`), which is the fairest reference.

    .venv/bin/python bench/mle_agreement.py [--seeds 3]
"""

import argparse
import warnings

import numpy as np

import _quorvex as q

MODELS = {(1, 0): ([0.6], []), (0, 1): ([], [-0.5]), (1, 1): ([0.6], [0.3]),
          (2, 1): ([0.5, -0.3], [0.4]), (2, 2): ([0.5, -0.3], [0.4, 0.2])}
UNITS = [(0.0, 1.0), (40.0, 0.01), (10.0, 100.0), (40.0, 100.0)]  # (level in sd, scale)


def main():
    from statsmodels.tsa.arima.model import ARIMA

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seeds", type=int, default=3)
    parser.add_argument("--sizes", default="500,2000,5000")
    args = parser.parse_args()
    warnings.simplefilter("ignore")

    def peer(y, p, q_):
        return ARIMA(y, order=(p, 0, q_), trend="c").fit()

    rows = []
    for n in map(int, args.sizes.split(",")):
        for (p, q_), (phi, theta) in MODELS.items():
            for seed in range(args.seeds):
                base = q.simulate(phi, theta, 0.0, n, seed=1 + n + 7 * p + q_ + 100 * seed)
                sd = base.std()
                for level, scale in UNITS:
                    y = scale * base + level * sd * scale
                    fit = q.mle(q.arma_model(y, p, q_))
                    ours = np.r_[fit.params.mu, fit.params.phi, fit.params.theta]
                    theirs = peer(y, p, q_)
                    z = np.max(np.abs(ours - theirs.params[:-1]) / theirs.bse[:-1])
                    # statsmodels on the standardised series, mapped back.
                    centre, unit = np.median(y), np.std(y)
                    standard = peer((y - centre) / unit, p, q_)
                    mapped = standard.params[:-1].copy()
                    mapped[0] = centre + unit * mapped[0]
                    se = standard.bse[:-1].copy()
                    se[0] *= unit
                    z_std = np.max(np.abs(ours - mapped) / se)
                    concentrated = ARIMA(y, order=(p, 0, q_), trend="c", concentrate_scale=True)
                    gain = concentrated.loglike(ours) - concentrated.loglike(theirs.params[:-1])
                    rows.append((n, p, q_, seed, level, scale, z, z_std, gain))

    print(f"{'n':>6} {'order':>6} {'level':>6} {'scale':>6} {'z vs sm':>8} "
          f"{'z vs sm std':>11} {'llf ours - sm':>14}")
    for n, p, q_, _seed, level, scale, z, z_std, gain in rows:
        if z > 0.05 or z_std > 0.05:
            print(f"{n:>6} {f'({p},{q_})':>6} {level:>6g} {scale:>6g} {z:>8.3f} {z_std:>11.3f} "
                  f"{gain:>14.4f}")
    zs = np.array([r[6] for r in rows])
    zstd = np.array([r[7] for r in rows])
    gains = np.array([r[8] for r in rows])
    print(f"\n{len(rows)} fits. Largest distance in standard errors: {zs.max():.3f} against "
          f"statsmodels as called, {zstd.max():.3f} against statsmodels on standard units.")
    print(f"Where the distance to statsmodels as called exceeds 0.1 se ({np.sum(zs > 0.1)} fits), "
          f"our log-likelihood is higher in {np.sum(gains[zs > 0.1] > 0)}.")
    print(f"Log-likelihood, ours minus statsmodels': min {gains.min():.2e}, max {gains.max():.2e}.")


if __name__ == "__main__":
    main()

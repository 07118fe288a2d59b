"""How often the package's mle stops at a lower log-likelihood than statsmodels.

ARMA(2,1) series (phi = 0.5, 0.2, theta = 0.4, mu = 1, n = 200) with 5, 10 or
15 % additive outliers of 4 or 8 (random signs); each is fitted with
quorvex.fit(method="mle") and statsmodels' ARIMA(order=(2, 0, 1), trend="c");
printed: the series where quorvex's loglik is below statsmodels' llf by more
than 1e-3, and the largest gap. With --previous DIR the package is imported
from DIR first (a frozen earlier build, e.g. scripts/previous_build.sh's).

    .venv/bin/python bench/mle_local_optima.py [--series 600] [--previous /work/prev-site]
"""

import argparse
import sys
import warnings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=600)
    parser.add_argument("--previous", default=None)
    args = parser.parse_args()
    if args.previous:
        sys.path.insert(0, args.previous)
    import numpy as np
    from statsmodels.tsa.arima.model import ARIMA

    import _quorvex
    import quorvex as qv

    warnings.simplefilter("ignore")
    below = []
    for seed in range(args.series):
        rng = np.random.default_rng(seed)
        y = _quorvex.simulate([0.5, 0.2], [0.4], 1.0, 200, seed=seed + 1)
        k = int(0.05 * 200 * (1 + seed % 3))
        where = rng.choice(200, k, replace=False)
        y[where] += rng.choice([-1, 1], k) * (4 if seed % 2 else 8)
        ours = qv.fit(y, (2, 1), "mle").loglik
        theirs = ARIMA(y, order=(2, 0, 1), trend="c").fit().llf
        if ours < theirs - 1e-3:
            below.append((seed, theirs - ours))
    gap = max((g for _, g in below), default=0.0)
    print(f"package: {qv.__file__}")
    print(f"{len(below)} of {args.series} series below statsmodels' optimum by > 1e-3; "
          f"largest gap {gap:.3f}")


if __name__ == "__main__":
    main()

"""Standard errors of the robust road's tightly bounded BIP-MM fit of a
contaminated series, from the residual bootstrap of
fitting/bounded_bip_bootstrap.hpp and the correction's Jacobian:
readings the loss rejects stay out of them whatever their size, they follow
the units of the series, they do not depend on the number of threads, and
they are never below the Gaussian information bound, which no robust fit can
beat. Their coverage is measured by bench/honest_numbers.py."""

import json
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import _quorvex
import quorvex as qv


def contaminated(phi, theta, n, share, size, seed, first=None):
    """An ARMA series (mu = 1) with additive outliers of +-size at a share of
    random positions (the first of them +-first instead, if given). Outliers
    of 4 sds: the road's tightly bounded branch (gross ones, of 5 sds and
    more for the most part, go to its efficient BIP-MM fit)."""
    y = _quorvex.simulate(phi, theta, 1.0, n, seed=seed)
    rng = np.random.default_rng(seed)
    positions = rng.choice(n, round(share * n), replace=False)
    sizes = np.full(positions.size, size)
    if first is not None:
        sizes[0] = first
    y[positions] += sizes * rng.choice([-1.0, 1.0], positions.size)
    return y


# (phi, theta, share of outliers, seed, the candidate the road returns)
CASES = [
    ([0.6], [], 0.06, 1, "robust_bip_mm"),
    ([], [0.5], 0.06, 2, "robust_bip_mm"),
    ([0.6], [0.3], 0.06, 1, "robust_bip_mm"),
]
IDS = ["AR(1)", "MA(1)", "ARMA(1,1)"]


@pytest.mark.parametrize("phi, theta, share, seed, candidate", CASES, ids=IDS)
def test_rejected_readings_of_any_size_leave_the_bootstrap_alone(
    phi, theta, share, seed, candidate
):
    # The bootstrap draws its innovations from the residuals the loss accepts:
    # with the rejected ones kept, an outlier of 1e4 would come back as an
    # innovation of 1e4 in every replicate.
    order = (len(phi), len(theta))
    fits = [qv.fit(contaminated(phi, theta, 300, share, 4.0, seed, first), order, "robust")
            for first in (4.0, 1e4)]
    assert [f._report.candidate for f in fits] == [candidate, candidate]
    np.testing.assert_allclose(fits[1].bse, fits[0].bse, rtol=0.2)


@pytest.mark.parametrize("phi, theta, share, seed, candidate", CASES, ids=IDS)
def test_bootstrap_errors_follow_the_units_of_the_series(phi, theta, share, seed, candidate):
    # a y + b: the coefficients' errors stay, mu's is multiplied by a. The
    # replicates are the same series in other units; their solves start from
    # x_B, equal only to the solver's tolerance, and the bounded criterion of
    # an ARMA(1,1) is rough enough for that to move a few replicates' ends
    # (by 2 to 8 % in the spread here, depending on where the solver's
    # tolerance leaves x_B; 0.2 % in MA(1), 1e-6 in AR(1)).
    rtol = 0.10 if phi and theta else (1e-2 if theta else 1e-3)
    a, b = 7.0, -3.0
    y = contaminated(phi, theta, 300, share, 4.0, seed)
    order = (len(phi), len(theta))
    one, scaled = qv.fit(y, order, "robust"), qv.fit(a * y + b, order, "robust")
    assert one._report.candidate == scaled._report.candidate == candidate
    np.testing.assert_allclose(scaled.bse.iloc[:-1], one.bse.iloc[:-1], rtol=rtol)
    np.testing.assert_allclose(scaled.bse.iloc[-1], a * one.bse.iloc[-1], rtol=rtol)


def test_bootstrap_errors_do_not_depend_on_the_number_of_threads():
    # Every replicate, and every shifted solve of the correction's Jacobian,
    # has its own seed and its own slot: one core (the calling thread alone)
    # and four give the same numbers, bit for bit. In a
    # subprocess, whose affinity can be narrowed without touching this one's.
    script = textwrap.dedent(
        """
        import json, os, sys
        import numpy as np
        sys.path.insert(0, sys.argv[2])
        from test_robust_bootstrap_errors import contaminated
        import quorvex as qv
        os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[: int(sys.argv[1])]))
        y = contaminated([0.6], [0.3], 300, 0.06, 4.0, 1)
        res = qv.fit(y, (1, 1), "robust")
        print(json.dumps([res._report.candidate, res.bse.tolist()]))
        """
    )
    here = str(__import__("pathlib").Path(__file__).parent)
    runs = [
        json.loads(subprocess.run([sys.executable, "-c", script, str(cores), here],
                                  capture_output=True, text=True, timeout=120,
                                  check=True).stdout)
        for cores in (1, 4)
    ]
    assert runs[0][0] == "robust_bip_mm"
    assert runs[0] == runs[1]


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_bootstrap_errors_respect_the_gaussian_information_bound(seed):
    # AR(1) at phi = 0.6, n = 700, unit innovations: maximum likelihood on the
    # clean series has sd sqrt((1 - phi^2) / n) = 0.0302 for phi and
    # 1 / ((1 - phi) sqrt(n)) = 0.0945 for mu; a robust fit of the series with
    # 6 % outliers, which rejects them and clips a twentieth of the genuine
    # innovations, is less precise. (The sandwich these errors replace
    # reported 0.026 for phi and 0.055 for mu on clean series of this kind.)
    n, phi = 700, 0.6
    res = qv.fit(contaminated([phi], [], n, 0.06, 4.0, seed), (1, 0), "robust")
    assert res._report.candidate == "robust_bip_mm"
    bound = np.array([np.sqrt((1 - phi**2) / n), 1 / ((1 - phi) * np.sqrt(n))])
    assert np.all(res.bse.to_numpy() >= bound)

"""simulate through the extension module: defaults, exact recursions on
supplied innovations, the random stream, and the errors."""

import math
import os
import re
import textwrap

import numpy as np
import pytest

import _quorvex as q
from numpy_reference import run_python

AR_MESSAGE = "AR parameters must specify a stationary process."
MA_MESSAGE = "MA parameters must specify an invertible process."
SIZE_MESSAGE = "Provided error vector has incorrect size."
BURN_IN_MESSAGE = "Burn-in period must not be negative."
N_MESSAGE = "Sample size n must not be negative."
ORDER_LIMIT = 300


def order_message(name, count):
    test = "stationarity" if name == "phi" else "invertibility"
    return (f"{name} has {count} coefficients, more than the {ORDER_LIMIT} that simulate "
            f"accepts: the {test} test solves an eigenvalue problem whose cost grows with "
            "the cube of the order.")


# --- reference generator ------------------------------------------------------

MASK64 = (1 << 64) - 1


def mt19937_64(seed):
    """The 64-bit Mersenne Twister with its standard seeding, as a generator of
    64-bit outputs."""
    n, m = 312, 156
    state = [seed & MASK64]
    for i in range(1, n):
        prev = state[-1]
        state.append((6364136223846793005 * (prev ^ (prev >> 62)) + i) & MASK64)
    index = n
    while True:
        if index >= n:
            for i in range(n):
                x = (state[i] & 0xFFFFFFFF80000000) | (state[(i + 1) % n] & 0x7FFFFFFF)
                shifted = x >> 1
                if x & 1:
                    shifted ^= 0xB5026F5AA96619E9
                state[i] = state[(i + m) % n] ^ shifted
            index = 0
        y = state[index]
        index += 1
        y ^= (y >> 29) & 0x5555555555555555
        y ^= (y << 17) & 0x71D67FFFEDA60000
        y ^= (y << 37) & 0xFFF7EEE000000000
        y ^= y >> 43
        yield y & MASK64


def normal_draws(seed32, count):
    """Standard normals by Marsaglia's polar method over MT19937-64 seeded with
    the sign-extended 32-bit seed: uniforms w * 2**-64, each accepted pair
    (v1, v2) gives v2 * m and then v1 * m."""
    engine = mt19937_64(seed32 & MASK64)

    def uniform():
        u = float(next(engine)) * 2.0**-64
        return u if u < 1.0 else math.nextafter(1.0, 0.0)

    draws = []
    while len(draws) < count:
        while True:
            v1 = 2.0 * uniform() - 1.0
            v2 = 2.0 * uniform() - 1.0
            s = v1 * v1 + v2 * v2
            if 0.0 < s <= 1.0:
                break
        mult = math.sqrt(-2.0 * math.log(s) / s)
        draws += [v2 * mult, v1 * mult]
    return np.array(draws[:count])


def test_reference_engine_matches_the_published_check_value():
    engine = mt19937_64(5489)
    for _ in range(9999):
        next(engine)
    assert next(engine) == 9981545732273789042


# --- behaviour ----------------------------------------------------------------

def test_defaults():
    x = q.simulate()
    assert isinstance(x, np.ndarray)
    assert x.dtype == np.float64 and x.shape == (100,)
    assert np.all(np.isfinite(x))


@pytest.mark.parametrize(
    "phi, theta, mu, e, expected",
    [
        ([0.5], [], 0.0, [1, 1, 1, 1], [0, 0, 1, 1.5]),
        ([], [0.5], 2.0, [1, 2, 3, 4], [0, 0, 6, 7.5]),
        ([0.5], [0.5], 1.0, [1, 1, 1, 1], [0, 0, 2, 3]),
        ([0.5, 0.25], [], 0.0, [1, 1, 1, 1, 1], [0, 0, 0, 1, 1.5]),
        ([], [], 2.0, [1, 2, 3], [0, 4, 5]),  # white noise: mu + e_t from t = 1
        ([0.5, 0.2], [0.3], 1.0, [1, 2, 3], [0, 0, 0]),  # too short to start
    ],
)
def test_exact_recursion_on_supplied_innovations(phi, theta, mu, e, expected):
    x = q.simulate(phi=np.array(phi, dtype=float), theta=np.array(theta, dtype=float), mu=mu,
                   n=len(e), e=np.array(e, dtype=float), burn_in=0, seed=11)
    np.testing.assert_allclose(x, expected, rtol=0, atol=1e-14)


@pytest.mark.parametrize("seed", [42, -5, -(2**31), 2**31 - 1])
def test_draws_follow_mersenne_twister_and_polar_method(seed):
    n = 41
    x = q.simulate(n=n, burn_in=0, seed=seed)
    assert x[0] == 0.0
    np.testing.assert_allclose(x[1:], normal_draws(seed, n)[1:], rtol=1e-14, atol=0)


def test_seeded_calls_are_reproducible():
    kwargs = dict(phi=[0.6, -0.2], theta=[0.4], mu=1.5, n=200, burn_in=50)
    a = q.simulate(seed=123, **kwargs)
    b = q.simulate(seed=123, **kwargs)
    c = q.simulate(seed=124, **kwargs)
    np.testing.assert_array_equal(a, b)
    assert not np.array_equal(a, c)


@pytest.mark.parametrize("kwargs", [
    dict(n=3, burn_in=0, seed=0),
    # Supplied innovations: the burn-in is drawn with seed + 1, fresh for 0.
    dict(phi=[0.5], n=1, e=[0.0], burn_in=5, seed=0),
    dict(phi=[0.5], n=1, e=[0.0], burn_in=5, seed=-1),
])
def test_zero_seed_differs_on_every_call(kwargs):
    draws = {tuple(q.simulate(**kwargs)) for _ in range(20)}
    assert len(draws) == 20


def test_supplied_innovations_take_burn_in_from_next_seed():
    burn_in, n = 15, 25
    continuation = q.simulate(n=burn_in + n, burn_in=0, seed=8)[burn_in:]
    with_e = q.simulate([0.5, 0.2], [-0.3], 0.7, n, continuation, burn_in, 7)
    drawn = q.simulate([0.5, 0.2], [-0.3], 0.7, burn_in + n, np.array([]), 0, 8)
    np.testing.assert_array_equal(with_e, drawn[burn_in:])


def test_long_ar1_fluctuates_around_mu():
    x = q.simulate(phi=[0.5], mu=10.0, n=20000, burn_in=500, seed=31)
    # long-run standard deviation of the mean: 1 / (1 - 0.5) / sqrt(20000) = 0.014
    assert abs(x.mean() - 10.0) < 0.1
    assert 1.0 < x.var() < 1.7  # 1 / (1 - 0.25) = 1.33


def test_empty_results():
    assert q.simulate(n=0).shape == (0,)
    np.testing.assert_array_equal(q.simulate(phi=[0.5, 0.1], n=2, burn_in=1, seed=3), [0.0, 0.0])


@pytest.mark.parametrize(
    "kwargs, message",
    [
        (dict(phi=[1.0]), AR_MESSAGE),
        (dict(phi=[0.5, 0.6]), AR_MESSAGE),
        (dict(theta=[-1.0]), MA_MESSAGE),
        (dict(phi=[1.0], theta=[-1.0]), AR_MESSAGE),
        (dict(phi=[1.0], n=4, e=[1.0, 2.0]), AR_MESSAGE),
        (dict(n=10, burn_in=5, e=np.ones(15)), SIZE_MESSAGE),
        (dict(n=10, e=np.ones(9)), SIZE_MESSAGE),
        (dict(burn_in=-1), BURN_IN_MESSAGE),
        (dict(n=-10, burn_in=-1), BURN_IN_MESSAGE),
        (dict(phi=[0.5], n=-3, burn_in=0), N_MESSAGE),
        (dict(phi=[0.5], n=-3, burn_in=10), N_MESSAGE),
        (dict(phi=[0.5], n=-(2**31), burn_in=2**31 - 1), N_MESSAGE),
        (dict(n=-3, e=[1.0]), N_MESSAGE),
        (dict(phi=np.full(ORDER_LIMIT + 1, 1e-4)), order_message("phi", ORDER_LIMIT + 1)),
        (dict(phi=np.ones(ORDER_LIMIT + 1)), order_message("phi", ORDER_LIMIT + 1)),
        (dict(theta=np.full(ORDER_LIMIT + 1, 1e-4)), order_message("theta", ORDER_LIMIT + 1)),
        (dict(phi=[1.0], theta=np.zeros(ORDER_LIMIT + 1)), AR_MESSAGE),
        (dict(phi=np.zeros(ORDER_LIMIT + 1), n=-1), order_message("phi", ORDER_LIMIT + 1)),
    ],
)
def test_invalid_arguments(kwargs, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        q.simulate(seed=1, **kwargs)


def test_orders_up_to_the_limit_are_accepted():
    x = q.simulate(phi=np.full(ORDER_LIMIT, 1e-4), theta=np.full(ORDER_LIMIT, 1e-4), n=5,
                   burn_in=0, seed=3)
    assert x.shape == (5,)


def test_refusals_of_costly_calls_come_at_once():
    """A root test of order 2000 took minutes and a burn-in of 2**31 - 1
    reserved 17 GB before failing; both are refused up front. Run apart, with
    a timeout, so that a regression fails here instead of stalling the run."""
    result = run_python("""
        import numpy as np
        import _quorvex as q
        try:
            q.simulate(phi=np.full(2000, 1e-4))
        except ValueError as error:
            print(error)
        try:
            q.simulate(theta=np.full(2000, 1e-4), n=5)
        except ValueError as error:
            print(error)
    """, timeout=30)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [order_message("phi", 2000), order_message("theta", 2000)]


def physical_memory_bytes():
    return os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGESIZE")


@pytest.mark.parametrize("n, burn_in, e", [
    (2, 2**31 - 1, None),
    (2, 2**31 - 1, [0.0, 1.0]),
    (2**31 - 1, 2**31 - 1, None),
])
def test_requests_beyond_the_machine_are_memory_errors(n, burn_in, e):
    # two work series of n + burn_in values and the result of n, in doubles
    needed = 8 * (2 * (n + burn_in) + n)
    if needed <= physical_memory_bytes():
        pytest.skip("this machine could hold the series")
    kwargs = dict(phi=[0.5], n=n, burn_in=burn_in, seed=1)
    if e is not None:
        kwargs["e"] = e
    result = run_python(f"""
        import _quorvex as q
        try:
            q.simulate(**{kwargs!r})
        except MemoryError as error:
            print(error)
    """, timeout=30)
    assert result.returncode == 0, result.stderr
    message = result.stdout.strip()
    expected_start = f"simulate(n={n}, burn_in={burn_in}) needs {needed} bytes ("
    assert message.startswith(expected_start), message
    assert re.fullmatch(r".* bytes \([0-9.]+ GB\), more than the [0-9.]+ [GM]B of memory "
                        r"this machine can provide now\.", message), message


def test_non_finite_and_degenerate_coefficients_end_cleanly():
    """Root finding on NaN, infinite or vanishing coefficients must end with a
    pass or a refusal; run apart so that a hang or a crash fails only here."""
    script = textwrap.dedent(
        """
        import numpy as np
        import _quorvex as q
        nan, inf = float("nan"), float("inf")
        cases = [([nan], "AR"), ([nan, 0.5, -0.3], "AR"), ([0.5, inf], "AR"),
                 ([0.5, 1e-320], "AR"), ([0.5, 0.0], None), ([0.0], None)]
        for phi, refused in cases:
            for role in ("AR", "MA"):
                kwargs = {"phi": phi} if role == "AR" else {"theta": [-c for c in phi]}
                try:
                    q.simulate(n=5, burn_in=5, seed=1, **kwargs)
                    outcome = None
                except ValueError as error:
                    outcome = str(error)[:2]
                assert outcome == (refused and role), (phi, role, outcome)
        print("done")
        """
    )
    result = run_python(script, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "done"

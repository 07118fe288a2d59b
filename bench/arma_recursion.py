"""The ARMA recursion of the benchmarks' simulations, in plain NumPy:
x_t = e_t + sum_j phi_j x_{t-j} + sum_j theta_j e_{t-j}, with zeros before the
start (the scripts drop a burn-in). Kept apart from the library so that a
planted innovation outlier (a shock added to e) goes through the same
dynamics whatever the build under test does."""

import numpy as np


def arma(phi, theta, e):
    x = np.zeros(e.size)
    for t in range(e.size):
        x[t] = e[t] + sum(phi[j] * x[t - 1 - j] for j in range(len(phi)) if t > j) + sum(
            theta[j] * e[t - 1 - j] for j in range(len(theta)) if t > j)
    return x

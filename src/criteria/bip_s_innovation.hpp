// BIP-S at the innovation scale (the robust road's scale criterion,
// criteria/bip_s_innovation_criterion.cpp) as a function of a series y[0..n)
// and its orders, for the searches that evaluate it without derivatives on
// series of their own (the robust start, the consistency shift) and for the
// criterion itself: the M-scale (rho_opt_s, delta 1.625, by root finding,
// kernels/m_scale_root.hpp) of the BIP residuals run at the innovation scale
// of kernels/innovation_scale.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kernels/bip_recursion.hpp"
#include "kernels/innovation_scale.hpp"
#include "kernels/jet.hpp"
#include "kernels/m_scale_root.hpp"

namespace quorvex {

// Storage of the BIP-S criterion: the recursion's buffers and the two double
// buffers of the root-finding M-scale.
template <typename T>
struct bip_s_workspace {
  bip_workspace<T> bip;
  std::vector<double> scratch, values;
  vec_t<T> filled, kept;  // a series with gaps (kernels/gap_recursions.hpp)
};

// BIP residuals of (phi, theta, mu) at the innovation scale, into ws.bip;
// returns that scale.
template <typename T>
T bip_residuals_at_innovation_scale(const double* y, int n, int p, int q, int r, const T* phi,
                                    const T* theta, const T& mu, double series_scale,
                                    bip_s_workspace<T>& ws) {
  const T sigma = innovation_scale(p, q, phi, theta, series_scale, ws.bip.weights);
  bip_residuals_into(y, n, p, q, r, phi, theta, mu, sigma, ws.bip);
  return sigma;
}

// The S M-scale of x[0..n), double or jet.
inline double s_scale_of(const double* x, std::size_t n, bip_s_workspace<double>& ws) {
  return s_scale_root(x, n, ws.scratch);
}
inline jet s_scale_of(const jet* x, std::size_t n, bip_s_workspace<jet>& ws) {
  return s_scale_root(x, n, ws.scratch, ws.values);
}

// BIP-S at the innovation scale of (phi, theta) for the series y[0..n) with
// orders p, q and r >= max(p, q) pre-sample zeros; series_scale is the robust
// scale of the series. The scale is that of the n - r residuals the
// recursion computes: a pre-sample zero is no residual, and a
// 50 %-breakdown scale that counted the r of them as perfect fits would
// fall far below the innovations' scale when r is a sizeable share of n (a
// seasonal model's r = p + s P or q + s Q).
template <typename T>
T bip_s_at_innovation_scale(const double* y, int n, int p, int q, int r, const T* phi,
                            const T* theta, const T& mu, double series_scale,
                            bip_s_workspace<T>& ws) {
  bip_residuals_at_innovation_scale(y, n, p, q, r, phi, theta, mu, series_scale, ws);
  const int first = std::min(r, n);
  return s_scale_of(ws.bip.residuals.data() + first, static_cast<std::size_t>(n - first), ws);
}

}  // namespace quorvex

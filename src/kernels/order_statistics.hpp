// Medians that are safe with NaN and cheap on long series.
//
// std::sort and std::nth_element need a strict weak order; plain `<` is not one
// once NaN is present, and handing it to them is undefined behaviour. The
// comparison below puts every NaN after every number (NaNs equivalent to each
// other), which is a strict weak order and agrees with `<` on numbers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>

#include "kernels/jet.hpp"

namespace quorvex {

struct nan_last_less {
  template <typename T>
  bool operator()(const T& a, const T& b) const {
    const double va = value_of(a);
    const double vb = value_of(b);
    if (std::isnan(va)) return false;
    return std::isnan(vb) || va < vb;
  }
};

// Median of the values in [first, last), n = last - first >= 1, reordering the
// range. Odd n: the middle order statistic; even n: (lower + upper) * 0.5 of
// the two middle ones (the upper first, as a sorted copy would be read).
// Selection gives exactly the elements a full sort would put there.
template <typename It>
auto median_in_place(It first, It last) -> typename std::iterator_traits<It>::value_type {
  using T = typename std::iterator_traits<It>::value_type;
  const std::ptrdiff_t n = last - first;
  It mid = first + n / 2;
  std::nth_element(first, mid, last, nan_last_less{});
  if (n % 2 == 1) return *mid;
  const T upper = *mid;
  const T lower = *std::max_element(first, mid, nan_last_less{});
  return (upper + lower) * 0.5;
}

}  // namespace quorvex

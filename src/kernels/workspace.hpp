// Storage that a cost functor reuses across evaluations, one instance for each
// number type it is evaluated in (double for plain values, jet for
// derivatives). The solver evaluates a cost function from one thread, so
// keeping buffers in the functor turns per-evaluation allocations of length-n
// vectors into none once the buffers have grown.
#pragma once

#include <type_traits>

#include "kernels/jet.hpp"

namespace quorvex {

template <template <typename> class Buffers>
class per_number_type {
 public:
  template <typename T>
  Buffers<T>& get() const {
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, jet>,
                  "cost functors are evaluated in double or jet");
    if constexpr (std::is_same_v<T, double>) {
      return double_buffers_;
    } else {
      return jet_buffers_;
    }
  }

 private:
  mutable Buffers<double> double_buffers_;
  mutable Buffers<jet> jet_buffers_;
};

}  // namespace quorvex

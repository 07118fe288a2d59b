// Cubes rounded exactly as std::pow(v, 3) rounds them, for the loops whose
// results the library keeps bit for bit (the model record's M-scale sums
// 1 - (1 - u^2)^3 over the series at every update, and the robust fits read
// that scale to the last bit), at a fraction of pow's cost.
#pragma once

#include <cstddef>

namespace quorvex {

// v[i] = std::pow(v[i], 3) for i < n, the same doubles bit for bit.
void cube_in_place(double* v, std::size_t n);

}  // namespace quorvex

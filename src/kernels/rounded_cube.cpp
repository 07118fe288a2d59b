// v^3 rounded to the nearest double without a logarithm and an exponential.
//
// v v v rounds twice and can be 1.5 units in the last place off, so it is
// not pow's value. Instead the cube is first found almost exactly, with two
// error-free products (fused multiply-adds):
//   v^2 = a + b          a = fl(v v),  b = fma(v, v, -a)
//   a v = c + d          c = fl(a v),  d = fma(a, v, -c)
//   v^3 = c + d + b v    b v rounded: an error below 2^-100 c
// then rounded once: r = fl(c + t) with t = fl(d + b v), and its remainder
// rem = t - (r - c) is exact (|t| is below |c|). So v^3 = r + rem + eps with
// |eps| below 2^-100 r, and r is the correctly rounded cube unless v^3 lies
// within eps of a midpoint between r and a neighbour.
//
// glibc's pow (from 2.28) is within 0.52 units in the last place: its value
// before its one rounding is within 0.02 of a unit of the true power (below
// 2^-57 r), so it returns the correctly rounded value too wherever v^3 is
// farther than that from a midpoint. Where |rem| is within 2^-57 r of half
// the spacing of the doubles on its side of r (about one value in ten),
// this cannot be decided here and pow itself is called; so it is for v
// outside [2^-300, 2^300] (where the products could leave the normal range:
// zero, negative, subnormal, huge and non-finite values), on processors
// without fused multiply-adds, and on other C libraries, whose pow may round
// otherwise. The file is compiled without contraction of products into
// fused multiply-adds (CMakeLists.txt), which would change r and rem.
//
// The loop is written without branches, over blocks, so that the compiler
// vectorises it (4 doubles a step); the undecided entries are then cubed by
// pow one by one.
#include "kernels/rounded_cube.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvex {

#if defined(__x86_64__) && defined(__GNUC__) && defined(__GLIBC__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
#define QUORVEX_ROUNDED_CUBE 1
#endif

namespace {

#ifdef QUORVEX_ROUNDED_CUBE

constexpr std::size_t k_block = 256;
constexpr double k_smallest = 0x1p-300;
constexpr double k_largest = 0x1p300;
constexpr double k_margin = 0x1p-57;  // of r: above both error terms

// r into out[i], and ok[i] = 1 where r is pow's value.
__attribute__((target("avx2,fma"))) void cube_block(const double* __restrict v,
                                                    double* __restrict out,
                                                    std::int64_t* __restrict ok, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double x = v[i];
    const double a = x * x;
    const double b = std::fma(x, x, -a);
    const double c = a * x;
    const double d = std::fma(a, x, -c);
    const double t = d + b * x;
    const double r = c + t;
    const double rem = t - (r - c);
    // The spacing of the doubles on rem's side of r: 2^(e - 52) for r in
    // [2^e, 2^(e+1)), half that below a power of two. (For x outside the
    // range these bits mean nothing; ok is 0 there. The arithmetic is
    // unsigned, so that it wraps there rather than shift a negative value.)
    std::uint64_t bits;
    std::memcpy(&bits, &r, sizeof bits);
    const std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t halve = (mantissa == 0) & (rem < 0.0);
    const std::uint64_t spacing_bits = (((bits >> 52) - 52) - halve) << 52;
    double spacing;
    std::memcpy(&spacing, &spacing_bits, sizeof spacing);
    const std::int64_t inside = (x >= k_smallest) & (x <= k_largest);
    const std::int64_t decided = std::abs(rem) < 0.5 * spacing - k_margin * r;
    out[i] = r;
    ok[i] = inside & decided;
  }
}

bool has_fused_multiply_add() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

#endif

}  // namespace

void cube_in_place(double* v, std::size_t n) {
#ifdef QUORVEX_ROUNDED_CUBE
  if (has_fused_multiply_add()) {
    double out[k_block];
    std::int64_t ok[k_block];
    for (std::size_t first = 0; first < n; first += k_block) {
      const std::size_t m = std::min(k_block, n - first);
      double* block = v + first;
      cube_block(block, out, ok, m);
      // Zero (a base beyond the loss's tuning constant) is cubed exactly by
      // products, with its sign, as pow cubes it.
      for (std::size_t j = 0; j < m; ++j) {
        const double x = block[j];
        block[j] = ok[j] ? out[j] : x == 0.0 ? x * x * x : std::pow(x, 3);
      }
    }
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) v[i] = std::pow(v[i], 3);
}

}  // namespace quorvex

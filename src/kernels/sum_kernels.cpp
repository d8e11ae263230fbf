/*
 * Wraps each inline kernel body in an out-of-line function of its own.
 */
#include "kernels/sum_kernels.h"

#include "cpu/target.h"
#include "kernels/sum_kernel_bodies.h"

namespace sumbench {

SUMBENCH_OUT_OF_LINE SUMBENCH_CACHE_LINE_ALIGNED std::int32_t sum_multiples_looped(std::int32_t n) {
  return kernel_bodies::looped(n);
}

SUMBENCH_OUT_OF_LINE SUMBENCH_CACHE_LINE_ALIGNED std::int32_t sum_multiples_closed(std::int32_t n) {
  // Takes n = -1 as 4294967295, where the looped form returns 0.
  return kernel_bodies::closed(n);
}

}  // namespace sumbench

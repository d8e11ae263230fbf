// Every sum kernel, once: what the companions time, list and label. Adding a
// kernel is its body (kernels/sum_kernel_bodies.h), its function and one row
// here; the companions iterate the table,
// and their JSON carries each row's name and label for the scripts.
#pragma once

#include <cstddef>
#include <iterator>

#include "kernels/sum_kernel_bodies.h"
#include "kernels/sum_kernels.h"

namespace sumbench {

// How a kernel's cost grows with n, as its design states it: the
// cross-check states rather than fits it (a fit on noisy times picks N log N
// now and then), and times a constant one at every remainder, its only cost
// that varies.
enum class stated_growth { linear, constant };

struct kernel_entry {
  const char* name;    // in the companions' JSON and tables
  const char* label;   // for people
  const char* symbol;  // the demangled name, as Valgrind knows the function
  sum_kernel* function;
  // The same code inline, for the latency view's copies of the function at
  // other places in memory.
  sum_kernel* body;
  stated_growth growth;
};

inline constexpr kernel_entry KERNELS[] = {
    {"looped", "loop over blocks", "sumbench::sum_multiples_looped(int)", sum_multiples_looped,
     kernel_bodies::looped, stated_growth::linear},
    {"closed", "closed formula", "sumbench::sum_multiples_closed(int)", sum_multiples_closed,
     kernel_bodies::closed, stated_growth::constant},
};
inline constexpr std::size_t KERNEL_COUNT = std::size(KERNELS);

}  // namespace sumbench

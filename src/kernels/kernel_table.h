// Every sum kernel, once: what the companions time, list and label. Adding a
// kernel is its function and one row here; the companions iterate the table,
// and their JSON carries each row's name and label for the scripts.
#pragma once

#include <cstddef>
#include <iterator>

#include "kernels/sum_kernels.h"

struct kernel_entry {
  const char* name;    // in the companions' JSON and tables
  const char* label;   // for people
  const char* symbol;  // the demangled name, as Valgrind knows the function
  sum_kernel* function;
};

inline constexpr kernel_entry KERNELS[] = {
    {"looped", "loop over blocks", "sum_multiples_looped(int)", sum_multiples_looped},
    {"closed", "closed formula", "sum_multiples_closed(int)", sum_multiples_closed},
};
inline constexpr std::size_t KERNEL_COUNT = std::size(KERNELS);

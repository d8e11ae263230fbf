// Barriers that keep the optimiser from reasoning about a value, at no cost in
// instructions on GCC and Clang.
//
// Attributes such as noinline keep a call a call, but not from being deleted:
// once the compiler (or the linker, with link-time optimisation) sees that a
// routine is pure, a call whose result goes unused is dead code. And a loop
// that adds a running value may be replaced by its closed form. An empty
// assembly statement that takes the value in a register is opaque to both: the
// value must exist, in a register, where the statement stands.
#pragma once

#include <cstdint>

#include "cpu/target.h"

namespace sumbench {

// The value must be computed here: a call that yields it cannot be deleted,
// nor moved out of the loop it stands in. A macro, not a function: even
// unoptimised, the value goes straight from the register it was returned in,
// where a function's parameter would first be stored on the stack.
#if SUMBENCH_COMPILER_GNU
#define SUMBENCH_KEEP_VALUE(value) __asm__ __volatile__("" : : "r"(value))
#elif SUMBENCH_COMPILER_MSVC
// MSVC has no register-only barrier (and no inline assembly on x86-64): the
// least that guarantees the value is a store to a volatile, one move to
// memory between the stamps that the empty samples do not have.
inline volatile std::int32_t kept_value = 0;
#define SUMBENCH_KEEP_VALUE(value) (kept_value = (value))
#else
#error "sumbench: no value barrier for this compiler"
#endif

// From here on the value is unknown to the optimiser: a running sum that
// passes through this on every pass cannot be folded into a formula.
SUMBENCH_ALWAYS_INLINE void forget_value(std::uint32_t& value) {
#if SUMBENCH_COMPILER_GNU
  __asm__ __volatile__("" : "+r"(value));
#elif SUMBENCH_COMPILER_MSVC
  // A volatile round trip, one store and one load each time.
  volatile std::uint32_t opaque = value;
  value = opaque;
#else
#error "sumbench: no value barrier for this compiler"
#endif
}

}  // namespace sumbench
